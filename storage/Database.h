#pragma once

// The local message store: one SQLite file of encrypted chat histories,
// pending file groups and requested file ids, with three tables per signed-in
// user (suffixed with the user's login hash). Failures are reported by a log
// line and a failure value; nothing here throws.
//
// A history row is replaced only by a save of a chat whose run read it whole
// or wrote it; what a chat gets while a row of its history cannot be read goes
// to a side row of its own, and nothing is deleted that a chat may still need.
//
// One connection, shared by the GUI, delivery, network and save threads. SQLite runs
// serialized; the mutex keeps the handle, its error text and multi-statement
// operations (the rename transaction, look-up-then-write) together.

#include "model/Message.h"

#include <cryptopp/integer.h>
#include <cryptopp/rsa.h>
#include <cryptopp/secblock.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;

class Database {
public:
    static constexpr const char* kFileName = "your_database.db";

    // A keyed digest of everything a history row's plain text is made of.
    using Fingerprint = std::array<unsigned char, 16>;

    // The rows of one chat's history that this run may replace: those it read
    // whole, found absent or wrote. A chat's main row has its hash as LOGIN;
    // its side rows, LOGIN "<hash>.<n>" (n from 1), hold what the chat got
    // while a row of its history could not be read, and a load appends them
    // to what the main row holds. A row this run did not read whole is never
    // replaced, and deleted only when chats with a login hold all it holds.
    struct HistoryRows {
        bool mainRead = true;            // the main row was read whole, absent at the load, or written here
        std::vector<std::string> sides;  // side rows read whole into the chat's list or written here, by LOGIN
        bool operator==(const HistoryRows&) const = default;
    };

    // What a load found of one chat's rows.
    struct HistoryLoad {
        HistoryRows rows;
        bool whole = true;  // every row of the chat was read
    };

    // Names a chat's messages as they are: the chat's serial, its history
    // version and the count (see Chat). Equal while they have not changed; a
    // zero chat names nothing.
    struct HistoryVersion {
        std::uint64_t chat = 0;
        std::uint64_t changes = 0;
        std::uint64_t count = 0;
        bool operator==(const HistoryVersion&) const = default;
    };

    // One chat's history as a save of the whole chat list hands it over.
    struct ChatHistory {
        std::string friendLogin;
        const std::vector<Message*>* messages = nullptr;
        // The row's LOGIN, the hash the chat is kept under (for a sender whose
        // details have not arrived, the only thing that tells it apart);
        // sha256Hex(friendLogin) when empty.
        std::string friendHash;
        HistoryRows rows;
        HistoryVersion version;
    };

    // The rows a committed batch wrote, by the chat's hash: what each chat may
    // replace from then on.
    using PlacedRows = std::map<std::string, HistoryRows>;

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
            // The LOGIN replaced; empty: the main row when there is none, else a new side row.
            std::string target;
            std::vector<std::string> merged;  // side rows the history now holds, deleted with the write
            std::string encrypted;
            std::string wrapped;
            Fingerprint fingerprint{};
            HistoryVersion version;
        };
        std::string suffix_;
        std::uint64_t connection_ = 0;
        CryptoPP::Integer modulus_;
        CryptoPP::Integer exponent_;
        std::vector<Row> rows_;
    };

    // The histories a save writes, chosen, each with a copy of its messages:
    // taken while the chats hold still, put into text and sealed on another thread.
    class HistorySelection {
    public:
        bool empty() const { return items_.empty(); }
        std::size_t size() const { return items_.size(); }
        // The rows each chosen history may replace, by the chat's hash: a later
        // write widens what the selection was made with by the rows it placed.
        void widen(const PlacedRows& placed) {
            for (Item& item : items_)
                if (const auto it = placed.find(item.friendHash); it != placed.end()) item.rows = it->second;
        }
        std::vector<std::string> hashes() const {
            std::vector<std::string> out;
            for (const Item& item : items_) out.push_back(item.friendHash);
            return out;
        }

    private:
        friend class Database;
        struct Item {
            std::string friendHash;
            HistoryRows rows;
            std::vector<Message> messages;
            Fingerprint fingerprint{};
            HistoryVersion version;
        };
        std::string suffix_;
        std::uint64_t connection_ = 0;
        CryptoPP::Integer modulus_;
        CryptoPP::Integer exponent_;
        std::vector<Item> items_;
    };

    explicit Database(std::string delimiter);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Opens the file and creates the user's three tables when missing. Any
    // connection opened before is closed first; a failed open leaves the store closed.
    void open(const std::string& suffix);
    bool isOpen() const;

    // Chat histories, one encrypted row per friend (and its side rows, see
    // HistoryRows); the suffix is sha256Hex(login).
    // The connection remembers a keyed fingerprint of each row it wrote, and of
    // each row it read into an empty list when the messages serialize back to
    // the very same text: prepareHistories leaves those rows out while they
    // still match. It assumes no other connection writes the histories.
    void saveMessages(const CryptoPP::RSAFunction& publicKey, const std::string& login,
                      const std::string& friendLogin, std::vector<Message*> messages);
    void loadMessages(const CryptoPP::InvertibleRSAFunction& privateKey, const std::string& login,
                      const std::string& friendLogin, std::vector<Message*>& messages);
    // loadMessages, with the side rows appended (a message whose id the list
    // already holds is passed over), telling which rows were read whole. A row
    // that cannot be read (store busy or failing, a key that does not open it,
    // a damaged record) leaves the list as it was for that row. loaded names
    // the list once loaded (its count aside, which this sets): a row it counts
    // as saved for the messages is then also saved for that version.
    HistoryLoad loadHistory(const CryptoPP::InvertibleRSAFunction& privateKey, const std::string& login,
                            const std::string& friendLogin, std::vector<Message*>& messages, HistoryVersion loaded);
    HistoryLoad loadHistory(const CryptoPP::InvertibleRSAFunction& privateKey, const std::string& login,
                            const std::string& friendLogin, std::vector<Message*>& messages);
    void deleteMessages(const std::string& login, const std::string& friendLogin);

    // The histories of a save of many chats whose stored row would change:
    // a row this connection wrote or read is left out while the messages still
    // serialize to its text and it is wrapped for publicKey. A chat whose
    // version the row was last saved for is left out without a look at its
    // messages; any other is fingerprinted, and when its row still matches,
    // the row counts as saved for its version from then on. Chats without
    // messages write nothing. A history that cannot be encrypted is logged and
    // left out. Each goes to a row its chat may replace (its main row, else its
    // first side row), or to its main row if there is none, else to a new side row.
    HistoryBatch prepareHistories(const CryptoPP::RSAFunction& publicKey, const std::string& login,
                                  const std::vector<ChatHistory>& chats);
    // prepareHistories in two steps. The first reads the messages, copying
    // those of the histories it chooses, and takes no lock but a short one of
    // its own, never the connection's (a commit holds that through its sync):
    // the chats' owner calls it while they hold still. A history whose hash is
    // in forced is chosen whatever is stored: an earlier write still under way
    // may leave its row other than this. The second (any thread) puts the
    // copies into text, which costs far more than copying, and encrypts for the same key.
    HistorySelection selectHistories(const CryptoPP::RSAFunction& publicKey, const std::string& login,
                                     const std::vector<ChatHistory>& chats, const std::set<std::string>& forced = {});
    HistoryBatch sealHistories(const CryptoPP::RSAFunction& publicKey, HistorySelection selection);
    // Writes the batch in one transaction: all rows or, on any failure
    // (logged), none. True when it committed.
    bool commitHistories(const HistoryBatch& batch, PlacedRows* placed = nullptr);
    // Whether a history row of the suffix's table holds a wrapped key whose
    // SHA-256 hex begins with tag; nullopt when the store cannot tell
    // (closed, or the query failed).
    std::optional<bool> historyKeyTagged(const std::string& suffix, const std::string& tag);

    // True when the rename committed.
    bool renameMessagesTable(const std::string& oldSuffix, const std::string& newSuffix);
    // The wrapped key of one history row of the suffix's table, empty when it
    // has none; nullopt when the store cannot tell (closed, no such table, failing).
    std::optional<std::string> anyHistoryKey(const std::string& suffix);

    // A friend's new login: the rows of fromHash (main and side rows) are
    // copied to toHash, replacing any rows of toHash, in one transaction. True
    // when it committed (also when fromHash has no row: toHash then has none either).
    bool copyHistory(const std::string& login, const std::string& fromHash, const std::string& toHash);
    // Deletes the rows (main and side rows) of one friend hash. True when the statement ran.
    bool removeHistory(const std::string& login, const std::string& friendHash);
    // Deletes, in one transaction, every row of the user's table whose LOGIN is
    // not in kept, whose key opens with privateKey and whose every message (by
    // id) one of the chats with a login holds. A row wrapped for another key
    // pair belongs to a profile that was set aside and stays; a row with a
    // message no such chat holds (a sender's whose details have not arrived)
    // stays for its chat. The number of rows deleted, or -1 on a failure
    // (logged; nothing deleted).
    int removeHistoriesExcept(const CryptoPP::InvertibleRSAFunction& privateKey, const std::string& login,
                              const std::set<std::string>& kept, const std::vector<ChatHistory>& chats);
    // The same with the ids the chats with a login hold, taken beforehand
    // (any thread). Without them, kNeedsHeldIds when a row would need them
    // (nothing deleted), 0 when none is left to decide.
    static constexpr int kNeedsHeldIds = -2;
    int removeHistoriesExcept(const CryptoPP::InvertibleRSAFunction& privateKey, const std::string& login,
                              const std::set<std::string>& kept, const std::set<std::string>* held);

    // The LOGIN of a chat's n-th side row (n from 1).
    static std::string sideRowLogin(const std::string& friendHash, int n);

    // With VESPERIN_CHECK_SAVE_COUNTS set (the test programs set it), a
    // history passed over for its version is fingerprinted all the same, and
    // one that changed without a new version stops the program: a change that
    // the version missed would otherwise be lost without a trace.
    static bool checksVersions();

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
        HistoryVersion version;  // the chat's messages that fingerprint to it, when known
    };

    std::string delimiter;
    sqlite3* db = nullptr;
    mutable std::mutex mutex;
    // Guards stored and connection (both also change under mutex, taken first),
    // so that choosing histories never waits for a commit.
    mutable std::mutex memoMutex;
    std::uint64_t connection = 0;               // counts opens, so a batch cannot outlive its connection
    CryptoPP::SecByteBlock fingerprintKey;      // drawn per run: digests cannot be steered from outside
    std::map<std::pair<std::string, std::string>, StoredHistory> stored;  // (suffix, LOGIN)
    // Rows a deletion left alone (wrapped for another key pair, or holding a
    // message no chat with a login holds), by (suffix, LOGIN): their wrapped
    // key and the modulus tried, so a save does not open them again.
    std::map<std::pair<std::string, std::string>, std::pair<std::string, CryptoPP::Integer>> foreign;

    void closeLocked();
    Fingerprint fingerprint(const std::vector<Message*>& messages) const;
    std::string historyText(const std::vector<Message*>& messages) const;
    // The messages of a stored row, with its plain text; nullopt (logged) when it does not open.
    std::optional<std::pair<std::vector<std::unique_ptr<Message>>, std::string>> openHistory(
        const CryptoPP::InvertibleRSAFunction& privateKey, const std::optional<std::string>& encrypted,
        const std::string& wrapped, bool logFailure) const;
    // Forgets what is known of the rows (main and side rows) of one friend hash.
    void forgetRowsLocked(const std::string& suffix, const std::string& friendHash);
    bool writeHistoryLocked(const std::string& table, const std::string& friendHash, const std::string& encrypted,
                            const std::string& wrapped);
};
