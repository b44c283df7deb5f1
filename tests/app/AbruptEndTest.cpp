// The real program ended from outside: killed a few seconds after a message
// arrived, it has the message again after a restart (saved between closes);
// ended by SIGTERM, it closes in order with status 0 and keeps the message.

#include "Processes.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace apptest {
namespace {

namespace fs = std::filesystem;

constexpr int kStep = 15000;
constexpr int kKeys = 60000;  // registration makes a key pair
constexpr int kSaved = 30000; // a few seconds of quiet, then the save
constexpr const char* kSavedLine = "profile saved";

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

int linesWith(const fs::path& file, const std::string& marker) {
    std::ifstream in(file);
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(marker) != std::string::npos ? 1 : 0;
    return n;
}

class AbruptEndTest : public testutil::TempDirTest {
protected:
    void SetUp() override {
        ASSERT_EQ(access("/usr/bin/Xvfb", X_OK), 0) << "Xvfb is not installed (scripts/install-deps.sh installs it)";
        Child::Options x;
        x.argv = {"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
        x.env = {"PATH=/usr/bin:/bin"};
        x.cwd = tmp();
        x.log = tmp() / "xvfb.log";
        x.displayFd = true;
        display = std::make_unique<Child>(x);
        const std::string number = display->readLine(kStep);
        ASSERT_FALSE(number.empty()) << display->logText();
        displayName = ":" + number;

        Child::Options s;
        s.argv = {VESPERIN_TEST_SERVER_EXE, "--host", "127.0.0.1", "--port", "0", "--db", (tmp() / "server.db").string()};
        s.env = {"PATH=/usr/bin:/bin"};
        s.cwd = tmp();
        s.log = tmp() / "server.log";
        server = std::make_unique<Child>(s);
        const std::string line = waitForLineIn(s.log, "listening on", kStep);
        ASSERT_FALSE(line.empty()) << server->logText();
        serverPort = std::stoi(line.substr(line.rfind(':') + 1));
    }

    void TearDown() override {
        users.clear();
        if (server) server->stop();
        if (display) display->stop();
    }

    fs::path logOf(const std::string& name) { return tmp() / (name + ".log"); }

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
                 "ASAN_OPTIONS=" + env("ASAN_OPTIONS"),
                 "UBSAN_OPTIONS=" + env("UBSAN_OPTIONS"),
                 "LSAN_OPTIONS=" + env("LSAN_OPTIONS")};
        o.cwd = folder;
        o.log = logOf(name);
        o.control = true;
        users[name] = std::make_unique<Child>(o);
        return *users[name];
    }

    void ok(const std::string& user, const std::string& line, int timeoutMs = kStep) {
        const std::string answer = users.at(user)->command(line, timeoutMs + 2000);
        ASSERT_EQ(answer.rfind("ok", 0), 0u) << user << ": " << line << " -> '" << answer << "'\n"
                                             << users.at(user)->logText().substr(0, 20000);
    }

    // Alice and Bob registered, each with the other in the chat list, and a
    // message from Alice shown to Bob.
    void bobReceives(const std::string& text) {
        startUser("alice");
        startUser("bob");
        for (const char* name : {"alice", "bob"}) ok(name, "wait 20000 screen login");
        ok("alice", "register alice_one Secret123 Alice");
        ok("bob", "register bob_two Secret456 Bob");
        for (const char* name : {"alice", "bob"}) {
            ok(name, "wait " + std::to_string(kKeys) + " screen greet", kKeys);
            ok(name, "skip");
            ok(name, "wait 10000 screen chats");
        }
        ok("alice", "search bob_two");
        ok("alice", "wait 10000 result bob_two");
        ok("alice", "pick bob_two");
        ok("alice", "wait 10000 entry bob_two");
        ok("alice", "send bob_two " + text);
        ok("bob", "wait 15000 entry alice_one");
        ok("bob", "wait 15000 message alice_one " + text);
    }

    // Bob's program again: signed in by itself, with the message in the history.
    void bobRestartsAndSees(const std::string& text) {
        startUser("bob");
        ok("bob", "wait 30000 screen chats");
        ok("bob", "wait 10000 entry alice_one");
        ok("bob", "wait 10000 message alice_one " + text);
    }

    std::unique_ptr<Child> display;
    std::unique_ptr<Child> server;
    std::map<std::string, std::unique_ptr<Child>> users;
    std::string displayName;
    int serverPort = 0;
};

TEST_F(AbruptEndTest, KilledSecondsAfterAMessageArrivedItHasTheMessageAfterARestart) {
    const std::string text = "Saved before the kill";
    bobReceives(text);
    // The message is shown, so any save from now on holds it.
    const int before = linesWith(logOf("bob"), kSavedLine);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSaved);
    while (linesWith(logOf("bob"), kSavedLine) == before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_GT(linesWith(logOf("bob"), kSavedLine), before) << "no save after the message\n" << users["bob"]->logText();

    ASSERT_EQ(::kill(users["bob"]->pid(), SIGKILL), 0);
    ASSERT_TRUE(users["bob"]->waitExit(kStep));
    EXPECT_EQ(users["bob"]->exitCode(), 128 + SIGKILL);
    bobRestartsAndSees(text);
}

TEST_F(AbruptEndTest, SigtermClosesInOrderWithStatusZeroAndKeepsTheMessage) {
    const std::string text = "Saved at the log-out";
    bobReceives(text);
    ASSERT_EQ(::kill(users["bob"]->pid(), SIGTERM), 0);
    ASSERT_TRUE(users["bob"]->waitExit(20000)) << users["bob"]->logText();
    EXPECT_EQ(users["bob"]->exitCode(), 0) << users["bob"]->logText();
    EXPECT_GE(linesWith(logOf("bob"), "close triggered!"), 1) << "the window's close path ran";
    bobRestartsAndSees(text);

    // The restarted program ends the same way on SIGINT and SIGHUP, also with a dialog open.
    for (int sig : {SIGINT, SIGHUP}) {
        if (sig == SIGHUP) ok("bob", "profile");
        ASSERT_EQ(::kill(users["bob"]->pid(), sig), 0);
        ASSERT_TRUE(users["bob"]->waitExit(20000)) << sig << "\n" << users["bob"]->logText();
        EXPECT_EQ(users["bob"]->exitCode(), 0) << sig;
        if (sig == SIGINT) bobRestartsAndSees(text);
    }
}

}  // namespace
}  // namespace apptest
