/*
 * Tests the store's blob rows and requested-file lists. Blob rows live in a table per login
 * suffix, BLOBS_ plus the suffix. Each row holds an AES key wrapped with the RSA public key, the
 * message encrypted under it and a count of files received. Each test drives the Database API,
 * reads or alters rows directly through RawDb, and captures standard output and error to pin the
 * exact log line of each failure. The cases cover group assembly, encryption at rest, refused
 * rows, missing rows, foreign keys, bound values, a closed store, table-suffix checks and use from
 * several threads at once.
 */
#include "StoreTestUtil.h"

#include "model/Message.h"
#include "security/AesCrypto.h"
#include "security/RsaCrypto.h"
#include "storage/Database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace storetest;
using testutil::testKey;

using BlobStoreTest = StoreTest;

// The table name the store uses, needed for raw queries and for the expected log lines.
std::string blobs(const std::string& h) { return "BLOBS_" + h; }

// One file entry of a group of count files; only the last, i == count - 1, carries the caption, so
// with count 3 that is file 2.
fileWrapper fileOf(const std::string& uid, int i, int count) {
    fileWrapper w;
    w.file.messageId = uid;
    w.file.fileId = "{FILE-" + std::to_string(i) + "}";
    w.file.fileName = "f" + std::to_string(i) + ".bin";
    w.file.fileSize = "100";
    w.file.filesCount = std::to_string(count);
    w.file.caption = i == count - 1 ? "the caption" : "";
    return w;
}

// Follows the receiving flow: the first file creates the row, and each later one reads the
// message, appends its entry and writes it back, with the received count going 1, 2, 3.
TEST_F(BlobStoreTest, PendingGroupAssemblesToCompletion) {
    const std::string uid = "{GROUP-1}";
    constexpr int kCount = 3;
    for (int i = 0; i < kCount; ++i) {
        if (db.blobExists(h, uid)) {
            std::unique_ptr<Message> m(Message::deserialize(db.getBlobMessage(keys.privateKey, h, uid)));
            ASSERT_NE(m, nullptr);
            m->files.push_back(fileOf(uid, i, kCount));
            ASSERT_TRUE(db.updateBlobMessage(keys.privateKey, h, uid, m->serialize()));
        } else {
            Message m;
            m.id = uid;
            m.files.push_back(fileOf(uid, i, kCount));
            ASSERT_TRUE(db.addBlob(keys.publicKey, h, uid, kCount, 0, m.serialize()));
        }
        ASSERT_TRUE(db.incrementFilesReceived(h, uid));
        EXPECT_EQ(db.getFilesReceived(h, uid), i + 1);
    }

    std::unique_ptr<Message> done(Message::deserialize(db.getBlobMessage(keys.privateKey, h, uid)));
    ASSERT_NE(done, nullptr);
    ASSERT_EQ(done->files.size(), 3u);
    for (int i = 0; i < kCount; ++i) EXPECT_EQ(done->files[i].file.fileId, "{FILE-" + std::to_string(i) + "}");
    EXPECT_EQ(done->files[2].file.caption, "the caption");

    EXPECT_TRUE(db.deleteBlob(h, uid));
    EXPECT_FALSE(db.blobExists(h, uid));
}

// The wrapped key from the raw row is unwrapped with the private key, to show that the message
// column is AES-GCM under that key. The update must keep the same wrapped key, so the key from the
// first row still opens the new message.
TEST_F(BlobStoreTest, StoredFormIsEncryptedAndTheKeyStaysAcrossUpdates) {
    const std::string uid = "{GROUP-2}";
    ASSERT_TRUE(db.addBlob(keys.publicKey, h, uid, 2, 0, "first|"));
    RawDb raw;
    auto row = raw.rows("SELECT AES_KEY, SERIALIZED_MESSAGE, FILES_RECEIVED FROM " + blobs(h) + " WHERE BLOB_UID = ?", {uid});
    ASSERT_EQ(row.size(), 1u);
    const std::string wrapped = row[0][0];
    EXPECT_EQ(db.getBlobAesKey(h, uid), wrapped);
    const CryptoPP::SecByteBlock key = rsaDecrypt(keys.privateKey, wrapped);
    EXPECT_EQ(decryptAesGcmBase64(key, row[0][1]), "first|");
    // The received count starts at the value given to addBlob, 0 here.
    EXPECT_EQ(row[0][2], "0");

    ASSERT_TRUE(db.updateBlobMessage(keys.privateKey, h, uid, "second|"));
    row = raw.rows("SELECT AES_KEY, SERIALIZED_MESSAGE FROM " + blobs(h) + " WHERE BLOB_UID = ?", {uid});
    EXPECT_EQ(row[0][0], wrapped);
    EXPECT_EQ(decryptAesGcmBase64(key, row[0][1]), "second|");
    EXPECT_EQ(db.getBlobMessage(keys.privateKey, h, uid), "second|");
}

// The duplicate UID and the three rows breaking the count checks are all refused with the same
// "already exists" line, which the test pins as it stands.
TEST_F(BlobStoreTest, RefusedRowsAndTheCheckConstraints) {
    const std::string uid = "{GROUP-3}";
    ASSERT_TRUE(db.addBlob(keys.publicKey, h, uid, 2, 0, "kept|"));

    struct Case {
        const char* what;
        std::string uid;
        int count, received;
    };
    for (const Case& c : {Case{"same uid", uid, 5, 1}, Case{"no files", "{ZERO}", 0, 0},
                          Case{"negative count", "{NEG}", -1, 0}, Case{"more received than files", "{OVER}", 2, 3}}) {
        bool added = true;
        Logs logs = capture([&] { added = db.addBlob(keys.publicKey, h, c.uid, c.count, c.received, "x|"); });
        EXPECT_FALSE(added) << c.what;
        EXPECT_EQ(logs.err, "Blob with UID '" + c.uid + "' already exists in table " + blobs(h) + "\n") << c.what;
    }
    // The first row is left untouched, and the table still holds exactly one row.
    EXPECT_EQ(db.getBlobMessage(keys.privateKey, h, uid), "kept|");
    EXPECT_EQ(db.getFilesReceived(h, uid), 0);
    RawDb raw;
    EXPECT_EQ(raw.rows("SELECT 1 FROM " + blobs(h)).size(), 1u);

    // Incrementing past the group's count breaks the CHECK: false, silently, count unchanged.
    EXPECT_TRUE(db.incrementFilesReceived(h, uid));
    EXPECT_TRUE(db.incrementFilesReceived(h, uid));
    bool incremented = true;
    Logs logs = capture([&] { incremented = db.incrementFilesReceived(h, uid); });
    EXPECT_FALSE(incremented);
    EXPECT_EQ(logs.err, "");
    EXPECT_EQ(db.getFilesReceived(h, uid), 2);
}

// For a UID with no row, increment and delete succeed as no-ops, the existence check gives false
// and the key getter returns an empty string, all without logging.
TEST_F(BlobStoreTest, UidWithoutARow) {
    const std::string uid = "{NONE}";
    Logs logs = capture([&] {
        EXPECT_TRUE(db.incrementFilesReceived(h, uid));
        EXPECT_TRUE(db.deleteBlob(h, uid));
        EXPECT_FALSE(db.blobExists(h, uid));
        EXPECT_EQ(db.getBlobAesKey(h, uid), "");
    });
    EXPECT_EQ(logs.err, "");

    // The update fetches the wrapped key first, so a missing row fails at that step.
    bool updated = true;
    logs = capture([&] { updated = db.updateBlobMessage(keys.privateKey, h, uid, "x|"); });
    EXPECT_FALSE(updated);
    EXPECT_EQ(logs.err, "Failed to get AES key for blob: {NONE}\n");

    int received = 0;
    logs = capture([&] { received = db.getFilesReceived(h, uid); });
    // -1 is the sentinel for a missing row, distinct from a real count of 0.
    EXPECT_EQ(received, -1);
    EXPECT_EQ(logs.err, "Blob {NONE} not found in table " + blobs(h) + "\n");

    std::string message = "unset";
    logs = capture([&] { message = db.getBlobMessage(keys.privateKey, h, uid); });
    EXPECT_EQ(message, "");
    EXPECT_EQ(logs.err, "Blob data not found or incomplete for UID: {NONE}\n");

    RawDb raw;
    EXPECT_TRUE(raw.rows("SELECT 1 FROM " + blobs(h)).empty());
}

TEST_F(BlobStoreTest, ReplacedKeyPairCannotOpenAPendingGroup) {
    const std::string uid = "{GROUP-4}";
    ASSERT_TRUE(db.addBlob(keys.publicKey, h, uid, 2, 0, "m|"));
    // A different test key pair, standing for a key pair replaced after the row was written.
    const auto& other = testKey(1).privateKey;

    std::string message = "unset";
    Logs logs = capture([&] { message = db.getBlobMessage(other, h, uid); });
    EXPECT_EQ(message, "");
    // rfind(prefix, 0) == 0 checks that the log starts with the prefix, since the rest is the
    // library's error text.
    EXPECT_EQ(logs.err.rfind("Failed to decrypt AES key: ", 0), 0u) << logs.err;

    bool updated = true;
    logs = capture([&] { updated = db.updateBlobMessage(other, h, uid, "changed|"); });
    EXPECT_FALSE(updated);
    EXPECT_EQ(logs.err.rfind("Failed to decrypt AES key: ", 0), 0u) << logs.err;
    // The failed update changed nothing: the original key still opens the original message.
    EXPECT_EQ(db.getBlobMessage(keys.privateKey, h, uid), "m|");

    // A message that does not open under its own key.
    RawDb raw;
    // Overwrites the message column with a short Base64 value that is not a ciphertext under the
    // row's key, so the key unwraps but the message does not decrypt.
    ASSERT_TRUE(raw.run("UPDATE " + blobs(h) + " SET SERIALIZED_MESSAGE = ? WHERE BLOB_UID = ?", {"bm90IGl0", uid}));
    logs = capture([&] { message = db.getBlobMessage(keys.privateKey, h, uid); });
    EXPECT_EQ(message, "");
    EXPECT_EQ(logs.err.rfind("Failed to decrypt message: ", 0), 0u) << logs.err;
}

// The UID and file id hold a quote, a statement separator and a comment marker. Spliced into SQL
// they would end the literal and run the DROP; bound as values, they are stored and matched as
// plain text, and both tables remain.
TEST_F(BlobStoreTest, ValuesAreBoundNeverSpliced) {
    const std::string uid = "x'); DROP TABLE " + blobs(h) + "; --";
    const std::string fileId = "y'); DROP TABLE REQUESTED_FILES" + h + "; --";
    ASSERT_TRUE(db.addBlob(keys.publicKey, h, uid, 1, 0, "m|"));
    EXPECT_TRUE(db.blobExists(h, uid));
    EXPECT_TRUE(db.incrementFilesReceived(h, uid));
    EXPECT_EQ(db.getFilesReceived(h, uid), 1);
    db.addRequestedFile(h, fileId);
    EXPECT_EQ(db.getRequestedFiles(h), std::vector<std::string>{fileId});
    EXPECT_TRUE(db.removeRequestedFile(h, fileId));
    EXPECT_TRUE(db.deleteBlob(h, uid));
    RawDb raw;
    EXPECT_TRUE(raw.hasTable(blobs(h)));
    EXPECT_TRUE(raw.hasTable("REQUESTED_FILES" + h));
}

// The store is built but never opened. Each blob operation fails with its failure value, and each
// logs exactly the prepare failure line.
TEST_F(BlobStoreTest, ClosedStore) {
    Database closed(kDelimiter);
    const std::string prepareLine = "Failed to prepare statement: database is not open\n";
    struct Case {
        const char* what;
        std::function<bool()> failed;
    };
    const std::vector<Case> blobOps = {
        {"addBlob", [&] { return !closed.addBlob(keys.publicKey, h, "u", 1, 0, "m|"); }},
        {"blobExists", [&] { return !closed.blobExists(h, "u"); }},
        {"getBlobMessage", [&] { return closed.getBlobMessage(keys.privateKey, h, "u").empty(); }},
        {"incrementFilesReceived", [&] { return !closed.incrementFilesReceived(h, "u"); }},
        {"getFilesReceived", [&] { return closed.getFilesReceived(h, "u") == -1; }},
        {"deleteBlob", [&] { return !closed.deleteBlob(h, "u"); }},
        {"getBlobAesKey", [&] { return closed.getBlobAesKey(h, "u").empty(); }},
    };
    for (const Case& c : blobOps) {
        bool failed = false;
        Logs logs = capture([&] { failed = c.failed(); });
        EXPECT_TRUE(failed) << c.what;
        EXPECT_EQ(logs.err, prepareLine) << c.what;
    }
    bool updated = true;
    Logs logs = capture([&] { updated = closed.updateBlobMessage(keys.privateKey, h, "u", "m|"); });
    EXPECT_FALSE(updated);
    // The update logs two lines because it looks up the wrapped key first and reports that lookup
    // failing too.
    EXPECT_EQ(logs.err, prepareLine + "Failed to get AES key for blob: u\n");

    // The requested-file operations fail without a word.
    logs = capture([&] {
        closed.addRequestedFile(h, "f");
        EXPECT_TRUE(closed.getRequestedFiles(h).empty());
        EXPECT_FALSE(closed.removeRequestedFile(h, "f"));
    });
    EXPECT_EQ(logs.out + logs.err, "");
}

// Reading an empty list logs nothing. A duplicate id is refused by the insert with a logged error,
// and the list keeps one copy.
TEST_F(BlobStoreTest, RequestedFiles) {
    Logs logs = capture([&] { EXPECT_TRUE(db.getRequestedFiles(h).empty()); });
    EXPECT_EQ(logs.err, "");

    db.addRequestedFile(h, "{A}");
    db.addRequestedFile(h, "{B}");
    logs = capture([&] { db.addRequestedFile(h, "{A}"); });
    EXPECT_EQ(logs.err.rfind("Failed to execute insert: ", 0), 0u) << logs.err;

    auto ids = db.getRequestedFiles(h);
    // Sorted so the check does not depend on the order rows come back.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"{A}", "{B}"}));

    EXPECT_TRUE(db.removeRequestedFile(h, "{A}"));
    // Removing an id that is no longer there still reports success.
    EXPECT_TRUE(db.removeRequestedFile(h, "{A}"));  // nothing left to match still completes
    EXPECT_EQ(db.getRequestedFiles(h), std::vector<std::string>{"{B}"});

    // Each login hash has its own table; one that was never opened has none.
    const std::string other = sha256Hex("someone else");
    // A well-formed suffix whose table was never created fails at the prepare step of each
    // operation, with a different log line for each.
    logs = capture([&] { EXPECT_TRUE(db.getRequestedFiles(other).empty()); });
    EXPECT_EQ(logs.err.rfind("Failed to prepare select statement: no such table", 0), 0u) << logs.err;
    logs = capture([&] { db.addRequestedFile(other, "{C}"); });
    EXPECT_EQ(logs.err.rfind("Failed to prepare insert statement: ", 0), 0u) << logs.err;
    logs = capture([&] { EXPECT_FALSE(db.removeRequestedFile(other, "{C}")); });
    EXPECT_EQ(logs.err.rfind("Failed to prepare delete statement: ", 0), 0u) << logs.err;
}

TEST_F(BlobStoreTest, RefusedSuffixesTouchNothing) {
    // A blob and a requested file under the good suffix must survive every refused call.
    ASSERT_TRUE(db.addBlob(keys.publicKey, h, "u", 2, 0, "m|"));
    db.addRequestedFile(h, "f");

    // The same kind of suffix in lower case, to show later that case is not part of the check.
    std::string lowerCase = sha256Hex("bob");
    std::transform(lowerCase.begin(), lowerCase.end(), lowerCase.begin(), [](unsigned char c) { return std::tolower(c); });
    const std::vector<std::string> refused = {
        h.substr(1),                               // 63
        h + "A",                                   // 65
        h.substr(0, 63) + "G",                     // not hex
        h.substr(0, 63) + "'",                     // a quote
        h.substr(0, 32) + " OR 1=1;" + h.substr(0, 24),  // 64 characters with SQL in them
        "",
    };
    // Each bad suffix must be refused by every operation with the same log line, before any SQL is
    // built. Even a 64-character suffix is refused when it holds characters outside hex, so the
    // SQL case never reaches a statement.
    for (const std::string& bad : refused) {
        // Checks the inputs themselves: each is either not 64 long or holds a non-hex character.
        // For the SQL one, 32 + 8 + 24 = 64 characters.
        ASSERT_TRUE(bad.size() != 64 || bad.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos);
        struct Case {
            const char* what;
            std::function<bool()> failed;
        };
        const std::vector<Case> ops = {
            {"addBlob", [&] { return !db.addBlob(keys.publicKey, bad, "v", 1, 0, "m|"); }},
            {"blobExists", [&] { return !db.blobExists(bad, "u"); }},
            {"getBlobMessage", [&] { return db.getBlobMessage(keys.privateKey, bad, "u").empty(); }},
            {"updateBlobMessage", [&] { return !db.updateBlobMessage(keys.privateKey, bad, "u", "x|"); }},
            {"incrementFilesReceived", [&] { return !db.incrementFilesReceived(bad, "u"); }},
            {"getFilesReceived", [&] { return db.getFilesReceived(bad, "u") == -1; }},
            {"deleteBlob", [&] { return !db.deleteBlob(bad, "u"); }},
            {"getBlobAesKey", [&] { return db.getBlobAesKey(bad, "u").empty(); }},
            {"addRequestedFile", [&] { db.addRequestedFile(bad, "g"); return true; }},
            {"getRequestedFiles", [&] { return db.getRequestedFiles(bad).empty(); }},
            {"removeRequestedFile", [&] { return !db.removeRequestedFile(bad, "f"); }},
        };
        for (const Case& c : ops) {
            bool failed = false;
            Logs logs = capture([&] { failed = c.failed(); });
            EXPECT_TRUE(failed) << c.what << " with '" << bad << "'";
            EXPECT_EQ(logs.err, "Refused table name suffix: expected exactly 64 hexadecimal characters\n")
                << c.what << " with '" << bad << "'";
        }

        Database other(kDelimiter);
        // Opening with a bad suffix must also leave the store closed.
        capture([&] { other.open(bad); });
        EXPECT_FALSE(other.isOpen()) << bad;
    }

    EXPECT_EQ(db.getBlobMessage(keys.privateKey, h, "u"), "m|");
    EXPECT_EQ(db.getFilesReceived(h, "u"), 0);
    EXPECT_EQ(db.getRequestedFiles(h), std::vector<std::string>{"f"});
    RawDb raw;
    // Still three tables in all, so no refused call created one.
    EXPECT_EQ(raw.rows("SELECT name FROM sqlite_master WHERE type='table'").size(), 3u);

    // Lower-case hex is a valid suffix too.
    Database lowerStore(kDelimiter);
    capture([&] { lowerStore.open(lowerCase); });
    EXPECT_TRUE(lowerStore.isOpen());
    EXPECT_TRUE(lowerStore.addBlob(keys.publicKey, lowerCase, "u", 1, 0, "m|"));
}

// The one connection serves the GUI, delivery and network threads at once,
// while logins reopen it.
TEST_F(BlobStoreTest, ThreadsShareTheStore) {
    // Workers and a reopening thread use one Database at once. Any count mismatch or failed call
    // is counted, and any logged error fails the test.
    const auto& k = testKey(testutil::kKey1024);  // keeps the RSA work small under sanitizers
    constexpr int kThreads = 4;
    constexpr int kRounds = 4;
    std::atomic<int> failures{0};
    std::atomic<bool> stop{false};

    // Crypto++ makes its OAEP singletons on first use behind fences, which
    // ThreadSanitizer cannot follow; make them here so only the store is watched.
    {
        CryptoPP::SecByteBlock key;
        generateAesKey(key);
        ASSERT_EQ(rsaDecrypt(k.privateKey, rsaEncrypt(k.publicKey, key)), key);
        ASSERT_EQ(decryptAesGcmBase64(key, encryptAesGcmToBase64(key, "warm")), "warm");
    }

    // Both streams are captured for the whole run, and the captured stderr must be empty.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Keeps reopening the same store while the workers run, so every operation can meet a
    // concurrent open.
    std::thread reopener([&] {
        while (!stop.load()) db.open(h);
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
            // Each thread uses its own friend and UIDs, e.g. "{friend2-3}", so threads never
            // contend for the same row or id.
            const std::string friendLogin = "friend" + std::to_string(t);
            for (int r = 0; r < kRounds; ++r) {
                MessageList chat;
                fill(chat, 5 + r, friendLogin);
                db.saveMessages(k.publicKey, login, friendLogin, chat.items);
                MessageList loaded;
                db.loadMessages(k.privateKey, login, friendLogin, loaded.items);
                // Every saved message must load back in the same round.
                if (loaded.items.size() != chat.items.size()) ++failures;

                const std::string uid = "{" + friendLogin + "-" + std::to_string(r) + "}";
                if (!db.addBlob(k.publicKey, h, uid, 2, 0, "m|")) ++failures;
                if (!db.updateBlobMessage(k.privateKey, h, uid, "n|")) ++failures;
                // A new row starts at 0, so one increment must read back as 1.
                if (!db.incrementFilesReceived(h, uid) || db.getFilesReceived(h, uid) != 1) ++failures;
                if (db.getBlobMessage(k.privateKey, h, uid) != "n|") ++failures;
                if (!db.deleteBlob(h, uid)) ++failures;

                db.addRequestedFile(h, uid);
                const auto ids = db.getRequestedFiles(h);
                if (std::find(ids.begin(), ids.end(), uid) == ids.end()) ++failures;
                if (!db.removeRequestedFile(h, uid)) ++failures;
            }
        });
    }
    for (auto& w : workers) w.join();
    // Stopped only after all workers have joined, so reopening overlaps all of their work.
    stop.store(true);
    reopener.join();
    testing::internal::GetCapturedStdout();
    const std::string errors = testing::internal::GetCapturedStderr();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(errors, "");
    // Each thread removed every id it added, so the shared list ends empty.
    EXPECT_TRUE(db.getRequestedFiles(h).empty());
}

}  // namespace
