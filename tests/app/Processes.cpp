/*
 * Starts and supervises the program under test and its helpers for the tests. The constructor
 * forks and execs the child with standard input on /dev/null, output and errors appended to the
 * log file, and optional pipes on descriptors 3 and 4. readLineBy buffers pipe bytes until a full
 * line arrives, and command builds on it, writing one line and skipping answers that arrive late,
 * counted in late_. running reaps the child without blocking and records how it ended; waitExit
 * polls it and stop uses it between SIGTERM and SIGKILL. Every timeout goes through
 * testutil::scaled.
 */
#include "Processes.h"

#include "Timeouts.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace apptest {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at zero, so a deadline already past gives 0 and never a negative poll timeout, which
// would make poll wait forever.
int msLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

Child::Child(Options options) : options_(std::move(options)) {
    const std::string scaleName = "VESPERIN_TEST_TIMEOUT_SCALE=";
    bool hasScale = false;
    // rfind at position 0 tests for a prefix, so a value the caller set stays and the default is
    // only appended when none is present.
    for (const std::string& e : options_.env) hasScale = hasScale || e.rfind(scaleName, 0) == 0;
    if (!hasScale) options_.env.push_back(scaleName + std::to_string(testutil::timeoutScale()));
    // The program under test stops at a change its saves would miss (see Database::checksVersions).
    const std::string checkName = "VESPERIN_CHECK_SAVE_COUNTS=";
    bool hasCheck = false;
    for (const std::string& e : options_.env) hasCheck = hasCheck || e.rfind(checkName, 0) == 0;
    if (!hasCheck) options_.env.push_back(checkName + "1");
    int commands[2] = {-1, -1};
    int answers[2] = {-1, -1};
    if (options_.control && (pipe2(commands, O_CLOEXEC) != 0 || pipe2(answers, O_CLOEXEC) != 0))
        throw std::runtime_error("pipe");
    if (options_.displayFd && pipe2(answers, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const int logFd = ::open(options_.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (logFd < 0) throw std::runtime_error("log file");

    std::vector<char*> argv;
    for (std::string& a : options_.argv) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> env;
    for (std::string& e : options_.env) env.push_back(e.data());
    env.push_back(nullptr);

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        // The child gets its own process group, so the kill of -pid_ in stop also reaches
        // processes the program started.
        setpgid(0, 0);
        // Exit code 126 means chdir failed and 127 means execve failed; exitCode() shows which.
        if (chdir(options_.cwd.c_str()) != 0) _exit(126);
        const int null = ::open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(logFd, 1);
        dup2(logFd, 2);
        if (options_.control) {
            // Both ends land on 3 and 4 without clobbering each other.
            const int in = fcntl(commands[0], F_DUPFD, 10);
            const int out = fcntl(answers[1], F_DUPFD, 10);
            dup2(in, 3);
            dup2(out, 4);
        } else if (options_.displayFd) {
            dup2(answers[1], 3);
        }
        // Nothing else of this process goes with the program: the test server's
        // sockets (asio opens them without close-on-exec) would stay open in
        // every program started after them, and a connection the server closes
        // or resets would go on unseen by its client.
        const unsigned firstFree = options_.control ? 5 : options_.displayFd ? 4 : 3;
        // When close_range fails, the loop closes descriptors one by one up to 65536.
        if (close_range(firstFree, ~0U, 0) != 0)
            for (int fd = static_cast<int>(firstFree); fd < 65536; ++fd) ::close(fd);
        execve(argv[0], argv.data(), env.data());
        _exit(127);
    }
    ::close(logFd);
    if (options_.control) {
        ::close(commands[0]);
        ::close(answers[1]);
        toChild_ = commands[1];
        fromChild_ = answers[0];
        // With SIGPIPE ignored, writing to a child that has exited fails with EPIPE, and command
        // returns "" instead of the test process dying.
        signal(SIGPIPE, SIG_IGN);
    } else if (options_.displayFd) {
        ::close(answers[1]);
        fromChild_ = answers[0];
    }
}

Child::~Child() {
    stop();
    if (toChild_ >= 0) ::close(toChild_);
    if (fromChild_ >= 0) ::close(fromChild_);
}

std::string Child::readLine(int timeoutMs) {
    return readLineBy(Clock::now() + testutil::scaled(std::chrono::milliseconds(timeoutMs)));
}

std::string Child::readLineBy(std::chrono::steady_clock::time_point deadline) {
    while (true) {
        const auto end = buffered_.find('\n');
        if (end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return line;
        }
        if (fromChild_ < 0) return "";
        pollfd p{fromChild_, POLLIN, 0};
        const int left = msLeft(deadline);
        // Gives "" on deadline, timeout or poll error. A partial line stays in buffered_ for the
        // next call.
        if (left == 0 || poll(&p, 1, left) <= 0) return "";
        char buffer[4096];
        const ssize_t n = ::read(fromChild_, buffer, sizeof buffer);
        if (n <= 0) return "";
        buffered_.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string Child::command(const std::string& line, int timeoutMs) {
    if (toChild_ < 0) return "";
    const std::string text = line + "\n";
    if (::write(toChild_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "";
    const auto deadline = Clock::now() + testutil::scaled(std::chrono::milliseconds(timeoutMs));
    for (;;) {
        std::string answer = readLineBy(deadline);
        // The child may still answer later, so the missed answer is counted as owed.
        if (answer.empty()) {
            ++late_;
            return "";
        }
        // Example: command A times out and late_ becomes 1. Command B first reads A's stale
        // answer, drops late_ to 0 and returns, then reads its own answer.
        if (late_ == 0) return answer;
        --late_;
    }
}

bool Child::running() {
    if (reaped_ || pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        // A child killed by SIGKILL (9) reports 137.
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return !reaped_;
}

bool Child::waitExit(int timeoutMs) {
    const auto deadline = Clock::now() + testutil::scaled(std::chrono::milliseconds(timeoutMs));
    while (running()) {
        if (msLeft(deadline) == 0) return false;
        // Polls every 20 ms until the scaled deadline.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void Child::stop(int timeoutMs) {
    if (!running()) return;
    kill(pid_, SIGTERM);
    if (waitExit(timeoutMs)) return;
    // Reaches the whole process group as well as the child itself.
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    waitExit(timeoutMs);
}

std::string Child::logText() const {
    std::ifstream in(options_.log);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string waitForLineIn(const std::filesystem::path& file, const std::string& marker, int timeoutMs) {
    const auto deadline = Clock::now() + testutil::scaled(std::chrono::milliseconds(timeoutMs));
    // do-while reads the file at least once even with a zero timeout. Each pass rereads it from
    // the start.
    do {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line))
            if (line.find(marker) != std::string::npos) return line;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (msLeft(deadline) > 0);
    return "";
}

}  // namespace apptest
