// Saves after a load that could not read every history row: the store busy,
// a row that does not open, a profile that failed to load, a sender whose
// details had not arrived. Runs in child processes, each killed at a step of
// its save, and a clean load after each: every message a committed save held
// is there once, and no row that a run did not read whole changes.

#include "SaveTestUtil.h"
#include "StoreTestUtil.h"

#include "ScopedEnv.h"
#include "TempDir.h"
#include "TestKeys.h"

#include "model/Chat.h"
#include "model/Message.h"
#include "security/AesCrypto.h"
#include "security/RsaCrypto.h"
#include "storage/ChatJson.h"
#include "storage/SaveSteps.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

using savetest::ProfileRun;
using testutil::testKey;
namespace fs = std::filesystem;

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

using Texts = std::map<std::string, std::vector<std::string>>;  // friend login -> message texts

// Runs the child in the working directory with a "do:" list, killed as its
// save passes step; whether its save committed, or nullopt (reported) when
// it neither finished nor was killed there.
std::optional<bool> runSteps(const char* step, const std::string& steps, bool mustKill) {
    const std::string mode = "do:" + steps;
    pid_t pid = -1;
    char* argv[] = {const_cast<char*>(SAVE_CRASH_CHILD_PATH), const_cast<char*>(step), const_cast<char*>("1"),
                    const_cast<char*>(mode.c_str()), nullptr};
    if (posix_spawn(&pid, SAVE_CRASH_CHILD_PATH, nullptr, nullptr, argv, environ) != 0) {
        ADD_FAILURE() << "the child did not start";
        return std::nullopt;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        ADD_FAILURE() << "the child was lost";
        return std::nullopt;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && !mustKill) return true;
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
        for (const char* after : {saveSteps::kHistoriesCommitted, saveSteps::kProfileReplaced, saveSteps::kStaleHistoryRemoved})
            if (std::strcmp(step, after) == 0) return true;
        return false;
    }
    ADD_FAILURE() << "the child ended with " << status << " at " << step << " running " << steps;
    return std::nullopt;
}

// LOGIN -> (MSGS, AES_KEY) of every row.
std::map<std::string, std::pair<std::string, std::string>> rawRows(const std::string& suffix) {
    storetest::RawDb raw;
    std::map<std::string, std::pair<std::string, std::string>> out;
    for (const auto& row : raw.rows("SELECT LOGIN, MSGS, AES_KEY FROM MESSAGES_" + suffix)) out[row[0]] = {row[1], row[2]};
    return out;
}

// The texts of the messages a row holds, opened with key.
std::vector<std::string> rowTexts(const std::pair<std::string, std::string>& row,
                                  const CryptoPP::InvertibleRSAFunction& key) {
    std::string history;
    try {
        history = decryptAesGcmBase64(rsaDecrypt(key, row.second), row.first);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "the row does not open: " << e.what();
        return {};
    }
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t pos;; start = pos + storetest::kDelimiter.size()) {
        pos = history.find(storetest::kDelimiter, start);
        std::unique_ptr<Message> m(Message::deserialize(history.substr(start, pos - start)));
        if (m) out.push_back(m->text);
        if (pos == std::string::npos) break;
    }
    return out;
}

std::vector<std::string> oldTexts(const std::string& login, int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back("message " + std::to_string(i) + " with " + login);
    return out;
}

class UnreadHistoryTest : public testutil::TempDirTest, public testing::WithParamInterface<int> {
protected:
    testutil::ScopedEnv backend_{"VESPERIN_SECRET_BACKEND", "file"};
    testutil::ScopedEnv xdg_{"XDG_CONFIG_HOME", nullptr};
    QtMessageHandler previous_ = qInstallMessageHandler(quiet);
    CryptoPP::SecByteBlock account_ = CryptoPP::SecByteBlock(32);
    const std::string h = sha256Hex("alice");

    ~UnreadHistoryTest() override { qInstallMessageHandler(previous_); }

    std::unique_ptr<ProfileRun> newRun() {
        std::unique_ptr<ProfileRun> run;
        storetest::capture([&] {
            run = std::make_unique<ProfileRun>("alice", testKey(0).publicKey, testKey(0).privateKey, account_);
        });
        return run;
    }

    // The texts of every chat a clean load gives, or nullopt when the load fails.
    std::optional<Texts> cleanLoad() {
        auto run = newRun();
        bool loaded = false;
        storetest::capture([&] { loaded = run->load(); });
        if (!loaded) return std::nullopt;
        Texts out;
        for (const auto& [hash, chat] : run->owner.chatMap) {
            std::vector<std::string>& texts = out[chat->friendLogin];
            for (const Message* m : chat->messages) texts.push_back(m->text);
        }
        return out;
    }
};

// One road to a history that a run does not read: the state it starts from,
// the steps of three runs one after another (given which earlier saves
// committed), what a clean load then shows, and what must hold of the rows.
struct Road {
    const char* name;
    std::function<void(ProfileRun&)> prepare;
    std::function<std::string(int run, const std::vector<bool>& committed)> steps;
    std::function<std::optional<Texts>(const std::vector<bool>& committed)> expected;
    std::function<void(const std::map<std::string, std::pair<std::string, std::string>>& start)> checkRows;
    std::function<void(int run)> afterRun = [](int) {};
};

const char* const kRunText[] = {"run A to the friend", "run B to the friend", "run C to the friend"};

// Old texts followed by those of the runs that committed.
std::vector<std::string> withRuns(std::vector<std::string> texts, const std::vector<bool>& committed) {
    for (std::size_t i = 0; i < committed.size(); ++i)
        if (committed[i]) texts.push_back(kRunText[i]);
    return texts;
}

TEST_P(UnreadHistoryTest, EveryMessageOfEveryRunIsThereOnceWhateverTheLoadCouldNotRead) {
    const std::string bob = sha256Hex("bob");
    // Friends with histories; bob's row is the one a run cannot read.
    auto base = [](ProfileRun& run) {
        run.cm.name = "Alice";
        run.addChat("bob", 0, 4, testKey(1).publicKey);
        run.addChat("carol", 1, 3, testKey(1).publicKey);
        run.addChat("dave", 2, 3, testKey(1).publicKey);
        run.save();
    };
    auto others = [](Texts t) {
        t["carol"] = oldTexts("carol", 3);
        t["dave"] = oldTexts("dave", 3);
        return t;
    };
    auto simple = [](const std::string& first) {
        return [first](int run, const std::vector<bool>&) {
            return (run == 0 ? first : std::string("load")) + ";msg:bob:" + kRunText[run];
        };
    };
    auto bobAndOthers = [&](const std::vector<bool>& committed) -> std::optional<Texts> {
        return others({{"bob", withRuns(oldTexts("bob", 4), committed)}});
    };
    // bob's old row: as it was, or holding all it held and what runs added.
    auto bobRowKeepsItsMessages = [&](const auto& start) {
        const auto rows = rawRows(h);
        ASSERT_TRUE(rows.count(bob));
        if (rows.at(bob) == start.at(bob)) return;
        const std::vector<std::string> now = rowTexts(rows.at(bob), testKey(0).privateKey);
        const std::vector<std::string> before = oldTexts("bob", 4);
        ASSERT_GE(now.size(), before.size());
        EXPECT_TRUE(std::equal(before.begin(), before.end(), now.begin()));
    };

    std::string original;  // bob's MSGS, and what the second road makes of it for its first run
    std::string damaged;
    const Road roads[] = {
        {"the store held by another connection at the load", base, simple("lock;load;unlock"), bobAndOthers,
         bobRowKeepsItsMessages},
        {"one row that does not open at the load",
         [&](ProfileRun& run) {
             base(run);
             storetest::RawDb raw;
             original = raw.rows("SELECT MSGS FROM MESSAGES_" + h + " WHERE LOGIN = ?", {bob}).at(0).at(0);
             damaged = original;
             damaged[damaged.size() / 2] = damaged[damaged.size() / 2] == 'A' ? 'B' : 'A';
             ASSERT_TRUE(raw.run("UPDATE MESSAGES_" + h + " SET MSGS = ? WHERE LOGIN = ?", {damaged, bob}));
         },
         simple("load"), bobAndOthers, bobRowKeepsItsMessages,
         [&](int run) {
             if (run != 0) return;
             // Left as it was, so that once the fault is gone the old messages load again.
             storetest::RawDb raw;
             ASSERT_EQ(raw.rows("SELECT MSGS FROM MESSAGES_" + h + " WHERE LOGIN = ?", {bob}).at(0).at(0), damaged);
             ASSERT_TRUE(raw.run("UPDATE MESSAGES_" + h + " SET MSGS = ? WHERE LOGIN = ?", {original, bob}));
         }},
        {"a bad entry before friends with histories",
         [&](ProfileRun& run) {
             base(run);
             run.save();
             QJsonObject profile = proftest::readProfile(proftest::profilePath(h));
             QJsonArray entries = profile["chatsArray"].toArray();
             QJsonArray reordered;
             for (const QJsonValue& v : entries) {
                 QJsonObject entry = v.toObject();
                 const CryptoPP::SecByteBlock key = proftest::chatKeyOf(entry, testKey(0).privateKey);
                 if (ChatJson::decryptValue(key, proftest::text(entry, "friend_login")) == "carol") {
                     entry["layout_index"] = QString::fromStdString(encryptAesGcmToBase64(key, "not a number"));
                     reordered.prepend(entry);
                 } else {
                     reordered.append(entry);
                 }
             }
             profile["chatsArray"] = reordered;
             proftest::writeProfile(proftest::profilePath(h), profile);
         },
         [](int run, const std::vector<bool>& committed) {
             const bool profileThere = std::find(committed.begin(), committed.end(), true) != committed.end();
             return (profileThere ? std::string("load") : std::string("failload;chat:bob")) + ";msg:bob:" + kRunText[run];
         },
         [](const std::vector<bool>& committed) -> std::optional<Texts> {
             if (std::find(committed.begin(), committed.end(), true) == committed.end()) return std::nullopt;
             return Texts{{"bob", withRuns({}, committed)}};
         },
         [&](const auto& start) {
             // The rows of the profile set aside stay as they were, for its keys.
             const auto rows = rawRows(h);
             for (const char* login : {"bob", "carol", "dave"}) {
                 ASSERT_TRUE(rows.count(sha256Hex(login))) << login;
                 EXPECT_EQ(rows.at(sha256Hex(login)), start.at(sha256Hex(login))) << login;
             }
             EXPECT_EQ(rowTexts(rows.at(bob), testKey(0).privateKey), oldTexts("bob", 4));
         }},
        {"a sender's chat saved before the details arrived",
         [&](ProfileRun& run) {
             base(run);
             Chat* stranger = new Chat;
             for (const std::string& text : oldTexts("xavier", 3)) {
                 auto* m = new Message;
                 m->text = text;
                 m->id = "{" + text + "}";
                 stranger->messages.push_back(m);
             }
             run.owner.chatMap[sha256Hex("xavier")] = stranger;
             run.save();
         },
         [](int run, const std::vector<bool>& committed) {
             // The first run saves without the details; in a later one the
             // sender writes again and its details arrive.
             if (run == 0) return std::string("load;msg:bob:") + kRunText[0];
             if (run == 2 && committed[1]) return std::string("load;msg:xavier:") + kRunText[2];
             return std::string("load;stranger:xavier;msg:xavier:") + kRunText[run] + ";details:xavier";
         },
         [&](const std::vector<bool>& committed) -> std::optional<Texts> {
             Texts t = others({{"bob", oldTexts("bob", 4)}});
             if (committed[0]) t["bob"].push_back(kRunText[0]);
             t[""] = {};  // the chat that was saved without a login
             std::vector<bool> later = committed;
             later[0] = false;
             if (std::find(later.begin(), later.end(), true) != later.end())
                 t["xavier"] = withRuns(oldTexts("xavier", 3), later);
             return t;
         },
         [&](const auto& start) {
             // The sender's row waits for the details: as it was, or holding all it held.
             const std::string xavier = sha256Hex("xavier");
             const auto rows = rawRows(h);
             ASSERT_TRUE(rows.count(xavier));
             if (rows.at(xavier) == start.at(xavier)) return;
             const std::vector<std::string> now = rowTexts(rows.at(xavier), testKey(0).privateKey);
             const std::vector<std::string> before = oldTexts("xavier", 3);
             ASSERT_GE(now.size(), before.size());
             EXPECT_TRUE(std::equal(before.begin(), before.end(), now.begin()));
         }},
    };

    struct Kill {
        const char* step;
        bool mustKill;
    };
    const Kill kills[] = {
        {saveSteps::kProfileWritten, true},      {saveSteps::kProfileStaged, true},
        {saveSteps::kHistoryWritten, true},      {saveSteps::kHistoriesCommitted, true},
        {saveSteps::kProfileReplaced, true},     {saveSteps::kStaleHistoryRemoved, false},
        {"no step: the save completes", false},
    };

    const fs::path top = tmp();
    const int n = GetParam();
    {
        const Road& road = roads[n];
        const fs::path start = top / "start";
        fs::create_directories(start);
        fs::current_path(start);
        {
            auto run = newRun();
            storetest::capture([&] { road.prepare(*run); });
        }
        const auto startRows = rawRows(h);
        for (const Kill& kill : kills) {
            SCOPED_TRACE(std::string(road.name) + ", killed at " + kill.step);
            const fs::path dir = top / (std::string("case-") + std::to_string(n) + "-" +
                                        std::to_string(std::hash<std::string>{}(kill.step)));
            fs::create_directories(dir);
            fs::copy(start, dir, fs::copy_options::recursive);
            fs::current_path(dir);
            std::vector<bool> committed;
            for (int run = 0; run < 3; ++run) {
                SCOPED_TRACE("run " + std::to_string(run));
                const std::string steps = road.steps(run, committed);
                const std::optional<bool> saved = runSteps(run < 2 ? kill.step : "never", steps, run < 2 && kill.mustKill);
                ASSERT_TRUE(saved.has_value());
                committed.push_back(*saved);
                road.checkRows(startRows);
                road.afterRun(run);
                EXPECT_EQ(cleanLoad(), road.expected(committed));
            }
            fs::current_path(top);
        }
    }
}

// One road each: the store held by another connection at the load, one row
// that does not open, a bad entry before friends with histories, a sender's
// chat saved before its details arrived.
INSTANTIATE_TEST_SUITE_P(Roads, UnreadHistoryTest, testing::Range(0, 4));

}  // namespace
