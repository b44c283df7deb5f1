#include "model/WorkPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <stdexcept>
#include <vector>

TEST(WorkPool, ResultsComeBackInTheOrderTheCallerKeeps) {
    WorkPool pool(4);
    std::vector<std::future<int>> results;
    for (int i = 0; i < 200; ++i) results.push_back(pool.submit([i] { return i * i; }));
    for (int i = 0; i < 200; ++i) EXPECT_EQ(results[i].get(), i * i);
}

TEST(WorkPool, ATaskExceptionReachesItsFutureAndThePoolGoesOn) {
    WorkPool pool(2);
    auto failing = pool.submit([]() -> int { throw std::runtime_error("unwrap failed"); });
    auto fine = pool.submit([] { return 7; });
    EXPECT_THROW(failing.get(), std::runtime_error);
    EXPECT_EQ(fine.get(), 7);
}

TEST(WorkPool, DestructionFinishesWorkAlreadyHandedOver) {
    std::atomic<int> done{0};
    {
        WorkPool pool(1);
        for (int i = 0; i < 50; ++i) pool.submit([&done] { ++done; });
    }
    EXPECT_EQ(done.load(), 50);
}

TEST(WorkPool, AStoppedPoolDropsWhatHadNotBegunAndRunsLaterTasksInline) {
    WorkPool pool(1);
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::promise<void> began;
    auto running = pool.submit([gate, &began] {
        began.set_value();
        gate.wait();
        return 1;
    });
    began.get_future().wait();
    auto queued = pool.submit([] { return 2; });
    std::thread stopper([&] { pool.stop(true); });
    queued.wait();  // dropped while the first task still runs
    release.set_value();
    stopper.join();
    EXPECT_EQ(running.get(), 1);
    EXPECT_THROW(queued.get(), std::future_error);
    EXPECT_EQ(pool.submit([] { return 3; }).get(), 3);
}

// Keeps a one-worker pool's only worker busy until released.
class WorkerHeld {
public:
    explicit WorkerHeld(WorkPool& pool) {
        std::promise<void> began;
        blocker_ = pool.submit([gate = gate_, &began] {
            began.set_value();
            gate.wait();
        });
        began.get_future().wait();
    }
    void release() {
        release_.set_value();
        blocker_.get();
    }

private:
    std::promise<void> release_;
    std::shared_future<void> gate_ = release_.get_future().share();
    std::future<void> blocker_;
};

TEST(WorkPool, AWaitingThreadRunsQueuedTasksWhileTheWorkersAreBusy) {
    WorkPool pool(1);
    WorkerHeld busy(pool);
    // The only worker is stuck, so these finish only if the waiting thread runs them.
    std::vector<std::thread::id> ranOn(3);
    std::vector<std::future<int>> queued;
    for (int i = 0; i < 3; ++i)
        queued.push_back(pool.submit([i, &ranOn] {
            ranOn[i] = std::this_thread::get_id();
            return 10 + i;
        }));
    EXPECT_EQ(pool.await(queued[1]), 11);  // the older one runs first, in queue order
    EXPECT_EQ(pool.await(queued[0]), 10);
    EXPECT_EQ(pool.await(queued[2]), 12);
    for (const auto& id : ranOn) EXPECT_EQ(id, std::this_thread::get_id());
    busy.release();

    // With nothing queued it simply waits for the worker's result.
    auto late = pool.submit([] { return 5; });
    EXPECT_EQ(pool.await(late), 5);
}

// A task that takes a lock a waiting thread may hold must not run on that thread,
// in the middle of what the lock is held for; the waiting thread still runs the
// other queued tasks while a worker waits for its lock.
TEST(WorkPool, ATaskForTheWorkersOnlyNeverRunsOnAWaitingThread) {
    WorkPool pool(1);
    std::recursive_mutex held;  // recursive, as the client's state lock: the fault would not deadlock
    std::unique_lock<std::recursive_mutex> holding(held);
    WorkerHeld busy(pool);
    std::thread::id lockedOn;
    auto locking = pool.submitToWorkers([&] {
        std::lock_guard<std::recursive_mutex> lock(held);
        lockedOn = std::this_thread::get_id();
    });
    auto first = pool.submit([] { return 1; });
    auto second = pool.submit([] { return 2; });
    EXPECT_EQ(pool.await(first), 1);
    pool.settle(second);
    EXPECT_EQ(second.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(locking.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    busy.release();  // the worker takes the locking task and waits for the lock
    holding.unlock();
    locking.get();
    EXPECT_NE(lockedOn, std::this_thread::get_id());
}
