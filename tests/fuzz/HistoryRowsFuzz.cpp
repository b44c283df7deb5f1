// History rows as a start-up finds them in the message store: a chat's main
// row and side rows whose plain text is the input (the rows are encrypted
// here, so that what a damaged store or an older writer left reaches the
// reader), some of them wrapped for another key pair, beside rows that are
// not the chat's. The load is held to what the rows hold, and the save after
// it to what the load read.
//
// Input: a byte of flags, then the plain texts of the main row and of up to
// two side rows, split at each 0x1E byte.

#include "FuzzSupport.h"
#include "TestKeys.h"
#include "model/Message.h"
#include "security/AesCrypto.h"
#include "security/Crypto.h"
#include "storage/Database.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::string kDelimiter = "--8d45f2a1-3c7b-4e9d-a2f6-1b0c9e3d5a7f--";
const std::string kLogin = "me";
const std::string kFriend = "bob";

const testutil::TestKeyPair& own() { return testutil::testKey(testutil::kKey1024); }
const testutil::TestKeyPair& other() { return testutil::testKey(testutil::kKey2048); }

enum Flags : uint8_t {
    kMainForeign = 1,    // the main row is wrapped for another key pair
    kSideAForeign = 2,   // so is the first side row
    kSideATen = 4,       // the first side row is number 10, else 2
    kSideBNoSide = 8,    // the second row's LOGIN is "<hash>.x": no side row
    kSideBForeign = 16,  // the second row is wrapped for another key pair
};

struct Row {
    std::string login;
    std::string plain;
    bool foreign = false;
    int side = 0;  // its number; 0 for the main row and for a LOGIN that names no side row
};

// Owns what a load appends.
struct Messages {
    std::vector<Message*> items;
    ~Messages() {
        for (Message* m : items) delete m;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const Message* m : items) out.push_back(m->serialize());
        return out;
    }
};

class RawStore {
public:
    RawStore() { sqlite3_open(Database::kFileName, &db_); }
    ~RawStore() { sqlite3_close(db_); }
    RawStore(const RawStore&) = delete;
    RawStore& operator=(const RawStore&) = delete;

    void insert(const std::string& table, const std::string& login, const std::string& msgs,
                const std::string& key) {
        sqlite3_stmt* st = nullptr;
        const std::string sql = "INSERT INTO " + table + " (LOGIN, MSGS, AES_KEY) VALUES (?, ?, ?);";
        FUZZ_EXPECT(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) == SQLITE_OK);
        sqlite3_bind_text(st, 1, login.data(), static_cast<int>(login.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, msgs.data(), static_cast<int>(msgs.size()), SQLITE_TRANSIENT);
        sqlite3_bind_blob(st, 3, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
        FUZZ_EXPECT(sqlite3_step(st) == SQLITE_DONE);
        sqlite3_finalize(st);
    }

    // Every row of the table, as LOGIN, MSGS and AES_KEY.
    std::set<std::vector<std::string>> rows(const std::string& table) {
        std::set<std::vector<std::string>> out;
        sqlite3_stmt* st = nullptr;
        const std::string sql = "SELECT LOGIN, MSGS, AES_KEY FROM " + table + ";";
        FUZZ_EXPECT(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) == SQLITE_OK);
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int c = 0; c < 3; ++c) {
                const auto* p = static_cast<const char*>(sqlite3_column_blob(st, c));
                row.emplace_back(p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(st, c))) : "");
            }
            out.insert(std::move(row));
        }
        sqlite3_finalize(st);
        return out;
    }

private:
    sqlite3* db_ = nullptr;
};

std::pair<std::string, std::string> sealedRow(const std::string& plain, bool foreign) {
    CryptoPP::SecByteBlock key;
    generateAesKey(key);
    return {encryptAesGcmToBase64(key, plain), rsaEncrypt((foreign ? other() : own()).publicKey, key)};
}

// What a row holds: every piece between delimiters that reads as a message.
std::vector<std::unique_ptr<Message>> piecesOf(const std::string& plain) {
    std::vector<std::unique_ptr<Message>> out;
    if (plain.empty()) return out;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = plain.find(kDelimiter, start);
        const std::string piece = plain.substr(start, at == std::string::npos ? std::string::npos : at - start);
        if (at != std::string::npos || !piece.empty())
            if (Message* m = Message::deserialize(piece)) out.emplace_back(m);
        if (at == std::string::npos) break;
        start = at + kDelimiter.size();
    }
    return out;
}

// The load as documented: the main row's messages, then those of the side
// rows in the order of their numbers, less any whose id came before. A row
// the writer cannot have made (wrapped for another key pair, or an empty
// text, which the text field reader refuses) is not read.
std::vector<std::string> modelLoad(const std::vector<Row>& rows, bool& whole) {
    whole = true;
    std::vector<std::string> out;
    std::set<std::string> ids;
    for (const Row& r : rows) {
        if (r.login != sha256Hex(kFriend)) continue;
        if (r.foreign || r.plain.empty()) {
            whole = false;
            continue;
        }
        for (const auto& m : piecesOf(r.plain)) {
            ids.insert(m->id);
            out.push_back(m->serialize());
        }
    }
    std::vector<const Row*> sides;
    for (const Row& r : rows)
        if (r.side > 0) sides.push_back(&r);
    std::sort(sides.begin(), sides.end(), [](const Row* a, const Row* b) { return a->side < b->side; });
    for (const Row* r : sides) {
        if (r->foreign || r->plain.empty()) {
            whole = false;
            continue;
        }
        for (const auto& m : piecesOf(r->plain)) {
            if (!m->id.empty() && !ids.insert(m->id).second) continue;
            out.push_back(m->serialize());
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::WorkDir::instance();
    fuzz::quietStreams();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const fuzz::WorkDir::Input input;
    const uint8_t flags = data[0];
    std::vector<std::string> parts;
    for (const uint8_t *at = data + 1, *end = data + size; parts.size() < 3;) {
        const uint8_t* next = std::find(at, end, uint8_t{0x1E});
        parts.push_back(fuzz::text(at, static_cast<std::size_t>(next - at)));
        if (next == end) break;
        at = next + 1;
    }

    const std::string suffix = sha256Hex(kLogin);
    const std::string table = "MESSAGES_" + suffix;
    const std::string hash = sha256Hex(kFriend);
    std::vector<Row> rows;
    rows.push_back({hash, parts[0], (flags & kMainForeign) != 0, 0});
    if (parts.size() > 1) {
        const int n = flags & kSideATen ? 10 : 2;
        rows.push_back({hash + "." + std::to_string(n), parts[1], (flags & kSideAForeign) != 0, n});
    }
    if (parts.size() > 2) {
        const bool noSide = (flags & kSideBNoSide) != 0;
        rows.push_back({hash + (noSide ? ".x" : ".1"), parts[2], (flags & kSideBForeign) != 0, noSide ? 0 : 1});
    }

    {
        Database created(kDelimiter);
        created.open(suffix);
        FUZZ_EXPECT(created.isOpen());
    }
    RawStore raw;
    for (const Row& r : rows) {
        const auto [msgs, key] = sealedRow(r.plain, r.foreign);
        raw.insert(table, r.login, msgs, key);
    }
    // Another friend's row, which nothing here may touch.
    {
        const auto [msgs, key] = sealedRow("hello|12:00|{C1}|0|0|0|0|", false);
        raw.insert(table, sha256Hex("carol"), msgs, key);
    }

    bool whole = true;
    const std::vector<std::string> expected = modelLoad(rows, whole);
    Messages loaded;
    std::set<std::vector<std::string>> untouchable;
    {
        Database db(kDelimiter);
        db.open(suffix);
        const Database::HistoryLoad read = db.loadHistory(own().privateKey, kLogin, kFriend, loaded.items);
        FUZZ_EXPECT(loaded.texts() == expected);
        FUZZ_EXPECT(read.whole == whole);

        // Rows not read whole, and rows that are not this chat's, stay as they are.
        for (const auto& row : raw.rows(table)) {
            const bool chats = row[0] == hash || (row[0].rfind(hash + ".", 0) == 0 && row[0] != hash + ".x");
            const bool read_whole =
                (row[0] == hash && read.rows.mainRead) ||
                std::find(read.rows.sides.begin(), read.rows.sides.end(), row[0]) != read.rows.sides.end();
            if (!chats || !read_whole) untouchable.insert(row);
        }
        Database::ChatHistory chat;
        chat.friendLogin = kFriend;
        chat.messages = &loaded.items;
        chat.rows = read.rows;
        const Database::HistoryBatch batch = db.prepareHistories(own().publicKey, kLogin, {chat});
        FUZZ_EXPECT(batch.empty() || db.commitHistories(batch));
    }
    const std::set<std::vector<std::string>> after = raw.rows(table);
    for (const auto& row : untouchable) FUZZ_EXPECT(after.count(row) == 1);

    // What was saved loads again as it was read.
    Messages again;
    Database next(kDelimiter);
    next.open(suffix);
    next.loadHistory(own().privateKey, kLogin, kFriend, again.items);
    FUZZ_EXPECT(again.texts() == loaded.texts());
    return 0;
}
