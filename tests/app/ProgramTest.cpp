// The real program, twice, under a virtual X display, against the test
// server: two users register, find each other, chat, send a file, go
// hidden, lose the server and get it back, and one closes and reopens the
// program with the history kept.

#include "Processes.h"
#include "TempDir.h"
#include "Timeouts.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace apptest {
namespace {

namespace fs = std::filesystem;

// Ceilings before scaling: Child and the program's own waits multiply them by
// testutil::timeoutScale() (VESPERIN_TEST_TIMEOUT_SCALE; larger under sanitizers).
constexpr int kStep = 15000;      // one user-visible step
constexpr int kKeys = 60000;      // registration makes a key pair
constexpr int kOutage = 40000;    // reconnect ticks every 5 s
constexpr std::size_t kLogTail = 20000;

std::string tail(const std::string& text, std::size_t length = kLogTail) {
    return text.size() <= length ? text : "..." + text.substr(text.size() - length);
}

// Where a failed step leaves its screenshot: outside the test's temporary
// folder, which goes with the test.
fs::path failureFolder() {
    const char* set = std::getenv("VESPERIN_TEST_ARTIFACTS");
    return set && set[0] ? fs::path(set) : fs::current_path() / "test-failures";
}

std::string env(const char* name, const std::string& fallback = "") {
    const char* v = std::getenv(name);
    return v ? v : fallback;
}

class ProgramTest : public testutil::TempDirTest {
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

    void startServer(int port) {
        Child::Options o;
        o.argv = {VESPERIN_TEST_SERVER_EXE, "--host", "127.0.0.1", "--port", std::to_string(port),
                  "--db", (tmp() / "server.db").string()};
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
                 "ASAN_OPTIONS=" + env("ASAN_OPTIONS"),
                 "UBSAN_OPTIONS=" + env("UBSAN_OPTIONS"),
                 "LSAN_OPTIONS=" + env("LSAN_OPTIONS")};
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

TEST_F(ProgramTest, TwoUsersChatShareAFileGoHiddenSurviveAnOutageAndKeepTheirHistory) {
    startUser("alice");
    startUser("bob");
    ok("alice", "wait 20000 screen login");
    ok("bob", "wait 20000 screen login");

    // Registration, then the welcome screen, then the chat screen.
    ok("alice", "register alice_one Secret123 Alice");
    ok("alice", "wait " + std::to_string(kKeys) + " screen greet", kKeys);
    ok("alice", "skip");
    ok("alice", "wait 10000 screen chats");
    ok("bob", "register bob_two Secret456 Bob");
    ok("bob", "wait " + std::to_string(kKeys) + " screen greet", kKeys);
    ok("bob", "skip");
    ok("bob", "wait 10000 screen chats");

    // Alice finds Bob and writes; Bob's list gains Alice with the message.
    ok("alice", "search bob_two");
    ok("alice", "wait 10000 result bob_two");
    ok("alice", "pick bob_two");
    ok("alice", "wait 10000 entry bob_two");
    ok("alice", "send bob_two Hello Bob");
    ok("bob", "wait 15000 entry alice_one");
    ok("bob", "wait 15000 message alice_one Hello Bob");
    ok("bob", "open alice_one");
    ok("bob", "send alice_one Hi Alice");
    ok("alice", "wait 15000 message bob_two Hi Alice");

    // A file from Alice reaches Bob's conversation and his downloads.
    const fs::path notes = tmp() / "alice" / "home" / "notes.txt";
    {
        std::ofstream out(notes);
        out << "Shopping list: apples, pears, plums.\n";
    }
    ok("alice", "attach bob_two " + notes.string());
    ok("alice", "press send");
    ok("bob", "wait 20000 file alice_one notes.txt");
    ok("bob", "wait 20000 exists " + (tmp() / "bob" / "home" / "Downloads" / "Vesperin Messenger" / "notes.txt").string());

    // Hidden mode: Bob sees Alice go offline and come back.
    ok("bob", "wait 15000 online alice_one");
    ok("alice", "hide");
    ok("bob", "wait 15000 offline alice_one");
    ok("alice", "hide");
    ok("bob", "wait 15000 online alice_one");

    // The server goes away and comes back on the same port with its data.
    server->stop();
    ok("alice", "wait 20000 lost");
    ok("bob", "wait 20000 lost");
    startServer(serverPort);
    ok("alice", "wait " + std::to_string(kOutage) + " restored", kOutage);
    ok("bob", "wait " + std::to_string(kOutage) + " restored", kOutage);
    EXPECT_EQ(ask("alice", "hidden"), "ok 1") << "a lost connection leaves the user hidden";
    ok("alice", "hide");
    ok("alice", "send bob_two After the outage");
    ok("bob", "wait 20000 message alice_one After the outage");

    // Alice closes the program and starts it again: signed in, with the history.
    ok("alice", "quit");
    ASSERT_TRUE(users["alice"]->waitExit(20000)) << users["alice"]->logText();
    EXPECT_EQ(users["alice"]->exitCode(), 0) << users["alice"]->logText();
    startUser("alice");
    ok("alice", "wait 30000 screen chats");
    ok("alice", "wait 10000 entry bob_two");
    ok("alice", "wait 10000 message bob_two Hi Alice");
    ok("alice", "wait 10000 message bob_two Hello Bob");

    ok("alice", "quit");
    ok("bob", "quit");
    for (const char* name : {"alice", "bob"}) {
        ASSERT_TRUE(users[name]->waitExit(20000)) << name;
        EXPECT_EQ(users[name]->exitCode(), 0) << users[name]->logText();
    }
}

}  // namespace
}  // namespace apptest
