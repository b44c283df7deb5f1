// The compositor question asked of a real X server: Xvfb alone, then with a
// compositing manager running on it. Skipped where Xvfb or xcompmgr is missing.
#include "Timeouts.h"

#include "ui/common/Compositing.h"

#include <gtest/gtest.h>

#include <QGuiApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Its presence in the environment decides the role: baseEnvironment sets it for the child, which
// then runs the probe, while a process started without it skips the probe and runs the real test.
constexpr const char* kProbeVariable = "VESPERIN_COMPOSITING_PROBE";

// A child process, stopped and reaped when it goes out of scope.
struct Spawned {
    // A pid of zero or below means nothing was started, so the destructor does nothing.
    pid_t pid = -1;
    // Sends SIGTERM, then waitpid blocks until the child has exited and reaps it. The end of a
    // scope therefore means the X server or manager is really gone before the next step runs.
    ~Spawned() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
    }
};

// Builds null-terminated argv and envp arrays that point into the caller's strings, which must
// outlive the call. stdin and stderr go to /dev/null, and stdout goes to out or else /dev/null.
// fd3, when given, becomes descriptor 3 in the child. Returns the pid, or -1 if posix_spawn fails.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int fd3 = -1,
            int out = -1) {
    std::vector<char*> args, envp;
    // posix_spawn takes non-const char pointers; the strings are not written through them.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (fd3 >= 0) posix_spawn_file_actions_adddup2(&actions, fd3, 3);
    if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
    else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawn does no PATH search, so argv[0] must be a full path; it is also passed as the
    // program's own argv[0].
    const int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Polls in 50 ms slices until the scaled deadline, EOF or a read error. With lineOnly it also
// stops once a newline has arrived. The result may be empty or partial.
std::string readAll(int fd, std::chrono::milliseconds ceiling, bool lineOnly) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + testutil::scaled(ceiling);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // A timeout or interrupted poll just goes back to the deadline check.
        if (poll(&p, 1, 50) <= 0) continue;
        char buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // Zero means every write end of the pipe is closed, so callers must close their own copy
        // of the write end or no EOF arrives before the ceiling.
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (lineOnly && text.find('\n') != std::string::npos) break;
    }
    return text;
}

std::vector<std::string> baseEnvironment(const std::string& display) {
    // The child's environment is built from scratch: DISPLAY aims it at the Xvfb server and xcb
    // forces the X platform plugin. Only the listed variables are copied, and only if they are
    // set.
    std::vector<std::string> env{"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", std::string(kProbeVariable) + "=1"};
    for (const char* keep : {"PATH", "HOME", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS",
                             "XDG_RUNTIME_DIR", "VESPERIN_TEST_TIMEOUT_SCALE"})
        if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    return env;
}

// This test program again, on the X display, answering the question once.
std::string askOn(const std::string& display) {
    int out[2];
    if (pipe(out) != 0) return "";
    Spawned probe;
    // /proc/self/exe reruns this same test binary; the filter plus --gtest_also_run_disabled_tests
    // makes the disabled probe the only test it runs.
    probe.pid = spawn({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                       "--gtest_filter=X11Compositing.DISABLED_ProbeAnswersOnItsDisplay"},
                      baseEnvironment(display), -1, out[1]);
    // Closes the parent's write end so that EOF arrives when the probe exits.
    close(out[1]);
    const std::string text = readAll(out[0], std::chrono::seconds(30), false);
    close(out[0]);
    // Anything else, such as a crash or a skipped probe, gives an empty answer, which fails both
    // comparisons below.
    if (text.find("composites=1") != std::string::npos) return "yes";
    if (text.find("composites=0") != std::string::npos) return "no";
    return "";
}

// Run only as the child of the test below (disabled, so ctest lists it apart from the real tests).
TEST(X11Compositing, DISABLED_ProbeAnswersOnItsDisplay) {
    if (!std::getenv(kProbeVariable)) GTEST_SKIP() << "runs as the child of the test below";
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    // This line is the only output askOn looks for.
    std::printf("composites=%d\n", compositing::desktopComposites() ? 1 : 0);
    // stdout into a pipe is fully buffered, so the answer must be flushed before the test ends.
    std::fflush(stdout);
}

TEST(X11Compositing, AnsweredByWhetherACompositingManagerRuns) {
    if (std::getenv(kProbeVariable)) GTEST_SKIP();
    // Full paths are required because spawn does no PATH search.
    if (access("/usr/bin/Xvfb", X_OK) != 0 || access("/usr/bin/xcompmgr", X_OK) != 0)
        GTEST_SKIP() << "needs /usr/bin/Xvfb and /usr/bin/xcompmgr";
    int numbers[2];
    ASSERT_EQ(pipe(numbers), 0);
    Spawned server;
    // With -displayfd 3, Xvfb picks a free display number and writes it to descriptor 3, which
    // spawn maps to numbers[1].
    server.pid = spawn({"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", "640x480x24", "-nolisten", "tcp"},
                       {"PATH=/usr/bin:/bin"}, numbers[1]);
    close(numbers[1]);
    ASSERT_GT(server.pid, 0);
    // lineOnly matters here: Xvfb keeps descriptor 3 open while it runs, so EOF never comes and
    // reading must stop at the first newline.
    std::string number = readAll(numbers[0], std::chrono::seconds(20), true);
    close(numbers[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
    ASSERT_FALSE(number.empty()) << "Xvfb gave no display";
    const std::string display = ":" + number;

    // Before any manager runs, the display must report no compositing.
    EXPECT_EQ(askOn(display), "no");
    {
        // The manager lives in this inner scope, so its Spawned destructor stops and reaps
        // xcompmgr at the closing brace.
        Spawned manager;
        manager.pid = spawn({"/usr/bin/xcompmgr", "-d", display}, {"PATH=/usr/bin:/bin"});
        ASSERT_GT(manager.pid, 0);
        // It takes the selection a moment after it starts.
        std::string answer;
        // Each retry starts a fresh probe process, every 100 ms for up to 30 s. answer keeps the
        // last reply for the failure message.
        EXPECT_TRUE(testutil::waitUntil([&] { return (answer = askOn(display)) == "yes"; }, std::chrono::seconds(30),
                                        std::chrono::milliseconds(100)))
            << answer;
    }
    // The selection goes with the manager.
    std::string answer;
    // The same polling, now waiting for "no" after the manager has been reaped.
    EXPECT_TRUE(testutil::waitUntil([&] { return (answer = askOn(display)) == "no"; }, std::chrono::seconds(30),
                                    std::chrono::milliseconds(100)))
        << answer;
}

}  // namespace
