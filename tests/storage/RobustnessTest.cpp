/*
 * Checks that damaged stored data never breaks a load. Each test writes bad values past the normal
 * code, either straight into SQLite rows through a raw connection or into the profile JSON file,
 * and then reads them back with the real code. A store read must return the full original or
 * nothing, and a failed call must log an error. A profile load must not throw, and must either
 * restore the login or emit a Qt message. StoreRobustness opens alice's store in SetUp, while
 * ProfileRobustness first saves a two-chat profile and keeps its bytes as the base for every
 * damaged copy.
 */
#include "ProfileTestUtil.h"
#include "StoreTestUtil.h"
#include "TempDir.h"
#include "FuzzInput.h"
#include "TestKeys.h"
#include "ScopedEnv.h"

#include "model/MessageSerializer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtGlobal>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

// What the disk hands back may be damaged anywhere: a load then fails with
// its failure value and a log line, or loads what it still can, and the
// program goes on.
namespace {

using testutil::kKey1024;
using testutil::testKey;

using testutil::mutate;
using testutil::randomBytes;

// A stored value as SQLite may hold it after damage.
struct Value {
    enum Kind { Text, Blob, Integer } kind;
    std::string bytes;
    sqlite3_int64 number = 0;
};

Value textValue(std::string s) { return {Value::Text, std::move(s)}; }
Value blobValue(std::string s) { return {Value::Blob, std::move(s)}; }
Value integerValue(sqlite3_int64 n) { return {Value::Integer, {}, n}; }

void bind(sqlite3_stmt* st, int index, const Value& v) {
    // Never a null pointer: an empty value stays an empty value, not NULL.
    static const char kEmpty = 0;
    const char* data = v.bytes.empty() ? &kEmpty : v.bytes.data();
    const int n = static_cast<int>(v.bytes.size());
    // SQLITE_TRANSIENT makes SQLite copy the bytes at bind time, so the Value need not outlive
    // this call.
    if (v.kind == Value::Text) sqlite3_bind_text(st, index, data, n, SQLITE_TRANSIENT);
    if (v.kind == Value::Blob) sqlite3_bind_blob(st, index, data, n, SQLITE_TRANSIENT);
    if (v.kind == Value::Integer) sqlite3_bind_int64(st, index, v.number);
}

// Writes the values straight into the file, past the store's own code.
void overwrite(sqlite3* db, const std::string& sql, const std::vector<Value>& values) {
    sqlite3_stmt* st = nullptr;
    // ASSERT_EQ in a void function returns at once when prepare fails, so no step is attempted on
    // a statement that was not built.
    ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    for (std::size_t i = 0; i < values.size(); ++i) bind(st, static_cast<int>(i + 1), values[i]);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE) << sqlite3_errmsg(db);
    sqlite3_finalize(st);
}

// Damaged forms of one stored value: fixed edge cases, then random edits.
std::vector<Value> damagedForms(const std::string& good, std::mt19937& rng, int randomCount) {
    // The fixed forms give each check wrong SQLite types and wrong lengths, not only wrong bytes.
    // They include empty text and blob, integers where bytes belong, 128 zero bytes, a 1 MiB text,
    // half the good value and the good value doubled.
    std::vector<Value> out = {textValue(""),           blobValue(""),
                              integerValue(42),        integerValue(-1),
                              blobValue(std::string(128, '\0')), textValue(std::string(1 << 20, 'A')),
                              textValue(good.substr(0, good.size() / 2)), blobValue(good + good)};
    for (int i = 0; i < randomCount; ++i) {
        // Every fifth form (i = 0, 5, 10, …) is 600 unrelated bytes. The rest are edits of the
        // good value, stored as text for odd i and as a blob for even i. With 150 random forms
        // that makes 30 random blobs and 158 forms in all.
        if (i % 5 == 0) out.push_back(blobValue(randomBytes(rng, 600)));
        else out.push_back(i % 2 ? textValue(mutate(good, rng)) : blobValue(mutate(good, rng)));
    }
    return out;
}

class StoreRobustness : public testutil::TempDirTest {
protected:
    const std::string login = "alice";
    const std::string h = sha256Hex("alice");
    const std::string table = "MESSAGES_" + sha256Hex("alice");
    const testutil::TestKeyPair& keys = testKey(kKey1024);
    Database db{storetest::kDelimiter};
    storetest::RawDb raw;

    void SetUp() override {
        storetest::capture([&] { db.open(h); });
        ASSERT_TRUE(db.isOpen());
    }

    // The texts of what a load of bob's history gives, the log lines swallowed.
    std::vector<std::string> loadTexts() {
        storetest::MessageList loaded;
        storetest::capture([&] { db.loadMessages(keys.privateKey, login, "bob", loaded.items); });
        std::vector<std::string> texts;
        for (Message* m : loaded.items) texts.push_back(m->text);
        return texts;
    }
};

// Checks all-or-nothing loading. After each damaged MSGS or AES_KEY value, a load of bob's history
// must give nothing or exactly the three saved texts, never part of them and never altered texts.
TEST_F(StoreRobustness, DamagedHistoryRowsLoadNothingOrTheWholeHistory) {
    storetest::MessageList saved;
    storetest::fill(saved, 3);
    storetest::capture([&] { db.saveMessages(keys.publicKey, login, "bob", saved.items); });
    std::vector<std::string> original;
    for (Message* m : saved.items) original.push_back(m->text);
    // Confirms the round trip first, so a later empty load can only come from the damage and not
    // from a broken save.
    ASSERT_EQ(loadTexts(), original);

    const auto rows = raw.rows("SELECT MSGS, AES_KEY FROM " + table);
    // The saved history is a single row, so the UPDATEs below hit exactly the row that was saved.
    ASSERT_EQ(rows.size(), 1u);
    const std::string msgs = rows[0][0], wrapped = rows[0][1];
    const std::string where = " WHERE LOGIN = '" + sha256Hex("bob") + "'";

    std::mt19937 rng(31);
    struct Column {
        const char* name;
        std::string good;
    } columns[] = {{"MSGS", msgs}, {"AES_KEY", wrapped}};
    for (const Column& c : columns) {
        SCOPED_TRACE(c.name);
        for (const Value& v : damagedForms(c.good, rng, 150)) {
            overwrite(raw.handle(), "UPDATE " + table + " SET " + c.name + " = ?" + where, {v});
            const std::vector<std::string> got = loadTexts();
            // No tag check passes for other bytes: all of it comes back or none of it.
            if (!got.empty()) {
                EXPECT_EQ(got, original);
            }
        }
        // Puts the good value back before the next column is damaged, so each pass damages only
        // one column.
        overwrite(raw.handle(), "UPDATE " + table + " SET " + c.name + " = ?" + where, {textValue(c.good)});
    }
    EXPECT_EQ(loadTexts(), original);  // the store still works on the repaired row
}

TEST_F(StoreRobustness, HistoriesThatOpenButHoldGarbageLoadWhatReads) {
    // Sealed with the user's own key, so only the serialized texts inside are damaged.
    storetest::MessageList saved;
    storetest::fill(saved, 4);
    std::string history;
    for (std::size_t i = 0; i < saved.items.size(); ++i)
        history += (i ? storetest::kDelimiter : "") + saved.items[i]->serialize();

    std::mt19937 rng(37);
    for (int i = 0; i < 200; ++i) {
        // Every fourth round (i = 0, 4, 8, …) uses 400 random bytes instead of an edit of the real
        // history.
        const std::string plain = i % 4 == 0 ? randomBytes(rng, 400) : mutate(history, rng);
        CryptoPP::SecByteBlock key;
        generateAesKey(key);
        // A fresh AES key, wrapped with alice's public key, seals each plaintext, so decryption
        // succeeds and only the parsing of the texts meets the damage. INSERT OR REPLACE on rowid
        // 1 keeps a single row for bob.
        overwrite(raw.handle(),
                  "INSERT OR REPLACE INTO " + table + " (rowid, LOGIN, MSGS, AES_KEY) VALUES (1, ?, ?, ?)",
                  {textValue(sha256Hex("bob")), textValue(encryptAesGcmToBase64(key, plain)),
                   blobValue(rsaEncrypt(keys.publicKey, key))});
        // At most one message per piece between delimiters.
        std::size_t pieces = 1;
        // Each search resumes one byte after the last match, so every occurrence is counted. A
        // plaintext holding the delimiter twice gives 3 pieces and allows at most 3 messages.
        for (std::size_t at = plain.find(storetest::kDelimiter); at != std::string::npos;
             at = plain.find(storetest::kDelimiter, at + 1))
            ++pieces;
        EXPECT_LE(loadTexts().size(), pieces);
    }
}

// Damages the two sealed columns of one blob row. getBlobMessage must then return nothing or the
// exact message, and a failed update must log. The files-received count in the same row must still
// read 1, with no error logged.
TEST_F(StoreRobustness, DamagedBlobRowsFailCleanly) {
    const std::string uid = "{B1}";
    const std::string message = "a pending | group \\ text";
    storetest::capture([&] { ASSERT_TRUE(db.addBlob(keys.publicKey, h, uid, 3, 1, message)); });
    const auto rows = raw.rows("SELECT SERIALIZED_MESSAGE, AES_KEY FROM BLOBS_" + h);
    ASSERT_EQ(rows.size(), 1u);
    const std::string where = " WHERE BLOB_UID = '" + uid + "'";

    std::mt19937 rng(41);
    struct Column {
        const char* name;
        std::string good;
    } columns[] = {{"SERIALIZED_MESSAGE", rows[0][0]}, {"AES_KEY", rows[0][1]}};
    for (const Column& c : columns) {
        SCOPED_TRACE(c.name);
        for (const Value& v : damagedForms(c.good, rng, 100)) {
            overwrite(raw.handle(), "UPDATE BLOBS_" + h + " SET " + c.name + " = ?" + where, {v});
            std::string got;
            storetest::capture([&] { got = db.getBlobMessage(keys.privateKey, h, uid); });
            if (!got.empty()) {
                EXPECT_EQ(got, message);
            }
            bool updated = false;
            const storetest::Logs logs =
                storetest::capture([&] { updated = db.updateBlobMessage(keys.privateKey, h, uid, message); });
            if (!updated) {
                EXPECT_FALSE(logs.err.empty());
            }
            EXPECT_EQ(storetest::capture([&] { EXPECT_EQ(db.getFilesReceived(h, uid), 1); }).err, "");
        }
        overwrite(raw.handle(), "UPDATE BLOBS_" + h + " SET " + c.name + " = ?" + where, {blobValue(c.good)});
    }
}

// Tables rebuilt without the expected columns must make each call return its failure value: no
// messages, an empty string, -1 and false. A prepare failure must appear in the error log.
TEST_F(StoreRobustness, TablesOfAnotherShapeAreReportedNotFollowed) {
    raw.exec("DROP TABLE " + table);
    raw.exec("CREATE TABLE " + table + " (LOGIN TEXT)");
    raw.exec("DROP TABLE BLOBS_" + h);
    raw.exec("CREATE TABLE BLOBS_" + h + " (BLOB_UID TEXT, AES_KEY TEXT)");
    // Gives the blob calls a row with a matching uid, so their failures come from the missing
    // columns and not from an absent row.
    raw.exec("INSERT INTO BLOBS_" + h + " VALUES ('{B1}', 'QUJD')");

    storetest::MessageList loaded;
    const storetest::Logs logs = storetest::capture([&] {
        db.loadMessages(keys.privateKey, login, "bob", loaded.items);
        EXPECT_EQ(db.getBlobMessage(keys.privateKey, h, "{B1}"), "");
        EXPECT_EQ(db.getFilesReceived(h, "{B1}"), -1);
        EXPECT_FALSE(db.updateBlobMessage(keys.privateKey, h, "{B1}", "x"));
    });
    EXPECT_TRUE(loaded.items.empty());
    EXPECT_NE(logs.err.find("Failed to prepare statement: "), std::string::npos);
}

// ---- the profile

// Swallows the Qt log lines of one scope and counts them.
class QtLogCount {
public:
    // Resets the shared count so each instance starts from zero. The lambda captures nothing, so
    // it converts to the plain function pointer that qInstallMessageHandler takes, and it can
    // reach the count only through the static.
    QtLogCount() {
        count() = 0;
        previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) { ++count(); });
    }
    ~QtLogCount() { qInstallMessageHandler(previous_); }
    static int& count() {
        static int n = 0;
        return n;
    }

private:
    QtMessageHandler previous_ = nullptr;
};

class ProfileRobustness : public testutil::TempDirTest {
protected:
    testutil::ScopedEnv backend_{"VESPERIN_SECRET_BACKEND", "file"};
    testutil::ScopedEnv xdg_{"XDG_CONFIG_HOME", nullptr};
    const testutil::TestKeyPair& keys = testKey(kKey1024);
    CryptoPP::SecByteBlock account_{32};
    QByteArray good_;

    // Saves alice with two chats, bob at layout index 0 and carol at 1, each with two messages and
    // alice's own key as the friend key, then keeps the file's bytes. The run is destroyed at the
    // end of SetUp, so each test starts from the file alone.
    void SetUp() override {
        proftest::ProfileRun run("alice", keys.publicKey, keys.privateKey, account_);
        run.cm.name = "Alice";
        run.addChat("bob", 0, 2, keys.publicKey);
        run.addChat("carol", 1, 2, keys.publicKey);
        storetest::capture([&] { run.save(); });
        good_ = proftest::readBytes(path());
        ASSERT_FALSE(good_.isEmpty());
    }

    QString path() const { return proftest::profilePath(sha256Hex("alice")); }
    QJsonObject goodProfile() const { return QJsonDocument::fromJson(good_).object(); }

    // A next run loading the file as it now is: never throws; a failure is logged.
    void expectLoadSurvives(const QByteArray& bytes, const std::string& what) {
        SCOPED_TRACE(what);
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();
        std::unique_ptr<proftest::ProfileRun> next;
        QtLogCount logs;
        bool loaded = false;
        storetest::capture([&] {
            // The new run gets empty key objects but the same login, and so the same keyString,
            // which means only the file can supply the keys. Clearing login means a successful
            // load must have read "alice" back from the file.
            next = std::make_unique<proftest::ProfileRun>("alice", CryptoPP::RSAFunction(),
                                                          CryptoPP::InvertibleRSAFunction(), account_);
            next->cm.login.clear();
            EXPECT_NO_THROW(loaded = next->load());
        });
        if (loaded) {
            EXPECT_EQ(next->cm.login, "alice");
        } else {
            // A failed load must have emitted at least one Qt message while the counter was
            // installed.
            EXPECT_GT(QtLogCount::count(), 0);
        }
        // Destroyed inside capture, while QtLogCount is still installed, so log output from
        // tearing down the store and manager is swallowed as well.
        storetest::capture([&] { next.reset(); });
    }
    void expectLoadSurvives(const QJsonObject& profile, const std::string& what) {
        expectLoadSurvives(QJsonDocument(profile).toJson(), what);
    }
};

TEST_F(ProfileRobustness, RandomAndCutFilesFailCleanly) {
    expectLoadSurvives(good_, "the file as saved");
    std::mt19937 rng(43);
    for (int i = 0; i < 30; ++i) {
        const std::string bytes = randomBytes(rng, 2000);
        expectLoadSurvives(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())), "random bytes");
    }
    // Cuts start at 0, which gives an empty file, and step by about a fortieth of the file. For
    // 4000 bytes the step is 101, giving 40 cuts.
    for (qsizetype cut = 0; cut < good_.size(); cut += good_.size() / 40 + 1)
        expectLoadSurvives(good_.left(cut), "cut at " + std::to_string(cut));
    const std::string whole = good_.toStdString();
    for (int i = 0; i < 60; ++i) {
        const std::string bytes = mutate(whole, rng);
        expectLoadSurvives(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())), "damaged bytes");
    }
}

TEST_F(ProfileRobustness, ValuesOfTheWrongTypeFailCleanly) {
    const QJsonValue wrong[] = {QJsonValue(42), QJsonValue(true), QJsonValue(QJsonValue::Null),
                                QJsonArray{1, "x"}, QJsonObject{{"a", 1}},
                                QString(1 << 20, QLatin1Char('A'))};
    const QJsonObject good = goodProfile();
    for (const QString& key : good.keys()) {
        for (const QJsonValue& v : wrong) {
            QJsonObject p = good;
            p.insert(key, v);
            expectLoadSurvives(p, key.toStdString() + " of type " + std::to_string(v.type()));
        }
    }
    // Inside the chat entries, and the entries themselves.
    const QJsonObject entry = good.value(QStringLiteral("chatsArray")).toArray().at(0).toObject();
    for (const QString& key : entry.keys()) {
        // Inside an entry, only a number, an array and the long string are tried. The profile then
        // keeps that single damaged entry as its whole chatsArray.
        for (const QJsonValue& v : {wrong[0], wrong[3], wrong[5]}) {
            QJsonObject e = entry;
            e.insert(key, v);
            QJsonObject p = good;
            p.insert(QStringLiteral("chatsArray"), QJsonArray{e});
            expectLoadSurvives(p, "entry " + key.toStdString() + " of type " + std::to_string(v.type()));
        }
    }
    for (const QJsonValue& chats : {QJsonValue(QJsonArray{1, "x", QJsonArray{}}), QJsonValue(QJsonObject{})}) {
        QJsonObject p = good;
        p.insert(QStringLiteral("chatsArray"), chats);
        expectLoadSurvives(p, "chatsArray of type " + std::to_string(chats.type()));
    }
    expectLoadSurvives(QJsonDocument(QJsonArray{good}).toJson(), "an array for the profile");
}

TEST_F(ProfileRobustness, DamagedEncryptedValuesFailCleanly) {
    std::mt19937 rng(47);
    const QJsonObject good = goodProfile();
    for (const QString& key : good.keys()) {
        // Only string values are mutated here, three times each. Values of other types are covered
        // by the wrong-type test.
        if (!good.value(key).isString()) continue;
        for (int i = 0; i < 3; ++i) {
            QJsonObject p = good;
            p.insert(key, QString::fromStdString(mutate(good.value(key).toString().toStdString(), rng)));
            expectLoadSurvives(p, "damaged " + key.toStdString());
        }
    }
    QJsonArray entries = good.value(QStringLiteral("chatsArray")).toArray();
    // The second entry is damaged while the first stays intact, so the load meets a bad entry
    // after a good one.
    QJsonObject entry = entries.at(1).toObject();
    for (const QString& key : entry.keys()) {
        QJsonObject e = entry;
        e.insert(key, QString::fromStdString(mutate(entry.value(key).toString().toStdString(), rng)));
        QJsonArray changed = entries;
        changed.replace(1, e);
        QJsonObject p = good;
        p.insert(QStringLiteral("chatsArray"), changed);
        expectLoadSurvives(p, "damaged entry " + key.toStdString());
    }
}

}  // namespace
