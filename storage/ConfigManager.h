#pragma once

#include <cryptopp/rsa.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

class Avatar;
class Chat;
class QJsonArray;
class QString;
class Database;
class ProfileOwner;
class SaveQueue;

// The signed-in user's settings and identity in memory, and the encrypted
// per-user profile "<data folder>/<login hash>.json" on disk: key pair, settings
// and chat list. Every rewrite of a profile file replaces it atomically, so a
// crash or a full disk leaves the old or the new content, never neither.
// Callers serialize access together with the chats map (the client's lock);
// the profile's writes run on a save thread of its own (saveLater).
class ConfigManager {
public:
    std::string passwordHash;
    std::string autoLoginFilePath;
    std::string loginHash;
    bool loggedOut = false;
    std::string login;
    std::string name;
    bool configLoaded = false;
    bool hasAvatar = false;
    Avatar* avatar = nullptr;  // owned
    std::string newVersionNumber;
    bool isNeedToUpdate = false;
    bool theme = true;  // true = dark
    ProfileOwner* client = nullptr;

    ConfigManager();
    ~ConfigManager();
    ConfigManager(const ConfigManager&) = delete;
    ConfigManager& operator=(const ConfigManager&) = delete;

    // Writes the profile of loginHash with a fresh config key, and to the store
    // every chat's history whose stored text would change, in one transaction.
    // A chat entry read by the last load is written again as it was read, key
    // and ciphertexts included, while the chat still holds exactly what it
    // decoded to under that key; every other entry gets a fresh chat key.
    // Profile and store then both hold the old state or both the new one, also
    // after a crash (the next load or save finishes or undoes a save that was
    // cut short). Once the new profile is in place, the store's history rows
    // that no chat holds are deleted, once a load in this run has brought every
    // chat of the profile and all of their histories into memory (a failed one
    // may leave some out), and only rows whose messages chats with a login hold.
    // A history row this run did not read whole is never replaced: the chat's
    // messages go to a side row of their own, which the next load appends.
    // Cryptographic errors pass to the caller; the file then keeps its previous content.
    // The write runs on the save thread (see saveLater); this waits for it.
    void save(const CryptoPP::RSAFunction& publicKey, const CryptoPP::InvertibleRSAFunction& privateKey,
              const std::string& keyString, std::unordered_map<std::string, Chat*> chats, bool isHidden,
              Database& database);
    // save without the wait. Here, under the caller's lock, only a snapshot is
    // taken: the profile's values, the changed entries' fields with a fresh
    // key each, and a copy of the messages of the histories whose stored text
    // would change (a chat whose history version the store holds costs no walk over
    // its messages; see Chat and Database::selectHistories). Their text, encryption and every write run on the save thread, one
    // snapshot after another in the order they were taken; a snapshot still
    // waiting when a later one is taken is dropped, as the later one holds
    // all of it: each snapshot chooses again every history an earlier write
    // still under way holds, whatever the store says. The chat keys in memory
    // follow the entries on disk at the next snapshot or save.
    void saveLater(const CryptoPP::RSAFunction& publicKey, const CryptoPP::InvertibleRSAFunction& privateKey,
                   const std::string& keyString, const std::unordered_map<std::string, Chat*>& chats, bool isHidden,
                   Database& database);
    // Until every write handed over so far is done. Loads wait first; never
    // from the save thread.
    void waitForSaves();

    // Reads "<data folder>/<fileName>" into this object and the client. False on
    // any failure; what was stored before the failure stays stored. Waits for
    // the writes under way first.
    bool load(const std::string& fileName, const std::string& keyString, Database& database);

    // Whether a profile other than the user's own holds "my_password_hash".
    bool otherProfileHasAutoLogin();

    // The readers of other profiles' files (the auto-login scan and readers,
    // otherProfileHasAutoLogin) pass over a file larger than this unread: it
    // may be anything. Far above what a save writes, a few kilobytes a chat.
    static constexpr std::int64_t kAutoLoginReadLimit = std::int64_t{64} << 20;

    // Auto-login at start-up.
    bool findAutoLoginFile();
    void readAutoLoginLoginHash();
    void readAutoLoginTheme();
    void readAutoLoginPasswordHash();

    // In-place edits of the user's own profile file.
    // On the save thread in order with the writes, as a chat's deletion (see
    // removeChatFromConfig); the caller does not wait. A failure is logged.
    void removePasswordHash();
    // The user's new login (login already holds it): the profile, naming it,
    // and the store's history table take the new login hash's name, both or
    // neither, also after a crash (a profile of that name is never replaced).
    // On the save thread in order with the writes, as a chat's deletion: every
    // write handed over before it goes to the old names, every later one to
    // the new; the caller does not wait. Nothing else addresses the history
    // table between (the store's other tables keep their names).
    void renameOwnProfile(const std::string& oldLoginHash, const std::string& newLoginHash);
    // Moves a profile that could not be loaded to "<login hash>.json.unreadable-<UTC time>"
    // beside it, out of reach of the auto-login scan, so that a save under a new
    // key pair does not destroy the only copy of the old keys. Logs and returns
    // the new path; empty when there was no such profile or it could not be moved.
    std::string setAsideUnreadableProfile(const std::string& loginHash);
    // A chat's deletion, on the save thread in order with the writes (see
    // SaveQueue): after every write handed over before it, so none of those
    // puts the chat back, and before every later one; the caller does not wait.
    // Its entry leaves the profile (an entry that does not open leaves the
    // profile as it was, logged), and its history rows leave the store.
    void removeChatFromConfig(const std::string& friendLogin);
    void removeHistory(const std::string& friendLogin, Database& database);
    // The chat has already moved to the new login's hash. Its history row is
    // copied to the new hash before the entry names the new login, and the old
    // row deleted after: a kill at any point leaves a profile whose logins all
    // find their history, and the next save deletes the copy that no chat holds.
    // On the save thread in order with the writes, as a chat's deletion; the
    // caller does not wait. The rows and keys the saves keep for the chat
    // follow it there, once every write handed over before ended: a snapshot
    // taken in between writes the chat to the rows the move left (as to rows a
    // write placed after it was taken), and to none after a failed copy.
    void updateFriendLogin(const std::string& oldLogin, const std::string& newLogin);

private:
    struct LoadedEntries;
    struct ReadRows;
    struct Snapshot;
    struct SaveState;
    struct FriendMove;

    std::string profilePath() const;
    static bool otherProfileHasAutoLogin(const std::string& ownHash);
    std::shared_ptr<Snapshot> snapshot(const CryptoPP::RSAFunction& publicKey,
                                       const CryptoPP::InvertibleRSAFunction& privateKey, const std::string& keyString,
                                       const std::unordered_map<std::string, Chat*>& chats, bool isHidden,
                                       Database& database);
    std::uint64_t post(std::shared_ptr<Snapshot> snap);
    // The save thread's half.
    void write(Snapshot& snap);
    void writeOrThrow(Snapshot& snap);
    void sweep(Snapshot& snap);
    void takeOnDiskKeys(const std::unordered_map<std::string, Chat*>& chats);
    static std::set<std::string> heldIdsOf(const std::unordered_map<std::string, Chat*>& chats);
    bool loadChats(const QJsonArray& entries, Database& database);
    static void removeEntry(const QString& path, Database& database, const CryptoPP::InvertibleRSAFunction& privateKey,
                            const std::string& friendLogin);
    // The save thread's halves of removePasswordHash, renameOwnProfile and updateFriendLogin.
    static void removePasswordHashAt(const QString& path, Database* database);
    static void renameProfile(const QString& folder, Database& database,
                              const CryptoPP::InvertibleRSAFunction& privateKey, const std::string& oldLoginHash,
                              const std::string& newLoginHash, const std::string& newLogin);
    void moveFriend(const FriendMove& move);

    std::unique_ptr<LoadedEntries> loadedEntries_;  // by the friend's login hash
    // The history rows that the chats of the last load read (or looked for),
    // by LOGIN, following a friend's new login. A chat made in this run holds
    // a row only once it has messages: any row under its hash before is stale.
    std::unordered_set<std::string> loadedRows_;
    // The rows of each chat's history that this run may replace, by the row's
    // LOGIN, following a friend's new login; a chat missing here may replace none.
    std::unique_ptr<ReadRows> readRows_;
    bool chatsComplete_ = false;  // the last load read every chat of the profile and every row of their histories
    // readRows_, loadedRows_ and chatsComplete_ are shared with the save thread
    // under state_'s mutex, with what the writes under way need to agree on.
    std::unique_ptr<SaveState> state_;
    std::uint64_t keysTaken_ = 0;  // the on-disk keys last put into the chats
    std::unique_ptr<SaveQueue> queue_;  // last: destroyed first, once every write handed over ran
};
