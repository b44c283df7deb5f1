/*
 * Exercises Database against the store file that the StoreTest fixture keeps open as db for its
 * own login hash h. A second connection (RawDb) reads the tables directly to check what each call
 * really wrote. Output captured from stdout and stderr pins every success and error message word
 * for word, so rewording a message breaks these tests. Histories are checked in both directions:
 * storedHistory decrypts a row that saveMessages wrote, and insertRawHistory writes a row by hand
 * for loadMessages to read.
 */
#include "StoreTestUtil.h"

#include "TempDir.h"
#include "TestKeys.h"

#include "model/Message.h"
#include "security/AesCrypto.h"
#include "security/RsaCrypto.h"
#include "storage/Database.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace storetest;
using testutil::testKey;

// Counts non-overlapping occurrences, because each search resumes just past the previous match:
// countOf("aaaa", "aa") is 2, not 3.
std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + part.size())) ++n;
    return n;
}

// Helpers that reach the history table of the fixture's own login hash directly. They key rows by
// the SHA-256 hex of a friend's login, the same key the tests below find saveMessages' rows under.
class DatabaseTest : public StoreTest {
protected:
    std::string table() const { return "MESSAGES_" + h; }

    // The stored history of a friend, decrypted with the own key pair.
    std::string storedHistory(const std::string& friendLogin) {
        RawDb raw;
        auto rows = raw.rows("SELECT MSGS, AES_KEY FROM " + table() + " WHERE LOGIN = ?", {sha256Hex(friendLogin)});
        // Exactly one row per friend is expected. Zero or several rows fail the test and return an
        // empty history, so the caller's comparison fails too.
        if (rows.size() != 1) {
            ADD_FAILURE() << rows.size() << " rows for " << friendLogin;
            return {};
        }
        // Column 1 is the AES key wrapped with the own RSA public key. Unwrapping it with the
        // private key gives the key for the Base64 AES-GCM text in column 0.
        return decryptAesGcmBase64(rsaDecrypt(keys.privateKey, rows[0][1]), rows[0][0]);
    }

    // A history row with the messages joined as they serialize, nothing
    // escaped for the delimiter: a row the store itself never writes.
    void insertRawHistory(const std::string& friendLogin, const std::string& history) {
        // Builds a row in the layout storedHistory reads. A freshly generated AES key encrypts the
        // history, and that key is stored wrapped with the own public key, passed as the separate
        // third argument rather than with the text values.
        CryptoPP::SecByteBlock key;
        generateAesKey(key);
        const std::string wrapped = rsaEncrypt(keys.publicKey, key);
        RawDb raw;
        ASSERT_TRUE(raw.run("INSERT INTO " + table() + " (LOGIN, MSGS, AES_KEY) VALUES (?, ?, ?)",
                            {sha256Hex(friendLogin), encryptAesGcmToBase64(key, history)}, &wrapped));
    }
};

// ---- opening ----

TEST_F(DatabaseTest, OpenCreatesTheThreeTablesWithTheirExactStatements) {
    // A second Database on the same file, opened for a login hash with no tables yet. Every table
    // is therefore created here, and the log lists all three in creation order.
    Database fresh(kDelimiter);
    const std::string h2 = sha256Hex("bob");
    Logs logs = capture([&] { fresh.open(h2); });
    EXPECT_TRUE(fresh.isOpen());
    EXPECT_EQ(logs.out, "Table BLOBS_" + h2 + " created successfully\nTable MESSAGES_" + h2 +
                            " created successfully\nTable REQUESTED_FILES" + h2 + " created successfully\n");
    EXPECT_EQ(logs.err, "");

    RawDb raw;
    // sqlite_master keeps each table's CREATE statement as it was issued, so these comparisons fix
    // the exact columns, spacing and CHECK constraints. An empty result means no such table.
    auto sql = [&](const std::string& name) {
        auto rows = raw.rows("SELECT sql FROM sqlite_master WHERE type='table' AND name = ?", {name});
        return rows.empty() ? std::string() : rows[0][0];
    };
    // The CHECKs accept a FILES_COUNT_IN_BLOB of 1 or more and a FILES_RECEIVED from its default 0
    // up to that count.
    EXPECT_EQ(sql("BLOBS_" + h2),
              "CREATE TABLE BLOBS_" + h2 +
                  " (BLOB_UID             TEXT    NOT NULL PRIMARY KEY,FILES_COUNT_IN_BLOB  INTEGER NOT NULL "
                  "CHECK(FILES_COUNT_IN_BLOB > 0),FILES_RECEIVED       INTEGER NOT NULL DEFAULT 0,SERIALIZED_MESSAGE   "
                  "TEXT    NOT NULL,AES_KEY              BLOB    NOT NULL,CHECK (FILES_RECEIVED <= "
                  "FILES_COUNT_IN_BLOB))");
    EXPECT_EQ(sql("MESSAGES_" + h2),
              "CREATE TABLE MESSAGES_" + h2 + " (LOGIN TEXT NOT NULL, MSGS TEXT NOT NULL, AES_KEY BLOB NOT NULL)");
    // REQUESTED_FILES is joined to the hash with no underscore, unlike the other two tables, so
    // any code that names it must match.
    EXPECT_EQ(sql("REQUESTED_FILES" + h2), "CREATE TABLE REQUESTED_FILES" + h2 + " (FILE_ID TEXT NOT NULL PRIMARY KEY)");

    // Tables that exist already are reported the same way and keep their rows.
    fresh.addRequestedFile(h2, "{F}");
    // Opening again over existing tables still prints three creation lines and keeps the requested
    // file, so a repeated open neither fails nor drops rows.
    logs = capture([&] { fresh.open(h2); });
    EXPECT_EQ(countOf(logs.out, "created successfully\n"), 3u);
    EXPECT_EQ(fresh.getRequestedFiles(h2), std::vector<std::string>{"{F}"});
}

TEST_F(DatabaseTest, ReopenReplacesTheConnectionAndAFailedOpenLeavesItClosed) {
    // Each open closes the connection before it (a leak would show under the leak checker).
    const std::string other = sha256Hex("alice renamed");
    // For i = 0, 1, 2 this opens other, h, other, so the loop ends with the connection on other's
    // tables.
    for (int i = 0; i < 3; ++i) capture([&] { db.open(i % 2 == 0 ? other : h); });
    ASSERT_TRUE(db.isOpen());
    // One file expected and none received yet, which the BLOBS CHECK constraints accept.
    EXPECT_TRUE(db.addBlob(keys.publicKey, other, "{U}", 1, 0, "m"));
    EXPECT_TRUE(db.blobExists(other, "{U}"));

    // A malformed hash is refused before any table is touched. Nothing reaches stdout, and the
    // store is left closed rather than still on the previous login.
    Logs logs = capture([&] { db.open("not a login hash"); });
    EXPECT_FALSE(db.isOpen());
    EXPECT_EQ(logs.out, "");
    EXPECT_NE(logs.err.find("64 hexadecimal"), std::string::npos) << logs.err;
    // A call on a closed store fails at statement preparation, logs, and returns false.
    logs = capture([&] { EXPECT_FALSE(db.blobExists(other, "{U}")); });
    EXPECT_EQ(logs.err, "Failed to prepare statement: database is not open\n");

    // The blob under other survives both the failed open and the reopen on h, because every
    // login's tables live in the one file.
    capture([&] { db.open(h); });
    EXPECT_TRUE(db.isOpen());
    EXPECT_TRUE(db.blobExists(other, "{U}"));
}

TEST_F(DatabaseTest, OpenFailuresLeaveTheStoreClosed) {
    {
        testutil::ScopedTempDir elsewhere;
        std::filesystem::create_directory(Database::kFileName);  // a folder cannot be opened as the file
        Database blocked(kDelimiter);
        Logs logs = capture([&] { blocked.open(h); });
        EXPECT_FALSE(blocked.isOpen());
        // Only the prefix is fixed; SQLite's own reason follows it.
        EXPECT_EQ(logs.err.rfind("Can't open database: ", 0), 0u) << logs.err;
    }
    {
        // An index holding the history table's name makes its creation fail.
        const std::string h2 = sha256Hex("carol");
        RawDb raw;
        ASSERT_EQ(raw.exec("CREATE TABLE other (a); CREATE INDEX MESSAGES_" + h2 + " ON other (a);"), "");
        Database blocked(kDelimiter);
        // Tables are created in the order BLOBS, MESSAGES, REQUESTED_FILES, and creation stops at
        // the first failure. BLOBS is left in the file, REQUESTED_FILES is never attempted, and
        // the store stays closed.
        Logs logs = capture([&] { blocked.open(h2); });
        EXPECT_FALSE(blocked.isOpen());
        EXPECT_EQ(logs.out, "Table BLOBS_" + h2 + " created successfully\n");
        EXPECT_EQ(logs.err.rfind("SQL error in MESSAGES table creation: ", 0), 0u) << logs.err;
        EXPECT_NE(logs.err.find("already an index"), std::string::npos) << logs.err;
        EXPECT_TRUE(raw.hasTable("BLOBS_" + h2));
        EXPECT_FALSE(raw.hasTable("REQUESTED_FILES" + h2));
    }
}

// ---- histories ----

TEST_F(DatabaseTest, HistoryRoundTripsWithFilesAndTheStoredForm) {
    MessageList chat;
    fill(chat, 3);
    // The middle message carries a retry flag and a still-loading file whose name and path hold
    // the field separator. This checks that they survive serializing, encryption and the stored
    // row.
    Message& withFiles = *chat.items[1];
    withFiles.needsRetry = true;
    fileWrapper w;
    w.isLoading = true;
    w.file.messageId = withFiles.id;
    w.file.fileName = "photo|1.png";
    w.file.filePath = "C:\\Users\\a\\photo|1.png";
    w.file.fileSize = "2048";
    w.file.filesCount = "1";
    withFiles.files.push_back(w);

    Logs logs = capture([&] { db.saveMessages(keys.publicKey, login, "bob", chat.items); });
    EXPECT_EQ(logs.out + logs.err, "");

    RawDb raw;
    auto rows = raw.rows("SELECT LOGIN, AES_KEY FROM " + table());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], sha256Hex("bob"));
    EXPECT_EQ(rsaDecrypt(keys.privateKey, rows[0][1]).size(), 32u);  // the wrap's Base64 text, as bytes
    const std::string history = storedHistory("bob");
    // Three messages give two delimiters. The history is the serialized messages joined by
    // kDelimiter, with nothing before the first or after the last.
    EXPECT_EQ(countOf(history, kDelimiter), 2u);
    EXPECT_EQ(history, chat.items[0]->serialize() + kDelimiter + chat.items[1]->serialize() + kDelimiter +
                           chat.items[2]->serialize());

    MessageList loaded;
    logs = capture([&] { db.loadMessages(keys.privateKey, login, "bob", loaded.items); });
    EXPECT_EQ(logs.out + logs.err, "");
    ASSERT_EQ(loaded.items.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(loaded.items[i]->text, chat.items[i]->text);
        EXPECT_EQ(loaded.items[i]->id, chat.items[i]->id);
        EXPECT_EQ(loaded.items[i]->isMine, chat.items[i]->isMine);
        EXPECT_EQ(loaded.items[i]->isRead, chat.items[i]->isRead);
    }
    EXPECT_TRUE(loaded.items[1]->needsRetry);
    ASSERT_EQ(loaded.items[1]->files.size(), 1u);
    EXPECT_EQ(loaded.items[1]->files[0].file.filePath, w.file.filePath);
    // The file saved with isLoading set comes back with isNeedToResend instead, the flag shift the
    // serializer applies.
    EXPECT_TRUE(loaded.items[1]->files[0].isNeedToResend);

    // One message: no delimiter at all.
    MessageList single;
    fill(single, 1);
    db.saveMessages(keys.publicKey, login, "dave", single.items);
    EXPECT_EQ(storedHistory("dave"), single.items[0]->serialize());
}

TEST_F(DatabaseTest, EverySaveReplacesTheFriendsRowUnderAFreshKey) {
    MessageList first;
    fill(first, 2);
    db.saveMessages(keys.publicKey, login, "bob", first.items);
    RawDb raw;
    const auto before = raw.rows("SELECT AES_KEY FROM " + table());

    MessageList second;
    fill(second, 3, "second");
    db.saveMessages(keys.publicKey, login, "bob", second.items);
    db.saveMessages(keys.publicKey, login, "carol", first.items);
    // Saving bob a second time still leaves one row under his hash, and carol's save adds a second
    // row. A save therefore replaces the friend's row rather than appending one.
    EXPECT_EQ(raw.rows("SELECT 1 FROM " + table() + " WHERE LOGIN = ?", {sha256Hex("bob")}).size(), 1u);
    EXPECT_EQ(raw.rows("SELECT 1 FROM " + table()).size(), 2u);
    const auto after = raw.rows("SELECT AES_KEY FROM " + table() + " WHERE LOGIN = ?", {sha256Hex("bob")});
    // The wrapped key stored for bob changes with the second save.
    EXPECT_NE(before[0][0], after[0][0]);

    MessageList loaded;
    db.loadMessages(keys.privateKey, login, "bob", loaded.items);
    ASSERT_EQ(loaded.items.size(), 3u);
    EXPECT_EQ(loaded.items[2]->text, second.items[2]->text);
}

TEST_F(DatabaseTest, SaveRefusesEmptyInputAndKeepsTheEarlierRow) {
    MessageList chat;
    fill(chat, 2);
    db.saveMessages(keys.publicKey, login, "bob", chat.items);
    const std::string stored = storedHistory("bob");

    Database closed(kDelimiter);
    // Each case is refused with the same message: an empty message list, an empty own login, and a
    // store never opened. None of them touches bob's row.
    for (auto save : std::vector<std::function<void()>>{
             [&] { db.saveMessages(keys.publicKey, login, "bob", {}); },
             [&] { db.saveMessages(keys.publicKey, "", "bob", chat.items); },
             [&] { closed.saveMessages(keys.publicKey, login, "bob", chat.items); },
         }) {
        Logs logs = capture(save);
        EXPECT_EQ(logs.err, "Invalid database state or input parameters\n");
    }
    EXPECT_EQ(storedHistory("bob"), stored);
}

TEST_F(DatabaseTest, LoadFailuresAppendNothing) {
    MessageList chat;
    fill(chat, 2);
    db.saveMessages(keys.publicKey, login, "bob", chat.items);

    MessageList list;
    fill(list, 1, "already there");
    // loadMessages appends to the list it is given. After each failed load, the one item already
    // there must still be the only item.
    Logs logs = capture([&] { db.loadMessages(keys.privateKey, login, "carol", list.items); });
    EXPECT_EQ(logs.err, "No messages found for user: carol\n");
    EXPECT_EQ(list.items.size(), 1u);

    // A replaced key pair cannot open the history.
    logs = capture([&] { db.loadMessages(testKey(1).privateKey, login, "bob", list.items); });
    // With another key pair's private key the row cannot be decrypted. Only the log prefix is
    // fixed, and nothing is appended.
    EXPECT_EQ(logs.err.rfind("Decryption failed: ", 0), 0u) << logs.err;
    EXPECT_EQ(list.items.size(), 1u);

    Database closed(kDelimiter);
    logs = capture([&] { closed.loadMessages(keys.privateKey, login, "bob", list.items); });
    // A closed store and an empty own login log the same text, so the log does not tell them
    // apart.
    EXPECT_EQ(logs.err, "Invalid database state or login\n");
    logs = capture([&] { db.loadMessages(keys.privateKey, "", "bob", list.items); });
    EXPECT_EQ(logs.err, "Invalid database state or login\n");
    EXPECT_EQ(list.items.size(), 1u);
}

TEST_F(DatabaseTest, TextHoldingTheDelimiterSurvivesASave) {
    MessageList chat;
    fill(chat, 3);
    // Each text holds the delimiter or part of it, so an unescaped save would split these messages
    // on load.
    chat.items[0]->text = "see " + kDelimiter + " here";
    chat.items[1]->text = kDelimiter + kDelimiter.substr(2);  // two overlapping occurrences
    chat.items[2]->text = kDelimiter.substr(2) + "|tail";     // completes one with the delimiter before it
    db.saveMessages(keys.publicKey, login, "bob", chat.items);

    MessageList loaded;
    db.loadMessages(keys.privateKey, login, "bob", loaded.items);
    ASSERT_EQ(loaded.items.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(loaded.items[i]->text, chat.items[i]->text);
}

TEST_F(DatabaseTest, EarlierHistoryHoldingTheDelimiterIsCutThere) {
    MessageList chat;
    fill(chat, 2);
    chat.items[0]->text = "x" + kDelimiter + "y";
    // This raw row joins the serialized messages with no escaping, so the delimiter inside the
    // first text really splits it on load.
    insertRawHistory("bob", chat.items[0]->serialize() + kDelimiter + chat.items[1]->serialize());

    // Pieces: "x" (too few fields, dropped), the rest of the first message read
    // with "y" as its text, and the second message.
    MessageList loaded;
    // Dropping the short piece is silent: stderr stays empty. The fields after "y" still carry the
    // first message's id.
    Logs logs = capture([&] { db.loadMessages(keys.privateKey, login, "bob", loaded.items); });
    EXPECT_EQ(logs.err, "");
    ASSERT_EQ(loaded.items.size(), 2u);
    EXPECT_EQ(loaded.items[0]->text, "y");
    EXPECT_EQ(loaded.items[0]->id, chat.items[0]->id);
    EXPECT_EQ(loaded.items[1]->text, chat.items[1]->text);

    // Empty pieces and a trailing delimiter are passed over.
    insertRawHistory("carol", kDelimiter + chat.items[1]->serialize() + kDelimiter + kDelimiter);
    MessageList second;
    db.loadMessages(keys.privateKey, login, "carol", second.items);
    ASSERT_EQ(second.items.size(), 1u);
    EXPECT_EQ(second.items[0]->text, chat.items[1]->text);
}

TEST_F(DatabaseTest, DeleteRemovesTheRowAndReportsTheCount) {
    MessageList chat;
    fill(chat, 2);
    db.saveMessages(keys.publicKey, login, "bob", chat.items);
    db.saveMessages(keys.publicKey, login, "carol", chat.items);

    // The log reports how many rows were deleted under the friend's hash. Deleting again reports 0
    // and is not an error.
    Logs logs = capture([&] { db.deleteMessages(login, "bob"); });
    EXPECT_EQ(logs.out, "Successfully deleted 1 messages with bob\n");
    RawDb raw;
    EXPECT_EQ(raw.rows("SELECT LOGIN FROM " + table()), (std::vector<std::vector<std::string>>{{sha256Hex("carol")}}));

    logs = capture([&] { db.deleteMessages(login, "bob"); });
    EXPECT_EQ(logs.out, "Successfully deleted 0 messages with bob\n");
    EXPECT_EQ(logs.err, "");

    Database closed(kDelimiter);
    for (auto del : std::vector<std::function<void()>>{
             [&] { closed.deleteMessages(login, "carol"); },
             [&] { db.deleteMessages("", "carol"); },
             [&] { db.deleteMessages(login, ""); },
         }) {
        // A closed store, an empty own login and an empty friend login each log the same text and
        // leave carol's row in place.
        EXPECT_EQ(capture(del).err, "Invalid database state or login parameters\n");
    }
    EXPECT_EQ(raw.rows("SELECT 1 FROM " + table()).size(), 1u);
}

// A friend's new login: the row is copied to the new hash, and whatever row
// was left there (by a friend who gave that login up) does not survive it.
TEST_F(DatabaseTest, CopyingAHistoryReplacesTheRowUnderTheNewLogin) {
    MessageList bob;
    MessageList stale;
    fill(bob, 2, "bob");
    fill(stale, 3, "stale");
    capture([&] {
        db.saveMessages(keys.publicKey, login, "bob", bob.items);
        db.saveMessages(keys.publicKey, login, "carl", stale.items);
    });
    const std::string bobsRow = storedHistory("bob");

    // copyHistory takes login hashes for both friends, not plain logins. Carl's stale row is
    // replaced, not kept beside the copy, since storedHistory asserts exactly one row under carl.
    EXPECT_TRUE(db.copyHistory(login, sha256Hex("bob"), sha256Hex("carl")));
    EXPECT_EQ(storedHistory("carl"), bobsRow);
    EXPECT_EQ(storedHistory("bob"), bobsRow);  // the old row goes only once the profile names the new login

    // A friend without a row: none is left under the new login either.
    EXPECT_TRUE(db.copyHistory(login, sha256Hex("nobody"), sha256Hex("bob")));
    RawDb raw;
    EXPECT_TRUE(raw.rows("SELECT 1 FROM " + table() + " WHERE LOGIN = ?", {sha256Hex("bob")}).empty());
    // Once carl's row is removed the table is empty, as those two rows were all that was left.
    EXPECT_TRUE(db.removeHistory(login, sha256Hex("carl")));
    EXPECT_TRUE(raw.rows("SELECT 1 FROM " + table()).empty());

    Database closed(kDelimiter);
    // On a closed store copyHistory returns false. Its log is captured but not checked.
    capture([&] { EXPECT_FALSE(closed.copyHistory(login, sha256Hex("bob"), sha256Hex("carl"))); });
}

// ---- renaming the history table ----

TEST_F(DatabaseTest, RenameMovesOnlyTheHistoryTable) {
    MessageList chat;
    fill(chat, 2);
    db.saveMessages(keys.publicKey, login, "bob", chat.items);
    const std::string h2 = sha256Hex("alice2");

    // renameMessagesTable takes the old and new own login hashes and logs both full table names on
    // success.
    Logs logs = capture([&] { db.renameMessagesTable(h, h2); });
    EXPECT_EQ(logs.out, "Table renamed from MESSAGES_" + h + " to MESSAGES_" + h2 + " successfully\n");
    EXPECT_EQ(logs.err, "");
    RawDb raw;
    EXPECT_FALSE(raw.hasTable("MESSAGES_" + h));
    EXPECT_TRUE(raw.hasTable("BLOBS_" + h));
    EXPECT_TRUE(raw.hasTable("REQUESTED_FILES" + h));

    MessageList loaded;
    // Loading as alice2 reads the renamed table, so loadMessages picks the history table from the
    // hash of the own login it is given.
    db.loadMessages(keys.privateKey, "alice2", "bob", loaded.items);
    EXPECT_EQ(loaded.items.size(), 2u);
}

TEST_F(DatabaseTest, FailedRenamesRollBack) {
    MessageList chat;
    fill(chat, 1);
    db.saveMessages(keys.publicKey, login, "bob", chat.items);
    const std::string missing = sha256Hex("nobody");
    const std::string taken = sha256Hex("taken");
    // A second Database opened on taken creates that hash's MESSAGES_ table, so a rename onto it
    // must fail. The second Database goes out of scope when the lambda returns.
    capture([&] {
        Database other(kDelimiter);
        other.open(taken);
    });

    // A missing source table is reported by name before any rename is attempted.
    Logs logs = capture([&] { db.renameMessagesTable(missing, sha256Hex("x")); });
    EXPECT_EQ(logs.err, "Table MESSAGES_" + missing + " doesn't exist\n");
    // The target name already exists, so the rename statement itself fails inside its transaction.
    logs = capture([&] { db.renameMessagesTable(h, taken); });
    EXPECT_EQ(logs.err.rfind("SQL error renaming table: ", 0), 0u) << logs.err;

    // Nothing is left pending: a later write is visible to another connection.
    fill(chat, 2, "later");
    db.saveMessages(keys.publicKey, login, "carol", chat.items);
    RawDb raw;
    EXPECT_TRUE(raw.hasTable("MESSAGES_" + h));
    // Bob's row and carol's row are both visible to the other connection, so neither failed rename
    // left a transaction holding later writes.
    EXPECT_EQ(raw.rows("SELECT 1 FROM " + table()).size(), 2u);

    Database closed(kDelimiter);
    // A store never opened is refused, and so is a new hash that is not 64 hex characters.
    // MESSAGES_h keeps its name in both cases.
    EXPECT_EQ(capture([&] { closed.renameMessagesTable(h, taken); }).err, "Database not initialized\n");
    logs = capture([&] { db.renameMessagesTable(h, "1234"); });
    EXPECT_NE(logs.err.find("64 hexadecimal"), std::string::npos);
    EXPECT_TRUE(raw.hasTable("MESSAGES_" + h));
}

TEST_F(DatabaseTest, FailedCommitDoesNotLeaveTheTransactionOpen) {
    // A reader in the middle of its transaction holds a shared lock, so the
    // rename's COMMIT is refused as busy.
    RawDb reader;
    // The open read transaction on another connection keeps a shared lock until its COMMIT below.
    ASSERT_EQ(reader.exec("BEGIN; SELECT count(*) FROM sqlite_master;"), "");
    Logs logs = capture([&] { db.renameMessagesTable(h, sha256Hex("alice2")); });
    // The failure is logged at the commit step, and no success line is printed.
    EXPECT_EQ(logs.err.rfind("SQL error committing transaction: ", 0), 0u) << logs.err;
    EXPECT_EQ(logs.out, "");
    ASSERT_EQ(reader.exec("COMMIT;"), "");

    MessageList chat;
    fill(chat, 1);
    // This save shows up on a new connection only if the failed rename's transaction was closed.
    // The table also keeps its old name, so the rename did not take effect.
    db.saveMessages(keys.publicKey, login, "bob", chat.items);
    RawDb raw;
    EXPECT_TRUE(raw.hasTable("MESSAGES_" + h));
    EXPECT_EQ(raw.rows("SELECT 1 FROM " + table()).size(), 1u);  // committed, not held in a dangling transaction
}

}  // namespace
