#pragma once

// Accounts by login hash, in memory, written through to an SQLite file when one is given.
// Runtime fields (status, partners) are not stored.

#include <cryptopp/rsa.h>

#include <map>
#include <optional>
#include <set>
#include <string>

struct sqlite3;

namespace testserver {

struct Account {
    std::string loginHash;
    std::string passwordHash;
    std::string login;  // plain, from requests 17 and 6
    std::string name;
    std::string publicKeyText;
    std::optional<CryptoPP::RSAFunction> publicKey;  // parsed publicKeyText
    std::string avatar;                               // the uploaded avatar file, as the client stores it

    std::string status;             // last status the user broadcast; empty: none yet
    std::set<std::string> partners;  // users this one has a chat with, as far as the server saw

    // Complete enough to be shown to others (search, chat creation, user details).
    bool isListed() const { return !login.empty() && !name.empty() && publicKey.has_value(); }
};

class AccountStore {
public:
    // Empty path: memory only. Throws std::runtime_error when the file cannot be opened.
    explicit AccountStore(const std::string& dbPath);
    ~AccountStore();
    AccountStore(const AccountStore&) = delete;
    AccountStore& operator=(const AccountStore&) = delete;

    Account* find(const std::string& loginHash);
    Account& create(const std::string& loginHash, const std::string& passwordHash);
    void save(const Account& account);
    // Moves an account to a new login hash; false when the new hash is taken or the old one unknown.
    bool rename(const std::string& oldHash, const std::string& newHash);

    std::map<std::string, Account>& all() { return accounts_; }

    // Server-wide values kept next to the accounts (keys, key string).
    std::optional<std::string> setting(const std::string& name);
    void setSetting(const std::string& name, const std::string& value);

private:
    void exec(const char* sql);
    void execLogged(const char* sql);
    void load();
    void writeRow(const Account& account);
    void deleteRow(const std::string& loginHash);

    std::map<std::string, Account> accounts_;
    sqlite3* db_ = nullptr;
};

}  // namespace testserver
