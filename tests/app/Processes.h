#pragma once

// Child processes for the program tests: each with its own working
// directory, environment and log file, optionally with the control channel
// of the program build on descriptors 3 and 4. Every wait is bounded: each
// ceiling given here in milliseconds is multiplied by testutil::timeoutScale()
// (tests/common/Timeouts.h), and each child gets that factor in its
// environment (VESPERIN_TEST_TIMEOUT_SCALE) for the waits it runs itself.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace apptest {

class Child {
public:
    struct Options {
        std::vector<std::string> argv;
        std::vector<std::string> env;  // NAME=VALUE, the whole environment
        std::filesystem::path cwd;
        std::filesystem::path log;     // standard output and error
        bool control = false;          // descriptors 3 (commands) and 4 (answers)
        bool displayFd = false;        // descriptor 3 is a pipe the child writes to (Xvfb -displayfd 3)
    };

    explicit Child(Options options);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Sends one command and returns its one-line answer ("" when none came in
    // time). An answer that comes after its command gave up is skipped, so the
    // next command still reads its own.
    std::string command(const std::string& line, int timeoutMs);
    // One line from the child's descriptor 3 (displayFd), or "" after timeoutMs.
    std::string readLine(int timeoutMs);

    bool running();
    // Waits for the child to end by itself; false when it did not in time.
    bool waitExit(int timeoutMs);
    // SIGTERM, then SIGKILL when it does not end within timeoutMs.
    void stop(int timeoutMs = 3000);
    pid_t pid() const { return pid_; }
    // How it ended once reaped: the exit code, or 128 plus the signal.
    int exitCode() const { return exitCode_; }
    std::string logText() const;

private:
    std::string readLineBy(std::chrono::steady_clock::time_point deadline);

    Options options_;
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::string buffered_;
    int late_ = 0;  // answers still owed to commands that gave up
    bool reaped_ = false;
    int exitCode_ = -1;
};

// The first line of the file that contains marker, or "" after timeoutMs.
std::string waitForLineIn(const std::filesystem::path& file, const std::string& marker, int timeoutMs);

}  // namespace apptest
