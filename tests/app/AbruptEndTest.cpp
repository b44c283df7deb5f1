// The real program ended from outside: killed a few seconds after a message
// arrived, it has the message again after a restart (saved between closes);
// ended by SIGTERM, it closes in order with status 0 and keeps the message.

#include "ProgramFixture.h"

#include "security/AesCrypto.h"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>

namespace apptest {
namespace {

constexpr int kSaved = 30000; // a few seconds of quiet, then the save
constexpr const char* kSavedLine = "profile saved";

int linesWith(const fs::path& file, const std::string& marker) {
    std::ifstream in(file);
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(marker) != std::string::npos ? 1 : 0;
    return n;
}

class AbruptEndTest : public ProgramFixture {
protected:
    fs::path logOf(const std::string& name) { return tmp() / (name + ".log"); }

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
};

TEST_F(AbruptEndTest, KilledSecondsAfterAMessageArrivedItHasTheMessageAfterARestart) {
    const std::string text = "Saved before the kill";
    bobReceives(text);
    // The message is shown, so any save from now on holds it.
    const int before = linesWith(logOf("bob"), kSavedLine);
    testutil::waitUntil([&] { return linesWith(logOf("bob"), kSavedLine) > before; }, std::chrono::milliseconds(kSaved),
                        std::chrono::milliseconds(50));
    ASSERT_GT(linesWith(logOf("bob"), kSavedLine), before) << "no save after the message\n" << users["bob"]->logText();

    ASSERT_EQ(::kill(users["bob"]->pid(), SIGKILL), 0);
    ASSERT_TRUE(users["bob"]->waitExit(kStep));
    EXPECT_EQ(users["bob"]->exitCode(), 128 + SIGKILL);
    bobRestartsAndSees(text);
}

// Hidden mode switched on and saved by the quiet-time save: after a kill the next
// start is hidden again, and neither its sign-in nor opening the chat tells the
// friend anything (the server logs each status and relayed frame it gets).
TEST_F(AbruptEndTest, HiddenModeSurvivesAKillAndTheNextStartSendsNoReceiptOrOnline) {
    bobReceives("Before the kill");
    const std::string bobHash = sha256Hex("bob_two").substr(0, 8) + "..";
    const fs::path serverLog = tmp() / "server.log";
    const int before = linesWith(logOf("bob"), kSavedLine);
    ok("bob", "hide");
    ASSERT_EQ(ask("bob", "hidden"), "ok 1");
    testutil::waitUntil([&] { return linesWith(logOf("bob"), kSavedLine) > before; }, std::chrono::milliseconds(kSaved),
                        std::chrono::milliseconds(50));
    ASSERT_GT(linesWith(logOf("bob"), kSavedLine), before) << "no save after hidden mode\n" << users["bob"]->logText();
    ASSERT_EQ(::kill(users["bob"]->pid(), SIGKILL), 0);
    ASSERT_TRUE(users["bob"]->waitExit(kStep));

    // A message waits at the server for Bob's next start.
    const std::string aliceToBob = "frame 10 from " + sha256Hex("alice_one").substr(0, 8) + ".. for " + bobHash;
    const int sent = linesWith(serverLog, aliceToBob);
    ok("alice", "send bob_two While you were away");
    testutil::waitUntil([&] { return linesWith(serverLog, aliceToBob) > sent; }, std::chrono::milliseconds(kStep),
                        std::chrono::milliseconds(50));
    ASSERT_GT(linesWith(serverLog, aliceToBob), sent);

    const int statusesBefore = linesWith(serverLog, "status of " + bobHash + ": online");
    const int receiptsBefore = linesWith(serverLog, "frame 11 from " + bobHash);
    startUser("bob");
    ok("bob", "wait 30000 screen chats");
    EXPECT_EQ(ask("bob", "hidden"), "ok 1");
    ok("bob", "wait 10000 entry alice_one");
    ok("bob", "open alice_one");
    ok("bob", "wait 10000 message alice_one While you were away");
    // The server answers a search only after it has handled everything Bob sent before it.
    ok("bob", "search alice_one");
    ok("bob", "wait 10000 result alice_one");
    EXPECT_EQ(linesWith(serverLog, "status of " + bobHash + ": online"), statusesBefore) << tail(server->logText(), 4000);
    EXPECT_EQ(linesWith(serverLog, "frame 11 from " + bobHash), receiptsBefore) << tail(server->logText(), 4000);
}

// The server stops taking Alice's messages (its process stopped, its windows
// small), so what she sends stays unacknowledged in her own socket; the server
// then dies with it. Closed, or killed after the save that followed the send,
// her program has the message back with "Send again", and pressing it after
// the next sign-in brings it to Bob once.
TEST_F(AbruptEndTest, AMessageTheServerNeverGotComesBackMarkedForARetryAfterACloseAndAfterAKill) {
    const std::vector<std::string> smallWindows{"--receive-buffer", "16384"};
    server->stop();
    startServer(0, smallWindows);
    bobReceives("hello");
    const std::string filler(8000, 'f');  // more than the stopped server's windows take
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "closed");
        const std::string text = killed ? "never got it before the kill" : "never got it before the close";
        ASSERT_EQ(::kill(server->pid(), SIGSTOP), 0);
        const int savesBefore = linesWith(logOf("alice"), kSavedLine);
        for (int i = 0; i < 16; ++i) ok("alice", "send bob_two " + filler);
        ok("alice", "send bob_two " + text);
        ok("alice", "wait 10000 message bob_two " + text);
        EXPECT_EQ(ask("alice", "marks bob_two " + text), "ok sending=1 retry=0 button=0");
        if (killed) {
            testutil::waitUntil([&] { return linesWith(logOf("alice"), kSavedLine) > savesBefore; },
                                std::chrono::milliseconds(kSaved), std::chrono::milliseconds(50));
            ASSERT_GT(linesWith(logOf("alice"), kSavedLine), savesBefore) << "no save after the send";
            ASSERT_EQ(::kill(users["alice"]->pid(), SIGKILL), 0);
        } else {
            ok("alice", "quit");
        }
        ASSERT_TRUE(users["alice"]->waitExit(20000)) << users["alice"]->logText();
        // What the stopped server's system held goes with it.
        ASSERT_EQ(::kill(server->pid(), SIGKILL), 0);
        server->stop();
        startServer(serverPort, smallWindows);

        startUser("alice");
        ok("alice", "wait 30000 screen chats");
        ok("alice", "wait 10000 entry bob_two");
        ok("alice", "wait 10000 retry bob_two " + text);
        ok("bob", "wait " + std::to_string(kOutage) + " restored", kOutage);
        ok("alice", "retry bob_two " + text);
        ok("bob", "wait 20000 message alice_one " + text);
        EXPECT_EQ(ask("bob", "count alice_one " + text), "ok 1");
        // Once the server has it, it is neither in flight nor waiting for "Send again".
        EXPECT_TRUE(testutil::waitUntil(
            [&] { return ask("alice", "marks bob_two " + text) == "ok sending=0 retry=0 button=0"; },
            std::chrono::milliseconds(10000), std::chrono::milliseconds(100)))
            << ask("alice", "marks bob_two " + text);
    }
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
