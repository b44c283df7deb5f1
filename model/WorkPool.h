#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

// A small fixed pool of worker threads for CPU-bound work that can run ahead
// of its consumer (RSA unwraps). Tasks run in submission order as workers
// free up; results come back through futures, so the caller keeps its order.
class WorkPool {
public:
    explicit WorkPool(unsigned threads);
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    template <class F>
    auto submit(F&& task) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
        return submitTask(std::forward<F>(task), false);
    }
    // A task that may take a lock a waiting thread holds: only the workers run
    // it, never a thread waiting in await or settle.
    template <class F>
    auto submitToWorkers(F&& task) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
        return submitTask(std::forward<F>(task), true);
    }

    // The result of a task of this pool. Until it is ready the calling thread
    // runs queued tasks itself (any caller's but those for the workers only),
    // so a waiting thread adds a core instead of idling. Tasks submitted with
    // submit therefore must not take a lock that a waiting thread may hold.
    template <class R>
    R await(std::future<R>& result) {
        settle(result);
        return result.get();
    }
    // Until the task is done, as await, but without its result: never throws.
    template <class R>
    void settle(std::future<R>& result) {
        while (result.valid() && result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            if (!runOne()) {
                result.wait();
                break;
            }
        }
    }

    unsigned size() const { return static_cast<unsigned>(workers_.size()); }

    // Joins the workers after the task each is running; the queued ones run first
    // unless dropPending. Tasks handed over afterwards run on the caller's thread.
    void stop(bool dropPending);

    // The process-wide pool: one worker per usable CPU but one (at least one), so
    // the thread that consumes the results keeps a core. Never destroyed, because
    // the network and delivery threads may still submit while the process ends;
    // it is stopped at exit.
    static WorkPool& shared();
    // The CPUs this process may run on (taskset, cgroups), not every core of the machine; at least 1.
    static unsigned usableCores();

private:
    struct Task {
        std::function<void()> run;
        bool workersOnly = false;
    };

    template <class F>
    auto submitTask(F&& task, bool workersOnly) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
        using R = std::invoke_result_t<std::decay_t<F>>;
        auto packaged = std::make_shared<std::packaged_task<R()>>(std::forward<F>(task));
        std::future<R> result = packaged->get_future();
        push(Task{[packaged] { (*packaged)(); }, workersOnly});
        return result;
    }
    void push(Task task);
    void run();
    // The oldest queued task not for the workers only, on the calling thread; false when none.
    bool runOne();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> tasks_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

// A worker's result, or the text of the error it raised: errors cross back to
// the waiting thread as text and are raised again there, because an exception
// object shared between threads is freed by whichever drops it last, out of
// sight of the race checker.
template <class T>
struct Outcome {
    T value{};
    std::string error;
};

template <class F>
auto outcomeOf(F&& f) -> Outcome<decltype(f())> {
    Outcome<decltype(f())> out;
    try {
        out.value = f();
    } catch (const std::exception& e) {
        out.error = e.what();
        if (out.error.empty()) out.error = "error";
    }
    return out;
}
