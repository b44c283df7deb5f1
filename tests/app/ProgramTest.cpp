// The real program, twice, under a virtual X display, against the test
// server: two users register, find each other, chat, send a file, go
// hidden, lose the server and get it back, and one closes and reopens the
// program with the history kept.

#include "ProgramFixture.h"

#include <fstream>
#include <string>

namespace apptest {
namespace {

class ProgramTest : public ProgramFixture {};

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
