/*
 * Keeps the test server's accounts in memory in accounts_, keyed by login hash, and mirrors them
 * to an optional SQLite file that also holds a settings table. The constructor creates the file
 * for its owner only, opens it, creates both tables and loads every well-formed row. With an empty
 * path db_ stays null, and every write and setting call does nothing. Pointers and references from
 * find and create lead into accounts_, and changes made through them reach the database only when
 * save is called.
 */
#include "AccountStore.h"

#include "Protocol.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <stdexcept>

namespace testserver {

namespace {

// One prepared statement, finalized on every path.
class Statement {
public:
    // A failed prepare leaves stmt_ null: ok() reports it, step() returns SQLITE_ERROR, and
    // sqlite3_finalize accepts null in the destructor.
    Statement(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    // Copying is deleted so two objects never finalize the same handle.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return stmt_ != nullptr; }
    void bind(int i, const std::string& text) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, and the explicit size keeps embedded NULs.
        sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    void bindBlob(int i, const std::string& bytes) {
        sqlite3_bind_blob(stmt_, i, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    }
    int step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
    std::string column(int i) {
        // Every column is read as a blob, so text comes back with its exact byte length. NULL or
        // zero-length values give an empty string.
        const void* data = sqlite3_column_blob(stmt_, i);
        const int size = sqlite3_column_bytes(stmt_, i);
        return data ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size)) : std::string();
    }
    const char* error() const { return sqlite3_errmsg(db_); }

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

void report(const char* what, const char* error) {
    std::cerr << "[server] account store: " << what << " failed: " << error << std::endl;
}

}  // namespace

AccountStore::AccountStore(const std::string& dbPath) {
    if (dbPath.empty()) return;
    // The file holds the server's keys: readable by its owner only.
    const int fd = ::open(dbPath.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd >= 0) ::close(fd);
    std::error_code ec;
    // Errors from permissions land in ec and are not checked, so opening goes ahead either way.
    std::filesystem::permissions(dbPath, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace, ec);
    if (sqlite3_open_v2(dbPath.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        // sqlite3_open_v2 can set db_ even on failure. The message is read and the handle closed
        // before throwing; a null handle means allocation failed.
        const std::string error = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw std::runtime_error("cannot open account database " + dbPath + ": " + error);
    }
    // Waits up to 2000 ms for a lock held by another connection instead of failing at once.
    sqlite3_busy_timeout(db_, 2000);
    exec("CREATE TABLE IF NOT EXISTS accounts (login_hash TEXT PRIMARY KEY, password_hash TEXT NOT NULL, "
         "login TEXT NOT NULL, name TEXT NOT NULL, public_key TEXT NOT NULL, avatar BLOB)");
    exec("CREATE TABLE IF NOT EXISTS settings (name TEXT PRIMARY KEY, value TEXT NOT NULL)");
    // Runs last, after both tables exist, so the SELECT finds its table even in a new file.
    load();
}

AccountStore::~AccountStore() { sqlite3_close(db_); }

// Throws on error; the constructor uses it for schema set-up.
void AccountStore::exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string text = error ? error : "unknown error";
        sqlite3_free(error);
        throw std::runtime_error("account database: " + text);
    }
}

// Reports instead of throwing; rename uses it for BEGIN and COMMIT after the in-memory change has
// already happened.
void AccountStore::execLogged(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) report(sql, error ? error : "unknown error");
    sqlite3_free(error);
}

void AccountStore::load() {
    Statement s(db_, "SELECT login_hash, password_hash, login, name, public_key, avatar FROM accounts");
    if (!s.ok()) throw std::runtime_error(std::string("account database: ") + sqlite3_errmsg(db_));
    while (s.step() == SQLITE_ROW) {
        Account a;
        a.loginHash = s.column(0);
        a.passwordHash = s.column(1);
        a.login = s.column(2);
        a.name = s.column(3);
        a.publicKeyText = s.column(4);
        a.avatar = s.column(5);
        // Rows whose hashes fail isLoginHash are logged and left out of accounts_.
        if (!isLoginHash(a.loginHash) || !isLoginHash(a.passwordHash)) {
            std::cerr << "[server] account store: skipped a malformed row" << std::endl;
            continue;
        }
        // An account with no stored key text keeps a default publicKey.
        if (!a.publicKeyText.empty()) a.publicKey = readPublicKey(a.publicKeyText);
        accounts_[a.loginHash] = std::move(a);
    }
}

Account* AccountStore::find(const std::string& loginHash) {
    const auto it = accounts_.find(loginHash);
    return it == accounts_.end() ? nullptr : &it->second;
}

Account& AccountStore::create(const std::string& loginHash, const std::string& passwordHash) {
    // operator[] reuses an existing entry, so creating an existing hash replaces its password
    // hash, keeps its other fields and rewrites the row.
    Account& a = accounts_[loginHash];
    a.loginHash = loginHash;
    a.passwordHash = passwordHash;
    save(a);
    return a;
}

void AccountStore::save(const Account& account) {
    if (db_) writeRow(account);
}

bool AccountStore::rename(const std::string& oldHash, const std::string& newHash) {
    // Fails without touching memory or disk when newHash is taken or oldHash is absent.
    if (accounts_.count(newHash)) return false;
    // extract and insert move the map node, so the Account is not copied, and moved refers to the
    // entry now in the map.
    auto node = accounts_.extract(oldHash);
    if (node.empty()) return false;
    node.key() = newHash;
    node.mapped().loginHash = newHash;
    const Account& moved = accounts_.insert(std::move(node)).position->second;
    if (db_) {
        // The delete and the write sit between BEGIN and COMMIT. A statement failure is only
        // logged, and COMMIT still runs.
        execLogged("BEGIN");
        deleteRow(oldHash);
        writeRow(moved);
        execLogged("COMMIT");
    }
    return true;
}

void AccountStore::writeRow(const Account& a) {
    Statement s(db_,
                "INSERT OR REPLACE INTO accounts (login_hash, password_hash, login, name, public_key, avatar) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    s.bind(1, a.loginHash);
    s.bind(2, a.passwordHash);
    s.bind(3, a.login);
    s.bind(4, a.name);
    s.bind(5, a.publicKeyText);
    s.bindBlob(6, a.avatar);
    // INSERT OR REPLACE on the primary key makes this both insert and update. A failure is logged,
    // not thrown, and the in-memory account stays as it is.
    if (s.step() != SQLITE_DONE) report("saving an account", s.error());
}

void AccountStore::deleteRow(const std::string& loginHash) {
    Statement s(db_, "DELETE FROM accounts WHERE login_hash = ?1");
    s.bind(1, loginHash);
    if (s.step() != SQLITE_DONE) report("removing an account", s.error());
}

std::optional<std::string> AccountStore::setting(const std::string& name) {
    // Without a database, settings are neither read nor stored.
    if (!db_) return std::nullopt;
    Statement s(db_, "SELECT value FROM settings WHERE name = ?1");
    s.bind(1, name);
    // Both a missing row and a step error give nullopt.
    if (s.step() != SQLITE_ROW) return std::nullopt;
    return s.column(0);
}

void AccountStore::setSetting(const std::string& name, const std::string& value) {
    if (!db_) return;
    Statement s(db_, "INSERT OR REPLACE INTO settings (name, value) VALUES (?1, ?2)");
    s.bind(1, name);
    s.bind(2, value);
    // Replaces any earlier value under the same name; a failure is only logged.
    if (s.step() != SQLITE_DONE) report("saving a setting", s.error());
}

}  // namespace testserver
