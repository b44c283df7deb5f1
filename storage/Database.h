#pragma once

// The local message store: one SQLite file of encrypted chat histories,
// pending file groups and requested file ids, with three tables per signed-in
// user (suffixed with the user's login hash). Failures are reported by a log
// line and a failure value; nothing here throws.
//
// One connection, shared by the GUI, delivery and network threads. SQLite runs
// serialized; the mutex keeps the handle, its error text and multi-statement
// operations (the rename transaction, look-up-then-write) together.

#include <cryptopp/integer.h>
#include <cryptopp/rsa.h>
#include <cryptopp/secblock.h>

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class Message;
struct sqlite3;

class Database {
public:
    static constexpr const char* kFileName = "your_database.db";

    // A keyed digest of everything a history row's plain text is made of.
    using Fingerprint = std::array<unsigned char, 16>;

    // One chat's history as a save of the whole chat list hands it over.
    struct ChatHistory {
        std::string friendLogin;
        const std::vector<Message*>* messages = nullptr;
        // The row's LOGIN, the hash the chat is kept under (for a sender whose
        // details have not arrived, the only thing that tells it apart);
        // sha256Hex(friendLogin) when empty.
        std::string friendHash;
    };

    // The rows a profile save changes, serialized and encrypted ahead of the
    // one transaction that writes them.
    class HistoryBatch {
    public:
        bool empty() const { return rows_.empty(); }
        std::size_t size() const { return rows_.size(); }
        const std::string& suffix() const { return suffix_; }
        // The wrapped key of one row of the batch: after a crash the store
        // holds it exactly when the batch committed.
        const std::string& witnessKey() const { return rows_.front().wrapped; }

    private:
        friend class Database;
        struct Row {
            std::string friendHash;
            std::string encrypted;
            std::string wrapped;
            Fingerprint fingerprint{};
        };
        std::string suffix_;
        std::uint64_t connection_ = 0;
        CryptoPP::Integer modulus_;
        CryptoPP::Integer exponent_;
        std::vector<Row> rows_;
    };

    explicit Database(std::string delimiter);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Opens the file and creates the user's three tables when missing. Any
    // connection opened before is closed first; a failed open leaves the store closed.
    void open(const std::string& suffix);
    bool isOpen() const;

    // Chat histories, one encrypted row per friend; the suffix is sha256Hex(login).
    // The connection remembers a keyed fingerprint of each row it wrote, and of
    // each row it read into an empty list when the messages serialize back to
    // the very same text: prepareHistories leaves those rows out while they
    // still match. It assumes no other connection writes the histories.
    void saveMessages(const CryptoPP::RSAFunction& publicKey, const std::string& login,
                      const std::string& friendLogin, std::vector<Message*> messages);
    void loadMessages(const CryptoPP::InvertibleRSAFunction& privateKey, const std::string& login,
                      const std::string& friendLogin, std::vector<Message*>& messages);
    void deleteMessages(const std::string& login, const std::string& friendLogin);

    // The histories of a save of many chats whose stored row would change:
    // a row this connection wrote or read is left out while the messages still
    // serialize to its text and it is wrapped for publicKey. Chats without
    // messages write nothing. A history that cannot be encrypted is logged and
    // left out.
    HistoryBatch prepareHistories(const CryptoPP::RSAFunction& publicKey, const std::string& login,
                                  const std::vector<ChatHistory>& chats);
    // Writes the batch in one transaction: all rows or, on any failure
    // (logged), none. True when it committed.
    bool commitHistories(const HistoryBatch& batch);
    // Whether a history row of the suffix's table holds a wrapped key whose
    // SHA-256 hex begins with tag; nullopt when the store cannot tell
    // (closed, or the query failed).
    std::optional<bool> historyKeyTagged(const std::string& suffix, const std::string& tag);

    void renameMessagesTable(const std::string& oldSuffix, const std::string& newSuffix);

    // A friend's new login: the row of fromHash is copied to toHash, replacing
    // any row of toHash, in one transaction. True when it committed (also when
    // fromHash has no row: toHash then has none either).
    bool copyHistory(const std::string& login, const std::string& fromHash, const std::string& toHash);
    // Deletes the rows of one friend hash. True when the statement ran.
    bool removeHistory(const std::string& login, const std::string& friendHash);
    // Deletes, in one transaction, every row of the user's table whose LOGIN is
    // not in kept and whose key opens with privateKey. A row wrapped for another
    // key pair belongs to a profile that was set aside and stays. The number of
    // rows deleted, or -1 on a failure (logged; nothing deleted).
    int removeHistoriesExcept(const CryptoPP::InvertibleRSAFunction& privateKey, const std::string& login,
                              const std::set<std::string>& kept);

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
    // What this connection last wrote to or read from a history row.
    struct StoredHistory {
        Fingerprint fingerprint{};
        CryptoPP::Integer modulus;
        CryptoPP::Integer exponent;
    };

    std::string delimiter;
    sqlite3* db = nullptr;
    mutable std::mutex mutex;
    std::uint64_t connection = 0;               // counts opens, so a batch cannot outlive its connection
    CryptoPP::SecByteBlock fingerprintKey;      // drawn per run: digests cannot be steered from outside
    std::map<std::pair<std::string, std::string>, StoredHistory> stored;  // (suffix, LOGIN)
    // Rows found wrapped for another key pair, by (suffix, LOGIN): their wrapped
    // key and the modulus it did not open with, so a save does not try again.
    std::map<std::pair<std::string, std::string>, std::pair<std::string, CryptoPP::Integer>> foreign;

    void closeLocked();
    Fingerprint fingerprint(const std::vector<Message*>& messages) const;
    std::string historyText(const std::vector<Message*>& messages) const;
    bool writeHistoryLocked(const std::string& table, const std::string& friendHash, const std::string& encrypted,
                            const std::string& wrapped);
};
