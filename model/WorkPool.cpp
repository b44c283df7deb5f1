#include "model/WorkPool.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>

WorkPool::WorkPool(unsigned threads) {
    threads = std::max(1u, threads);
    workers_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { run(); });
}

WorkPool::~WorkPool() { stop(false); }

void WorkPool::stop(bool dropPending) {
    std::deque<Task> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        if (dropPending) dropped.swap(tasks_);
    }
    wake_.notify_all();
    // Their futures now report a broken promise.
    dropped.clear();
    for (auto& worker : workers_)
        if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
}

void WorkPool::push(Task task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!stopping_) {
            tasks_.push_back(std::move(task));
            wake_.notify_one();
            return;
        }
    }
    // A stopped pool still keeps its promise: the task runs on the caller's thread.
    task.run();
}

void WorkPool::run() {
    for (;;) {
        Task task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            // Work already handed over is finished before the pool goes.
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // packaged_task keeps a task's exception for its future.
        task.run();
    }
}

bool WorkPool::runOne() {
    Task task;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = std::find_if(tasks_.begin(), tasks_.end(), [](const Task& t) { return !t.workersOnly; });
        if (it == tasks_.end()) return false;
        task = std::move(*it);
        tasks_.erase(it);
    }
    task.run();
    return true;
}

unsigned WorkPool::usableCores() {
    cpu_set_t allowed;
    unsigned cores = 0;
    if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) cores = static_cast<unsigned>(CPU_COUNT(&allowed));
    if (cores == 0) cores = std::thread::hardware_concurrency();
    return std::max(1u, cores);
}

WorkPool& WorkPool::shared() {
    static WorkPool* pool = [] {
        auto* created = new WorkPool(std::clamp(usableCores() - 1, 1u, 8u));
        // The workers must be gone before the statics they use (the crypto library's
        // among them) are destroyed at exit; work not yet begun is dropped.
        std::atexit([] { shared().stop(true); });
        return created;
    }();
    return *pool;
}
