#pragma once

// Helpers of the message-store tests and benchmark: a second, raw connection
// to the store file, owned message lists and captured log lines.

#include "TempDir.h"
#include "TestKeys.h"

#include "model/Message.h"
#include "security/AesCrypto.h"
#include "storage/Database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

namespace storetest {

inline const std::string kDelimiter = "--8d45f2a1-3c7b-4e9d-a2f6-1b0c9e3d5a7f--";

// Messages owned by the test; what a load appends is freed with them.
struct MessageList {
    std::vector<Message*> items;
    MessageList() = default;
    MessageList(const MessageList&) = delete;
    MessageList& operator=(const MessageList&) = delete;
    ~MessageList() {
        for (Message* m : items) delete m;
    }
    Message& add() {
        items.push_back(new Message);
        return *items.back();
    }
};

// n messages with distinct texts, ids and flags.
inline void fill(MessageList& list, int n, const std::string& tag = "m") {
    for (int i = 0; i < n; ++i) {
        Message& m = list.add();
        m.text = tag + " number " + std::to_string(i) + " with a | bar and a \\ backslash";
        m.time = "12:" + std::to_string(10 + i % 50);
        m.id = "{0000ABCD-0000-0000-0000-" + std::to_string(100000000000 + i) + "}";
        m.isMine = i % 2 == 0;
        m.isRead = i % 3 == 0;
    }
}

struct Logs {
    std::string out;
    std::string err;
};

inline Logs capture(const std::function<void()>& f) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    f();
    Logs logs;
    logs.out = testing::internal::GetCapturedStdout();
    logs.err = testing::internal::GetCapturedStderr();
    return logs;
}

// A second connection to the store file, for looking at and crafting rows.
class RawDb {
public:
    RawDb() { sqlite3_open(Database::kFileName, &db_); }
    ~RawDb() { sqlite3_close(db_); }
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    sqlite3* handle() { return db_; }

    // Empty on success, else the error text.
    std::string exec(const std::string& sql) {
        char* error = nullptr;
        const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
        std::string text = rc == SQLITE_OK ? "" : (error != nullptr ? error : "error");
        sqlite3_free(error);
        return text;
    }

    // Every row of a query with its values bound as text; NULL reads as "<null>".
    std::vector<std::vector<std::string>> rows(const std::string& sql, const std::vector<std::string>& params = {}) {
        std::vector<std::vector<std::string>> out;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "prepare: " << sqlite3_errmsg(db_) << " in " << sql;
            return out;
        }
        for (std::size_t i = 0; i < params.size(); ++i)
            sqlite3_bind_text(st, static_cast<int>(i + 1), params[i].c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                if (sqlite3_column_type(st, c) == SQLITE_NULL) {
                    row.emplace_back("<null>");
                    continue;
                }
                const void* p = sqlite3_column_blob(st, c);
                row.emplace_back(static_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(st, c)));
            }
            out.push_back(std::move(row));
        }
        sqlite3_finalize(st);
        return out;
    }

    // A statement with text values and, when wanted, a last blob value.
    bool run(const std::string& sql, const std::vector<std::string>& texts, const std::string* blob = nullptr) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return false;
        int i = 1;
        for (const std::string& t : texts) sqlite3_bind_text(st, i++, t.c_str(), -1, SQLITE_TRANSIENT);
        if (blob != nullptr)
            sqlite3_bind_blob(st, i, blob->data(), static_cast<int>(blob->size()), SQLITE_TRANSIENT);
        const bool done = sqlite3_step(st) == SQLITE_DONE;
        sqlite3_finalize(st);
        return done;
    }

    bool hasTable(const std::string& name) {
        return !rows("SELECT name FROM sqlite_master WHERE type='table' AND name = ?", {name}).empty();
    }

private:
    sqlite3* db_ = nullptr;
};

// Every test runs with the store opened for "alice" in a fresh folder.
class StoreTest : public testutil::TempDirTest {
protected:
    const std::string login = "alice";
    const std::string h = sha256Hex("alice");
    const testutil::TestKeyPair& keys = testutil::testKey(0);
    Database db{kDelimiter};

    void SetUp() override {
        capture([&] { db.open(h); });
        ASSERT_TRUE(db.isOpen());
    }
};

}  // namespace storetest
