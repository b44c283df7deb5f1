/*
 * Runs posted jobs on one worker thread, started with the first post. post numbers each job and
 * wakes run under the mutex. run pops jobs in order and records done_ after each. waitFor and
 * drain block on the same condition variable until done_ reaches a generation.
 */
#include "storage/SaveQueue.h"

#include <exception>
#include <iostream>
#include <utility>

SaveQueue::~SaveQueue() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

std::uint64_t SaveQueue::post(Job job, bool replaceable) {
    std::uint64_t generation;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        generation = ++posted_;
        entries_.push_back({generation, std::move(job), replaceable});
        // The thread is started under the lock, so two concurrent posts can't both start one, and
        // a queue that never gets a job never starts a thread.
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    changed_.notify_all();
    return generation;
}

void SaveQueue::waitFor(std::uint64_t generation) {
    // A job waiting for its own or a later generation would never wake, so a call from the worker
    // returns at once.
    if (onQueueThread()) return;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return done_ >= generation; });
}

void SaveQueue::drain() {
    std::uint64_t last;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        last = posted_;
    }
    waitFor(last);
}

bool SaveQueue::onQueueThread() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return thread_.joinable() && thread_.get_id() == std::this_thread::get_id();
}

void SaveQueue::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || !entries_.empty(); });
        if (entries_.empty()) return;  // stopping, and nothing is left
        Entry entry = std::move(entries_.front());
        entries_.pop_front();
        // Example: with replaceable 3 and 4 queued, popping 3 sees 4 right behind it, so 3 is
        // called with false. A non-replaceable entry behind 3 keeps it running.
        const bool replaced = entry.replaceable && !entries_.empty() && entries_.front().replaceable;
        lock.unlock();
        try {
            entry.job(!replaced);
        } catch (const std::exception& e) {
            std::cerr << "Profile write failed: " << e.what() << std::endl;
        } catch (...) {
            std::cerr << "Profile write failed" << std::endl;
        }
        // Clearing the job before done_ moves means a waiter never returns while the job's
        // captures are still alive.
        entry.job = nullptr;  // what it holds goes before the wait ends
        lock.lock();
        done_ = entry.generation;
        changed_.notify_all();
    }
}
