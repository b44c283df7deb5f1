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
