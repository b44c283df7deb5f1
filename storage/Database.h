#pragma once

// The local message store: one SQLite file of encrypted chat histories,
// pending file groups and requested file ids, with three tables per signed-in
// user (suffixed with the user's login hash). Failures are reported by a log
// line and a failure value; nothing here throws.
//
// One connection, shared by the GUI, delivery and network threads. SQLite runs
// serialized; the mutex keeps the handle, its error text and multi-statement
// operations (the rename transaction, look-up-then-write) together.

#include <cryptopp/rsa.h>

#include <mutex>
#include <string>
#include <vector>

class Message;
struct sqlite3;

class Database {
public:
    static constexpr const char* kFileName = "your_database.db";

    explicit Database(std::string delimiter);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Opens the file and creates the user's three tables when missing. Any
    // connection opened before is closed first; a failed open leaves the store closed.
    void open(const std::string& suffix);
    bool isOpen() const;

    // Chat histories, one encrypted row per friend; the suffix is sha256Hex(login).
    void saveMessages(const CryptoPP::RSAFunction& publicKey, const std::string& login,
                      const std::string& friendLogin, std::vector<Message*> messages);
    void loadMessages(const CryptoPP::InvertibleRSAFunction& privateKey, const std::string& login,
                      const std::string& friendLogin, std::vector<Message*>& messages);
    void deleteMessages(const std::string& login, const std::string& friendLogin);
    void renameMessagesTable(const std::string& oldSuffix, const std::string& newSuffix);

    // Pending file groups, keyed by message id.
    bool addBlob(const CryptoPP::RSAFunction& publicKey, const std::string& suffix, const std::string& uid,
                 int filesCount, int filesReceived, const std::string& serializedMessage);
    bool blobExists(const std::string& suffix, const std::string& uid);
    std::string getBlobMessage(const CryptoPP::InvertibleRSAFunction& privateKey, const std::string& suffix,
                               const std::string& uid);
    bool updateBlobMessage(const CryptoPP::InvertibleRSAFunction& privateKey, const std::string& suffix,
                           const std::string& uid, const std::string& serializedMessage);
    bool incrementFilesReceived(const std::string& suffix, const std::string& uid);
    int getFilesReceived(const std::string& suffix, const std::string& uid);
    bool deleteBlob(const std::string& suffix, const std::string& uid);
    std::string getBlobAesKey(const std::string& suffix, const std::string& uid);

    // Ids of announced files whose content was asked for.
    void addRequestedFile(const std::string& suffix, const std::string& fileId);
    std::vector<std::string> getRequestedFiles(const std::string& suffix);
    bool removeRequestedFile(const std::string& suffix, const std::string& fileId);

private:
    std::string delimiter;
    sqlite3* db = nullptr;
    mutable std::mutex mutex;

    void closeLocked();
};
