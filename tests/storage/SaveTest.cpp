// Saves that write only the histories that changed, and saves cut short by a
// crash or a failing store: profile and store always show one whole state.

#include "SaveTestUtil.h"

#include "ScopedEnv.h"
#include "TempDir.h"
#include "TestKeys.h"

#include "storage/ChatJson.h"
#include "storage/SaveSteps.h"

#include <QDir>
#include <QJsonArray>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <vector>
#include <algorithm>

extern char** environ;

namespace {

using namespace savetest;
using testutil::ScopedEnv;
using testutil::testKey;
namespace fs = std::filesystem;

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

class SaveTest : public testutil::TempDirTest {
protected:
    ScopedEnv backend_{"VESPERIN_SECRET_BACKEND", "file"};
    ScopedEnv xdg_{"XDG_CONFIG_HOME", nullptr};
    QtMessageHandler previous_ = qInstallMessageHandler(quiet);
    CryptoPP::SecByteBlock account_ = CryptoPP::SecByteBlock(32);
    std::unique_ptr<ProfileRun> run_ = newRun();
    const std::string h = sha256Hex("alice");

    ~SaveTest() override { qInstallMessageHandler(previous_); }

    std::unique_ptr<ProfileRun> newRun(int keyIndex = 0) {
        std::unique_ptr<ProfileRun> run;
        storetest::capture([&] {
            run = std::make_unique<ProfileRun>("alice", testKey(keyIndex).publicKey, testKey(keyIndex).privateKey,
                                               account_);
        });
        return run;
    }
    void save(ProfileRun& run) {
        storetest::capture([&] { run.save(); });
    }
    bool load(ProfileRun& run) {
        bool loaded = false;
        storetest::capture([&] { loaded = run.load(); });
        return loaded;
    }
    Chat* chat(const std::string& login) { return run_->owner.chatMap.at(sha256Hex(login)); }

    // What a save of every chat on its own writes, each row anew.
    std::map<std::string, std::string> fullSaveTexts(ProfileRun& run) {
        storetest::capture([&] {
            for (auto& [hash, c] : run.owner.chatMap) {
                run.db.saveMessages(run.owner.publicKey, "alice", c->friendLogin, c->messages);
            }
        });
        return storedTexts(h, testKey(0).privateKey);
    }
};

net::File someFile() {
    net::File f;
    f.messageId = "{0000ABCD-0000-0000-0000-000000000001}";
    f.filePath = "/tmp/a.png";
    f.fileId = "file-1";
    f.fileName = "a.png";
    f.fileSize = "10";
    f.filesCount = "1";
    return f;
}

// Every way a history can change, and whether the stored text changes with it.
struct HistoryChange {
    const char* name;
    std::function<void(Chat&)> change;
    bool rewritten;
};

// Changes a chat of at least two messages, the second with a file.
const std::vector<HistoryChange>& historyChanges() {
    static const std::vector<HistoryChange> changes{
        {"nothing", [](Chat&) {}, false},
        {"a new message", [](Chat& c) { c.messages.push_back(new Message(*c.messages.back())); }, true},
        {"a message removed", [](Chat& c) { delete c.messages.back(); c.messages.pop_back(); }, true},
        {"text", [](Chat& c) { c.messages[0]->text += "!"; }, true},
        {"a letter inside the text", [](Chat& c) { c.messages[0]->text[9] ^= 1; }, true},
        {"the text's last letter", [](Chat& c) { c.messages[0]->text.back() ^= 1; }, true},
        {"a letter moved from text to time",
         [](Chat& c) {
             Message& m = *c.messages[0];
             m.time.insert(m.time.begin(), m.text.back());
             m.text.pop_back();
         },
         true},
        {"a file's name and caption swapped",
         [](Chat& c) {
             net::File& f = c.messages[1]->files[0].file;
             f.caption = f.fileName;
             f.fileName.clear();
         },
         true},
        {"time", [](Chat& c) { c.messages[0]->time = "00:00"; }, true},
        {"id", [](Chat& c) { c.messages[0]->id += "x"; }, true},
        {"mine", [](Chat& c) { c.messages[0]->isMine = !c.messages[0]->isMine; }, true},
        {"read", [](Chat& c) { c.messages[0]->isRead = !c.messages[0]->isRead; }, true},
        {"retry", [](Chat& c) { c.messages[0]->needsRetry = true; }, true},
        {"sending", [](Chat& c) { c.messages[0]->isSending = true; }, true},
        {"a file added", [](Chat& c) { c.messages[0]->files.emplace_back(false, someFile()); }, true},
        {"a file's path", [](Chat& c) { c.messages[1]->files[0].file.filePath += "2"; }, true},
        {"a file's caption", [](Chat& c) { c.messages[1]->files[0].file.caption = "hi"; }, true},
        {"a file's wrapped key", [](Chat& c) { c.messages[1]->files[0].file.wrappedFileKey = "k"; }, true},
        {"a file loaded", [](Chat& c) { c.messages[1]->files[0].isLoaded = true; }, true},
        {"a file loading", [](Chat& c) { c.messages[1]->files[0].isLoading = true; }, true},
        // Stored in the "under way" field, which reads back as it.
        {"a file's resend mark", [](Chat& c) { c.messages[1]->files[0].isNeedToResend = true; }, true},
        // Not stored, so nothing to write.
        {"the chat's preview", [](Chat& c) { c.lastMessage = "other"; }, false},
    };
    return changes;
}

TEST_F(SaveTest, ASecondSaveRewritesExactlyTheHistoriesWhoseStoredTextChanges) {
    for (const HistoryChange& tc : historyChanges()) {
        SCOPED_TRACE(tc.name);
        testutil::ScopedTempDir dir;
        run_ = newRun();
        run_->addChat("bob", 0, 3, testKey(1).publicKey);
        run_->addChat("carol", 1, 3, testKey(1).publicKey);
        chat("bob")->messages[1]->files.emplace_back(false, someFile());
        save(*run_);
        const auto before = storedKeys(h);

        tc.change(*chat("bob"));
        chat("bob")->historyEdited();  // as every path that changes a message in place does
        save(*run_);
        const auto after = storedKeys(h);
        ASSERT_EQ(after.size(), 2u);
        EXPECT_EQ(after.at(sha256Hex("bob")) != before.at(sha256Hex("bob")), tc.rewritten);
        EXPECT_EQ(after.at(sha256Hex("carol")), before.at(sha256Hex("carol")));

        const auto saved = storedTexts(h, testKey(0).privateKey);
        EXPECT_EQ(saved, fullSaveTexts(*run_));
    }
}

// The first save after a load, with one chat changed in each way: exactly the
// changed history is written, in the store's one transaction, and with none
// changed the store is not written at all. More chats than the pool has
// workers, so that they are compared in several runs at once.
TEST_F(SaveTest, TheFirstSaveAfterALoadWritesExactlyTheChangedHistory) {
    static int commits = 0;
    saveSteps::setWatcher([](const char* step) {
        if (std::strcmp(step, saveSteps::kHistoriesCommitted) == 0) ++commits;
    });
    struct Unwatch {
        ~Unwatch() { saveSteps::setWatcher(nullptr); }
    } unwatch;

    constexpr int kChats = 10;
    auto login = [](int i) { return "friend" + std::to_string(i); };
    int n = 0;
    for (const HistoryChange& tc : historyChanges()) {
        const std::string changed = login(n++ % kChats);
        SCOPED_TRACE(std::string(tc.name) + " in " + changed);
        testutil::ScopedTempDir dir;
        run_ = newRun();
        for (int i = 0; i < kChats; ++i) {
            run_->addChat(login(i), i, 3, testKey(1).publicKey);
            chat(login(i))->messages[1]->files.emplace_back(false, someFile());
        }
        save(*run_);
        const auto before = storedKeys(h);

        auto next = newRun();
        ASSERT_TRUE(load(*next));
        Chat& edited = *next->owner.chatMap.at(sha256Hex(changed));
        tc.change(edited);
        edited.historyEdited();
        commits = 0;
        save(*next);

        EXPECT_EQ(commits, tc.rewritten ? 1 : 0);
        const auto after = storedKeys(h);
        ASSERT_EQ(after.size(), before.size());
        for (const auto& [row, key] : after) {
            EXPECT_EQ(key != before.at(row), tc.rewritten && row == sha256Hex(changed)) << row;
        }
        EXPECT_EQ(QDir("Data_Kel_Varn").entryList(QDir::Files), QStringList{QString::fromStdString(h + ".json")});
        EXPECT_EQ(storedTexts(h, testKey(0).privateKey), fullSaveTexts(*next));
    }
}

TEST_F(SaveTest, ALoadedHistoryIsNotRewrittenUntilItChanges) {
    makeOldState(*run_);
    save(*run_);
    const auto first = storedKeys(h);

    auto next = newRun();
    ASSERT_TRUE(load(*next));
    save(*next);
    EXPECT_EQ(storedKeys(h), first);

    Chat* dave = next->owner.chatMap.at(sha256Hex("dave"));
    dave->messages.front()->text = "edited";
    dave->historyEdited();
    save(*next);
    const auto third = storedKeys(h);
    EXPECT_NE(third.at(sha256Hex("dave")), first.at(sha256Hex("dave")));
    EXPECT_EQ(third.at(sha256Hex("bob")), first.at(sha256Hex("bob")));
    EXPECT_EQ(storedTexts(h, testKey(0).privateKey), fullSaveTexts(*next));
}

TEST_F(SaveTest, RowsThatASaveWouldWriteDifferentlyAreRewritten) {
    // A stored text that does not read back as it was written (a piece that
    // does not parse), and rows wrapped for another key pair.
    run_->addChat("bob", 0, 2, testKey(1).publicKey);
    run_->addChat("carol", 1, 2, testKey(1).publicKey);
    save(*run_);
    {
        storetest::RawDb raw;
        CryptoPP::SecByteBlock key(32);
        const std::string text = chat("bob")->messages[0]->serialize() + storetest::kDelimiter + "not a message" +
                                 storetest::kDelimiter + chat("bob")->messages[1]->serialize();
        const std::string wrapped = rsaEncrypt(testKey(0).publicKey, key);
        ASSERT_TRUE(raw.run("UPDATE MESSAGES_" + h + " SET MSGS = ? WHERE LOGIN = ?",
                            {encryptAesGcmToBase64(key, text), sha256Hex("bob")}));
        ASSERT_TRUE(raw.run("UPDATE MESSAGES_" + h + " SET AES_KEY = ? WHERE LOGIN = ?", {wrapped, sha256Hex("bob")}));
    }
    auto next = newRun();
    ASSERT_TRUE(load(*next));
    ASSERT_EQ(next->owner.chatMap.at(sha256Hex("bob"))->messages.size(), 2u);
    const auto loaded = storedKeys(h);
    save(*next);
    EXPECT_NE(storedKeys(h).at(sha256Hex("bob")), loaded.at(sha256Hex("bob")));
    EXPECT_EQ(storedKeys(h).at(sha256Hex("carol")), loaded.at(sha256Hex("carol")));

    // A new key pair: every row is wrapped anew for it.
    next->owner.publicKey = testKey(2).publicKey;
    next->owner.privateKey = testKey(2).privateKey;
    const auto beforeNewKeys = storedKeys(h);
    save(*next);
    for (const auto& [login, wrapped] : storedKeys(h)) EXPECT_NE(wrapped, beforeNewKeys.at(login)) << login;
    EXPECT_EQ(storedTexts(h, testKey(2).privateKey).size(), 2u);
}

TEST_F(SaveTest, AStoreThatRefusesTheTransactionLeavesProfileAndStoreAsTheyWere) {
    makeOldState(*run_);
    save(*run_);
    const QByteArray oldProfile = proftest::readBytes(proftest::profilePath(h));
    const auto oldTexts = storedTexts(h, testKey(0).privateKey);
    applyChange(*run_);
    {
        storetest::RawDb locker;
        ASSERT_EQ(locker.exec("PRAGMA busy_timeout = 0; BEGIN EXCLUSIVE;"), "");
        save(*run_);
        locker.exec("ROLLBACK;");
    }
    EXPECT_EQ(proftest::readBytes(proftest::profilePath(h)), oldProfile);
    EXPECT_EQ(storedTexts(h, testKey(0).privateKey), oldTexts);
    EXPECT_EQ(QDir("Data_Kel_Varn").entryList(QDir::Files), QStringList{QString::fromStdString(h + ".json")});
    // The chat keys in memory still open the file on disk.
    const QJsonObject entry = proftest::readProfile(proftest::profilePath(h))["chatsArray"].toArray()[0].toObject();
    bool opened = false;
    for (const auto& [hash, c] : run_->owner.chatMap) {
        try {
            (void)ChatJson::decryptValue(c->chatKey, proftest::text(entry, "friend_login"));
            opened = true;
        } catch (const std::exception&) {
        }
    }
    EXPECT_TRUE(opened);

    save(*run_);  // the store free again: the whole change goes in
    auto next = newRun();
    ASSERT_TRUE(load(*next));
    EXPECT_EQ(chatsOf(*next), chatsOf(*run_));
    EXPECT_EQ(next->cm.name, "Alice Changed");
}

// A store another program holds while this one opens it at the sign-in: the
// histories cannot be read, and what the chats get meanwhile is written once the
// store is free, beside the rows the load never read, which stay.
TEST_F(SaveTest, AStoreHeldWhileItOpensIsOpenedByTheNextSaveAndKeepsEveryRow) {
    makeOldState(*run_);
    save(*run_);
    const auto before = chatsOf(*run_);
    const auto oldKeys = storedKeys(h);
    run_.reset();

    std::unique_ptr<ProfileRun> next;
    {
        storetest::RawDb locker;
        ASSERT_EQ(locker.exec("PRAGMA busy_timeout = 0; BEGIN EXCLUSIVE;"), "");
        next = newRun();
        ASSERT_FALSE(next->db.isOpen());
        load(*next);
        next->cm.configLoaded = true;  // as the sign-in sets it
        save(*next);  // still held: nothing is written, nothing is lost
        locker.exec("ROLLBACK;");
    }
    ASSERT_EQ(next->owner.chatMap.size(), 3u);
    for (const auto& [hash, c] : next->owner.chatMap) EXPECT_TRUE(c->messages.empty()) << c->friendLogin;
    savetest::addMessage(*next, "bob", "arrived while the store was held");
    save(*next);
    EXPECT_TRUE(next->db.isOpen());
    EXPECT_EQ(storedKeys(h).at(sha256Hex("bob")), oldKeys.at(sha256Hex("bob"))) << "the unread row was replaced";
    next.reset();

    auto last = newRun();
    ASSERT_TRUE(load(*last));
    const auto after = chatsOf(*last);
    EXPECT_EQ(after.at("carol"), before.at("carol"));
    EXPECT_EQ(after.at("dave"), before.at("dave"));
    Chat* bob = last->owner.chatMap.at(sha256Hex("bob"));
    ASSERT_EQ(bob->messages.size(), 4u);
    EXPECT_EQ(bob->messages.back()->text, "arrived while the store was held");
}

// Copies the state in from to dir, makes dir the working directory and runs
// the child there with the step, the count and the mode (empty: the crash
// tests' change). True when it was killed at the step or, if not to be
// killed, succeeded; otherwise the failure is reported.
// The child's wait status, or -1 (reported) when it did not run.
int spawnChild(const fs::path& from, const fs::path& dir, const char* step, const char* times, const std::string& mode) {
    fs::create_directories(dir / "Data_Kel_Varn");
    fs::copy(from / "Data_Kel_Varn", dir / "Data_Kel_Varn", fs::copy_options::recursive);
    fs::copy_file(from / Database::kFileName, dir / Database::kFileName);
    fs::current_path(dir);

    pid_t pid = -1;
    char* argv[] = {const_cast<char*>(SAVE_CRASH_CHILD_PATH), const_cast<char*>(step), const_cast<char*>(times),
                    mode.empty() ? nullptr : const_cast<char*>(mode.c_str()), nullptr};
    if (posix_spawn(&pid, SAVE_CRASH_CHILD_PATH, nullptr, nullptr, argv, environ) != 0) {
        ADD_FAILURE() << "the child did not start";
        return -1;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        ADD_FAILURE() << "the child was lost";
        return -1;
    }
    return status;
}

bool wasKilled(int status) { return status >= 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }
bool finished(int status) { return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

bool runChild(const fs::path& from, const fs::path& dir, const char* step, const char* times, const std::string& mode,
              bool killed) {
    const int status = spawnChild(from, dir, step, times, mode);
    if (status < 0) return false;
    const bool asExpected = killed ? wasKilled(status) : finished(status);
    EXPECT_TRUE(asExpected) << (killed ? "not killed at the step: " : "failed: ") << status;
    return asExpected;
}

// A child process saves the change and is killed as its save passes a step;
// the next run then reads exactly the old state or exactly the new one.
TEST_F(SaveTest, ASaveKilledAtAnyStepLeavesTheOldStateOrTheNewOne) {
    makeOldState(*run_);
    save(*run_);
    auto reference = newRun();
    ASSERT_TRUE(load(*reference));
    const auto oldChats = chatsOf(*reference);
    applyChange(*reference);
    const auto newChats = chatsOf(*reference);
    reference.reset();

    struct Case {
        const char* step;
        const char* times;
        bool killed;
        bool newState;
        bool historiesToo = true;  // otherwise only the name changes: no history is written
    };
    const Case cases[] = {
        {saveSteps::kProfileWritten, "1", true, false},
        {saveSteps::kProfileStaged, "1", true, false},
        {saveSteps::kHistoryWritten, "1", true, false},  // inside the store's transaction
        {saveSteps::kHistoryWritten, "2", true, false},
        {saveSteps::kHistoriesCommitted, "1", true, true},
        {saveSteps::kProfileReplaced, "1", true, true},
        {saveSteps::kProfileReplaced, "2", false, true},  // never reached twice: the save completes
        {saveSteps::kProfileWritten, "1", true, false, false},
        {saveSteps::kProfileWritten, "2", false, true, false},
    };
    const fs::path start = tmp();
    for (const Case& tc : cases) {
        SCOPED_TRACE(std::string(tc.step) + " #" + tc.times + (tc.historiesToo ? "" : ", profile only"));
        // Each case starts from a copy of the old state.
        const fs::path dir = start / ("case-" + std::string(tc.times) + "-" + std::to_string(std::hash<std::string>{}(tc.step)) +
                                      (tc.historiesToo ? "" : "-profile"));
        ASSERT_TRUE(runChild(start, dir, tc.step, tc.times, tc.historiesToo ? "" : "profile", tc.killed));

        auto next = newRun();
        ASSERT_TRUE(load(*next));
        EXPECT_EQ(chatsOf(*next), tc.newState && tc.historiesToo ? newChats : oldChats);
        EXPECT_EQ(next->cm.name, tc.newState ? "Alice Changed" : "Alice");
        // Nothing is left beside the profile, and the store holds one row per
        // chat of the state that was read.
        EXPECT_EQ(QDir("Data_Kel_Varn").entryList(QDir::Files), QStringList{QString::fromStdString(h + ".json")});
        EXPECT_EQ(storedKeys(h).size(), tc.newState && tc.historiesToo ? 4u : 3u);
        fs::current_path(start);
    }
}

// Two snapshots handed to the save thread one right after the other, the
// second taken while the first may still be written (or replacing it before it
// starts), killed at every step either passes: the next run reads the old
// state, the first half's or the whole change, each whole, and nothing else.
TEST_F(SaveTest, TwoSnapshotsKilledAtAnyStepOfTheirWritesLeaveOneWholeState) {
    makeOldState(*run_);
    save(*run_);
    auto reference = newRun();
    ASSERT_TRUE(load(*reference));
    struct State {
        std::map<std::string, std::string> chats;
        std::string name;
        std::size_t rows;
    };
    std::vector<State> states;
    states.push_back({chatsOf(*reference), reference->cm.name, 3});
    applyFirstHalf(*reference);
    states.push_back({chatsOf(*reference), reference->cm.name, 3});
    applySecondHalf(*reference);
    states.push_back({chatsOf(*reference), reference->cm.name, 4});
    reference.reset();

    const fs::path start = tmp();
    int kills = 0;
    for (const char* step : {saveSteps::kProfileWritten, saveSteps::kProfileStaged, saveSteps::kHistoryWritten,
                             saveSteps::kHistoriesCommitted, saveSteps::kProfileReplaced}) {
        for (const char* times : {"1", "2", "3", "4"}) {
            SCOPED_TRACE(std::string(step) + " #" + times);
            const fs::path dir = start / ("twice-" + std::string(times) + "-" + std::to_string(std::hash<std::string>{}(step)));
            const int status = spawnChild(start, dir, step, times, "twice");
            ASSERT_TRUE(wasKilled(status) || finished(status)) << status;
            kills += wasKilled(status) ? 1 : 0;

            auto next = newRun();
            ASSERT_TRUE(load(*next));
            const auto chats = chatsOf(*next);
            const auto found = std::find_if(states.begin(), states.end(), [&](const State& s) { return s.chats == chats; });
            ASSERT_NE(found, states.end());
            // A run that was not killed ends with the whole change.
            if (finished(status)) EXPECT_EQ(found - states.begin(), 2);
            EXPECT_EQ(next->cm.name, found->name);
            EXPECT_EQ(QDir("Data_Kel_Varn").entryList(QDir::Files), QStringList{QString::fromStdString(h + ".json")});
            EXPECT_EQ(storedKeys(h).size(), found->rows);
            fs::current_path(start);
        }
    }
    EXPECT_GE(kills, 5);  // every step is passed at least once
}

std::vector<std::string> serialized(const Chat& chat) {
    std::vector<std::string> out;
    for (const Message* m : chat.messages) out.push_back(m->serialize());
    return out;
}

std::set<std::string> storedLogins(const std::string& suffix) {
    std::set<std::string> out;
    for (const auto& [login, key] : storedKeys(suffix)) out.insert(login);
    return out;
}

// bob takes the new login "bob2" and then gets a message, in a child killed at
// every step of both, or at every step of the message's save from the state a
// kill right after the entry changed leaves (the old row still there). The
// next run finds bob's history under whichever login its profile names; a
// clean save leaves only rows that chats hold; someone who then takes the
// freed login "bob" gets a chat that shows nothing of it.
TEST_F(SaveTest, AFriendsNewLoginKeepsItsHistoryThroughAKillAtAnyStep) {
    makeOldState(*run_);
    save(*run_);
    const std::vector<std::string> bobsHistory = serialized(*chat("bob"));
    run_.reset();

    struct Case {
        const char* step;
        const char* times;
        bool killed;
        const char* friendLogin;  // what the next run calls bob
        bool withMessage;         // the message's save committed
    };
    const Case renameCases[] = {
        {saveSteps::kHistoryCopied, "1", true, "bob", false},
        {saveSteps::kFriendLoginWritten, "1", true, "bob2", false},
        {saveSteps::kProfileWritten, "1", true, "bob2", false},
        {saveSteps::kProfileStaged, "1", true, "bob2", false},
        {saveSteps::kHistoryWritten, "1", true, "bob2", false},
        {saveSteps::kHistoriesCommitted, "1", true, "bob2", true},
        {saveSteps::kProfileReplaced, "1", true, "bob2", true},
        {saveSteps::kStaleHistoryRemoved, "1", false, "bob2", true},  // the old row went with the entry
    };
    const Case leftoverCases[] = {
        {saveSteps::kProfileWritten, "1", true, "bob2", false},
        {saveSteps::kProfileStaged, "1", true, "bob2", false},
        {saveSteps::kHistoryWritten, "1", true, "bob2", false},
        {saveSteps::kHistoriesCommitted, "1", true, "bob2", true},
        {saveSteps::kProfileReplaced, "1", true, "bob2", true},
        {saveSteps::kStaleHistoryRemoved, "1", true, "bob2", true},
        {saveSteps::kStaleHistoryRemoved, "2", false, "bob2", true},
    };

    const fs::path start = tmp();
    auto check = [&](const Case& tc) {
        const std::size_t expected = bobsHistory.size() + (tc.withMessage ? 1 : 0);
        auto next = newRun();
        ASSERT_TRUE(load(*next));
        ASSERT_EQ(next->owner.chatMap.size(), 3u);
        ASSERT_TRUE(next->owner.chatMap.count(sha256Hex(tc.friendLogin)));
        const Chat& renamed = *next->owner.chatMap.at(sha256Hex(tc.friendLogin));
        const std::vector<std::string> history = serialized(renamed);
        ASSERT_EQ(history.size(), expected);
        EXPECT_TRUE(std::equal(bobsHistory.begin(), bobsHistory.end(), history.begin()));
        if (tc.withMessage) {
            EXPECT_EQ(renamed.messages.back()->text, "after the new login");
        }
        for (const auto& [hash, other] : next->owner.chatMap) {
            if (other == &renamed) continue;
            EXPECT_EQ(other->messages.size(), 3u) << other->friendLogin;
            for (const Message* m : other->messages) {
                EXPECT_EQ(m->text.find("with bob"), std::string::npos);
            }
        }
        EXPECT_EQ(QDir("Data_Kel_Varn").entryList(QDir::Files), QStringList{QString::fromStdString(h + ".json")});

        save(*next);
        EXPECT_EQ(storedLogins(h),
                  (std::set<std::string>{sha256Hex(tc.friendLogin), sha256Hex("carol"), sha256Hex("dave")}));
        if (std::string(tc.friendLogin) == "bob") return;  // the login was never given up here

        next->addChat("bob", 3, 0, testKey(2).publicKey);  // someone else, now "bob"
        save(*next);
        next.reset();
        auto after = newRun();
        ASSERT_TRUE(load(*after));
        EXPECT_TRUE(after->owner.chatMap.at(sha256Hex("bob"))->messages.empty());
        EXPECT_EQ(after->owner.chatMap.at(sha256Hex("bob2"))->messages.size(), expected);
    };

    auto runCases = [&](const char* mode, const fs::path& from, const auto& cases) {
        for (const Case& tc : cases) {
            SCOPED_TRACE(std::string(mode) + ": " + tc.step + " #" + tc.times);
            const fs::path dir = start / (std::string(mode) + "-" + tc.times + "-" +
                                          std::to_string(std::hash<std::string>{}(tc.step)));
            if (runChild(from, dir, tc.step, tc.times, mode, tc.killed)) check(tc);
            fs::current_path(start);
        }
    };
    runCases("rename", start, renameCases);

    // The state a kill after the entry changed leaves, the start of the second table.
    const fs::path leftover = start / "leftover";
    ASSERT_TRUE(runChild(start, leftover, saveSteps::kFriendLoginWritten, "1", "rename", true));
    ASSERT_EQ(storedLogins(h).size(), 4u);
    fs::current_path(start);
    runCases("message", leftover, leftoverCases);
}

// bob's new login made while the write of a snapshot taken before it may be
// under way, then a message to bob2 and a save, in a child killed at every step
// of the three (the first write, the move, the last write): the next run reads
// one of the four states, whole, and a save then leaves only its chats' rows.
TEST_F(SaveTest, AFriendsNewLoginBetweenTwoWritesKilledAtAnyStepLeavesOneWholeState) {
    makeOldState(*run_);
    save(*run_);
    run_.reset();
    auto reference = newRun();
    ASSERT_TRUE(load(*reference));
    struct State {
        std::map<std::string, std::string> chats;
        std::string name;
    };
    std::vector<State> states;
    states.push_back({chatsOf(*reference), reference->cm.name});
    applyFirstHalf(*reference);
    states.push_back({chatsOf(*reference), reference->cm.name});
    {
        // The move in memory only, as the reply handler makes it.
        auto& chats = reference->owner.chatMap;
        Chat* bob = chats.at(sha256Hex("bob"));
        chats.erase(sha256Hex("bob"));
        bob->friendLogin = "bob2";
        chats[sha256Hex("bob2")] = bob;
    }
    states.push_back({chatsOf(*reference), reference->cm.name});
    savetest::addMessage(*reference, "bob2", "after the new login");
    states.push_back({chatsOf(*reference), reference->cm.name});
    reference.reset();

    const fs::path start = tmp();
    for (const char* step : {saveSteps::kProfileWritten, saveSteps::kProfileStaged, saveSteps::kHistoryWritten,
                             saveSteps::kHistoriesCommitted, saveSteps::kProfileReplaced, saveSteps::kHistoryCopied,
                             saveSteps::kFriendLoginWritten, saveSteps::kStaleHistoryRemoved}) {
        for (const char* times : {"1", "2"}) {
            SCOPED_TRACE(std::string(step) + " #" + times);
            const fs::path dir =
                start / ("between-" + std::string(times) + "-" + std::to_string(std::hash<std::string>{}(step)));
            const int status = spawnChild(start, dir, step, times, "between");
            ASSERT_TRUE(wasKilled(status) || finished(status)) << status;
            // Each step is passed: the move's once, the writes' once each (the
            // old row leaves with the move, so no sweep is sure to delete one).
            if (std::strcmp(times, "1") == 0 && std::strcmp(step, saveSteps::kStaleHistoryRemoved) != 0)
                EXPECT_TRUE(wasKilled(status)) << status;

            auto next = newRun();
            ASSERT_TRUE(load(*next));
            const auto chats = chatsOf(*next);
            const auto found =
                std::find_if(states.begin(), states.end(), [&](const State& s) { return s.chats == chats; });
            ASSERT_NE(found, states.end());
            if (finished(status)) EXPECT_EQ(found - states.begin(), 3);
            EXPECT_EQ(next->cm.name, found->name);
            EXPECT_EQ(QDir("Data_Kel_Varn").entryList(QDir::Files), QStringList{QString::fromStdString(h + ".json")});
            save(*next);
            std::set<std::string> held;
            for (const auto& [login, text] : chats) held.insert(sha256Hex(login));
            EXPECT_EQ(storedLogins(h), held);
            fs::current_path(start);
        }
    }
}

// The user's new login "alice2" in a child killed at each step of the rename,
// no save after it: the next run, signed in under the login the kill left,
// loads the whole profile naming that login with every history, and no
// profile is left under the other name.
TEST_F(SaveTest, TheUsersNewLoginKilledAtAnyStepLeavesTheOldNamesOrTheNew) {
    makeOldState(*run_);
    save(*run_);
    const auto chats = chatsOf(*run_);
    const std::string keyString = run_->owner.keyString;
    const std::string passwordHash = run_->cm.passwordHash;
    run_.reset();

    struct Case {
        const char* step;
        const char* times;
        bool killed;
        const char* login;  // the one the next run signs in with
    };
    const Case cases[] = {
        {saveSteps::kOwnProfileStaged, "1", true, "alice"},
        {saveSteps::kHistoryTableRenamed, "1", true, "alice2"},  // the staged profile is still beside it
        {saveSteps::kHistoryTableRenamed, "2", false, "alice2"},
    };
    const fs::path start = tmp();
    for (const Case& tc : cases) {
        SCOPED_TRACE(std::string(tc.step) + " #" + tc.times);
        const fs::path dir = start / ("self-" + std::string(tc.times) + "-" +
                                      std::to_string(std::hash<std::string>{}(tc.step)));
        ASSERT_TRUE(runChild(start, dir, tc.step, tc.times, "self", tc.killed));
        std::unique_ptr<ProfileRun> next;
        storetest::capture([&] {
            next = std::make_unique<ProfileRun>(tc.login, testKey(0).publicKey, testKey(0).privateKey, account_);
        });
        next->cm.passwordHash = passwordHash;
        next->owner.keyString = keyString;
        ASSERT_TRUE(load(*next));
        EXPECT_EQ(next->cm.login, tc.login);
        EXPECT_EQ(chatsOf(*next), chats);
        const std::string own = sha256Hex(tc.login);
        EXPECT_EQ(QDir("Data_Kel_Varn").entryList({"*.json"}, QDir::Files), QStringList{QString::fromStdString(own + ".json")});
        EXPECT_EQ(storedLogins(own), (std::set<std::string>{sha256Hex("bob"), sha256Hex("carol"), sha256Hex("dave")}));
        next.reset();
        fs::current_path(start);
    }
}

// The rows a save deletes: those of no chat, wrapped for this key pair, and
// only once every chat of the profile was loaded. A row wrapped for another
// key pair stays (a profile set aside after a failed load can still read it).
TEST_F(SaveTest, ASaveDeletesOnlyItsOwnRowsThatNoLoadedChatHolds) {
    makeOldState(*run_);
    save(*run_);
    {
        storetest::RawDb raw;
        CryptoPP::SecByteBlock key(32);
        const std::string ours = rsaEncrypt(testKey(0).publicKey, key);
        const std::string theirs = rsaEncrypt(testKey(1).publicKey, key);
        const std::string text = encryptAesGcmToBase64(key, chat("carol")->messages[0]->serialize());
        ASSERT_TRUE(raw.run("INSERT INTO MESSAGES_" + h + " (LOGIN, MSGS, AES_KEY) VALUES (?, ?, ?)",
                            {sha256Hex("gone"), text}, &ours));
        ASSERT_TRUE(raw.run("INSERT INTO MESSAGES_" + h + " (LOGIN, MSGS, AES_KEY) VALUES (?, ?, ?)",
                            {sha256Hex("set aside"), text}, &theirs));
    }
    const std::set<std::string> all = storedLogins(h);
    ASSERT_EQ(all.size(), 5u);
    run_.reset();

    // A load that fails after some chats are in: the save keeps every row.
    const QByteArray good = proftest::readBytes(proftest::profilePath(h));
    {
        QJsonObject profile = proftest::readProfile(proftest::profilePath(h));
        QJsonArray entries = profile["chatsArray"].toArray();
        QJsonObject last = entries.last().toObject();
        const CryptoPP::SecByteBlock key = proftest::chatKeyOf(last, testKey(0).privateKey);
        last["layout_index"] = QString::fromStdString(encryptAesGcmToBase64(key, "not a number"));
        entries[entries.size() - 1] = last;
        profile["chatsArray"] = entries;
        proftest::writeProfile(proftest::profilePath(h), profile);
    }
    {
        auto failed = newRun();
        ASSERT_FALSE(load(*failed));
        ASSERT_FALSE(failed->owner.chatMap.empty());
        save(*failed);
        EXPECT_EQ(storedLogins(h), all);
    }

    QFile restore(proftest::profilePath(h));
    ASSERT_TRUE(restore.open(QIODevice::WriteOnly | QIODevice::Truncate));
    restore.write(good);
    restore.close();
    auto next = newRun();
    ASSERT_TRUE(load(*next));
    save(*next);
    EXPECT_EQ(storedLogins(h), (std::set<std::string>{sha256Hex("bob"), sha256Hex("carol"), sha256Hex("dave"),
                                                      sha256Hex("set aside")}));
    save(*next);  // the row it cannot open is left alone again
    EXPECT_EQ(storedLogins(h).size(), 4u);
}

// Chats of senders whose details have not arrived have no login yet: each
// history goes under its own sender's hash, the one its login will have, so
// once the details are in, each row is already where its chat reads it.
TEST_F(SaveTest, ChatsWithoutALoginYetKeepTheirHistoriesApart) {
    for (const char* login : {"xavier", "yvonne"}) {
        run_->addChat(login, 0, 3, testKey(1).publicKey)->friendLogin.clear();
        for (Message* m : run_->owner.chatMap.at(sha256Hex(login))->messages) m->text += " from " + std::string(login);
    }
    save(*run_);
    const auto texts = storedTexts(h, testKey(0).privateKey);
    ASSERT_EQ(texts.size(), 2u);
    for (const auto& [login, other] : {std::pair{"xavier", "yvonne"}, std::pair{"yvonne", "xavier"}}) {
        ASSERT_TRUE(texts.count(sha256Hex(login))) << login;
        EXPECT_NE(texts.at(sha256Hex(login)).find(std::string(" from ") + login), std::string::npos) << login;
        EXPECT_EQ(texts.at(sha256Hex(login)).find(std::string(" from ") + other), std::string::npos) << login;
    }
    const auto keys = storedKeys(h);

    for (const char* login : {"xavier", "yvonne"}) run_->owner.chatMap.at(sha256Hex(login))->friendLogin = login;
    save(*run_);
    EXPECT_EQ(storedKeys(h), keys);
    auto next = newRun();
    ASSERT_TRUE(load(*next));
    for (const char* login : {"xavier", "yvonne"}) {
        const Chat& c = *next->owner.chatMap.at(sha256Hex(login));
        ASSERT_EQ(c.messages.size(), 3u) << login;
        for (const Message* m : c.messages) EXPECT_NE(m->text.find(" from " + std::string(login)), std::string::npos);
    }
}

}  // namespace
