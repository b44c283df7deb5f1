/*
 * Tests for how a ConfigManager writes its profile to an encrypted JSON file under
 * ./Data_Kel_Varn/, how a later run reads it back, and how the edits done in place and the
 * auto-login readers treat that file. Each test drives a ProfileRun, saves it, then builds a
 * second ProfileRun with nextRun to stand for the next start of the program, and compares what it
 * loaded. The file-editing methods run on the save thread, so each test calls waitForSaves before
 * it reads the file. LogCapture checks the Qt log lines, and FileSizeLimit makes writes fail so
 * that a full disk can be tested.
 */
#include "ProfileTestUtil.h"

#include "TempDir.h"
#include "TestKeys.h"
#include "ScopedEnv.h"
#include "Timeouts.h"

#include "model/Avatar.h"
#include "platform/SecretStore.h"
#include "storage/ChatJson.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <iostream>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>

namespace fs = std::filesystem;
using namespace proftest;
using testutil::ScopedEnv;
using testutil::testKey;

namespace {

// Collects the Qt log lines of one scope.
class LogCapture {
public:
    // Sets current() before installing the handler, because handle looks up current() and would
    // otherwise drop lines logged right after installation. Only one capture collects at a time: a
    // nested capture takes over current(), and its destructor sets current() to null rather than
    // back to the outer capture.
    LogCapture() {
        current() = this;
        // Keeps the handler that was active before, so the destructor can put it back.
        previous_ = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() {
        qInstallMessageHandler(previous_);
        current() = nullptr;
    }
    // Matches any part of any captured line, so a test can check a message by its fixed prefix and
    // ignore the path that follows it.
    bool has(const QString& part) const {
        for (const QString& line : lines_) {
            if (line.contains(part)) return true;
        }
        return false;
    }
    QString all() const { return lines_.join('\n'); }

private:
    // The active capture lives in a function-local static because a Qt message handler is a plain
    // function pointer and cannot carry this.
    static LogCapture*& current() {
        static LogCapture* c = nullptr;
        return c;
    }
    // Ignores the message type and context and keeps only the text. It runs on whichever thread
    // logs, including the save thread.
    static void handle(QtMsgType, const QMessageLogContext&, const QString& msg) {
        if (current() != nullptr) current()->lines_ << msg;
    }
    QtMessageHandler previous_ = nullptr;
    QStringList lines_;
};

// Writes beyond a few bytes fail for this process (a full disk), as for root too.
class FileSizeLimit {
public:
    // Only the soft limit is lowered, and the hard limit is copied from old_, so the destructor
    // can raise it back.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        // By default SIGXFSZ ends the process when a write passes the limit. Ignoring it makes the
        // write fail with an error instead, which the code under test must handle.
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        // The limit is restored before the signal handler, so no write can pass the low limit
        // while SIGXFSZ has its default action again.
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
        // Log lines written meanwhile to a standard stream that is a file failed too,
        // which leaves the stream failed for every later test in this process.
        std::cout.clear();
        std::cerr.clear();
    }

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

// Draws a new random AES key through generateAesKey. Tests use it for the account key and for keys
// that must not open anything on disk.
CryptoPP::SecByteBlock freshKey() {
    CryptoPP::SecByteBlock k;
    generateAesKey(k);
    return k;
}

// A fixture that writes its files under ./Data_Kel_Varn/ and uses a ProfileRun logged in as
// "alice", holding key pair 0 and a random account key.
class ProfileTest : public testutil::TempDirTest {
protected:
    // Chooses the file backend for SecretStore for every test, so sealing the password hash
    // depends on XDG_CONFIG_HOME, which one test changes to make a sealed value unreadable.
    ScopedEnv backend_{"VESPERIN_SECRET_BACKEND", "file"};
    ScopedEnv xdg_{"XDG_CONFIG_HOME", nullptr};
    // Must be declared before run_: members are built in declaration order, and run_ is built from
    // account_.
    CryptoPP::SecByteBlock account_ = freshKey();
    ProfileRun run_{"alice", testKey(0).publicKey, testKey(0).privateKey, account_};

    // Gives the owner a display name before any test, so a save never starts from an unset name
    // unless the test clears it.
    ProfileTest() { run_.cm.name = "Alice"; }

    ConfigManager& cm() { return run_.cm; }
    // The profile file is named after the login hash, so a test that changes cm().loginHash
    // changes what path() points to.
    QString path() const { return profilePath(run_.cm.loginHash); }
    QJsonObject profile() const { return readProfile(path()); }

    // Every friend in these tests gets key pair 1's public key, and the checks on the loaded
    // public_key rely on this.
    Chat* addChat(const std::string& login, int32_t index, int messages = 2) {
        return run_.addChat(login, index, messages, testKey(1).publicKey);
    }

    // The next run of the program, reading what this one left.
    std::unique_ptr<ProfileRun> nextRun(int keyIndex = 0) {
        // The new run has the same login and account key and a key pair chosen by keyIndex. Its
        // login is cleared so that a successful load has to restore it from the file.
        auto next = std::make_unique<ProfileRun>("alice", testKey(keyIndex).publicKey, testKey(keyIndex).privateKey, account_);
        next->cm.login.clear();
        return next;
    }

    // The entry of chatsArray whose friend_login opens to login under that chat's key.
    static int entryIndex(const QJsonArray& entries, const std::string& login) {
        // Entry order on disk is not fixed, so an entry is found by unwrapping its chat key with
        // key pair 0 and decrypting friend_login. Returns -1 when no entry matches.
        for (int i = 0; i < entries.size(); ++i) {
            QJsonObject e = entries[i].toObject();
            if (decryptAesGcmBase64(chatKeyOf(e, testKey(0).privateKey), text(e, "friend_login")) == login) return i;
        }
        return -1;
    }

    // Saves, edits the file with the config key at hand, and loads it in a next run.
    std::unique_ptr<ProfileRun> loadEdited(const std::function<void(QJsonObject&, const CryptoPP::SecByteBlock&)>& edit,
                                    bool expectLoad, int keyIndex = 0) {
        // Saves first so the file holds the current state. The config key is always unwrapped with
        // key pair 0, even when keyIndex picks another pair, so the edit can encrypt replacement
        // fields the way the writer does. A failed load is only an EXPECT, and the run is returned
        // either way for more checks.
        run_.save();
        QJsonObject p = profile();
        edit(p, configKeyOf(p, testKey(0).privateKey));
        writeProfile(path(), p);
        auto next = nextRun(keyIndex);
        EXPECT_EQ(next->load(), expectLoad);
        return next;
    }

    std::string writeAvatar(const std::string& login, const std::string& picture) {
        // The avatar file is named by the SHA-256 of the login with ".qmr" and holds the picture
        // encrypted under the account key. Avatar reads it back with that same key.
        const std::string p = "./Data_Kel_Varn/" + sha256Hex(login) + ".qmr";
        testutil::writeFile(p, encryptAesGcmToBase64(account_, picture));
        return p;
    }
};

void expectSameMessages(const std::vector<Message*>& got, const std::vector<Message*>& want) {
    // ASSERT inside a void helper only returns from the helper: the test goes on after a size
    // mismatch, but no entries are compared.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i]->text, want[i]->text);
        EXPECT_EQ(got[i]->time, want[i]->time);
        EXPECT_EQ(got[i]->id, want[i]->id);
        EXPECT_EQ(got[i]->isMine, want[i]->isMine);
        EXPECT_EQ(got[i]->isRead, want[i]->isRead);
    }
}

// ---- save and load --------------------------------------------------------

TEST_F(ProfileTest, SaveThenLoadRestoresEveryFieldAndChat) {
    // Sets every saved field to a value that differs from what a fresh run holds, so a field the
    // loader skips shows up as a mismatch.
    cm().name = "Alice A.";
    cm().hasAvatar = true;
    cm().avatar = new Avatar(account_, writeAvatar("alice", "own picture"));
    cm().isNeedToUpdate = true;
    cm().newVersionNumber = "2.4.1";
    cm().theme = false;
    run_.owner.hidden = true;
    Chat* bob = addChat("bob", 0, 3);
    bob->hasAvatar = true;
    bob->avatar = new Avatar(account_, writeAvatar("bob", "bob's picture"));
    Chat* carol = addChat("carol", 1, 0);
    carol->lastMessage.clear();
    // A negative layout index must survive the round trip.
    addChat("dave", -3, 1);
    run_.save();

    const QJsonObject p = profile();
    // theme stays in clear text, so the auto-login reader can use it before any key is known.
    EXPECT_EQ(text(p, "theme"), "false");  // never encrypted
    EXPECT_EQ(text(p, "my_login_hash"), sha256Hex("alice"));
    const QByteArray raw = readBytes(path());
    // Each holds a character outside Base64, or is quoted as a JSON value, so an
    // encrypted field cannot hold it by chance ("bob" alone turns up in Base64 text).
    for (const char* plain : {"Alice A.", "2.4.1", "\"bob\"", "last words", "message 0"}) {
        EXPECT_FALSE(raw.contains(plain)) << plain;
    }
    const QJsonArray entries = p.value("chatsArray").toArray();
    ASSERT_EQ(entries.size(), 3);
    const QJsonObject carolEntry = entries[entryIndex(entries, "carol")].toObject();
    EXPECT_FALSE(carolEntry.contains("last_message"));
    EXPECT_FALSE(carolEntry.contains("avatar_path"));
    EXPECT_EQ(text(carolEntry, "public_key"), testKey(1).publicText);

    // theme is set the other way and the key pair is emptied, so the load is shown to set all
    // three from the file and not keep what the run already held.
    auto next = nextRun();
    next->cm.theme = true;
    next->owner.publicKey = CryptoPP::RSAFunction();
    next->owner.privateKey = CryptoPP::InvertibleRSAFunction();
    ASSERT_TRUE(next->load());
    EXPECT_EQ(next->cm.login, "alice");
    EXPECT_EQ(next->cm.name, "Alice A.");
    EXPECT_TRUE(next->cm.hasAvatar);
    ASSERT_NE(next->cm.avatar, nullptr);
    EXPECT_EQ(next->cm.avatar->path, cm().avatar->path);
    EXPECT_EQ(next->cm.avatar->data, "own picture");
    EXPECT_TRUE(next->cm.isNeedToUpdate);
    EXPECT_EQ(next->cm.newVersionNumber, "2.4.1");
    EXPECT_FALSE(next->cm.theme);
    EXPECT_TRUE(next->owner.hidden);
    EXPECT_EQ(next->owner.publicKey.GetModulus(), testKey(0).publicKey.GetModulus());
    EXPECT_EQ(next->owner.privateKey.GetPrivateExponent(), testKey(0).privateKey.GetPrivateExponent());

    ASSERT_EQ(next->owner.chatMap.size(), 3u);
    // chatMap is keyed by the SHA-256 of the friend's login. The loaded map must use that same
    // hash for each chat.
    for (const auto& [hash, want] : run_.owner.chatMap) {
        ASSERT_TRUE(next->owner.chatMap.count(sha256Hex(want->friendLogin))) << want->friendLogin;
        const Chat* got = next->owner.chatMap.at(hash);
        EXPECT_EQ(got->friendLogin, want->friendLogin);
        EXPECT_EQ(got->friendName, want->friendName);
        EXPECT_EQ(got->friendLastSeen, want->friendLastSeen);
        EXPECT_EQ(got->lastMessage, want->lastMessage);
        EXPECT_EQ(got->hasAvatar, want->hasAvatar);
        EXPECT_EQ(got->layoutIndex, want->layoutIndex);
        EXPECT_EQ(got->friendPublicKey.GetModulus(), testKey(1).publicKey.GetModulus());
        EXPECT_EQ(got->chatKey, want->chatKey);  // the key in memory opens the entry on disk
        EXPECT_EQ(got->avatar != nullptr, want->avatar != nullptr);
        expectSameMessages(got->messages, want->messages);
    }
    EXPECT_EQ(next->owner.chatMap.at(sha256Hex("bob"))->avatar->data, "bob's picture");
}

// The writer stores an empty text as IV and tag only; it must read back, or one
// empty name would make the whole profile unloadable.
TEST_F(ProfileTest, EmptyValuesReadBack) {
    // Clears the owner's name and two chat fields, so the writer produces empty encrypted values
    // at both the profile level and the entry level.
    cm().name.clear();
    Chat* pending = addChat("bob", 0, 1);
    pending->friendName.clear();
    pending->friendLastSeen.clear();
    run_.save();
    auto next = nextRun();
    ASSERT_TRUE(next->load());
    EXPECT_EQ(next->cm.name, "");
    const Chat* chat = next->owner.chatMap.at(sha256Hex("bob"));
    EXPECT_EQ(chat->friendName, "");
    EXPECT_EQ(chat->friendLastSeen, "");
    EXPECT_EQ(chat->messages.size(), 1u);

    // An empty value under another key is still refused.
    QJsonObject p = profile();
    // Puts an empty value under a key other than the config key. Its tag cannot verify, so an
    // empty text is accepted only when it verifies.
    p.insert("my_name", QString::fromStdString(encryptAesGcmToBase64(freshKey(), "")));
    writeProfile(path(), p);
    EXPECT_FALSE(nextRun()->load());
}

TEST_F(ProfileTest, EverySaveDrawsFreshKeysAndBothFilesLoad) {
    addChat("bob", 0);
    run_.save();
    const QJsonObject first = profile();
    // Keeps a copy of the first save. Both files must load, which shows that a newer save does not
    // make an older file unreadable.
    ASSERT_TRUE(QFile::copy(path(), "./Data_Kel_Varn/first.json"));
    run_.save();
    const QJsonObject second = profile();

    // Each save draws a new config key and new IVs, so every encrypted field changes even when its
    // text does not.
    for (const char* key : {"encrypted_config_key", "my_login", "my_name", "is_hidden"}) {
        EXPECT_NE(first.value(key), second.value(key)) << key;
    }
    const QJsonObject e1 = first.value("chatsArray").toArray()[0].toObject();
    const QJsonObject e2 = second.value("chatsArray").toArray()[0].toObject();
    // The chat entry also gets a new chat key, so its encrypted fields change from save to save.
    for (const char* key : {"chat_config_key", "friend_login", "layout_index"}) {
        EXPECT_NE(e1.value(key), e2.value(key)) << key;
    }
    EXPECT_EQ(e1.value("public_key"), e2.value("public_key"));
    EXPECT_EQ(first.value("public_key"), second.value("public_key"));  // CBC with a zero IV

    auto a = nextRun();
    // cm.load takes a file name inside ./Data_Kel_Varn/ rather than a path.
    EXPECT_TRUE(a->cm.load("first.json", a->owner.keyString, a->db));
    auto b = nextRun();
    EXPECT_TRUE(b->load());
    EXPECT_EQ(b->owner.chatMap.at(sha256Hex("bob"))->messages.size(), 2u);
}

// Compares the chat fields and the avatar path, but not the avatar data, which the first test
// already checks.
void expectSameChat(const Chat& got, const Chat& want) {
    EXPECT_EQ(got.friendLogin, want.friendLogin);
    EXPECT_EQ(got.friendName, want.friendName);
    EXPECT_EQ(got.friendLastSeen, want.friendLastSeen);
    EXPECT_EQ(got.lastMessage, want.lastMessage);
    EXPECT_EQ(got.hasAvatar, want.hasAvatar);
    EXPECT_EQ(got.layoutIndex, want.layoutIndex);
    EXPECT_EQ(got.friendPublicKey.GetModulus(), want.friendPublicKey.GetModulus());
    EXPECT_EQ(got.chatKey, want.chatKey);
    ASSERT_EQ(got.avatar != nullptr, want.avatar != nullptr);
    if (got.avatar != nullptr) {
        EXPECT_EQ(got.avatar->path, want.avatar->path);
    }
    expectSameMessages(got.messages, want.messages);
}

void addMessage(Chat& chat, const std::string& text) {
    auto* m = new Message;
    m->text = text;
    m->time = "13:37";
    // The last group of the id is 100000000000 plus the message count, so it always has twelve
    // digits. A chat that already holds 3 messages gets ...-100000000003}.
    m->id = "{0000FFFF-0000-0000-0000-" + std::to_string(100000000000 + chat.messages.size()) + "}";
    chat.messages.push_back(m);
}

QByteArray entryBytes(const QJsonArray& entries, int index) {
    // Turns one entry back into JSON bytes, so kept entries can be compared byte for byte. An
    // index of -1 gives an empty array.
    return index < 0 ? QByteArray() : QJsonDocument(entries[index].toObject()).toJson();
}

// The first save after a load writes the entries that did not change as they
// were read, and only the changed one under a fresh key; what a later load
// reads is the same as from a save that wrote every entry afresh.
TEST_F(ProfileTest, FirstSaveAfterALoadKeepsUnchangedEntriesAndLoadsAsAFullSaveWould) {
    addChat("bob", 0, 3);
    addChat("carol", 1, 2);
    addChat("dave", 2, 0);
    run_.save();

    // The edits run in order and each builds on the file left by the one before, so "avatar path"
    // depends on the "avatar" step having given carol an Avatar. Each edit changes one field of
    // carol only.
    const std::vector<std::pair<const char*, std::function<void(Chat&)>>> edits{
        {"last seen", [](Chat& c) { c.friendLastSeen = "online"; }},
        {"name", [](Chat& c) { c.friendName = "Carol C."; }},
        {"last message", [](Chat& c) { c.lastMessage.clear(); }},
        {"avatar flag", [](Chat& c) { c.hasAvatar = true; }},
        {"position", [](Chat& c) { c.layoutIndex = -7; }},
        {"friend's key", [](Chat& c) { c.friendPublicKey = testKey(2).publicKey; }},
        {"avatar", [this](Chat& c) { c.avatar = new Avatar(account_, writeAvatar("carol", "carol's picture")); }},
        {"avatar path", [](Chat& c) { c.avatar->path += ".moved"; }},
    };
    for (const auto& [what, edit] : edits) {
        SCOPED_TRACE(what);
        const QJsonObject before = profile();
        const QJsonArray was = before.value("chatsArray").toArray();

        auto next = nextRun();
        ASSERT_TRUE(next->load());
        Chat& carol = *next->owner.chatMap.at(sha256Hex("carol"));
        // A copy taken before the edit, to show that the save gives the changed entry a new chat
        // key in memory as well.
        const CryptoPP::SecByteBlock carolKey = carol.chatKey;
        edit(carol);
        // A new message for bob goes to the history store and not into his entry, so his entry
        // must still be written byte for byte as it was read.
        addMessage(*next->owner.chatMap.at(sha256Hex("bob")), "news for bob");  // histories are apart from entries
        next->save();

        const QJsonObject saved = profile();
        const QJsonArray now = saved.value("chatsArray").toArray();
        ASSERT_EQ(now.size(), 3);
        EXPECT_NE(saved.value("encrypted_config_key"), before.value("encrypted_config_key"));
        for (const char* same : {"bob", "dave"}) {
            SCOPED_TRACE(same);
            ASSERT_GE(entryIndex(now, same), 0);
            // bob and dave are unchanged, so their entries must come out exactly as this run read
            // them: same key, same IVs.
            EXPECT_EQ(entryBytes(now, entryIndex(now, same)), entryBytes(was, entryIndex(was, same)));
        }
        const QJsonObject carolWas = was[entryIndex(was, "carol")].toObject();
        const QJsonObject carolNow = now[entryIndex(now, "carol")].toObject();
        EXPECT_NE(carolNow.value("chat_config_key"), carolWas.value("chat_config_key"));
        EXPECT_NE(carolNow.value("friend_login"), carolWas.value("friend_login"));
        EXPECT_NE(carol.chatKey, carolKey);
        // The wrapped key on disk must be the one now held in memory, or the next save would treat
        // the entry as changed or fail to open it.
        EXPECT_EQ(chatKeyOf(carolNow, testKey(0).privateKey), carol.chatKey);

        // The same state written the old way, every entry afresh, by a manager that loaded nothing.
        ASSERT_TRUE(QFile::copy(path(), "./Data_Kel_Varn/kept.json"));
        // A ConfigManager that loaded nothing has no entries it read, so it writes every entry
        // again under fresh keys. It is built from next's state to compare the two ways of saving.
        ConfigManager full;
        full.client = &next->owner;
        full.login = next->cm.login;
        full.loginHash = next->cm.loginHash;
        full.name = next->cm.name;
        full.passwordHash = next->cm.passwordHash;
        full.save(next->owner.publicKey, next->owner.privateKey, next->owner.keyString, next->owner.chatMap,
                  next->owner.hidden, next->db);
        const QJsonArray fresh = profile().value("chatsArray").toArray();
        // Shows the full save really rewrote bob's entry, so the comparison that follows is
        // between two different files.
        EXPECT_NE(entryBytes(fresh, entryIndex(fresh, "bob")), entryBytes(now, entryIndex(now, "bob")));

        auto kept = nextRun();
        ASSERT_TRUE(kept->cm.load("kept.json", kept->owner.keyString, kept->db));
        auto whole = nextRun();
        ASSERT_TRUE(whole->load());
        EXPECT_EQ(kept->cm.login, whole->cm.login);
        EXPECT_EQ(kept->cm.name, whole->cm.name);
        EXPECT_EQ(kept->owner.hidden, whole->owner.hidden);
        ASSERT_EQ(kept->owner.chatMap.size(), 3u);
        ASSERT_EQ(whole->owner.chatMap.size(), 3u);
        for (const auto& [hash, want] : next->owner.chatMap) {
            SCOPED_TRACE(want->friendLogin);
            ASSERT_TRUE(kept->owner.chatMap.count(hash));
            ASSERT_TRUE(whole->owner.chatMap.count(hash));
            Chat& a = *kept->owner.chatMap.at(hash);
            Chat& b = *whole->owner.chatMap.at(hash);
            a.chatKey = b.chatKey;  // the only difference: the full save drew new keys
            expectSameChat(a, b);
            expectSameChat(b, *want);
        }
        // QFile::copy will not overwrite an existing file, so the copy is removed for the next
        // edit's copy to succeed.
        QFile::remove("./Data_Kel_Varn/kept.json");
    }
}

// Entries read under one key pair are not written again for another: a save
// with a new own key wraps every chat key for it.
TEST_F(ProfileTest, ASaveUnderANewKeyPairWrapsEveryEntryForIt) {
    addChat("bob", 0, 1);
    run_.save();
    auto next = nextRun();
    ASSERT_TRUE(next->load());
    // The key pair changes after the load. Entries read under key pair 0 must not be written back
    // as they were, or key pair 2 could not open them.
    next->owner.publicKey = testKey(2).publicKey;
    next->owner.privateKey = testKey(2).privateKey;
    next->save();

    auto later = nextRun(2);
    ASSERT_TRUE(later->load());
    ASSERT_EQ(later->owner.chatMap.size(), 1u);
    EXPECT_EQ(later->owner.chatMap.begin()->second->friendName, "Name of bob");
}

TEST_F(ProfileTest, MissingRequiredKeysFailTheLoad) {
    // loadEdited saves again on each pass, so each key is removed from a complete file and only
    // that one key is missing.
    for (const char* key : {"encrypted_config_key", "my_login", "my_name", "is_has_avatar", "is_hidden"}) {
        SCOPED_TRACE(key);
        loadEdited([&](QJsonObject& p, const auto&) { p.remove(key); }, false);
    }
}

TEST_F(ProfileTest, OptionalKeysMayBeAbsent) {
    auto next = loadEdited(
        [](QJsonObject& p, const auto&) {
            for (const char* key : {"theme", "isNeedToUpdate", "newVersionNumber", "my_avatar_path", "chatsArray"})
                p.remove(key);
        },
        true);
    EXPECT_TRUE(next->cm.theme);  // left as it was
    EXPECT_FALSE(next->cm.isNeedToUpdate);
    EXPECT_TRUE(next->owner.chatMap.empty());

    // theme is stored as the text "false", not as a JSON bool.
    next = loadEdited([](QJsonObject& p, const auto&) { p.insert("theme", "false"); }, true);
    EXPECT_FALSE(next->cm.theme);
    // A chatsArray that is not an array is treated as having no chats, not as an error.
    next = loadEdited([](QJsonObject& p, const auto&) { p.insert("chatsArray", "not an array"); }, true);
    EXPECT_TRUE(next->owner.chatMap.empty());
}

TEST_F(ProfileTest, AHalfKeyPairLeavesTheHeldKeys) {
    // Without private_key in the file, the load keeps the key pair the run already holds.
    auto dropPrivate = [](QJsonObject& p, const auto&) { p.remove("private_key"); };
    // The held pair is the one the config key was wrapped for: fine.
    auto same = loadEdited(dropPrivate, true, 0);
    EXPECT_EQ(same->owner.privateKey.GetModulus(), testKey(0).privateKey.GetModulus());
    // Another held pair cannot open the config key.
    auto other = loadEdited(dropPrivate, false, 2);
    EXPECT_EQ(other->owner.privateKey.GetModulus(), testKey(2).privateKey.GetModulus());
}

TEST_F(ProfileTest, MismatchedKeysAreReportedAndTheLoadGoesOn) {
    const std::string keyString = run_.owner.keyString;
    testing::internal::CaptureStderr();
    auto next = loadEdited(
        [&](QJsonObject& p, const auto&) {
            // Stores key pair 1's public key, CBC-encrypted under keyString as the writer does, so
            // it does not match the private key in the file.
            p.insert("public_key",
                     QString::fromStdString(aesCbcEncryptToBase64(testKey(1).publicText, keyString)));
        },
        true);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("error: your keys do not match!"), std::string::npos);
}

TEST_F(ProfileTest, OwnAvatarIsBuiltOnlyWithTheFlagAndAPath) {
    const std::string file = writeAvatar("alice", "own picture");
    struct Case {
        const char* flag;
        std::string path;
        bool built;
    } cases[] = {{"1", file, true}, {"0", file, false}, {"1", "", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.flag) + " " + c.path);
        auto next = loadEdited(
            [&](QJsonObject& p, const CryptoPP::SecByteBlock& key) {
                // Both fields are encrypted with the profile's own config key, as the writer
                // would, so only their values differ from case to case.
                p.insert("is_has_avatar", QString::fromStdString(encryptAesGcmToBase64(key, c.flag)));
                p.insert("my_avatar_path", QString::fromStdString(encryptAesGcmToBase64(key, c.path)));
            },
            true);
        EXPECT_EQ(next->cm.hasAvatar, c.flag == std::string("1"));
        ASSERT_EQ(next->cm.avatar != nullptr, c.built);
        if (c.built) {
            EXPECT_EQ(next->cm.avatar->data, "own picture");
        }
    }
}

TEST_F(ProfileTest, LayoutIndexIsReadAsADecimalPrefix) {
    addChat("bob", 4);
    struct Case {
        const char* stored;
        bool loads;
        int32_t index;
    } cases[] = {{"12abc", true, 12},          {"  -7", true, -7},     {"+5", true, 5},
                 {"-2147483648", true, INT32_MIN}, {"abc", false, 0},  {"", false, 0},
                 {"2147483648", false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        auto next = loadEdited(
            [&](QJsonObject& p, const auto&) {
                QJsonArray entries = p.value("chatsArray").toArray();
                QJsonObject e = entries[0].toObject();
                // Encrypted under the entry's own chat key, the one the loader will unwrap for it.
                e.insert("layout_index", QString::fromStdString(encryptAesGcmToBase64(
                                             chatKeyOf(e, testKey(0).privateKey), c.stored)));
                entries[0] = e;
                p.insert("chatsArray", entries);
            },
            c.loads);
        if (c.loads) {
            EXPECT_EQ(next->owner.chatMap.at(sha256Hex("bob"))->layoutIndex, c.index);
        }
    }
}

TEST_F(ProfileTest, ChatElementsThatAreNotObjectsAreSkippedAndTheLaterTwinWins) {
    addChat("bob", 0);
    auto next = loadEdited(
        [](QJsonObject& p, const auto&) {
            QJsonArray entries = p.value("chatsArray").toArray();
            // The twin keeps bob's chat_config_key and friend_login, so it opens with the same key
            // and maps to the same hash as the first entry.
            QJsonObject twin = entries[0].toObject();
            twin.insert("friend_name", QString::fromStdString(encryptAesGcmToBase64(
                                           chatKeyOf(twin, testKey(0).privateKey), "the later one")));
            // A number and a string before the twin: both are skipped without failing the load.
            entries.append(42);
            entries.append("an entry that is text");
            entries.append(twin);
            p.insert("chatsArray", entries);
        },
        true);
    ASSERT_EQ(next->owner.chatMap.size(), 1u);
    EXPECT_EQ(next->owner.chatMap.begin()->second->friendName, "the later one");
}

TEST_F(ProfileTest, KeyPairIsWrittenOnlyWhenBothModuliAreSet) {
    // An empty private key means the pair has no second modulus, so neither key is written, while
    // the config key still is.
    run_.owner.privateKey = CryptoPP::InvertibleRSAFunction();
    run_.save();
    const QJsonObject p = profile();
    EXPECT_FALSE(p.contains("public_key"));
    EXPECT_FALSE(p.contains("private_key"));
    EXPECT_TRUE(p.contains("encrypted_config_key"));
}

TEST_F(ProfileTest, CryptographicErrorsPassToTheCallerAndTheFileStays) {
    addChat("bob", 0);
    run_.save();
    const QByteArray before = readBytes(path());

    // Wrapping the config key for an empty public key throws. The exception reaches the caller and
    // leaves the file untouched.
    run_.owner.publicKey = CryptoPP::RSAFunction();  // nothing can be wrapped for it
    EXPECT_ANY_THROW(run_.save());
    EXPECT_EQ(readBytes(path()), before);

    // An entry that does not open with the current keys.
    run_.owner.publicKey = testKey(0).publicKey;
    QJsonObject p = profile();
    QJsonArray entries = p.value("chatsArray").toArray();
    QJsonObject e = entries[0].toObject();
    // The chat key is now wrapped for key pair 2, so key pair 0 cannot open this entry.
    e.insert("chat_config_key", QString::fromStdString(rsaEncrypt(testKey(2).publicKey, freshKey())));
    entries[0] = e;
    p.insert("chatsArray", entries);
    writeProfile(path(), p);
    const QByteArray edited = readBytes(path());
    {
        LogCapture log;
        // Looking for "bob" has to open each entry, so the bad entry makes the removal fail. The
        // failure is only logged, and the file keeps the edited bytes.
        cm().removeChatFromConfig("bob");  // on the save thread, which logs the failure
        cm().waitForSaves();
        EXPECT_TRUE(log.has("not removed from config")) << log.all().toStdString();
    }
    EXPECT_EQ(readBytes(path()), edited);
    EXPECT_THROW(ChatJson::fromJson(testKey(0).privateKey, "alice", e, run_.db, account_), std::runtime_error);
}

TEST_F(ProfileTest, LoadFailsCleanlyOnAMissingOrBrokenFile) {
    LogCapture log;
    EXPECT_FALSE(run_.load());
    EXPECT_TRUE(log.has("Couldn't open the .json config file:"));
    // "[1, 2]" is valid JSON but not an object, and the load reports it as invalid.
    testutil::writeFile("./Data_Kel_Varn/" + cm().loginHash + ".json", "[1, 2]");
    EXPECT_FALSE(run_.load());
    EXPECT_TRUE(log.has("Invalid JSON in the file:"));
}

// ---- the saved password hash ----------------------------------------------

TEST_F(ProfileTest, PasswordHashIsSavedSealedWhileNoOtherProfileHoldsOne) {
    run_.save();
    // A second save also finds the profile's own file holding a hash, and must keep writing it.
    run_.save();  // its own file holding one does not count
    const std::string sealed = text(profile(), "my_password_hash");
    EXPECT_TRUE(SecretStore::isSealedForm(sealed));
    // The sealed form must not contain the plain hash as a substring.
    EXPECT_EQ(sealed.find(cm().passwordHash), std::string::npos);
    EXPECT_EQ(SecretStore::unseal(sealed), cm().passwordHash);
    EXPECT_FALSE(cm().otherProfileHasAutoLogin());

    // A file that is not JSON, and a file without the .json suffix, do not count as other
    // profiles.
    testutil::writeFile("./Data_Kel_Varn/broken.json", "{ not json");
    testutil::writeFile("./Data_Kel_Varn/plain.txt", R"({"my_password_hash": "x"})");
    EXPECT_FALSE(cm().otherProfileHasAutoLogin());

    // Having the my_password_hash key is enough to count, even with an empty value. After that, a
    // save leaves out the own hash.
    testutil::writeFile("./Data_Kel_Varn/other.json", R"({"my_password_hash": ""})");
    EXPECT_TRUE(cm().otherProfileHasAutoLogin());
    run_.save();
    EXPECT_FALSE(profile().contains("my_password_hash"));
}

// Links to the own profile are that profile: they must not make a save drop
// its own password hash.
TEST_F(ProfileTest, ALinkToTheOwnProfileIsNotAnotherProfile) {
    run_.save();
    const std::string own = cm().loginHash + ".json";
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
    } cases[] = {{"symbolic link", [&](const fs::path& at) { fs::create_symlink(own, at); }},
                 {"hard link", [&](const fs::path& at) { fs::create_hard_link("./Data_Kel_Varn/" + own, at); }}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path link = "./Data_Kel_Varn/alias.json";
        c.make(link);
        EXPECT_FALSE(cm().otherProfileHasAutoLogin());
        run_.save();
        EXPECT_TRUE(profile().contains("my_password_hash"));
        fs::remove(link);
    }
}

TEST_F(ProfileTest, AfterLogoutNoSaveWritesThePasswordHash) {
    run_.save();
    ASSERT_TRUE(profile().contains("my_password_hash"));
    QJsonObject expected = profile();
    // The removal must drop only this key, with every other field left as it was.
    expected.remove("my_password_hash");

    LogCapture log;
    cm().removePasswordHash();
    cm().waitForSaves();  // it runs on the save thread
    EXPECT_TRUE(log.has("Successfully removed password hash from:"));
    EXPECT_EQ(profile(), expected);  // everything else as it was

    const QByteArray before = readBytes(path());
    cm().removePasswordHash();  // nothing to remove: not rewritten
    cm().waitForSaves();
    EXPECT_TRUE(log.has("Password hash field not found in file:"));
    EXPECT_EQ(readBytes(path()), before);

    // With loggedOut set, a save leaves out the hash even though no other profile holds one.
    cm().loggedOut = true;
    run_.save();
    EXPECT_FALSE(profile().contains("my_password_hash"));

    // A login hash with no file behind it: the removal finds no file and says so.
    cm().loginHash = sha256Hex("nobody");
    cm().removePasswordHash();
    cm().waitForSaves();
    EXPECT_TRUE(log.has("Auto-login file not found:"));
}

// ---- auto-login -------------------------------------------------------------

TEST_F(ProfileTest, AutoLoginFileIsTheFirstByNameIgnoringCase) {
    ConfigManager m;
    LogCapture log;
    EXPECT_FALSE(m.findAutoLoginFile());
    EXPECT_TRUE(log.has("No JSON files found for auto-login"));

    // a.json is not JSON and Aa.json has no password hash, so neither file is chosen.
    testutil::writeFile("./Data_Kel_Varn/a.json", "not json");
    testutil::writeFile("./Data_Kel_Varn/Aa.json", R"({"theme": "true"})");
    EXPECT_FALSE(m.findAutoLoginFile());
    EXPECT_TRUE(log.has("Invalid JSON format in file:"));
    EXPECT_TRUE(log.has("No valid auto-login configuration found"));

    // Ordered with case, "C" would come before "b".
    testutil::writeFile("./Data_Kel_Varn/C.json", R"({"my_password_hash": "1"})");
    // b.json wins over C.json even though its value is empty: the name order ignores case, and
    // only the presence of the key counts.
    testutil::writeFile("./Data_Kel_Varn/b.json", R"({"my_password_hash": ""})");
    EXPECT_TRUE(m.findAutoLoginFile());
    EXPECT_EQ(fs::path(m.autoLoginFilePath).filename(), "b.json");
    EXPECT_TRUE(log.has("Auto-login configuration available in file:"));
}

TEST_F(ProfileTest, AutoLoginReadsWhatTheLastSaveLeft) {
    cm().theme = false;
    run_.save();
    ConfigManager m;
    ASSERT_TRUE(m.findAutoLoginFile());
    // The three readers each read the file that findAutoLoginFile chose.
    m.readAutoLoginLoginHash();
    m.readAutoLoginTheme();
    m.readAutoLoginPasswordHash();
    EXPECT_EQ(m.loginHash, cm().loginHash);
    EXPECT_FALSE(m.theme);
    EXPECT_EQ(m.passwordHash, cm().passwordHash);
}

TEST_F(ProfileTest, AutoLoginPasswordHashForms) {
    const std::string plainHex = sha256Hex("old style");
    const std::string lowerHex = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    const std::string sealed = *SecretStore::seal("unsealed value");
    std::string tampered = sealed;
    // Changes the last character to whichever of 'A' or 'B' it is not, so the tampered copy always
    // differs in exactly one character.
    tampered.back() = tampered.back() == 'A' ? 'B' : 'A';
    struct Case {
        std::string stored;
        std::string expected;
    } cases[] = {{plainHex, plainHex}, {lowerHex, lowerHex}, {sealed, "unsealed value"},
                 {"", "kept"},         {"garbage", "kept"},  {tampered, "kept"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        QJsonObject p;
        p.insert("my_password_hash", QString::fromStdString(c.stored));
        writeProfile("./Data_Kel_Varn/one.json", p);
        ConfigManager m;
        m.passwordHash = "kept";
        ASSERT_TRUE(m.findAutoLoginFile());
        m.readAutoLoginPasswordHash();
        EXPECT_EQ(m.passwordHash, c.expected);
    }

    // Sealed for another user (another key file): cannot be opened here.
    const fs::path elsewhere = tmp() / "elsewhere";
    // Another XDG_CONFIG_HOME gives the file backend another key file, so a value sealed under the
    // first one cannot be unsealed.
    ScopedEnv env("XDG_CONFIG_HOME", elsewhere.c_str());
    ConfigManager m;
    m.passwordHash = "kept";
    QJsonObject p;
    p.insert("my_password_hash", QString::fromStdString(sealed));
    writeProfile("./Data_Kel_Varn/one.json", p);
    ASSERT_TRUE(m.findAutoLoginFile());
    m.readAutoLoginPasswordHash();
    EXPECT_EQ(m.passwordHash, "kept");
}

TEST_F(ProfileTest, AutoLoginReadersLeaveFieldsWhenKeysAreMissingOrBad) {
    ConfigManager m;
    m.loginHash = "previous";
    m.theme = true;
    m.autoLoginFilePath = "./Data_Kel_Varn/missing.json";
    LogCapture log;
    // The log text says "config.json" whatever file is being read.
    m.readAutoLoginLoginHash();
    EXPECT_TRUE(log.has("Couldn't open the .json config file: config.json"));

    testutil::writeFile("./Data_Kel_Varn/missing.json", "[]");
    m.readAutoLoginTheme();
    EXPECT_TRUE(log.has("Invalid JSON in the file: config.json"));

    // A login hash names files and tables: only 64 hexadecimal characters are taken.
    testutil::writeFile("./Data_Kel_Varn/missing.json", R"({"my_login_hash": "../../elsewhere"})");
    m.readAutoLoginLoginHash();
    m.readAutoLoginTheme();
    EXPECT_EQ(m.loginHash, "previous");
    EXPECT_TRUE(m.theme);
}

// Another profile's file may be anything. One larger than the readers read is
// passed over unread, by the scan, the readers and the save's look alike.
TEST_F(ProfileTest, AutoLoginReadersPassOverAFileLargerThanTheyRead) {
    const std::string hash = sha256Hex("other");
    const std::string asks = R"({"my_password_hash": ")" + hash + R"("})";
    const struct {
        const char* name;
        std::int64_t size;
        bool taken;
    } cases[] = {{"at-limit.json", ConfigManager::kAutoLoginReadLimit, true},
                 {"over-limit.json", ConfigManager::kAutoLoginReadLimit + 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = std::string("./Data_Kel_Varn/") + c.name;
        std::string bytes = asks;
        // Spaces are JSON whitespace, so padding keeps the file valid and makes its size exactly
        // c.size bytes.
        bytes.resize(static_cast<std::size_t>(c.size), ' ');
        testutil::writeFile(file, bytes);
        bytes.clear();
        bytes.shrink_to_fit();

        ConfigManager m;
        m.passwordHash = "kept";
        EXPECT_EQ(m.findAutoLoginFile(), c.taken);
        // The reader is pointed at the file directly, so it is tested even in the case the scan
        // skipped.
        m.autoLoginFilePath = file;
        m.readAutoLoginPasswordHash();
        EXPECT_EQ(m.passwordHash, c.taken ? hash : "kept");
        // The check a save makes for other profiles must apply the same limit as the scan and the
        // readers.
        EXPECT_EQ(cm().otherProfileHasAutoLogin(), c.taken);
        fs::remove(file);
    }
}

// A link named like a profile may lead to a pipe: opening that for reading
// waits for a writer, which would hold the start-up, or a save, for good.
TEST_F(ProfileTest, AutoLoginReadersDoNotWaitOnAPipe) {
    fs::create_directories("./Data_Kel_Varn");
    // A named pipe with no writer: opening it for reading blocks until a writer opens it.
    ASSERT_EQ(::mkfifo("./Data_Kel_Varn/pipe", 0600), 0);
    fs::create_symlink("pipe", "./Data_Kel_Varn/pipe.json");
    const struct {
        const char* reader;
        std::function<bool()> read;
    } cases[] = {{"scan", [] { return ConfigManager().findAutoLoginFile(); }},
                 {"save's look", [this] { return cm().otherProfileHasAutoLogin(); }},
                 {"password hash reader", [] {
                      ConfigManager m;
                      m.autoLoginFilePath = "./Data_Kel_Varn/pipe.json";
                      m.readAutoLoginPasswordHash();
                      return !m.passwordHash.empty();
                  }}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reader);
        // Each reader runs on its own thread, so a reader stuck on the pipe cannot hang the test.
        std::future<bool> read = std::async(std::launch::async, c.read);
        const bool returned = testutil::waitUntil(
            [&] { return read.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            std::chrono::seconds(5));
        if (!returned) {
            // Let the waiting open through, with a profile that asks for auto-login.
            const int fd = ::open("./Data_Kel_Varn/pipe", O_WRONLY);
            const std::string asks = R"({"my_password_hash": ")" + sha256Hex("other") + R"("})";
            if (fd >= 0) {
                EXPECT_EQ(::write(fd, asks.data(), asks.size()), static_cast<ssize_t>(asks.size()));
                ::close(fd);
            }
        }
        EXPECT_TRUE(returned) << "waited on the pipe";
        EXPECT_FALSE(read.get());
    }
}

// ---- in-place edits ---------------------------------------------------------

TEST_F(ProfileTest, RenameDoesNotReplaceAnExistingProfile) {
    run_.save();
    const QByteArray mine = readBytes(path());
    const std::string other = sha256Hex("taken");
    testutil::writeFile("./Data_Kel_Varn/" + other + ".json", "{}");

    LogCapture log;
    // The target hash already has a file, so the rename is refused and both files keep their
    // bytes.
    cm().renameOwnProfile(cm().loginHash, other);
    cm().waitForSaves();  // it runs on the save thread
    EXPECT_TRUE(log.has("Failed to rename config file from"));
    EXPECT_EQ(readBytes(path()), mine);
    EXPECT_EQ(readBytes(profilePath(other)), "{}");

    const std::string fresh = sha256Hex("fresh");
    cm().renameOwnProfile(cm().loginHash, fresh);
    cm().waitForSaves();
    // cm().loginHash is not changed by the rename, so path() still names the old file, which must
    // now be gone.
    EXPECT_FALSE(QFile::exists(path()));
    // The same profile, naming its new login hash.
    const QJsonObject renamed = readProfile(profilePath(fresh));
    // The renamed file is the same profile: its wrapped private key is unchanged, and only
    // my_login_hash names the new hash.
    EXPECT_EQ(renamed.value("private_key"), QJsonDocument::fromJson(mine).object().value("private_key"));
    EXPECT_EQ(text(renamed, "my_login_hash"), fresh);
    cm().renameOwnProfile(cm().loginHash, sha256Hex("again"));  // old one gone: nothing happens
    cm().waitForSaves();
    EXPECT_FALSE(QFile::exists(profilePath(sha256Hex("again"))));
}

TEST_F(ProfileTest, RemovingAChatKeepsTheOtherEntriesAsTheyWere) {
    addChat("bob", 0);
    addChat("carol", 1);
    addChat("dave", 2);
    run_.save();
    QJsonArray before = profile().value("chatsArray").toArray();
    QJsonArray expected = before;
    // The expected array is the saved one minus carol, so the other entries must stay byte-equal
    // as JSON values.
    expected.removeAt(entryIndex(before, "carol"));

    LogCapture log;
    cm().removeChatFromConfig("carol");
    cm().waitForSaves();
    EXPECT_TRUE(log.has("removed from config"));
    EXPECT_EQ(profile().value("chatsArray").toArray(), expected);

    const QByteArray unchanged = readBytes(path());
    // A new capture for the no-match case, so the earlier "removed from config" line cannot
    // satisfy the check.
    LogCapture quiet;
    cm().removeChatFromConfig("nobody");
    cm().waitForSaves();
    EXPECT_EQ(readBytes(path()), unchanged);
    EXPECT_FALSE(quiet.has("removed from config"));
}

TEST_F(ProfileTest, RemovingTheOnlyChatLeavesAnEmptyArray) {
    addChat("bob", 0);
    run_.save();
    cm().removeChatFromConfig("bob");
    cm().waitForSaves();
    const QJsonValue chats = profile().value("chatsArray");
    // Removing the last chat leaves an empty array instead of dropping the key.
    EXPECT_TRUE(chats.isArray());
    EXPECT_TRUE(chats.toArray().isEmpty());
}

TEST_F(ProfileTest, FriendsNewLoginChangesOnlyItsEntry) {
    for (const char* login : {"bob", "carol", "dave"}) addChat(login, 0);
    run_.save();
    const QJsonArray entries = profile().value("chatsArray").toArray();
    // A friend whose entry is not the first one.
    std::string friendLogin;
    for (const char* login : {"bob", "carol", "dave"}) {
        if (entryIndex(entries, login) > 0) friendLogin = login;
    }
    const int index = entryIndex(entries, friendLogin);
    const QStringList before = QString::fromUtf8(readBytes(path())).split('\n');

    // The reply handler has already moved the chat to the new login's hash.
    Chat* chat = run_.owner.chatMap.at(sha256Hex(friendLogin));
    run_.owner.chatMap.erase(sha256Hex(friendLogin));
    chat->friendLogin = "renamed";
    run_.owner.chatMap[sha256Hex("renamed")] = chat;
    cm().updateFriendLogin(friendLogin, "renamed");
    cm().waitForSaves();  // it runs on the save thread

    const QStringList after = QString::fromUtf8(readBytes(path())).split('\n');
    ASSERT_EQ(after.size(), before.size());
    int changed = 0;
    for (int i = 0; i < after.size(); ++i) {
        if (after[i] != before[i]) {
            ++changed;
            // Only the friend_login line may change: the entry keeps its chat key, its other
            // fields and its place in the array.
            EXPECT_TRUE(after[i].contains("\"friend_login\"")) << after[i].toStdString();
        }
    }
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(entryIndex(profile().value("chatsArray").toArray(), "renamed"), index);

    auto next = nextRun();
    ASSERT_TRUE(next->load());
    EXPECT_TRUE(next->owner.chatMap.count(sha256Hex("renamed")));
    EXPECT_FALSE(next->owner.chatMap.count(sha256Hex(friendLogin)));
}

TEST_F(ProfileTest, FriendsNewLoginWithoutAMatchLeavesTheFile) {
    addChat("bob", 0);
    run_.save();
    const QByteArray before = readBytes(path());
    LogCapture log;
    // Neither call finds a matching chat: the first has no chat under the new login, and the
    // second has no entry for the old one. Both are only logged.
    cm().updateFriendLogin("bob", "no chat under this one");
    cm().updateFriendLogin("stranger", "bob");
    cm().waitForSaves();  // they run on the save thread
    EXPECT_TRUE(log.has("not found in config"));
    EXPECT_EQ(readBytes(path()), before);

    // An array at the top level has no chatsArray, which is reported and not treated as a match.
    testutil::writeFile("./Data_Kel_Varn/" + cm().loginHash + ".json", "[]");
    cm().updateFriendLogin("bob", "bob");
    cm().waitForSaves();
    EXPECT_TRUE(log.has("No chats array found in config"));
}

// Every rewrite goes to a temporary file first: a write that fails (here: the
// file size limit, standing in for a full disk) leaves the old profile whole.
TEST_F(ProfileTest, AFailedWriteLeavesTheOldProfileIntact) {
    addChat("bob", 0, 0);
    addChat("carol", 1, 0);
    run_.save();
    const QByteArray before = readBytes(path());
    const std::string carol = sha256Hex("carol");

    struct Case {
        const char* name;
        std::function<void()> rewrite;
    } cases[] = {
        {"save", [&] { run_.save(); }},
        {"removePasswordHash", [&] { cm().removePasswordHash(); }},
        {"removeChatFromConfig", [&] { cm().removeChatFromConfig("bob"); }},
        {"updateFriendLogin",
         [&] {
             // Does what the reply handler does: it renames carol in memory and moves her Chat to
             // the new hash before it updates the file.
             run_.owner.chatMap.at(carol)->friendLogin = "carol2";
             std::swap(run_.owner.chatMap[sha256Hex("carol2")], run_.owner.chatMap[carol]);
             run_.owner.chatMap.erase(carol);
             cm().updateFriendLogin("carol", "carol2");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        {
            // Sixteen bytes is below the size of any profile written here, so every rewrite fails.
            // The limit is lifted when the scope ends, after the save thread has finished.
            FileSizeLimit full(16);
            c.rewrite();
            cm().waitForSaves();  // the edits run on the save thread
        }
        EXPECT_TRUE(log.has("Failed to write to file:")) << log.all().toStdString();
        EXPECT_EQ(readBytes(path()), before);
        // The directory holds only the profile, so a failed rewrite must also delete its temporary
        // file.
        EXPECT_EQ(QDir("./Data_Kel_Varn").entryList(QDir::Files).size(), 1) << "no temporary file is left";
    }

    // The failed save kept the chats' old keys, which still open their entries.
    for (const QJsonValue& v : profile().value("chatsArray").toArray()) {
        const QJsonObject e = v.toObject();
        const CryptoPP::SecByteBlock key = chatKeyOf(e, testKey(0).privateKey);
        const std::string login = decryptAesGcmBase64(key, text(e, "friend_login"));
        // The failed updateFriendLogin left "carol" on disk, while the map holds her Chat under
        // the new hash.
        const Chat* chat = login == "carol" ? run_.owner.chatMap.at(sha256Hex("carol2"))
                                            : run_.owner.chatMap.at(sha256Hex(login));
        // The failed save did not replace the chat keys in memory, which still match the wrapped
        // keys on disk.
        EXPECT_EQ(chat->chatKey, key) << login;
    }
}

}  // namespace
