/*
 * Keeps one account's chat histories, pending file groups and requested file ids in a SQLite file,
 * with three tables per account whose names end in a 64-hex login hash. Each history row and each
 * blob is encrypted under a fresh AES key, and that key is stored wrapped with the account's RSA
 * public key; reads unwrap it with the private key. `mutex` guards the connection, every statement
 * and `foreign`. `memoMutex` guards `stored`, an in-memory record of the fingerprint, key and
 * version that each row was last written with, so that a bulk save can skip unchanged chats. A
 * bulk save runs selectHistories, then sealHistories, then commitHistories, and the `connection`
 * counter ties each batch to the connection it was chosen on.
 */
#include "storage/Database.h"
#include "security/LoginHash.h"

#include "model/Message.h"
#include "model/MessageSerializer.h"
#include "model/SendOutcome.h"
#include "security/AesCrypto.h"
#include "security/RsaCrypto.h"
#include "storage/SaveSteps.h"
#include "model/WorkPool.h"

#include <cryptopp/osrng.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// work(part, parts) for each of up to a pool's size plus one parts of count
// items, the first on the calling thread; every part is waited for, even when
// one throws, since they all use the caller's frame.
void inParts(std::size_t count, const std::function<void(std::size_t, std::size_t)>& work) {
    WorkPool& pool = WorkPool::shared();
    // One part per worker plus one for the caller, never more parts than items: with 10 items and
    // 3 workers there are 4 parts, with 2 items there are 2, and with 0 items nothing runs at all.
    const std::size_t parts = std::min<std::size_t>(count, pool.size() + 1);
    std::vector<std::future<void>> others;
    // Running queued tasks meanwhile: a worker may be waiting for a lock the caller holds.
    struct WaitForAll {
        WorkPool& pool;
        std::vector<std::future<void>>& tasks;
        ~WaitForAll() {
            // Runs on both a normal return and an unwinding one; on the normal path every task has
            // already been awaited below.
            for (auto& task : tasks) pool.settle(task);
        }
    } waitForAll{pool, others};
    // Part 0 is left for the calling thread, so only parts 1 to parts - 1 go to the pool.
    for (std::size_t part = 1; part < parts; ++part)
        others.push_back(pool.submit([&work, part, parts] { work(part, parts); }));
    // The check on parts matters for count 0: there, work is never called, not even on the caller.
    if (parts > 0) work(0, parts);
    // If an await throws, the destructor of waitForAll still deals with the tasks that are left
    // before the frame goes.
    for (auto& other : others) pool.await(other);
}

// Table name prefixes. Each is joined with a suffix that acceptSuffix has checked, and no other
// text is ever spliced into the SQL.
const std::string kBlobs = "BLOBS_";
const std::string kMessages = "MESSAGES_";
const std::string kRequested = "REQUESTED_FILES";

// A history's fingerprint covers exactly the fields that Message::serialize
// writes. A field added to these types must be looked at here: when it is
// stored, it must join the fingerprint, or its changes would never be saved.
// (net::File::fileKey is not stored: the stored form of an own file's key is wrappedFileKey.)
#if defined(__GLIBCXX__) && defined(__x86_64__)
static_assert(sizeof(Message) == 128 && sizeof(fileWrapper) == 552 && sizeof(net::File) == 544,
              "Message, fileWrapper or net::File changed: check Database::fingerprint");
#endif

// The product of two 64-bit words (GCC and Clang, the project's compilers).
__extension__ using Wide = unsigned __int128;

// Fields fed, each with its length so that no two different histories give
// the same sequence of words, to two polynomial hashes modulo the prime
// 2^61 - 1 at secret points drawn per run. Two different sequences of at most
// n words collide with a chance of at most (n / 2^61)^2 whatever their
// content, and the evaluation reads each byte once without copying it: every
// save pays it for every history.
class FieldDigest {
public:
    // Uses 16 key bytes: the first eight give one evaluation point and the next eight give the
    // other. The constructor of Database sizes fingerprintKey to exactly 16.
    explicit FieldDigest(const CryptoPP::SecByteBlock& key) : k1_(point(key.data())), k2_(point(key.data() + 8)) {}

    // The length goes in first, so "ab" followed by "c" and "a" followed by "bc" feed different
    // word sequences.
    void text(const std::string& value) {
        number(value.size());
        const auto* p = reinterpret_cast<const unsigned char*>(value.data());
        std::size_t n = value.size();
        // Seven bytes a word: every word stays below the prime.
        if constexpr (std::endian::native == std::endian::little) {
            // Reads eight bytes but keeps the low seven, which are the first seven in memory on a
            // little-endian host, then steps seven. The n >= 8 bound keeps the eighth byte read
            // inside the string. For 20 bytes this takes two words (n goes 20, 13, 6) and leaves 6
            // bytes for the loop below.
            for (; n >= 8; p += 7, n -= 7) {
                std::uint64_t w;
                std::memcpy(&w, p, sizeof w);
                word(w & kLow56);
            }
        }
        // Packs the remaining bytes, or on a big-endian host the whole string, seven at a time in
        // the same little-endian order. Both paths therefore give the same words for the same
        // text.
        for (; n > 0; p += std::min<std::size_t>(n, 7), n -= std::min<std::size_t>(n, 7)) {
            std::uint64_t w = 0;
            for (std::size_t i = 0; i < std::min<std::size_t>(n, 7); ++i) w |= std::uint64_t{p[i]} << (8 * i);
            word(w);
        }
    }
    // Sizes and flags: all below 2^56.
    void number(std::uint64_t value) { word(value & kLow56); }

    // Writes h1 and then h2 as little-endian 8-byte halves of the 16-byte result. Because the
    // method is const, it does not end the digest.
    Database::Fingerprint finish() const {
        Database::Fingerprint out{};
        for (int i = 0; i < 8; ++i) {
            out[i] = static_cast<unsigned char>(h1_ >> (8 * i));
            out[8 + i] = static_cast<unsigned char>(h2_ >> (8 * i));
        }
        return out;
    }

private:
    // The Mersenne prime 2^61 - 1, which lets mulMod reduce with shifts and masks instead of a
    // division.
    static constexpr std::uint64_t kPrime = (std::uint64_t{1} << 61) - 1;
    static constexpr std::uint64_t kLow56 = (std::uint64_t{1} << 56) - 1;

    // A point in [1, prime - 1] from eight key bytes.
    static std::uint64_t point(const unsigned char* bytes) {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= std::uint64_t{bytes[i]} << (8 * i);
        // The modulus p - 1 followed by + 1 maps any 64-bit value into [1, p - 1]. A zero point is
        // never drawn, and a zero point would wipe out every word but the last.
        return v % (kPrime - 1) + 1;
    }
    // a * b modulo the prime, for a below 2^62 and b below the prime.
    static std::uint64_t mulMod(std::uint64_t a, std::uint64_t b) {
        // a < 2^62 and b < 2^61, so the product is below 2^123 and fits the 128-bit type.
        const Wide r = static_cast<Wide>(a) * b;
        // Because 2^61 ≡ 1 modulo the prime, r = hi·2^61 + lo reduces to lo + hi. Here lo < 2^61
        // and hi < 2^62, so the sum fits in 64 bits.
        std::uint64_t s = (static_cast<std::uint64_t>(r) & kPrime) + static_cast<std::uint64_t>(r >> 61);
        // A second fold leaves s below 2^61 + 4, so one conditional subtraction completes the
        // reduction.
        s = (s & kPrime) + (s >> 61);
        return s >= kPrime ? s - kPrime : s;
    }
    // Horner's rule; both start at 1, so that leading zero words still count.
    void word(std::uint64_t w) {
        // mulMod returns less than the prime and w is below 2^56, so h stays below 2^62. That
        // keeps mulMod's precondition on a for the next word.
        h1_ = mulMod(h1_, k1_) + w;
        h2_ = mulMod(h2_, k2_) + w;
    }

    // The secret evaluation points, both in [1, p - 1], fixed for this digest.
    std::uint64_t k1_;
    std::uint64_t k2_;
    // The running hashes, which start at 1 (see word).
    std::uint64_t h1_ = 1;
    std::uint64_t h2_ = 1;
};


// Checks a table name suffix. False, with a logged line, for anything that is not a login hash.
bool acceptSuffix(const std::string& s) {
    // A suffix is the only text ever put into a statement, so it must be a login hash.
    if (isLoginHash(s)) return true;
    std::cerr << "Refused table name suffix: expected exactly 64 hexadecimal characters" << std::endl;
    return false;
}

// The connection's last error message, or a fixed text when there is no connection, so callers can
// log without checking for null.
std::string errorText(sqlite3* db) { return db != nullptr ? sqlite3_errmsg(db) : "database is not open"; }

// A prepared statement, finalized when it goes out of scope. Without a
// connection it counts as not prepared.
class Statement {
public:
    // With no connection, rc_ keeps SQLITE_MISUSE and stmt_ stays null, so prepared() is false and
    // ready() logs "database is not open".
    Statement(sqlite3* db, const std::string& sql) : db_(db) {
        if (db != nullptr) rc_ = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr);
    }
    // sqlite3_finalize on a null statement is a no-op, so a statement that never prepared is also
    // released without a check.
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Both conditions are needed: sqlite3_prepare_v2 returns SQLITE_OK with a null statement for
    // SQL that is empty or only a comment.
    bool prepared() const { return rc_ == SQLITE_OK && stmt_ != nullptr; }

    // Prepared; otherwise the failure line (prefix + the library's message).
    bool ready(const char* failurePrefix) const {
        if (prepared()) return true;
        std::cerr << failurePrefix << error() << std::endl;
        return false;
    }

    std::string error() const { return errorText(db_); }

    // Bound with their byte length, so a value is never cut at a NUL byte.
    int bindText(int index, const std::string& value) {
        // The length must fit the int that the SQLite API takes. Larger values are refused before
        // any call.
        if (value.size() > INT_MAX) return SQLITE_TOOBIG;
        // SQLITE_TRANSIENT makes SQLite take its own copy, so the bound string may be destroyed
        // before step().
        return sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    }
    int bindBlob(int index, const std::string& bytes) {
        if (bytes.size() > INT_MAX) return SQLITE_TOOBIG;
        return sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    }
    int bindInt(int index, int value) { return sqlite3_bind_int(stmt_, index, value); }
    int bindInt64(int index, sqlite3_int64 value) { return sqlite3_bind_int64(stmt_, index, value); }

    // Returns SQLITE_ROW for each result row and SQLITE_DONE when finished; any other code is an
    // error or a busy store.
    int step() { return sqlite3_step(stmt_); }

    // Null for SQL NULL.
    std::optional<std::string> text(int column) {
        // The text is fetched before its byte count, the order SQLite's documentation gives for
        // getting the length of the converted value.
        const unsigned char* p = sqlite3_column_text(stmt_, column);
        if (p == nullptr) return std::nullopt;
        return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
    }
    // Empty for SQL NULL and for an empty blob.
    std::string blob(int column) {
        // A zero-length blob also comes back as a null pointer from SQLite, so both cases end as
        // an empty string.
        const void* p = sqlite3_column_blob(stmt_, column);
        if (p == nullptr) return {};
        return std::string(static_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
    }
    int integer(int column) { return sqlite3_column_int(stmt_, column); }
    sqlite3_int64 integer64(int column) { return sqlite3_column_int64(stmt_, column); }

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
    // Starts as a failure code so that a Statement built without a connection never counts as
    // prepared.
    int rc_ = SQLITE_MISUSE;
};

// sqlite3_exec; on failure the error text (released here), else nothing.
std::optional<std::string> exec(sqlite3* db, const std::string& sql) {
    // On success sqlite3_exec leaves error untouched and nothing needs to be freed.
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK) return std::nullopt;
    // Falls back to the connection's message when no error text was allocated; sqlite3_free of
    // null is a no-op.
    std::string text = error != nullptr ? error : sqlite3_errmsg(db);
    sqlite3_free(error);
    return text;
}

// A statement on the blob table with the uid bound as its one value, stepped
// once under the lock; decide turns the step into the result.
template <typename R, typename Decide>
R onBlob(sqlite3* const& db, std::mutex& mutex, const std::string& suffix, const std::string& head,
         const std::string& tail, const std::string& uid, R failure, Decide decide) {
    // The suffix is checked before the lock is taken, because it is spliced into the SQL while the
    // uid is only bound.
    if (!acceptSuffix(suffix)) return failure;
    std::lock_guard<std::mutex> lock(mutex);
    // With a closed store, db is null, so ready() fails and failure is returned.
    Statement st(db, head + kBlobs + suffix + tail);
    if (!st.ready("Failed to prepare statement: ")) return failure;
    st.bindText(1, uid);
    // decide gets the first step's code. A SELECT gives SQLITE_ROW when the uid exists, while an
    // UPDATE or DELETE gives SQLITE_DONE whether or not a row matched.
    return decide(st, st.step());
}

// The blob key from its wrapped form; false, with the line, when it does not open.
bool unwrapBlobKey(const CryptoPP::InvertibleRSAFunction& privateKey, const std::string& wrapped,
                   CryptoPP::SecByteBlock& key) {
    try {
        // rsaDecrypt reports a key that does not open by throwing, which is turned into false
        // here.
        key = rsaDecrypt(privateKey, wrapped);
        return true;
    } catch (const std::exception& e) {
        std::cerr << "Failed to decrypt AES key: " << e.what() << std::endl;
        return false;
    }
}

// The store holds every history: it is made (or put back to) 0600 before
// SQLite opens it, whatever the umask, and SQLite gives its journal the mode
// of the store file.
void makePrivate(const char* path) {
    // 0600 applies only when the file is created here. An existing file's mode is checked below.
    const int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;  // sqlite3_open meets the same failure and reports it
    struct stat st {};
    // Changes the mode only for a regular file owned by this user that has any group or other bits
    // set. For example 0644 & 077 = 044 leads to fchmod, while 0600 is left alone.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0 &&
        ::fchmod(fd, 0600) != 0) {
        std::cerr << "Can't make database file private: " << std::strerror(errno) << std::endl;
    }
    ::close(fd);
}

// The rows of one chat: its main row (LOGIN ?1) and its side rows (LOGIN ?2 = "<hash>." and a number).
const std::string kChatRows = " WHERE LOGIN = ?1 OR substr(LOGIN, 1, length(?2)) = ?2";

// ?1 matches the main row. ?2 is "<hash>." and the substr test matches every row whose LOGIN
// starts with it, which is every side row.
void bindChatRows(Statement& st, const std::string& friendHash) {
    st.bindText(1, friendHash);
    st.bindText(2, friendHash + ".");
}

// The number of a side row of friendHash; 0 when login is not one.
int sideNumber(const std::string& login, const std::string& friendHash) {
    // digits is the length of "<hash>.". The login must add 1 to 9 further characters, so the
    // number always fits an int.
    const std::size_t digits = friendHash.size() + 1;
    // For hash "ab": "ab.12" gives 12, while "ab.", "ab.x" and "abc12" give 0. "ab.0" also gives
    // 0, so it is treated as no side row.
    if (login.size() <= digits || login.size() > digits + 9 || login.compare(0, friendHash.size(), friendHash) != 0 ||
        login[friendHash.size()] != '.') {
        return 0;
    }
    int n = 0;
    for (std::size_t i = digits; i < login.size(); ++i) {
        if (login[i] < '0' || login[i] > '9') return 0;
        n = n * 10 + (login[i] - '0');
    }
    return n;
}

}  // namespace

// The LOGIN of side row n: "<hash>." followed by n in decimal, which sideNumber reads back.
std::string Database::sideRowLogin(const std::string& friendHash, int n) { return friendHash + "." + std::to_string(n); }

// The fingerprint key is drawn once for each Database object, so fingerprints can only be compared
// with those this same object recorded in `stored`.
Database::Database(std::string delimiterText) : delimiter(std::move(delimiterText)), fingerprintKey(16) {
    CryptoPP::AutoSeededRandomPool rng;
    rng.GenerateBlock(fingerprintKey.data(), fingerprintKey.size());
}

// Takes the connection lock so that no operation still running on another thread is using the
// handle while it closes.
Database::~Database() {
    std::lock_guard<std::mutex> lock(mutex);
    closeLocked();
}

// The caller holds `mutex`. Bumping `connection` makes every selection or batch taken before this
// point stale: commitHistories refuses it, and loadHistory will not record a memo from an earlier
// read.
void Database::closeLocked() {
    {
        std::lock_guard<std::mutex> memo(memoMutex);
        stored.clear();
        ++connection;
    }
    // `foreign` is guarded by `mutex`, which the caller holds, not by memoMutex.
    foreign.clear();
    if (db == nullptr) return;
    // Every statement is finalized before its operation returns, so this cannot be busy.
    if (sqlite3_close(db) != SQLITE_OK) std::cerr << "Failed to close database: " << sqlite3_errmsg(db) << std::endl;
    db = nullptr;
}

bool Database::isOpen() const {
    std::lock_guard<std::mutex> lock(mutex);
    return db != nullptr;
}

// Closes any previous connection before the suffix is checked, so a refused suffix leaves no store
// open.
void Database::open(const std::string& suffix) {
    std::lock_guard<std::mutex> lock(mutex);
    // Called at every login success: the previous connection is replaced, not leaked.
    closeLocked();
    if (!acceptSuffix(suffix)) return;

    makePrivate(kFileName);
    sqlite3* handle = nullptr;
    // sqlite3_open can hand back a handle even when it fails, and that handle must still be
    // closed; a null handle means it ran out of memory.
    if (sqlite3_open(kFileName, &handle) != SQLITE_OK) {
        std::cerr << "Can't open database: " << (handle != nullptr ? sqlite3_errmsg(handle) : "out of memory")
                  << std::endl;
        if (handle != nullptr) sqlite3_close(handle);
        return;
    }

    // One entry per table: a label for error lines, the full table name and the column
    // definitions.
    const struct {
        const char* label;  // for the error line
        std::string table;
        std::string sql;
    } tables[] = {
        {"BLOBS", kBlobs + suffix,
         " (BLOB_UID             TEXT    NOT NULL PRIMARY KEY,"
         "FILES_COUNT_IN_BLOB  INTEGER NOT NULL CHECK(FILES_COUNT_IN_BLOB > 0),"
         "FILES_RECEIVED       INTEGER NOT NULL DEFAULT 0,"
         "SERIALIZED_MESSAGE   TEXT    NOT NULL,"
         "AES_KEY              BLOB    NOT NULL,"
         "CHECK (FILES_RECEIVED <= FILES_COUNT_IN_BLOB));"},
        {"MESSAGES", kMessages + suffix, " (LOGIN TEXT NOT NULL, MSGS TEXT NOT NULL, AES_KEY BLOB NOT NULL);"},
        {"REQUESTED_FILES", kRequested + suffix, " (FILE_ID TEXT NOT NULL PRIMARY KEY);"},
    };
    // If creating any table fails, the handle is closed and db stays null, so isOpen() reports
    // false and every operation refuses.
    for (const auto& t : tables) {
        if (auto error = exec(handle, "CREATE TABLE IF NOT EXISTS " + t.table + t.sql)) {
            std::cerr << "SQL error in " << t.label << " table creation: " << *error << std::endl;
            sqlite3_close(handle);
            return;
        }
        std::cout << "Table " << t.table << " created successfully" << std::endl;
    }
    // The connection is published only once all three tables exist.
    db = handle;
}

// Hashes exactly what historyText would write, without building that text, so that selectHistories
// can tell changed histories apart cheaply.
Database::Fingerprint Database::fingerprint(const std::vector<Message*>& messages) const {
    // The fields of Message::serialize, in its order; the flag it writes for
    // "retry" is needsRetry || isSending.
    FieldDigest d(fingerprintKey);
    // The message count comes first, so the boundaries between messages are fixed by the counts
    // and lengths that are fed.
    d.number(messages.size());
    for (const Message* m : messages) {
        d.text(m->text);
        d.text(m->time);
        d.text(m->id);
        // Flags packed into one number: a read message of one's own that is not retrying or
        // sending gives 1 | 2 = 3.
        d.number((m->isMine ? 1u : 0u) | (m->isRead ? 2u : 0u) | (m->needsRetry || m->isSending ? 4u : 0u));
        d.number(m->files.size());
        for (const fileWrapper& w : m->files) {
            const net::File& f = w.file;
            // Per file: 1 when loaded, 2 when the stored resend mark is set.
            d.number((w.isLoaded ? 1u : 0u) | (sendOutcome::storedResendMark(w) ? 2u : 0u));
            // Eleven string fields, each fed with its length.
            for (const std::string* field : {&f.messageId, &f.senderLoginHash, &f.receiverLoginHash, &f.filePath,
                                             &f.fileId, &f.time, &f.fileSize, &f.caption, &f.fileName,
                                             &f.filesCount, &f.wrappedFileKey}) {
                d.text(*field);
            }
        }
    }
    return d.finish();
}

// Each message's serialized form has the delimiter escaped, and the forms are joined with it:
// three messages give "a", the delimiter, "b", the delimiter, "c". An empty vector gives an empty
// string.
std::string Database::historyText(const std::vector<Message*>& messages) const {
    const MessageSerializer serializer;
    std::string history;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (i != 0) history += delimiter;
        history += serializer.escapeDelimiter(messages[i]->serialize(), delimiter);
    }
    return history;
}

bool Database::writeHistoryLocked(const std::string& table, const std::string& friendHash,
                                  const std::string& encrypted, const std::string& wrapped) {
    // Probes for a row with this LOGIN. If the probe does not prepare, exists stays false and an
    // INSERT is tried.
    bool exists = false;
    {
        Statement find(db, "SELECT 1 FROM " + table + " WHERE LOGIN = ? LIMIT 1;");
        if (find.prepared()) {
            find.bindText(1, friendHash);
            exists = find.step() == SQLITE_ROW;
        }
    }

    // The UPDATE rewrites every row with that LOGIN, and the INSERT adds one. Callers hold `mutex`
    // and pass a table name built from a checked suffix.
    Statement write(db, exists ? "UPDATE " + table + " SET MSGS = ?, AES_KEY = ? WHERE LOGIN = ?;"
                               : "INSERT INTO " + table + " (LOGIN, MSGS, AES_KEY) VALUES (?, ?, ?);");
    if (!write.ready("Failed to prepare statement: ")) return false;
    if (exists) {
        write.bindText(1, encrypted);
        write.bindBlob(2, wrapped);
        write.bindText(3, friendHash);
    } else {
        write.bindText(1, friendHash);
        write.bindText(2, encrypted);
        write.bindBlob(3, wrapped);
    }
    // Anything but SQLITE_DONE is a failure. The caller decides whether to roll back.
    if (write.step() != SQLITE_DONE) {
        std::cerr << "Execution failed: " << errorText(db) << std::endl;
        return false;
    }
    return true;
}

// Saves one chat's history straight to its main row, outside the batch path.
void Database::saveMessages(const CryptoPP::RSAFunction& publicKey, const std::string& login,
                            const std::string& friendLogin, std::vector<Message*> messages) {
    if (!isOpen() || messages.empty() || login.empty()) {
        std::cerr << "Invalid database state or input parameters" << std::endl;
        return;
    }

    // Serialization and encryption run outside the lock.
    std::string encrypted;
    std::string wrapped;
    std::string friendHash;
    std::string suffix;
    Fingerprint digest{};
    try {
        // A new AES key is drawn for every save, so the row's AES_KEY changes with each write.
        // removeHistoriesExcept relies on this to tell a row it has read apart from one written
        // later.
        const std::string history = historyText(messages);
        CryptoPP::SecByteBlock key;  // zeroed when freed
        generateAesKey(key);
        wrapped = rsaEncrypt(publicKey, key);
        encrypted = encryptAesGcmToBase64(key, history);
        friendHash = sha256Hex(friendLogin);
        suffix = sha256Hex(login);
        digest = fingerprint(messages);
    } catch (const std::exception& e) {
        std::cerr << "Encryption failed: " << e.what() << std::endl;
        return;
    }

    // The lock order is `mutex` then memoMutex, the same order as in commitHistories, closeLocked
    // and forgetRowsLocked.
    std::lock_guard<std::mutex> lock(mutex);
    const auto row = std::make_pair(suffix, friendHash);
    const bool written = writeHistoryLocked(kMessages + suffix, friendHash, encrypted, wrapped);
    std::lock_guard<std::mutex> memo(memoMutex);
    if (written) {
        // No version is recorded here, so selectHistories records one when a later fingerprint of
        // this chat matches.
        stored[row] = StoredHistory{digest, publicKey.GetModulus(), publicKey.GetPublicExponent(), {}};
    } else {
        // When the write failed the memo entry is removed, so a later batch save does not skip
        // this chat.
        stored.erase(row);
    }
}

bool Database::checksVersions() {
    // Read once per process. Checking is on when the environment variable is set to anything other
    // than empty or "0".
    static const bool check = [] {
        const char* value = std::getenv("VESPERIN_CHECK_SAVE_COUNTS");
        return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
    }();
    return check;
}

// Picks the chats whose rows need writing and copies their messages. Forced hashes are always
// picked, and the selection records the suffix, the key and the connection it was made for.
Database::HistorySelection Database::selectHistories(const CryptoPP::RSAFunction& publicKey, const std::string& login,
                                                    const std::vector<ChatHistory>& chats,
                                                    const std::set<std::string>& forced) {
    HistorySelection selection;
    if (login.empty()) {
        std::cerr << "Invalid database state or input parameters" << std::endl;
        return selection;
    }
    selection.suffix_ = sha256Hex(login);
    selection.modulus_ = publicKey.GetModulus();
    selection.exponent_ = publicKey.GetPublicExponent();

    // A history whose row was last saved for its version is passed over at
    // once: a save costs what changed, not what the profile holds. The others
    // are fingerprinted, on the worker pool: a walk over the fields, far less
    // than serializing, which only the changed histories pay. A history is a
    // small task: one task per worker, each for a run of chats, so that waking
    // the pool does not cost more than the walk.
    struct Candidate {
        // Points into `chats`, which must outlive this call.
        const ChatHistory* chat;
        std::string hash;
        // Set only when the chat maps to exactly one row, since only then can a memo entry cover
        // the whole history.
        std::string row;  // the one row it goes to, empty when it goes to more than one
        Fingerprint digest{};
        std::optional<Fingerprint> passedOver;  // the row's fingerprint, for the check
    };
    // With checking on, chats skipped by version are still fingerprinted, and a mismatch aborts
    // below.
    const bool check = checksVersions();
    std::vector<Candidate> candidates;
    {
        // Not the connection's lock: a commit holds that through its sync.
        std::lock_guard<std::mutex> memo(memoMutex);
        // Captured under the same lock that closeLocked bumps it under, so commitHistories can
        // detect a reopen that happened in between.
        selection.connection_ = connection;
        for (const ChatHistory& chat : chats) {
            // Null or empty histories are never written by this path.
            if (chat.messages == nullptr || chat.messages->empty()) continue;
            // Uses the hash the chat already carries; otherwise it hashes the friend's login.
            Candidate c{&chat, chat.friendHash.empty() ? sha256Hex(chat.friendLogin) : chat.friendHash, {}, {}, {}};
            // Left out only when the one row it goes to still holds exactly this.
            const HistoryRows& rows = chat.rows;
            // "One row" means either the main row was read with no side rows, or the main row was
            // not read and there is exactly one side row. A chat with mainRead and sides {h.1} has
            // two rows, so c.row stays empty and it is always rewritten.
            if (forced.count(c.hash) == 0 && (rows.mainRead ? rows.sides.empty() : rows.sides.size() == 1)) {
                c.row = rows.mainRead ? c.hash : rows.sides.front();
                const auto it = stored.find({selection.suffix_, c.row});
                // The fast skip needs a nonzero chat version equal to the recorded one and the
                // same RSA key.
                if (it != stored.end() && chat.version.chat != 0 && it->second.version == chat.version &&
                    it->second.modulus == selection.modulus_ && it->second.exponent == selection.exponent_) {
                    // With checking off, the chat is dropped without being fingerprinted, which is
                    // the whole saving.
                    if (!check) continue;
                    c.passedOver = it->second.fingerprint;
                }
            }
            candidates.push_back(std::move(c));
        }
    }
    // Each part writes only the digests of its own stride of indices (part, part + parts, ...), so
    // no two threads touch the same candidate.
    inParts(candidates.size(), [&](std::size_t part, std::size_t parts) {
        for (std::size_t i = part; i < candidates.size(); i += parts)
            candidates[i].digest = fingerprint(*candidates[i].chat->messages);
    });
    std::vector<const Candidate*> chosen;
    {
        std::lock_guard<std::mutex> memo(memoMutex);
        for (const Candidate& c : candidates) {
            if (c.passedOver) {
                // A chat skipped by version must still hash to the recorded fingerprint. If it
                // does not, the version scheme is broken, and the process stops rather than lose a
                // change.
                if (*c.passedOver == c.digest) continue;
                std::cerr << "A history changed without a new version: " << c.hash << std::endl;
                std::abort();
            }
            if (!c.row.empty()) {
                const auto it = stored.find({selection.suffix_, c.row});
                // Same content under the same key as the recorded row, so no write is needed.
                if (it != stored.end() && it->second.fingerprint == c.digest &&
                    it->second.modulus == selection.modulus_ && it->second.exponent == selection.exponent_) {
                    // Still saved: from now on for this version too.
                    it->second.version = c.chat->version;
                    continue;
                }
            }
            // Pointers into candidates stay valid because the vector is not resized after this
            // point.
            chosen.push_back(&c);
        }
    }
    // items_ is sized up front, so the parallel copy below writes only to existing slots.
    selection.items_.resize(chosen.size());
    for (std::size_t k = 0; k < chosen.size(); ++k) {
        const Candidate& c = *chosen[k];
        HistorySelection::Item& item = selection.items_[k];
        item.friendHash = c.hash;
        item.rows = c.chat->rows;
        item.fingerprint = c.digest;
        item.version = c.chat->version;
    }
    // Copies, on the pool as the fingerprints: many histories change at once after a burst. Their
    // texts are made with the seal, off the chats' owner's lock.
    inParts(chosen.size(), [&](std::size_t part, std::size_t parts) {
        for (std::size_t k = part; k < chosen.size(); k += parts) {
            // Each worker fills only its own item's vector.
            std::vector<Message>& copy = selection.items_[k].messages;
            const std::vector<Message*>& messages = *chosen[k]->chat->messages;
            copy.reserve(messages.size());
            for (const Message* m : messages) copy.push_back(*m);
        }
    });
    return selection;
}

// Serializes and encrypts the copied histories without touching the connection. A key other than
// the one the selection was made with yields a batch with no rows.
Database::HistoryBatch Database::sealHistories(const CryptoPP::RSAFunction& publicKey, HistorySelection selection) {
    HistoryBatch batch;
    batch.suffix_ = std::move(selection.suffix_);
    batch.connection_ = selection.connection_;
    batch.modulus_ = publicKey.GetModulus();
    batch.exponent_ = publicKey.GetPublicExponent();
    if (batch.modulus_ != selection.modulus_ || batch.exponent_ != selection.exponent_) {
        std::cerr << "Encryption failed: the histories were chosen for another key" << std::endl;
        return batch;
    }
    // One text per item, built in parallel. historyText takes pointers, so a pointer vector is
    // built over each copy.
    std::vector<std::string> texts(selection.items_.size());
    inParts(texts.size(), [&](std::size_t part, std::size_t parts) {
        for (std::size_t k = part; k < texts.size(); k += parts) {
            std::vector<Message>& copy = selection.items_[k].messages;
            std::vector<Message*> messages;
            messages.reserve(copy.size());
            for (Message& m : copy) messages.push_back(&m);
            texts[k] = historyText(messages);
        }
    });
    for (std::size_t k = 0; k < selection.items_.size(); ++k) {
        HistorySelection::Item& item = selection.items_[k];
        const std::string& text = texts[k];
        HistoryBatch::Row row;
        row.friendHash = std::move(item.friendHash);
        // The list holds what its side rows held: it goes into one row, and the others go with the write.
        if (item.rows.mainRead) {
            row.target = row.friendHash;
            row.merged = item.rows.sides;
        } else if (!item.rows.sides.empty()) {
            row.target = item.rows.sides.front();
            row.merged.assign(item.rows.sides.begin() + 1, item.rows.sides.end());
        }
        row.fingerprint = item.fingerprint;
        row.version = item.version;
        // Each row gets its own key. If encryption fails only that row is dropped, and the other
        // rows still commit.
        try {
            CryptoPP::SecByteBlock key;  // zeroed when freed
            generateAesKey(key);
            row.wrapped = rsaEncrypt(publicKey, key);
            row.encrypted = encryptAesGcmToBase64(key, text);
            batch.rows_.push_back(std::move(row));
        } catch (const std::exception& e) {
            std::cerr << "Encryption failed: " << e.what() << std::endl;
        }
    }
    return batch;
}

// Selection with no forced chats, followed by sealing. Nothing is written until commitHistories.
Database::HistoryBatch Database::prepareHistories(const CryptoPP::RSAFunction& publicKey, const std::string& login,
                                                  const std::vector<ChatHistory>& chats) {
    return sealHistories(publicKey, selectHistories(publicKey, login, chats));
}

// Writes all rows of a batch in one transaction and updates the memo only after COMMIT succeeds. A
// batch from an older connection is refused.
bool Database::commitHistories(const HistoryBatch& batch, PlacedRows* placed) {
    if (batch.empty()) return true;
    std::lock_guard<std::mutex> lock(mutex);
    // Refuses a batch chosen before the store was closed or reopened, since its suffix and memo
    // entries belong to that earlier connection.
    if (db == nullptr || batch.connection_ != connection) {
        std::cerr << "Invalid database state or input parameters" << std::endl;
        return false;
    }
    // The lock is held to the end, so that no other thread's statement on this
    // connection joins the transaction or is rolled back with it.
    if (auto error = exec(db, "BEGIN IMMEDIATE;")) {
        std::cerr << "SQL error starting transaction: " << *error << std::endl;
        return false;
    }
    const std::string table = kMessages + batch.suffix_;
    // Logs, rolls back, and returns false for the caller to return.
    auto fail = [&](const char* what) {
        std::cerr << what << errorText(db) << std::endl;
        exec(db, "ROLLBACK;");
        return false;
    };
    // One entry per batch row, pushed in the same order. Every failure returns early, so after the
    // loop written[i] belongs to batch.rows_[i].
    std::vector<std::pair<std::string, HistoryRows>> written;  // per batch row: its LOGIN and what the chat holds
    for (const HistoryBatch::Row& row : batch.rows_) {
        std::string target = row.target;
        // Existing rows h, h.1 and h.3 give a new row h.4. With no rows at all, the history goes
        // to the main row h.
        if (target.empty()) {
            // No row of this chat was read: its main row, if there is one, stays as it is.
            Statement find(db, "SELECT LOGIN FROM " + table + kChatRows + ";");
            if (!find.prepared()) return fail("Failed to prepare statement: ");
            bindChatRows(find, row.friendHash);
            bool hasMain = false;
            int last = 0;
            int rc;
            while ((rc = find.step()) == SQLITE_ROW) {
                // A LOGIN of SQL NULL becomes empty, which matches neither test.
                const std::string login = find.text(0).value_or(std::string());
                hasMain = hasMain || login == row.friendHash;
                last = std::max(last, sideNumber(login, row.friendHash));
            }
            if (rc != SQLITE_DONE) return fail("Error while iterating over rows: ");
            target = hasMain ? sideRowLogin(row.friendHash, last + 1) : row.friendHash;
        }
        // writeHistoryLocked logs its own error, so only the rollback is needed here.
        if (!writeHistoryLocked(table, target, row.encrypted, row.wrapped)) {
            exec(db, "ROLLBACK;");
            return false;
        }
        // Merged rows are deleted inside the same transaction, so after a commit the chat's
        // messages are in the target row alone.
        for (const std::string& merged : row.merged) {
            Statement remove(db, "DELETE FROM " + table + " WHERE LOGIN = ?;");
            if (!remove.prepared()) return fail("Failed to prepare delete statement: ");
            remove.bindText(1, merged);
            if (remove.step() != SQLITE_DONE) return fail("Failed to delete messages: ");
        }
        // The chat's row layout after this write: the main row alone, or one side row.
        HistoryRows rows;
        rows.mainRead = target == row.friendHash;
        if (!rows.mainRead) rows.sides.push_back(target);
        written.emplace_back(std::move(target), std::move(rows));
        saveSteps::pass(saveSteps::kHistoryWritten);
    }
    // A failed COMMIT leaves the transaction open, so it is rolled back explicitly.
    if (auto error = exec(db, "COMMIT;")) {
        std::cerr << "SQL error committing transaction: " << *error << std::endl;
        exec(db, "ROLLBACK;");
        return false;
    }
    saveSteps::pass(saveSteps::kHistoriesCommitted);
    std::lock_guard<std::mutex> memo(memoMutex);
    // Each target is recorded with its fingerprint, key and version, and the merged rows are
    // forgotten. `placed` gets, for each friend, the layout that the next load or save will see.
    for (std::size_t i = 0; i < batch.rows_.size(); ++i) {
        const HistoryBatch::Row& row = batch.rows_[i];
        stored[{batch.suffix_, written[i].first}] =
            StoredHistory{row.fingerprint, batch.modulus_, batch.exponent_, row.version};
        for (const std::string& merged : row.merged) stored.erase({batch.suffix_, merged});
        if (placed != nullptr) (*placed)[row.friendHash] = std::move(written[i].second);
    }
    return true;
}

// Whether the SHA-256 hex of any history row's wrapped key starts with tag. nullopt means the
// suffix is not a login hash, the store is closed, or the read failed. false means no row matches,
// or the tag is empty or longer than 64 characters.
std::optional<bool> Database::historyKeyTagged(const std::string& suffix, const std::string& tag) {
    if (!isLoginHash(suffix)) return std::nullopt;
    if (tag.empty() || tag.size() > 64) return false;
    std::lock_guard<std::mutex> lock(mutex);
    if (db == nullptr) return std::nullopt;
    Statement select(db, "SELECT AES_KEY FROM " + kMessages + suffix + ";");
    if (!select.prepared()) return std::nullopt;
    int rc;
    while ((rc = select.step()) == SQLITE_ROW) {
        // A NULL AES_KEY reads as an empty blob, and that is hashed like any other value.
        if (sha256Hex(select.blob(0)).compare(0, tag.size(), tag) == 0) return true;
    }
    if (rc != SQLITE_DONE) return std::nullopt;
    return false;
}

// Unwraps the row's key, decrypts the text and splits it at the delimiter. It returns the messages
// together with the decrypted text, so a caller can check that re-serializing gives the same text.
// Any failure gives nullopt.
std::optional<std::pair<std::vector<std::unique_ptr<Message>>, std::string>> Database::openHistory(
    const CryptoPP::InvertibleRSAFunction& privateKey, const std::optional<std::string>& encrypted,
    const std::string& wrapped, bool logFailure) const {
    try {
        if (!encrypted || wrapped.empty()) throw std::runtime_error("the record is incomplete");
        const CryptoPP::SecByteBlock key = rsaDecrypt(privateKey, wrapped);
        std::string history = decryptAesGcmBase64(key, *encrypted);
        std::vector<std::unique_ptr<Message>> messages;
        auto take = [&messages](const std::string& piece) {
            // Pieces that Message::deserialize rejects are dropped, so the result can hold fewer
            // messages than the text has pieces.
            if (Message* m = Message::deserialize(piece)) messages.emplace_back(m);
        };
        if (delimiter.empty()) {
            if (!history.empty()) take(history);
        } else {
            std::size_t start = 0;
            // With delimiter "|": "a|b|" gives "a" and "b", because the trailing empty piece is
            // not taken when start equals the size. "a||b" passes an empty middle piece to
            // deserialize.
            for (std::size_t pos; (pos = history.find(delimiter, start)) != std::string::npos;
                 start = pos + delimiter.size()) {
                take(history.substr(start, pos - start));
            }
            if (start < history.size()) take(history.substr(start));
        }
        return std::make_pair(std::move(messages), std::move(history));
    } catch (const std::exception& e) {
        if (logFailure) std::cerr << "Decryption failed: " << e.what() << std::endl;
        return std::nullopt;
    }
}

// The same as loadHistory, with the row layout and completeness dropped.
void Database::loadMessages(const CryptoPP::InvertibleRSAFunction& privateKey, const std::string& login,
                            const std::string& friendLogin, std::vector<Message*>& messages) {
    loadHistory(privateKey, login, friendLogin, messages);
}

Database::HistoryLoad Database::loadHistory(const CryptoPP::InvertibleRSAFunction& privateKey,
                                            const std::string& login, const std::string& friendLogin,
                                            std::vector<Message*>& messages) {
    // Loads with a value-initialized version.
    return loadHistory(privateKey, login, friendLogin, messages, HistoryVersion{});
}

// Appends the chat's messages from its main row and its numbered side rows. It reports which rows
// were read and whether all of them opened; sealHistories uses those rows to choose where the next
// save goes.
Database::HistoryLoad Database::loadHistory(const CryptoPP::InvertibleRSAFunction& privateKey,
                                            const std::string& login, const std::string& friendLogin,
                                            std::vector<Message*>& messages, HistoryVersion loaded) {
    HistoryLoad result;
    // These stay false on every early failure, so a save after a failed load neither overwrites
    // nor merges a row it did not read.
    result.rows.mainRead = false;
    result.whole = false;
    if (!isOpen() || login.empty()) {
        std::cerr << "Invalid database state or login" << std::endl;
        return result;
    }

    const std::string suffix = sha256Hex(login);
    const std::string friendHash = sha256Hex(friendLogin);
    struct StoredRow {
        std::string login;
        std::optional<std::string> encrypted;
        std::string wrapped;
        int side = 0;
    };
    std::optional<StoredRow> main;
    std::vector<StoredRow> sides;
    std::uint64_t readFrom = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Ordered by rowid, so "first" means the oldest main row.
        Statement select(db, "SELECT LOGIN, MSGS, AES_KEY FROM " + kMessages + suffix + kChatRows + " ORDER BY rowid;");
        if (!select.ready("Failed to prepare statement: ")) return result;
        bindChatRows(select, friendHash);
        int rc;
        while ((rc = select.step()) == SQLITE_ROW) {
            StoredRow row{select.text(0).value_or(std::string()), select.text(1), select.blob(2)};
            if (row.login == friendHash) {
                if (!main) main = std::move(row);  // only the first row is read
            } else if ((row.side = sideNumber(row.login, friendHash)) > 0) {
                sides.push_back(std::move(row));
            }
        }
        // A busy or failing store is no proof that the row is not there.
        if (rc != SQLITE_DONE) {
            std::cerr << "Failed to read the messages of " << friendLogin << ": " << errorText(db) << std::endl;
            return result;
        }
        // Taken under the lock with the read, so the memo below is written only if no close or
        // reopen has happened since.
        readFrom = connection;
    }
    // Numeric order, so h.2 comes before h.10 where text order would not.
    std::sort(sides.begin(), sides.end(), [](const StoredRow& a, const StoredRow& b) { return a.side < b.side; });

    result.whole = true;
    const std::size_t before = messages.size();
    if (!main) {
        // With no main row there is nothing unread to protect, so a save may write the main row.
        result.rows.mainRead = true;
        if (sides.empty()) std::cerr << "No messages found for user: " << friendLogin << std::endl;
    } else if (auto opened = openHistory(privateKey, main->encrypted, main->wrapped, true)) {
        result.rows.mainRead = true;
        for (auto& m : opened->first) messages.push_back(m.release());
        // The row counts as saved for these messages only when a save would
        // write the very same text: nothing dropped, nothing read differently.
        if (sides.empty() && before == 0 && !messages.empty() && historyText(messages) == opened->second) {
            const Fingerprint digest = fingerprint(messages);
            // The message count is stored in the version only when the version names a chat.
            if (loaded.chat != 0) loaded.count = messages.size();
            std::lock_guard<std::mutex> memo(memoMutex);
            if (readFrom == connection) {
                stored[{suffix, friendHash}] =
                    StoredHistory{digest, privateKey.GetModulus(), privateKey.GetPublicExponent(), loaded};
            }
        }
    } else {
        // A main row that does not open keeps mainRead false. A later save then finds that the
        // main row exists and writes a new side row beside it, leaving this one intact.
        result.whole = false;
    }

    // Ids already loaded. A side row's message whose non-empty id is already here is skipped;
    // messages with empty ids are always added.
    std::set<std::string> ids;
    for (const Message* m : messages) ids.insert(m->id);
    for (const StoredRow& side : sides) {
        auto opened = openHistory(privateKey, side.encrypted, side.wrapped, true);
        if (!opened) {
            // A side row that fails to open is left out of rows.sides, so it is neither a save
            // target nor merged away.
            result.whole = false;
            continue;
        }
        for (auto& m : opened->first) {
            // Written while another row could not be read: what that row also holds is there already.
            if (!m->id.empty() && !ids.insert(m->id).second) continue;
            messages.push_back(m.release());
        }
        result.rows.sides.push_back(side.login);
    }
    return result;
}

// Deletes the main and side rows of one chat, identified by the friend's plain login. The memo is
// forgotten before the delete, and VACUUM runs afterwards whatever the delete's outcome.
void Database::deleteMessages(const std::string& login, const std::string& friendLogin) {
    std::lock_guard<std::mutex> lock(mutex);
    if (db == nullptr || login.empty() || friendLogin.empty()) {
        std::cerr << "Invalid database state or login parameters" << std::endl;
        return;
    }
    {
        Statement remove(db, "DELETE FROM " + kMessages + sha256Hex(login) + kChatRows + ";");
        if (!remove.ready("Failed to prepare delete statement: ")) return;
        bindChatRows(remove, sha256Hex(friendLogin));
        forgetRowsLocked(sha256Hex(login), sha256Hex(friendLogin));
        if (remove.step() == SQLITE_DONE) {
            std::cout << "Successfully deleted " << sqlite3_changes(db) << " messages with " << friendLogin
                      << std::endl;
        } else {
            std::cerr << "Failed to delete messages: " << errorText(db) << std::endl;
        }
    }
    exec(db, "VACUUM;");
}

// Moves an account's history table to a new suffix inside a transaction. The blob and
// requested-file tables are not renamed here.
bool Database::renameMessagesTable(const std::string& oldSuffix, const std::string& newSuffix) {
    std::lock_guard<std::mutex> lock(mutex);
    if (db == nullptr) {
        std::cerr << "Database not initialized" << std::endl;
        return false;
    }
    if (!acceptSuffix(oldSuffix) || !acceptSuffix(newSuffix)) return false;

    const std::string oldTable = kMessages + oldSuffix;
    const std::string newTable = kMessages + newSuffix;
    // Rows move to another table: whatever was known of them is forgotten.
    {
        // Cleared before the transaction, so the memo is empty whatever the outcome.
        std::lock_guard<std::mutex> memo(memoMutex);
        stored.clear();
    }
    foreign.clear();
    if (auto error = exec(db, "BEGIN TRANSACTION;")) {
        std::cerr << "SQL error starting transaction: " << *error << std::endl;
        return false;
    }
    {
        // Looks the table up by name in sqlite_master, so a missing table gives a clear line
        // instead of an ALTER error.
        Statement check(db, "SELECT name FROM sqlite_master WHERE type='table' AND name = ?;");
        if (!check.prepared()) {
            std::cerr << "SQL error preparing check statement: " << errorText(db) << std::endl;
            exec(db, "ROLLBACK;");
            return false;
        }
        check.bindText(1, oldTable);
        if (check.step() != SQLITE_ROW) {
            std::cerr << "Table " << oldTable << " doesn't exist" << std::endl;
            exec(db, "ROLLBACK;");
            return false;
        }
    }
    if (auto error = exec(db, "ALTER TABLE " + oldTable + " RENAME TO " + newTable + ";")) {
        std::cerr << "SQL error renaming table: " << *error << std::endl;
        exec(db, "ROLLBACK;");
        return false;
    }
    if (auto error = exec(db, "COMMIT;")) {
        std::cerr << "SQL error committing transaction: " << *error << std::endl;
        // A failed COMMIT leaves the transaction open, and every later write on
        // this connection would stay uncommitted with it.
        exec(db, "ROLLBACK;");
        return false;
    }
    std::cout << "Table renamed from " << oldTable << " to " << newTable << " successfully" << std::endl;
    return true;
}

// The wrapped key of one history row, in no guaranteed order. An empty string means the table has
// no rows; nullopt means a bad suffix, a closed store or a failed read.
std::optional<std::string> Database::anyHistoryKey(const std::string& suffix) {
    if (!isLoginHash(suffix)) return std::nullopt;
    std::lock_guard<std::mutex> lock(mutex);
    if (db == nullptr) return std::nullopt;
    Statement select(db, "SELECT AES_KEY FROM " + kMessages + suffix + " LIMIT 1;");
    if (!select.prepared()) return std::nullopt;
    const int rc = select.step();
    if (rc == SQLITE_DONE) return std::string();
    if (rc != SQLITE_ROW) return std::nullopt;
    return select.blob(0);
}

// Replaces the destination chat's rows with copies of the source chat's rows inside one
// transaction, leaving the source rows in place. Equal hashes change nothing and return true.
bool Database::copyHistory(const std::string& login, const std::string& fromHash, const std::string& toHash) {
    std::lock_guard<std::mutex> lock(mutex);
    if (db == nullptr || login.empty()) {
        std::cerr << "Invalid database state or login parameters" << std::endl;
        return false;
    }
    if (fromHash == toHash) return true;
    const std::string suffix = sha256Hex(login);
    const std::string table = kMessages + suffix;
    // The lock is held to the end, so that no other thread's statement joins the transaction.
    if (auto error = exec(db, "BEGIN IMMEDIATE;")) {
        std::cerr << "SQL error starting transaction: " << *error << std::endl;
        return false;
    }
    bool done = false;
    {
        Statement remove(db, "DELETE FROM " + table + kChatRows + ";");
        if (remove.ready("Failed to prepare delete statement: ")) {
            bindChatRows(remove, toHash);
            done = remove.step() == SQLITE_DONE;
        }
    }
    if (done) {
        // The row a load reads: the first one.
        Statement copy(db, "INSERT INTO " + table + " (LOGIN, MSGS, AES_KEY) SELECT ?, MSGS, AES_KEY FROM " + table +
                               " WHERE LOGIN = ? ORDER BY rowid LIMIT 1;");
        if (copy.ready("Failed to prepare statement: ")) {
            copy.bindText(1, toHash);
            copy.bindText(2, fromHash);
            done = copy.step() == SQLITE_DONE;
        } else {
            done = false;
        }
    }
    if (done) {
        // The side rows keep their numbers under the new hash.
        Statement copy(db, "INSERT INTO " + table + " (LOGIN, MSGS, AES_KEY) SELECT ?1 || substr(LOGIN, length(?2)), "
                               "MSGS, AES_KEY FROM " + table + " WHERE substr(LOGIN, 1, length(?2)) = ?2 ORDER BY rowid;");
        if (copy.ready("Failed to prepare statement: ")) {
            copy.bindText(1, toHash);
            copy.bindText(2, fromHash + ".");
            done = copy.step() == SQLITE_DONE;
        } else {
            done = false;
        }
    }
    if (!done) {
        std::cerr << "Failed to copy a history to a friend's new login: " << errorText(db) << std::endl;
        exec(db, "ROLLBACK;");
        return false;
    }
    if (auto error = exec(db, "COMMIT;")) {
        std::cerr << "SQL error committing transaction: " << *error << std::endl;
        exec(db, "ROLLBACK;");
        return false;
    }
    // The destination's old memo entries are dropped, and the source main row's entry is copied to
    // the destination, because the copied row has the same content and key.
    forgetRowsLocked(suffix, toHash);
    std::lock_guard<std::mutex> memo(memoMutex);
    if (const auto it = stored.find({suffix, fromHash}); it != stored.end()) stored[{suffix, toHash}] = it->second;
    return true;
}

// Drops the memo and `foreign` entries for a chat's main row and numbered side rows. The caller
// holds `mutex`, which guards `foreign`.
void Database::forgetRowsLocked(const std::string& suffix, const std::string& friendHash) {
    auto ofChat = [&](const auto& entry) {
        return entry.first.first == suffix &&
               (entry.first.second == friendHash || sideNumber(entry.first.second, friendHash) > 0);
    };
    {
        std::lock_guard<std::mutex> memo(memoMutex);
        std::erase_if(stored, ofChat);
    }
    std::erase_if(foreign, ofChat);
}

// Like deleteMessages, but takes the friend's hash directly and runs no VACUUM.
bool Database::removeHistory(const std::string& login, const std::string& friendHash) {
    std::lock_guard<std::mutex> lock(mutex);
    if (db == nullptr || login.empty()) {
        std::cerr << "Invalid database state or login parameters" << std::endl;
        return false;
    }
    const std::string suffix = sha256Hex(login);
    Statement remove(db, "DELETE FROM " + kMessages + suffix + kChatRows + ";");
    if (!remove.ready("Failed to prepare delete statement: ")) return false;
    bindChatRows(remove, friendHash);
    forgetRowsLocked(suffix, friendHash);
    if (remove.step() != SQLITE_DONE) {
        std::cerr << "Failed to delete messages: " << errorText(db) << std::endl;
        return false;
    }
    return true;
}

// Collects the ids of every message held by chats that have a friend login, then applies the
// overload below.
int Database::removeHistoriesExcept(const CryptoPP::InvertibleRSAFunction& privateKey, const std::string& login,
                                    const std::set<std::string>& kept, const std::vector<ChatHistory>& chats) {
    // What the chats with a login hold: a row goes only when nothing of it would be lost.
    std::set<std::string> held;
    for (const ChatHistory& chat : chats) {
        if (chat.friendLogin.empty() || chat.messages == nullptr) continue;
        for (const Message* m : *chat.messages) held.insert(m->id);
    }
    return removeHistoriesExcept(privateKey, login, kept, &held);
}

// Deletes history rows whose LOGIN is not in `kept`, but only when every message in the row is
// among the `held` ids. It returns the number of rows removed, 0 when there is nothing to do, -1
// on error, and kNeedsHeldIds when rows need checking but held is null.
int Database::removeHistoriesExcept(const CryptoPP::InvertibleRSAFunction& privateKey, const std::string& login,
                                    const std::set<std::string>& kept, const std::set<std::string>* held) {
    if (login.empty()) return -1;
    const std::string suffix = sha256Hex(login);
    const std::string table = kMessages + suffix;
    struct Candidate {
        std::string friendHash;
        std::optional<std::string> encrypted;
        std::string wrapped;
    };
    std::vector<Candidate> candidates;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (db == nullptr) return -1;
        // The LOGINs first: a step computes every column it selects, and the
        // rows that chats hold (nearly all) need not have their histories read.
        std::vector<std::pair<sqlite3_int64, std::string>> others;
        {
            // A first pass reads only rowid and LOGIN, so that kept rows never have their large
            // MSGS column read.
            Statement select(db, "SELECT rowid, LOGIN FROM " + table + ";");
            if (!select.ready("Failed to prepare select statement: ")) return -1;
            int rc;
            while ((rc = select.step()) == SQLITE_ROW) {
                std::optional<std::string> friendHash = select.text(1);
                if (friendHash && kept.count(*friendHash) == 0) others.emplace_back(select.integer64(0), std::move(*friendHash));
            }
            if (rc != SQLITE_DONE) {
                std::cerr << "Error while iterating over rows: " << errorText(db) << std::endl;
                return -1;
            }
        }
        for (auto& [rowid, friendHash] : others) {
            // A second pass reads each remaining row by rowid, while the same lock is still held.
            Statement select(db, "SELECT MSGS, AES_KEY FROM " + table + " WHERE rowid = ?;");
            if (!select.ready("Failed to prepare select statement: ")) return -1;
            select.bindInt64(1, rowid);
            const int rc = select.step();
            if (rc == SQLITE_DONE) continue;  // gone meanwhile (the lock keeps this connection's writes out)
            if (rc != SQLITE_ROW) {
                std::cerr << "Error while iterating over rows: " << errorText(db) << std::endl;
                return -1;
            }
            std::string wrapped = select.blob(1);
            // A row already judged not ours with this same wrapped key and key modulus is skipped.
            // A new save gives the row a new wrapped key, so it is judged again.
            const auto known = foreign.find({suffix, friendHash});
            if (known != foreign.end() && known->second.first == wrapped &&
                known->second.second == privateKey.GetModulus()) {
                continue;
            }
            candidates.push_back({std::move(friendHash), select.text(0), std::move(wrapped)});
        }
    }
    if (candidates.empty()) return 0;
    if (held == nullptr) return kNeedsHeldIds;
    // Opening costs an RSA operation: outside the lock.
    std::vector<std::pair<std::string, std::string>> ours;
    for (Candidate& candidate : candidates) {
        const auto opened = openHistory(privateKey, candidate.encrypted, candidate.wrapped, false);
        // The row matches only if it is non-empty and every message has a non-empty id that a chat
        // holds. A row with three messages, two of them held, is kept.
        const bool matched = opened && !opened->first.empty() &&
                             std::all_of(opened->first.begin(), opened->first.end(), [&](const auto& m) {
                                 return !m->id.empty() && held->count(m->id) != 0;
                             });
        // Held for the `foreign` update of this one candidate only.
        std::lock_guard<std::mutex> lock(mutex);
        if (matched) {
            ours.emplace_back(candidate.friendHash, std::move(candidate.wrapped));
        } else {
            if (opened) std::cerr << "Kept a history that no chat holds until its chat is known" << std::endl;
            // Also recorded when the row does not open, so it is not decrypted again on every call
            // until its key changes.
            foreign[{suffix, candidate.friendHash}] = {std::move(candidate.wrapped), privateKey.GetModulus()};
        }
    }
    if (ours.empty()) return 0;

    // The lock was released while rows were opened, so the connection is checked again.
    std::lock_guard<std::mutex> lock(mutex);
    if (db == nullptr) return -1;
    if (auto error = exec(db, "BEGIN IMMEDIATE;")) {
        std::cerr << "SQL error starting transaction: " << *error << std::endl;
        return -1;
    }
    int removed = 0;
    for (const auto& [friendHash, wrapped] : ours) {
        // Only the row as it was read: one written since is not this one.
        Statement remove(db, "DELETE FROM " + table + " WHERE LOGIN = ? AND AES_KEY = ?;");
        if (!remove.ready("Failed to prepare delete statement: ")) {
            exec(db, "ROLLBACK;");
            return -1;
        }
        remove.bindText(1, friendHash);
        remove.bindBlob(2, wrapped);
        if (remove.step() != SQLITE_DONE) {
            std::cerr << "Failed to delete messages: " << errorText(db) << std::endl;
            exec(db, "ROLLBACK;");
            return -1;
        }
        // Counts only rows still present with the wrapped key that was read; a row rewritten since
        // then matches nothing.
        removed += sqlite3_changes(db);
        saveSteps::pass(saveSteps::kStaleHistoryRemoved);
    }
    if (auto error = exec(db, "COMMIT;")) {
        std::cerr << "SQL error committing transaction: " << *error << std::endl;
        exec(db, "ROLLBACK;");
        return -1;
    }
    {
        std::lock_guard<std::mutex> memo(memoMutex);
        // Removed rows lose their memo entries, so a later save of the same chat is not skipped.
        for (const auto& row : ours) stored.erase({suffix, row.first});
    }
    if (removed > 0) std::cout << "Removed " << removed << " histories that no chat holds" << std::endl;
    return removed;
}

// ---- pending file groups ----

bool Database::addBlob(const CryptoPP::RSAFunction& publicKey, const std::string& suffix, const std::string& uid,
                       int filesCount, int filesReceived, const std::string& serializedMessage) {
    // Stores one pending file group: its serialized message is encrypted under its own AES key,
    // stored wrapped with the public key.
    if (!acceptSuffix(suffix)) return false;
    std::string wrapped;
    std::string encrypted;
    try {
        CryptoPP::SecByteBlock key;  // zeroed when freed
        generateAesKey(key);
        wrapped = rsaEncrypt(publicKey, key);
        encrypted = encryptAesGcmToBase64(key, serializedMessage);
    } catch (const std::exception& e) {
        std::cerr << "Failed to encrypt message: " << e.what() << std::endl;
        return false;
    }

    std::lock_guard<std::mutex> lock(mutex);
    // Without a connection, the Statement does not prepare and ready() logs that the store is not
    // open.
    Statement insert(db, "INSERT INTO " + kBlobs + suffix +
                             " (BLOB_UID, FILES_COUNT_IN_BLOB, FILES_RECEIVED, SERIALIZED_MESSAGE, AES_KEY)"
                             " VALUES (?, ?, ?, ?, ?)");
    if (!insert.ready("Failed to prepare statement: ")) return false;
    insert.bindText(1, uid);
    insert.bindInt(2, filesCount);
    insert.bindInt(3, filesReceived);
    insert.bindText(4, encrypted);
    insert.bindBlob(5, wrapped);
    const int rc = insert.step();
    if (rc == SQLITE_DONE) return true;
    // sqlite3_step returns SQLITE_CONSTRAINT when a row breaks a constraint of the BLOBS table,
    // such as a second row with the same BLOB_UID.
    if (rc == SQLITE_CONSTRAINT) {
        std::cerr << "Blob with UID '" << uid << "' already exists in table " << kBlobs << suffix << std::endl;
    } else {
        std::cerr << "Failed to add blob: " << errorText(db) << std::endl;
    }
    return false;
}

// True only when a row with this uid exists. A bad suffix or a failed prepare also gives false.
bool Database::blobExists(const std::string& suffix, const std::string& uid) {
    return onBlob(db, mutex, suffix, "SELECT 1 FROM ", " WHERE BLOB_UID = ? LIMIT 1", uid, false,
                  [](Statement&, int rc) { return rc == SQLITE_ROW; });
}

// Copies the wrapped key and ciphertext under the lock, then unwraps and decrypts outside it. Any
// failure gives an empty string.
std::string Database::getBlobMessage(const CryptoPP::InvertibleRSAFunction& privateKey, const std::string& suffix,
                                     const std::string& uid) {
    if (!acceptSuffix(suffix)) return {};
    std::string wrapped;
    std::optional<std::string> encrypted;
    {
        std::lock_guard<std::mutex> lock(mutex);
        Statement select(db, "SELECT AES_KEY, SERIALIZED_MESSAGE FROM " + kBlobs + suffix + " WHERE BLOB_UID = ?");
        if (!select.ready("Failed to prepare statement: ")) return {};
        select.bindText(1, uid);
        if (select.step() == SQLITE_ROW) {
            wrapped = select.blob(0);
            encrypted = select.text(1);
        }
    }
    if (wrapped.empty() || !encrypted || encrypted->empty()) {
        std::cerr << "Blob data not found or incomplete for UID: " << uid << std::endl;
        return {};
    }

    CryptoPP::SecByteBlock key;
    if (!unwrapBlobKey(privateKey, wrapped, key)) return {};
    try {
        return decryptAesGcmBase64(key, *encrypted);
    } catch (const std::exception& e) {
        std::cerr << "Failed to decrypt message: " << e.what() << std::endl;
        return {};
    }
}

// Re-encrypts under the blob's existing AES key, which stays valid in AES_KEY. The lock is taken
// twice, once for reading the key and once for the update.
bool Database::updateBlobMessage(const CryptoPP::InvertibleRSAFunction& privateKey, const std::string& suffix,
                                 const std::string& uid, const std::string& serializedMessage) {
    if (!acceptSuffix(suffix)) return false;
    const std::string wrapped = getBlobAesKey(suffix, uid);
    if (wrapped.empty()) {
        std::cerr << "Failed to get AES key for blob: " << uid << std::endl;
        return false;
    }
    CryptoPP::SecByteBlock key;
    if (!unwrapBlobKey(privateKey, wrapped, key)) return false;
    std::string encrypted;
    try {
        encrypted = encryptAesGcmToBase64(key, serializedMessage);
    } catch (const std::exception& e) {
        std::cerr << "Failed to encrypt message: " << e.what() << std::endl;
        return false;
    }

    std::lock_guard<std::mutex> lock(mutex);
    Statement update(db, "UPDATE " + kBlobs + suffix + " SET SERIALIZED_MESSAGE = ? WHERE BLOB_UID = ?");
    if (!update.ready("Failed to prepare statement: ")) return false;
    update.bindText(1, encrypted);
    update.bindText(2, uid);
    return update.step() == SQLITE_DONE;
}

bool Database::incrementFilesReceived(const std::string& suffix, const std::string& uid) {
    // Past the group's count the CHECK refuses it: false, without a line.
    return onBlob(db, mutex, suffix, "UPDATE ", " SET FILES_RECEIVED = FILES_RECEIVED + 1 WHERE BLOB_UID = ?", uid,
                  false, [](Statement&, int rc) { return rc == SQLITE_DONE; });
}

// FILES_RECEIVED of the group, or -1 when there is no such row, the suffix is refused or the
// statement does not prepare.
int Database::getFilesReceived(const std::string& suffix, const std::string& uid) {
    return onBlob(db, mutex, suffix, "SELECT FILES_RECEIVED FROM ", " WHERE BLOB_UID = ?", uid, -1,
                  [&](Statement& st, int rc) {
                      if (rc == SQLITE_ROW) return st.integer(0);
                      std::cerr << "Blob " << uid << " not found in table " << kBlobs << suffix << std::endl;
                      return -1;
                  });
}

// True whenever the DELETE runs, including when no row had this uid.
bool Database::deleteBlob(const std::string& suffix, const std::string& uid) {
    return onBlob(db, mutex, suffix, "DELETE FROM ", " WHERE BLOB_UID = ?", uid, false,
                  [](Statement&, int rc) { return rc == SQLITE_DONE; });
}

// The wrapped key as stored, or an empty string when the uid is unknown or the statement fails.
std::string Database::getBlobAesKey(const std::string& suffix, const std::string& uid) {
    return onBlob(db, mutex, suffix, "SELECT AES_KEY FROM ", " WHERE BLOB_UID = ?", uid, std::string(),
                  [](Statement& st, int rc) { return rc == SQLITE_ROW ? st.blob(0) : std::string(); });
}

// ---- requested files ----

void Database::addRequestedFile(const std::string& suffix, const std::string& fileId) {
    // Records one requested file id. A second insert of the same id breaks the table's PRIMARY KEY
    // and is logged.
    std::lock_guard<std::mutex> lock(mutex);
    if (db == nullptr || !acceptSuffix(suffix)) return;
    Statement insert(db, "INSERT INTO " + kRequested + suffix + " (FILE_ID) VALUES (?);");
    if (!insert.ready("Failed to prepare insert statement: ")) return;
    if (insert.bindText(1, fileId) != SQLITE_OK) {
        std::cerr << "Failed to bind param: " << errorText(db) << std::endl;
        return;
    }
    if (insert.step() != SQLITE_DONE) std::cerr << "Failed to execute insert: " << errorText(db) << std::endl;
}

// All requested ids in no guaranteed order. NULL values are skipped, and a read error returns what
// was read before it.
std::vector<std::string> Database::getRequestedFiles(const std::string& suffix) {
    std::vector<std::string> ids;
    std::lock_guard<std::mutex> lock(mutex);
    if (db == nullptr || !acceptSuffix(suffix)) return ids;
    Statement select(db, "SELECT FILE_ID FROM " + kRequested + suffix + ";");
    if (!select.ready("Failed to prepare select statement: ")) return ids;
    int rc;
    while ((rc = select.step()) == SQLITE_ROW) {
        if (auto id = select.text(0)) ids.push_back(std::move(*id));
    }
    if (rc != SQLITE_DONE) std::cerr << "Error while iterating over rows: " << errorText(db) << std::endl;
    return ids;
}

// True when the DELETE runs, even if no row had this id.
bool Database::removeRequestedFile(const std::string& suffix, const std::string& fileId) {
    std::lock_guard<std::mutex> lock(mutex);
    if (db == nullptr || !acceptSuffix(suffix)) return false;
    Statement remove(db, "DELETE FROM " + kRequested + suffix + " WHERE FILE_ID = ?;");
    if (!remove.ready("Failed to prepare delete statement: ")) return false;
    if (remove.bindText(1, fileId) != SQLITE_OK) {
        std::cerr << "Failed to bind param: " << errorText(db) << std::endl;
        return false;
    }
    if (remove.step() == SQLITE_DONE) return true;
    std::cerr << "Failed to execute delete: " << errorText(db) << std::endl;
    return false;
}
