#pragma once

// The real program under a virtual X display, against the test server: one
// display and one server per test, and any number of users, each a program
// with a control channel in its own folder.

#include "Processes.h"
#include "TempDir.h"
#include "Timeouts.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace apptest {

namespace fs = std::filesystem;

// Ceilings before scaling: Child and the program's own waits multiply them by
// testutil::timeoutScale() (VESPERIN_TEST_TIMEOUT_SCALE; larger under sanitizers).
constexpr int kStep = 15000;      // one user-visible step
constexpr int kKeys = 60000;      // registration makes a key pair
constexpr int kOutage = 40000;    // reconnect ticks every 5 s
constexpr std::size_t kLogTail = 20000;

inline std::string tail(const std::string& text, std::size_t length = kLogTail) {
    return text.size() <= length ? text : "..." + text.substr(text.size() - length);
}

// Where a failed step leaves its screenshot: outside the test's temporary
// folder, which goes with the test.
inline fs::path failureFolder() {
    const char* set = std::getenv("VESPERIN_TEST_ARTIFACTS");
    return set && set[0] ? fs::path(set) : fs::current_path() / "test-failures";
}

inline std::string env(const char* name, const std::string& fallback = "") {
    const char* v = std::getenv(name);
    return v ? v : fallback;
}

class ProgramFixture : public testutil::TempDirTest {
protected:
    void SetUp() override {
        // The install script brings Xvfb; without it this test must fail, not pass unseen.
        ASSERT_EQ(access("/usr/bin/Xvfb", X_OK), 0) << "Xvfb is not installed (scripts/install-deps.sh installs it)";
        startDisplay();
        startServer(0);
    }

    void TearDown() override {
        users.clear();
        if (server) server->stop();
        if (display) display->stop();
    }

    void startDisplay() {
        Child::Options o;
        o.argv = {"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
        o.env = {"PATH=/usr/bin:/bin"};
        o.cwd = tmp();
        o.log = tmp() / "xvfb.log";
        o.displayFd = true;
        display = std::make_unique<Child>(o);
        const std::string number = display->readLine(kStep);
        ASSERT_FALSE(number.empty()) << display->logText();
        displayName = ":" + number;
    }

    void startServer(int port, const std::vector<std::string>& extra = {}) {
        Child::Options o;
        o.argv = {VESPERIN_TEST_SERVER_EXE, "--host", "127.0.0.1", "--port", std::to_string(port),
                  "--db", (tmp() / "server.db").string()};
        o.argv.insert(o.argv.end(), extra.begin(), extra.end());
        o.env = {"PATH=/usr/bin:/bin"};
        o.cwd = tmp();
        o.log = tmp() / "server.log";
        fs::remove(o.log);
        server = std::make_unique<Child>(o);
        const std::string line = waitForLineIn(o.log, "listening on", kStep);
        ASSERT_FALSE(line.empty()) << server->logText();
        serverPort = std::stoi(line.substr(line.rfind(':') + 1));
    }

    // One user: the program in its own folder, with its own home and runtime folders.
    Child& startUser(const std::string& name) {
        const fs::path folder = tmp() / name;
        for (const char* sub : {"home", "tmp", "run"}) fs::create_directories(folder / sub);
        chmod((folder / "run").c_str(), 0700);
        Child::Options o;
        o.argv = {VESPERIN_UNDER_TEST_EXE};
        o.env = {"PATH=/usr/bin:/bin",
                 "DISPLAY=" + displayName,
                 "HOME=" + (folder / "home").string(),
                 "TMPDIR=" + (folder / "tmp").string(),
                 "XDG_RUNTIME_DIR=" + (folder / "run").string(),
                 "QT_QPA_PLATFORM=xcb",
                 "VESPERIN_THEME=dark",
                 "VESPERIN_HOST=127.0.0.1",
                 "VESPERIN_PORT=" + std::to_string(serverPort),
                 "LANG=C.UTF-8",
                 // A bus address that answers nothing: without one, libdbus forks
                 // dbus-launch from this multithreaded program, and the child can
                 // hang on an allocator lock taken before the fork (seen under ASan).
                 // The keyring is then unavailable and the key file serves.
                 "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (folder / "run" / "no-bus").string(),
                 "ASAN_OPTIONS=" + env("ASAN_OPTIONS"),
                 "UBSAN_OPTIONS=" + env("UBSAN_OPTIONS"),
                 "LSAN_OPTIONS=" + env("LSAN_OPTIONS"),
                 "TSAN_OPTIONS=" + env("TSAN_OPTIONS")};
        o.cwd = folder;
        o.log = tmp() / (name + ".log");
        o.control = true;
        users[name] = std::make_unique<Child>(o);
        return *users[name];
    }

    // Runs a command and expects it to succeed; on failure, the user's log and
    // a screenshot of the display. After one failed step the later ones are
    // not run: each would only wait out its ceiling.
    void ok(const std::string& user, const std::string& line, int timeoutMs = kStep) {
        if (HasFatalFailure()) return;
        // A "wait <ms> ..." answers once the program's own wait is over: never give up before it.
        if (line.rfind("wait ", 0) == 0) timeoutMs = std::max(timeoutMs, std::atoi(line.c_str() + 5));
        const std::string answer = users.at(user)->command(line, timeoutMs + 2000);
        if (answer.rfind("ok", 0) == 0) return;
        const std::string shot = screenshot(user);
        FAIL() << user << ": " << line << " -> '" << answer << "' (ceilings scaled by "
               << testutil::timeoutScale() << ")\n"
               << "screenshot: " << shot << "\n"
               << "--- " << user << "'s log:\n" << tail(users.at(user)->logText()) << "\n"
               << "--- server log:\n" << (server ? tail(server->logText(), 4000) : std::string("none"));
    }
    // A picture of the whole display, taken by the user whose step failed or,
    // when that one no longer answers, by another. Its path, or why there is none.
    std::string screenshot(const std::string& failed) {
        std::error_code error;
        const fs::path folder = failureFolder();
        fs::create_directories(folder, error);
        const std::string name = std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) +
                                 "-" + failed + "-" + std::to_string(++shots) + ".png";
        const fs::path path = folder / name;
        std::vector<std::string> order{failed};
        for (const auto& [other, child] : users)
            if (other != failed) order.push_back(other);
        for (const std::string& who : order)
            if (users.at(who)->running() && users.at(who)->command("grab " + path.string(), 5000) == "ok")
                return path.string() + " (taken by " + who + ")";
        return "none (no program answered) under " + folder.string();
    }
    std::string ask(const std::string& user, const std::string& line) {
        return users.at(user)->command(line, kStep);
    }

    std::unique_ptr<Child> display;
    std::unique_ptr<Child> server;
    std::map<std::string, std::unique_ptr<Child>> users;
    std::string displayName;
    int serverPort = 0;
    int shots = 0;
};

}  // namespace apptest
