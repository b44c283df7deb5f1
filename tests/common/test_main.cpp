#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstdlib>

// Discovery runs this binary at build time, outside ctest's environment.
int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // A save that passes over a history the program changed stops the test (see Database).
    setenv("VESPERIN_CHECK_SAVE_COUNTS", "1", 0);
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
