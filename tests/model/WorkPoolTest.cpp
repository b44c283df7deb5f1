#include "model/WorkPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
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

TEST(WorkPool, AWaitingThreadRunsQueuedTasksWhileTheWorkersAreBusy) {
    WorkPool pool(1);
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::promise<void> began;
    auto blocker = pool.submit([gate, &began] {
        began.set_value();
        gate.wait();
    });
    began.get_future().wait();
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
    release.set_value();
    blocker.get();

    // With nothing queued it simply waits for the worker's result.
    auto late = pool.submit([] { return 5; });
    EXPECT_EQ(pool.await(late), 5);
}
