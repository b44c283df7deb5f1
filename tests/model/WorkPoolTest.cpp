#include "model/WorkPool.h"

#include <gtest/gtest.h>

#include <atomic>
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
