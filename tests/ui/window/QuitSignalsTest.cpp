// SIGTERM, SIGINT and SIGHUP reach the event loop, not a handler that acts.

#include "ui/window/QuitSignals.h"

#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

namespace {

constexpr int kCeilingMs = 10000;

TEST(QuitSignalsTest, EachQuitSignalReachesTheEventLoopAndTheOldHandlerComesBack) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction before = {};
        // Records the signal's disposition before QuitSignals installs its own, to compare after
        // it is destroyed.
        sigaction(sig, nullptr, &before);
        {
            int calls = 0;
            QuitSignals quit([&calls] { ++calls; });
            ASSERT_TRUE(quit.installed());
            ASSERT_EQ(std::raise(sig), 0);
            // The callback is not run from within raise(); it comes only later, through the event
            // loop that QTRY runs.
            EXPECT_EQ(calls, 0) << "not inside the handler";
            QTRY_COMPARE_WITH_TIMEOUT(calls, 1, kCeilingMs);
        }
        struct sigaction after = {};
        // By now the scoped QuitSignals has been destroyed, and the earlier handler must be back
        // in place.
        sigaction(sig, nullptr, &after);
        EXPECT_EQ(after.sa_handler, before.sa_handler) << sig;
    }
}

}  // namespace
