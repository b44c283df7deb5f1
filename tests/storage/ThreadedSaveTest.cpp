// Saves whose writes run on the save thread while the chats go on changing:
// each change is held at the step where a write is inside the store's
// transaction, so that the next snapshot is taken while that write is under
// way, and a load afterwards finds exactly what memory holds.

#include "SaveTestUtil.h"

#include "ScopedEnv.h"
#include "TempDir.h"
#include "TestKeys.h"
#include "Timeouts.h"

#include "storage/SaveQueue.h"
#include "storage/SaveSteps.h"

#include <QDir>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace savetest;
using namespace std::chrono_literals;
using testutil::testKey;
namespace fs = std::filesystem;

void quietSaves(QtMsgType, const QMessageLogContext&, const QString&) {}

std::atomic<int> writesHeld{0};
std::atomic<bool> holdWrites{false};
std::atomic<int> commits{0};

// Keeps a write inside the store's transaction while the test holds it.
void holdInside(const char* step) {
    if (std::strcmp(step, saveSteps::kHistoriesCommitted) == 0) commits.fetch_add(1);
    if (std::strcmp(step, saveSteps::kHistoryWritten) != 0) return;
    writesHeld.fetch_add(1);
    testutil::waitUntil([] { return !holdWrites.load(); }, 5s, 1ms);
}

// Every message of a loaded run's chats holds its id once.
void expectEachMessageOnce(ProfileRun& run) {
    for (const auto& [hash, chat] : run.owner.chatMap) {
        std::set<std::string> ids;
        for (const Message* m : chat->messages) EXPECT_TRUE(ids.insert(m->id).second) << chat->friendLogin << m->id;
    }
}

class ThreadedSaveTest : public testutil::TempDirTest {
protected:
    testutil::ScopedEnv backend_{"VESPERIN_SECRET_BACKEND", "file"};
    testutil::ScopedEnv xdg_{"XDG_CONFIG_HOME", nullptr};
    QtMessageHandler previous_ = qInstallMessageHandler(quietSaves);
    CryptoPP::SecByteBlock account_ = CryptoPP::SecByteBlock(32);
    const std::string h = sha256Hex("alice");
    int nextId_ = 0;

    void SetUp() override {
        saveSteps::setWatcher(&holdInside);
        holdWrites = false;
    }
    void TearDown() override {
        holdWrites = false;
        saveSteps::setWatcher(nullptr);
    }
    ~ThreadedSaveTest() override { qInstallMessageHandler(previous_); }

    std::unique_ptr<ProfileRun> newRun(const std::string& login = "alice") {
        std::unique_ptr<ProfileRun> run;
        storetest::capture([&] {
            run = std::make_unique<ProfileRun>(login, testKey(0).publicKey, testKey(0).privateKey, account_);
        });
        return run;
    }

    // A snapshot handed over, its write held inside the transaction while
    // change runs, then let go.
    void whileAWriteIsUnderWay(ProfileRun& run, const std::function<void()>& change) {
        run.cm.waitForSaves();  // the write held is this snapshot's
        holdWrites = true;
        const int before = writesHeld.load();
        run.saveLater();
        ASSERT_TRUE(testutil::waitUntil([&] { return writesHeld.load() > before; }, 5s, 1ms)) << writesHeld.load();
        change();
        holdWrites = false;
    }
    // As above, for a change that itself waits for the writes under way (so
    // the write is let go shortly after it starts waiting).
    void whileAWriteIsUnderWayWaiting(ProfileRun& run, const std::function<void()>& change) {
        whileAWriteIsUnderWay(run, [&] {
            std::thread release([] {
                std::this_thread::sleep_for(20ms);
                holdWrites = false;
            });
            change();
            release.join();
        });
    }

    Message* arrive(ProfileRun& run, const std::string& login) {
        Chat* chat = run.owner.chatMap.at(sha256Hex(login));
        auto* m = new Message;
        m->text = "arrival " + std::to_string(nextId_) + " for " + login;
        m->time = "10:00";
        m->id = "{0000ABCD-0000-0000-0001-" + std::to_string(100000000000 + nextId_++) + "}";
        chat->messages.push_back(m);
        chat->lastMessage = m->text;
        return m;
    }
};

TEST_F(ThreadedSaveTest, ChangesMadeWhileWritesAreUnderWayAllLoadExactlyOnce) {
    auto run = newRun();
    makeOldState(*run);
    run->addChat("frank", 3, 3, testKey(1).publicKey);
    storetest::capture([&] { run->save(); });
    run.reset();
    run = newRun();
    bool loaded = false;
    storetest::capture([&] { loaded = run->load(); });
    ASSERT_TRUE(loaded);

    const storetest::Logs logs = storetest::capture([&] {
        // Arrivals into chats a write holds and into one it does not.
        arrive(*run, "bob");
        whileAWriteIsUnderWay(*run, [&] {
            arrive(*run, "bob");
            arrive(*run, "dave");
            run->saveLater();
        });
        // A friend's new login while a write is under way, and arrivals after it.
        arrive(*run, "bob");
        whileAWriteIsUnderWay(*run, [&] { renameFriend(*run, "bob", "bob2"); });
        arrive(*run, "bob2");
        run->saveLater();
        // A chat deleted while a write of its history is under way, as the chat
        // screen does it: its history, then the chat, then its entry. Neither
        // waits for the write.
        arrive(*run, "carol");
        whileAWriteIsUnderWay(*run, [&] {
            run->cm.removeHistory("carol", run->db);
            delete run->owner.chatMap.at(sha256Hex("carol"));
            run->owner.chatMap.erase(sha256Hex("carol"));
            run->cm.removeChatFromConfig("carol");
        });
        run->saveLater();
        // A new chat and more arrivals, snapshots queued one after another.
        run->addChat("gina", 4, 2, testKey(1).publicKey);
        for (int i = 0; i < 5; ++i) {
            arrive(*run, i % 2 == 0 ? "gina" : "dave");
            run->saveLater();
        }
        // The close's save taken while a write is under way: a flag set,
        // written, and set back, so that the history ends as the store held it
        // before that write.
        Chat* frank = run->owner.chatMap.at(sha256Hex("frank"));
        Message* sent = frank->messages.front();
        sent->isSending = true;
        frank->historyEdited();
        whileAWriteIsUnderWayWaiting(*run, [&] {
            sent->isSending = false;
            frank->historyEdited();
            run->save();
        });
    });
    ASSERT_FALSE(HasFatalFailure()) << logs.out << logs.err;

    auto next = newRun();
    storetest::capture([&] { loaded = next->load(); });
    ASSERT_TRUE(loaded);
    EXPECT_EQ(chatsOf(*next), chatsOf(*run));
    expectEachMessageOnce(*next);
    // Only the rows of the chats there are: carol's and bob's old row went.
    std::set<std::string> rows;
    for (const auto& [login, key] : storedKeys(h)) rows.insert(login);
    EXPECT_EQ(rows, (std::set<std::string>{sha256Hex("bob2"), sha256Hex("dave"), sha256Hex("frank"),
                                           sha256Hex("gina")}));
}

// A write stores the histories as its snapshot took them: a message changed in place after the
// snapshot, while its write waits behind another, is stored as it was then, and as it is now with
// the next save.
TEST_F(ThreadedSaveTest, AWriteStoresTheHistoriesAsItsSnapshotTookThem) {
    auto run = newRun();
    makeOldState(*run);
    storetest::capture([&] { run->save(); });
    Message* changed = nullptr;
    std::string taken;
    const storetest::Logs logs = storetest::capture([&] {
        arrive(*run, "bob");
        whileAWriteIsUnderWay(*run, [&] {
            changed = arrive(*run, "bob");
            taken = changed->text;
            run->saveLater();
            changed->text = "changed after its snapshot";
        });
        run->cm.waitForSaves();
    });
    ASSERT_FALSE(HasFatalFailure()) << logs.out << logs.err;
    const auto lastOfBob = [&] {
        auto next = newRun();
        bool loaded = false;
        storetest::capture([&] { loaded = next->load(); });
        EXPECT_TRUE(loaded);
        const std::vector<Message*>& messages = next->owner.chatMap.at(sha256Hex("bob"))->messages;
        return messages.empty() ? std::string() : messages.back()->text;
    };
    EXPECT_EQ(lastOfBob(), taken);
    run->owner.chatMap.at(sha256Hex("bob"))->historyEdited();
    storetest::capture([&] { run->save(); });
    EXPECT_EQ(lastOfBob(), "changed after its snapshot");
}

// A chat's deletion returns while a write is held inside the store's
// transaction, and runs after it: the write held and the snapshots queued
// behind it hold the chat, yet neither its rows nor its entry come back.
TEST_F(ThreadedSaveTest, AChatsDeletionReturnsWhileAWriteIsUnderWayAndRunsAfterIt) {
    auto run = newRun();
    run->addChat("bob", 0, 3, testKey(1).publicKey);
    run->addChat("carol", 1, 3, testKey(1).publicKey);
    storetest::Logs logs = storetest::capture([&] {
        run->save();
        arrive(*run, "carol");
        whileAWriteIsUnderWay(*run, [&] {
            arrive(*run, "carol");
            run->saveLater();  // waits behind the write held, carol's history in it
            const int before = commits.load();
            run->cm.removeHistory("carol", run->db);
            run->cm.removeChatFromConfig("carol");
            EXPECT_EQ(commits.load(), before) << "the deletion waited for the write under way";
            delete run->owner.chatMap.at(sha256Hex("carol"));
            run->owner.chatMap.erase(sha256Hex("carol"));
        });
        run->cm.waitForSaves();
    });
    ASSERT_FALSE(HasFatalFailure()) << logs.out << logs.err;

    std::set<std::string> rows;
    for (const auto& [login, key] : storedKeys(h)) rows.insert(login);
    EXPECT_EQ(rows, std::set<std::string>{sha256Hex("bob")});
    auto next = newRun();
    bool loaded = false;
    storetest::capture([&] { loaded = next->load(); });
    ASSERT_TRUE(loaded);
    EXPECT_EQ(chatsOf(*next), chatsOf(*run));
    EXPECT_EQ(next->owner.chatMap.count(sha256Hex("carol")), 0u);
}

// An edit in place returns while a write is held inside the store's
// transaction with a snapshot queued behind it, and runs after both (and before
// a snapshot taken after the call): a load then finds the edit, every message
// exactly once, and only the rows of the chats there are.
TEST_F(ThreadedSaveTest, EditsInPlaceReturnWhileAWriteIsUnderWayAndRunAfterIt) {
    struct Case {
        const char* name;
        std::function<void(ProfileRun&)> edit;
        std::function<void(ProfileRun&)> after;  // made after the call, before the edit runs
        std::set<std::string> rows;             // the chats' logins
        bool passwordHash;                      // the profile still holds it
        const char* ownLogin = "alice";         // afterwards
    };
    const Case cases[] = {
        {"a friend's new login", [](ProfileRun& r) { renameFriend(r, "bob", "bob2"); }, nullptr, {"bob2", "carol"},
         true},
        {"a friend's new login, then a snapshot",
         [](ProfileRun& r) { renameFriend(r, "bob", "bob2"); },
         [this](ProfileRun& r) {
             arrive(r, "bob2");
             r.saveLater();
         },
         {"bob2", "carol"}, true},
        {"the password hash", [](ProfileRun& r) { r.cm.removePasswordHash(); }, nullptr, {"bob", "carol"}, false},
        {"the user's new login", [](ProfileRun& r) { renameSelf(r, "alice2"); }, nullptr, {"bob", "carol"}, true,
         "alice2"},
        {"the user's new login, then a snapshot",
         [](ProfileRun& r) { renameSelf(r, "alice2"); },
         [this](ProfileRun& r) {
             arrive(r, "carol");
             r.saveLater();
         },
         {"bob", "carol"}, true, "alice2"},
    };
    const fs::path start = tmp();
    int n = 0;
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        fs::create_directories(start / std::to_string(++n));
        fs::current_path(start / std::to_string(n));
        auto run = newRun();
        run->addChat("bob", 0, 3, testKey(1).publicKey);
        run->addChat("carol", 1, 3, testKey(1).publicKey);
        storetest::capture([&] { run->save(); });
        run = newRun();
        bool loaded = false;
        storetest::capture([&] { loaded = run->load(); });
        ASSERT_TRUE(loaded);

        bool waited = false;
        const storetest::Logs logs = storetest::capture([&] {
            arrive(*run, "bob");
            whileAWriteIsUnderWay(*run, [&] {
                arrive(*run, "bob");
                arrive(*run, "carol");
                run->saveLater();  // waits behind the write held
                const int before = commits.load();
                tc.edit(*run);
                waited = commits.load() != before;
                if (tc.after) tc.after(*run);
            });
            run->cm.waitForSaves();
        });
        ASSERT_FALSE(HasFatalFailure()) << logs.out << logs.err;
        EXPECT_FALSE(waited) << "the edit waited for the write under way";

        const std::string own = sha256Hex(tc.ownLogin);
        EXPECT_EQ(QDir("Data_Kel_Varn").entryList(QDir::Files), QStringList{QString::fromStdString(own + ".json")});
        auto next = newRun(tc.ownLogin);
        next->cm.passwordHash = run->cm.passwordHash;  // the user's, whatever the login
        next->owner.keyString = run->owner.keyString;
        storetest::capture([&] { loaded = next->load(); });
        ASSERT_TRUE(loaded);
        EXPECT_EQ(next->cm.login, tc.ownLogin);
        EXPECT_EQ(chatsOf(*next), chatsOf(*run));
        expectEachMessageOnce(*next);
        std::set<std::string> rows;
        for (const auto& [login, key] : storedKeys(own)) rows.insert(login);
        std::set<std::string> expected;
        for (const std::string& login : tc.rows) expected.insert(sha256Hex(login));
        EXPECT_EQ(rows, expected);
        EXPECT_EQ(proftest::readProfile(proftest::profilePath(own)).contains("my_password_hash"), tc.passwordHash);
        run.reset();
        next.reset();
        fs::current_path(start);
    }
}

// The save thread's order: each job after the one handed over before it; a
// replaceable job with another right behind it is dropped; one that is not
// replaceable is never dropped nor jumped over.
TEST(SaveQueueTest, RunsJobsInOrderAndDropsOnlyASnapshotWithAnotherRightBehindIt) {
    struct Case {
        const char* name;
        std::vector<bool> replaceable;  // the jobs queued behind a first job that blocks the thread
        std::vector<int> run;           // the ones that run, by index
    };
    const Case cases[] = {
        {"one", {true}, {0}},
        {"two snapshots", {true, true}, {1}},
        {"three snapshots", {true, true, true}, {2}},
        {"an edit between", {true, false, true}, {0, 1, 2}},
        {"edits only", {false, false}, {0, 1}},
        {"an edit then snapshots", {false, true, true}, {0, 2}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        SaveQueue queue;
        std::atomic<bool> go{false};
        std::vector<int> ran;
        std::vector<int> dropped;
        queue.post([&](bool) { testutil::waitUntil([&] { return go.load(); }, 5s, 1ms); }, false);
        std::uint64_t last = 0;
        for (std::size_t i = 0; i < tc.replaceable.size(); ++i) {
            last = queue.post([&, i](bool run) { (run ? ran : dropped).push_back(static_cast<int>(i)); },
                              tc.replaceable[i]);
        }
        go = true;
        queue.waitFor(last);
        EXPECT_EQ(ran, tc.run);
        EXPECT_EQ(ran.size() + dropped.size(), tc.replaceable.size());
    }
}

}  // namespace
