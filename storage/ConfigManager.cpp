#include "storage/ConfigManager.h"
#include "security/LoginHash.h"

#include "model/Avatar.h"
#include "model/Chat.h"
#include "model/Message.h"
#include "model/Utils.h"
#include "platform/SecretStore.h"
#include "security/AesCrypto.h"
#include "security/RsaCrypto.h"
#include "storage/ChatJson.h"
#include "storage/Database.h"
#include "storage/ProfileOwner.h"
#include "storage/SaveQueue.h"
#include "storage/SaveSteps.h"
#include "model/WorkPool.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QString>
#include <QtDebug>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

const QString kPasswordHashKey = QStringLiteral("my_password_hash");
const QString kChatsKey = QStringLiteral("chatsArray");
// The login hash a renamed profile had, until the next save.
const QString kRenamedFromKey = QStringLiteral("renamed_from");

QString qs(const std::string& s) { return QString::fromStdString(s); }

constexpr std::size_t kStagedTagLength = 32;  // hex digits: 128 bits

std::string jsonText(const QJsonObject& o, const QString& key) { return o.value(key).toString().toStdString(); }


// The data folder, made when missing; empty when it cannot be made.
QString dataFolder() {
    try {
        return qs(getDataFolder());
    } catch (const std::exception& e) {
        qWarning() << "Failed to create directory:" << e.what();
        return {};
    }
}

QFileInfoList jsonFiles(const QString& folder) {
    return QDir(folder).entryInfoList({QStringLiteral("*.json")}, QDir::Files, QDir::Name | QDir::IgnoreCase);
}

enum class ReadResult { Ok, OpenFailed, NotObject, TooLarge };

// A file that may be anything (another user's, a damaged one): only a regular
// file, opened without waiting (a link to a pipe would block the open) and
// read no further than its size when opened, at most limit. A larger one, or
// one that grows while it is read, is TooLarge.
ReadResult readRegularFile(const QString& path, qint64 limit, QByteArray& out) {
    if (path.isEmpty()) return ReadResult::OpenFailed;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return ReadResult::OpenFailed;
    struct stat st {};
    ReadResult result = ReadResult::Ok;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) result = ReadResult::OpenFailed;
    else if (st.st_size > limit) result = ReadResult::TooLarge;
    if (result == ReadResult::Ok) {
        out.resize(static_cast<qsizetype>(st.st_size) + 1);
        qsizetype done = 0;
        while (done < out.size()) {
            const ssize_t n = ::read(fd, out.data() + done, static_cast<std::size_t>(out.size() - done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) result = ReadResult::OpenFailed;
            if (n <= 0) break;
            done += n;
        }
        if (done > st.st_size) result = ReadResult::TooLarge;
        out.resize(done);
    }
    ::close(fd);
    return result;
}

// With a limit, the file is read as readRegularFile reads it.
ReadResult readJsonObject(const QString& path, QJsonObject& out, qint64 limit = -1) {
    QByteArray bytes;
    if (limit < 0) {
        QFile file(path);
        if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) return ReadResult::OpenFailed;
        bytes = file.readAll();
    } else if (const ReadResult read = readRegularFile(path, limit, bytes); read != ReadResult::Ok) {
        return read;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (!doc.isObject()) return ReadResult::NotObject;
    out = doc.object();
    return ReadResult::Ok;
}

void warn(const char* text, const QString& subject) {
    if (subject.isNull()) qWarning() << text;
    else qWarning() << text << subject;
}

// readJsonObject that logs its failure: the text for it, followed by subject unless that is null.
bool readJsonObjectLogged(const QString& path, QJsonObject& out, const char* openFailed, const char* notObject,
                          const QString& subject, qint64 limit = -1) {
    switch (readJsonObject(path, out, limit)) {
    case ReadResult::Ok:
        return true;
    case ReadResult::OpenFailed:
        warn(openFailed, subject);
        return false;
    case ReadResult::NotObject:
        warn(notObject, subject);
        return false;
    case ReadResult::TooLarge:
        warn("Passing over a file too large for a profile:", subject);
        return false;
    }
    return false;
}

// Replaces the file atomically: a temporary file in the same folder, synced and
// renamed over the old one, so a crash or a full disk leaves the old content or
// the new, never neither. Logs a failure with openFailed or "Failed to write to file:".
bool writeJsonAtomically(const QString& path, const QJsonObject& object, const char* openFailed) {
    QSaveFile file(path);
    // Unbuffered, so that a short write shows at once: commit() does not report
    // a failed flush. The fsync catches space that runs out only at write-back.
    if (path.isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        warn(openFailed, path);
        return false;
    }
    // Private whatever the umask or the old file's mode: it holds the keys.
    if (::fchmod(file.handle(), 0600) != 0) {
        file.cancelWriting();
        warn(openFailed, path);
        return false;
    }
    const QByteArray data = QJsonDocument(object).toJson(QJsonDocument::Indented);
    if (file.write(data) != data.size() || ::fsync(file.handle()) != 0) {
        file.cancelWriting();  // commit() then fails and removes the temporary file
    }
    if (!file.commit()) {
        warn("Failed to write to file:", path);
        return false;
    }
    return true;
}

// Makes the renames inside a folder durable.
bool syncFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

enum class WriteResult { Ok, OpenFailed, WriteFailed };

// Writes a private file and syncs it; on failure it is removed. A crash may
// leave it partly written.
WriteResult writeSynced(const QString& path, const QByteArray& data) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return WriteResult::OpenFailed;
    if (::fchmod(fd, 0600) != 0) {
        ::close(fd);
        QFile::remove(path);
        return WriteResult::OpenFailed;
    }
    bool ok = true;
    for (qsizetype done = 0; ok && done < data.size();) {
        const ssize_t n = ::write(fd, data.constData() + done, static_cast<std::size_t>(data.size() - done));
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += n;
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok) QFile::remove(path);
    return ok ? WriteResult::Ok : WriteResult::WriteFailed;
}

bool renameOver(const QString& from, const QString& to) {
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// A save that changes histories first writes the new profile beside the old
// one, as "<profile>.<table suffix>.<tag>.new", where the tag is the start of
// the SHA-256 of one history row's new wrapped key. Then the store's
// transaction commits, which decides the save, and the staged profile is
// renamed over the old one. After a crash, a staged profile whose tag is in
// the store belongs to a committed save and takes the old one's place; any
// other is dropped, and the store's own journal undoes its half of the save.
QString stagedName(const QString& path, const std::string& suffix, const std::string& wrappedKey) {
    return path + "." + qs(suffix) + "." + qs(sha256Hex(wrappedKey).substr(0, kStagedTagLength)) + ".new";
}

// Finishes or undoes a save that a crash cut short, so that profile and store
// show its old state or its new one. When the store cannot tell (closed, or
// failing), the staged profile stays for a later call, unless dropUndecided
// (a save that is about to write the whole state anew).
void settleStagedSave(const QString& path, Database& database, bool dropUndecided) {
    if (path.isEmpty()) return;
    const QFileInfo profile(path);
    const QString prefix = profile.fileName() + ".";
    const QFileInfoList staged =
        QDir(profile.absolutePath()).entryInfoList({prefix + "*.new"}, QDir::Files | QDir::Hidden, QDir::Name);
    for (const QFileInfo& file : staged) {
        // "<suffix>.<tag>" between the profile's name and ".new".
        const QString middle = file.fileName().mid(prefix.size()).chopped(4);
        const qsizetype dot = middle.indexOf('.');
        std::optional<bool> committed = false;
        if (dot > 0) committed = database.historyKeyTagged(middle.left(dot).toStdString(), middle.mid(dot + 1).toStdString());
        if (!committed) {
            if (!dropUndecided) continue;
            committed = false;
        }
        if (*committed) {
            if (!renameOver(file.filePath(), path)) {
                qWarning() << "Failed to write to file:" << path;
                continue;
            }
            qDebug() << "Finished an interrupted save of:" << path;
        } else {
            QFile::remove(file.filePath());
            qDebug() << "Undid an interrupted save of:" << path;
        }
    }
}

enum class SaveOutcome { Written, Failed, CommittedStaged };

// Where a save writes the new profile before it knows which histories change.
// After a crash the next load or save drops it (its name holds no tag).
QString writtenName(const QString& path) { return path.isEmpty() ? QString() : path + QStringLiteral(".pending.new"); }

// Puts the profile that was written and synced as writtenName(path) in place
// together with the batch's histories, as one step: afterwards both show the
// old state or both the new one, also after a crash at any point.
SaveOutcome placeProfileAndHistories(const QString& path, WriteResult written, const Database::HistoryBatch& batch,
                                     Database& database, Database::PlacedRows* placed) {
    const char* openFailed = "Failed to open file for writing:";
    if (written != WriteResult::Ok) {
        warn(written == WriteResult::OpenFailed ? openFailed : "Failed to write to file:", path);
        return SaveOutcome::Failed;
    }
    saveSteps::pass(saveSteps::kProfileWritten);
    const QString pending = writtenName(path);
    if (batch.empty()) {
        if (!renameOver(pending, path)) {
            QFile::remove(pending);
            warn("Failed to write to file:", path);
            return SaveOutcome::Failed;
        }
        return SaveOutcome::Written;
    }
    const QString staged = stagedName(path, batch.suffix(), batch.witnessKey());
    // The staged file must be whole and its name durable before the store
    // commits: from then on it is the profile.
    if (!renameOver(pending, staged) || !syncFolder(QFileInfo(path).absolutePath())) {
        QFile::remove(pending);
        QFile::remove(staged);
        warn(openFailed, path);
        return SaveOutcome::Failed;
    }
    saveSteps::pass(saveSteps::kProfileStaged);

    if (!database.commitHistories(batch, placed)) {
        QFile::remove(staged);
        return SaveOutcome::Failed;
    }
    // Not synced: should the rename be lost, the staged file is still there
    // and the next load or save puts it in place again.
    if (!renameOver(staged, path)) {
        warn("Failed to write to file:", path);
        return SaveOutcome::CommittedStaged;
    }
    saveSteps::pass(saveSteps::kProfileReplaced);
    return SaveOutcome::Written;
}

// A login change cut short after its history table took the new name leaves
// the profile it renamed: the same keys under the old name, whose histories
// are gone from there. No load may take it.
void dropRenamedProfile(const QString& folder, const std::string& fileName, const QJsonObject& profile) {
    const std::string from = jsonText(profile, kRenamedFromKey);
    if (folder.isEmpty() || !isLoginHash(from) || from + ".json" == fileName) return;
    const QString path = folder + "/" + qs(from) + ".json";
    QJsonObject old;
    if (readJsonObject(path, old, ConfigManager::kAutoLoginReadLimit) != ReadResult::Ok) return;
    const QJsonValue keys = profile.value(QStringLiteral("private_key"));
    if (keys.isUndefined() || old.value(QStringLiteral("private_key")) != keys) return;
    if (QFile::remove(path)) qDebug() << "Removed the profile a login change left:" << path;
}

// The auto-login readers name "config.json" in their messages whichever file they read.
bool readAutoLoginProfile(const std::string& path, QJsonObject& profile) {
    return readJsonObjectLogged(qs(path), profile, "Couldn't open the .json config file: config.json",
                                "Invalid JSON in the file: config.json", QString(),
                                ConfigManager::kAutoLoginReadLimit);
}

}  // namespace

// An entry as the last load read it, with what it decoded to and the key that
// opens it. Writing it again unchanged is sound: it is exactly the encryption
// of those values under that key, and the chat keeps that key.
struct ConfigManager::LoadedEntries {
    // Equal values of an entry (in plain text) under an equal key give an entry
    // that loads to the same chat.
    static bool sameValues(const ChatJson::Fields& a, const ChatJson::Fields& b) {
        return a.friendLastSeen == b.friendLastSeen && a.friendLogin == b.friendLogin &&
               a.friendName == b.friendName && a.lastMessage == b.lastMessage && a.hasAvatar == b.hasAvatar &&
               a.layoutIndex == b.layoutIndex && a.friendPublicKey.GetModulus() == b.friendPublicKey.GetModulus() &&
               a.friendPublicKey.GetPublicExponent() == b.friendPublicKey.GetPublicExponent() &&
               a.avatarPath == b.avatarPath;
    }

    struct Entry {
        QJsonObject entry;
        ChatJson::Fields values;
        CryptoPP::SecByteBlock chatKey;
    };
    std::unordered_map<std::string, Entry> byHash;
    // The own key the entries' chat keys are wrapped for.
    CryptoPP::Integer modulus;
    CryptoPP::Integer exponent;

    // The entry to write again for this chat, if it still holds what was read
    // and the save wraps for the same own key.
    const QJsonObject* unchanged(const std::string& hash, const Chat& chat,
                                 const CryptoPP::RSAFunction& publicKey) const {
        if (publicKey.GetModulus() != modulus || publicKey.GetPublicExponent() != exponent) return nullptr;
        const auto it = byHash.find(hash);
        if (it == byHash.end() || it->second.chatKey.size() == 0 || chat.chatKey != it->second.chatKey) return nullptr;
        if (!sameValues(ChatJson::Fields::of(chat), it->second.values)) return nullptr;
        return &it->second.entry;
    }
};

struct ConfigManager::ReadRows {
    std::unordered_map<std::string, Database::HistoryRows> byHash;

    Database::HistoryRows of(const std::string& hash) const {
        const auto it = byHash.find(hash);
        if (it != byHash.end()) return it->second;
        Database::HistoryRows none;
        none.mainRead = false;
        return none;
    }
};

ConfigManager::ConfigManager()
    : loadedEntries_(std::make_unique<LoadedEntries>()),
      readRows_(std::make_unique<ReadRows>()),
      state_(std::make_unique<SaveState>()),
      queue_(std::make_unique<SaveQueue>()) {}

ConfigManager::~ConfigManager() {
    queue_.reset();  // the writes handed over run first
    delete avatar;
    std::cout << "config manager destroed" << std::endl;
}

std::string ConfigManager::profilePath() const {
    const QString folder = dataFolder();
    if (folder.isEmpty()) return {};
    return folder.toStdString() + "/" + loginHash + ".json";
}

// ---- save and load ----------------------------------------------------------

// Everything a write needs, taken under the caller's lock: the profile's values
// in plain text, the entries that changed (the others as the last load read
// them) and the histories whose stored text would change. Nothing in it points
// into the chats.
struct ConfigManager::Snapshot {
    QString path;
    Database* database = nullptr;
    CryptoPP::RSAFunction publicKey;
    CryptoPP::InvertibleRSAFunction privateKey;
    std::string keyString;

    bool theme = true;
    bool isNeedToUpdate = false;
    std::string newVersionNumber;
    std::string login;
    std::string loginHash;
    std::string name;
    bool isHidden = false;
    bool hasAvatar = false;
    std::optional<std::string> avatarPath;
    bool loggedOut = false;
    std::string passwordHash;

    struct Entry {
        std::string hash;                // the chat's map key
        std::optional<QJsonObject> kept;  // written again as the last load read it
        ChatJson::Fields fields;
        CryptoPP::SecByteBlock key;  // the kept entry's key; a changed one's is drawn by the write
    };
    std::vector<Entry> entries;
    Database::HistorySelection histories;
    std::vector<std::string> inFlight;  // the selection's hashes, counted in flight until the write ends

    // What the deletion of rows no chat holds needs of each chat.
    struct Holder {
        std::string friendHash;
        std::string friendLogin;
        bool hasMessages = false;
    };
    std::vector<Holder> holders;
    std::optional<std::set<std::string>> heldIds;  // ids the chats with a login hold, when the deletion asked
    bool sweepOnly = false;                        // only the deletion, with heldIds

    std::uint64_t placementsSeen = 0;  // rows placed by writes before this snapshot was taken
    std::string error;                 // what failed, thrown again to a caller that waits
};

struct ConfigManager::SaveState {
    std::mutex mutex;
    // Rows in a selection whose write has not ended: every later snapshot
    // chooses them again, whatever the store's memo says.
    std::map<std::string, int> inFlight;
    std::uint64_t placements = 0;  // writes whose rows were placed
    // The rows each chat's last placing write left, with that write's number.
    std::map<std::string, std::pair<std::uint64_t, Database::HistoryRows>> lastPlaced;
    // The key of each entry in the profile on disk, by the chat's map key.
    std::map<std::string, CryptoPP::SecByteBlock> onDiskKeys;
    std::uint64_t keysVersion = 0;  // grows with onDiskKeys
    bool sweepWantsIds = false;     // the last deletion had rows it could not decide without the held ids
};

void ConfigManager::save(const CryptoPP::RSAFunction& publicKey, const CryptoPP::InvertibleRSAFunction& privateKey,
                         const std::string& keyString, std::unordered_map<std::string, Chat*> chats, bool isHidden,
                         Database& database) {
    std::shared_ptr<Snapshot> snap = snapshot(publicKey, privateKey, keyString, chats, isHidden, database);
    queue_->waitFor(post(snap));
    bool sweep = false;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        sweep = state_->sweepWantsIds && chatsComplete_;
    }
    if (sweep) {
        auto rows = std::make_shared<Snapshot>(*snap);
        rows->sweepOnly = true;
        rows->entries.clear();
        rows->histories = {};
        rows->inFlight.clear();
        rows->heldIds = heldIdsOf(chats);
        queue_->waitFor(queue_->post([this, rows](bool run) { if (run) write(*rows); }, false));
    }
    takeOnDiskKeys(chats);
    if (!snap->error.empty()) throw std::runtime_error(snap->error);
}

void ConfigManager::saveLater(const CryptoPP::RSAFunction& publicKey, const CryptoPP::InvertibleRSAFunction& privateKey,
                              const std::string& keyString, const std::unordered_map<std::string, Chat*>& chats,
                              bool isHidden, Database& database) {
    takeOnDiskKeys(chats);
    post(snapshot(publicKey, privateKey, keyString, chats, isHidden, database));
}

void ConfigManager::waitForSaves() { queue_->drain(); }

std::uint64_t ConfigManager::post(std::shared_ptr<Snapshot> snap) {
    return queue_->post(
        [this, snap](bool run) {
            if (run) write(*snap);
            std::lock_guard<std::mutex> lock(state_->mutex);
            for (const std::string& hash : snap->inFlight)
                if (--state_->inFlight[hash] <= 0) state_->inFlight.erase(hash);
        },
        true);
}

std::set<std::string> ConfigManager::heldIdsOf(const std::unordered_map<std::string, Chat*>& chats) {
    std::set<std::string> ids;
    for (const auto& [hash, chat] : chats) {
        if (chat == nullptr || chat->friendLogin.empty()) continue;
        for (const Message* m : chat->messages) ids.insert(m->id);
    }
    return ids;
}

void ConfigManager::takeOnDiskKeys(const std::unordered_map<std::string, Chat*>& chats) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->keysVersion == keysTaken_) return;
    keysTaken_ = state_->keysVersion;
    // The keys in memory open the entries on disk, as the last write that ended left them.
    for (const auto& [hash, chat] : chats) {
        if (chat == nullptr) continue;
        const auto it = state_->onDiskKeys.find(hash);
        if (it != state_->onDiskKeys.end()) chat->chatKey = it->second;
    }
}

std::shared_ptr<ConfigManager::Snapshot> ConfigManager::snapshot(const CryptoPP::RSAFunction& publicKey,
                                                                 const CryptoPP::InvertibleRSAFunction& privateKey,
                                                                 const std::string& keyString,
                                                                 const std::unordered_map<std::string, Chat*>& chats,
                                                                 bool isHidden, Database& database) {
    auto snap = std::make_shared<Snapshot>();
    // Absolute: the write runs on another thread, which need not share this
    // thread's working directory by then.
    snap->path = qs(profilePath());
    if (!snap->path.isEmpty()) snap->path = QFileInfo(snap->path).absoluteFilePath();
    snap->database = &database;
    snap->publicKey.Initialize(publicKey.GetModulus(), publicKey.GetPublicExponent());
    snap->privateKey = privateKey;
    snap->keyString = keyString;
    snap->theme = theme;
    snap->isNeedToUpdate = isNeedToUpdate;
    snap->newVersionNumber = newVersionNumber;
    snap->login = login;
    snap->loginHash = loginHash;
    snap->name = name;
    snap->isHidden = isHidden;
    snap->hasAvatar = hasAvatar;
    if (hasAvatar && avatar != nullptr) snap->avatarPath = avatar->path;
    snap->loggedOut = loggedOut;
    snap->passwordHash = passwordHash;

    std::vector<Database::ChatHistory> histories;
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (const auto& [hash, chat] : chats) {
        if (chat == nullptr) continue;
        // A chat whose sender's details have not arrived has no login yet; its
        // map key is the hash that login will have, and no other chat's.
        const std::string rowHash = chat->friendLogin.empty() ? hash : sha256Hex(chat->friendLogin);
        histories.push_back({chat->friendLogin, &chat->messages, rowHash, readRows_->of(rowHash),
                             {chat->serial(), chat->historyVersion(), chat->messages.size()}});
        snap->holders.push_back({rowHash, chat->friendLogin, !chat->messages.empty()});
        Snapshot::Entry entry;
        entry.hash = hash;
        if (const QJsonObject* same = loadedEntries_->unchanged(hash, *chat, publicKey)) {
            entry.kept = *same;
            entry.key = chat->chatKey;
        } else {
            loadedEntries_->byHash.erase(hash);  // its entry on disk is about to change
            entry.fields = ChatJson::Fields::of(*chat);  // its fresh key is drawn by the write
        }
        snap->entries.push_back(std::move(entry));
    }
    std::set<std::string> forced;
    for (const auto& [hash, count] : state_->inFlight) forced.insert(hash);
    // A signed-in user's store that did not open at the sign-in (another program
    // held it then) is opened again here, or what this run got would never be
    // written. Its rows were not read, so the write goes beside them, never over them.
    if (configLoaded && !database.isOpen()) database.open(loginHash);
    snap->histories = database.selectHistories(publicKey, login, histories, forced);
    snap->inFlight = snap->histories.hashes();
    for (const std::string& hash : snap->inFlight) ++state_->inFlight[hash];
    snap->placementsSeen = state_->placements;
    if (state_->sweepWantsIds && chatsComplete_) snap->heldIds = heldIdsOf(chats);
    return snap;
}

void ConfigManager::write(Snapshot& snap) {
    try {
        writeOrThrow(snap);
    } catch (const std::exception& e) {
        snap.error = e.what();
        std::cerr << "Profile not saved: " << e.what() << std::endl;
    }
}

void ConfigManager::sweep(Snapshot& snap) {
    Database& database = *snap.database;
    std::set<std::string> held;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (!chatsComplete_) return;
        // The rows that chats hold, as the writes so far left them.
        for (const Snapshot::Holder& chat : snap.holders) {
            const Database::HistoryRows rows = readRows_->of(chat.friendHash);
            if (rows.mainRead && (chat.hasMessages || loadedRows_.count(chat.friendHash) != 0))
                held.insert(chat.friendHash);
            held.insert(rows.sides.begin(), rows.sides.end());
        }
    }
    // The profile in place names none of them, so a kill during this changes nothing that loads.
    const int removed =
        database.removeHistoriesExcept(snap.privateKey, snap.login, held, snap.heldIds ? &*snap.heldIds : nullptr);
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->sweepWantsIds = removed == Database::kNeedsHeldIds;
}

void ConfigManager::writeOrThrow(Snapshot& snap) {
    const QString& path = snap.path;
    Database& database = *snap.database;
    settleStagedSave(path, database, true);
    if (snap.sweepOnly) {
        sweep(snap);
        return;
    }
    const CryptoPP::RSAFunction& publicKey = snap.publicKey;
    const CryptoPP::InvertibleRSAFunction& privateKey = snap.privateKey;

    CryptoPP::SecByteBlock configKey;
    generateAesKey(configKey);
    auto encrypted = [&](const std::string& plain) { return qs(encryptAesGcmToBase64(configKey, plain)); };

    QJsonObject profile;
    profile.insert(QStringLiteral("theme"), snap.theme ? QStringLiteral("true") : QStringLiteral("false"));
    profile.insert(QStringLiteral("isNeedToUpdate"), encrypted(snap.isNeedToUpdate ? "true" : "false"));
    if (!snap.newVersionNumber.empty()) profile.insert(QStringLiteral("newVersionNumber"), encrypted(snap.newVersionNumber));
    profile.insert(QStringLiteral("my_login"), encrypted(snap.login));
    profile.insert(QStringLiteral("my_login_hash"), qs(snap.loginHash));
    profile.insert(QStringLiteral("is_hidden"), encrypted(snap.isHidden ? "1" : "0"));
    profile.insert(QStringLiteral("my_name"), encrypted(snap.name));
    profile.insert(QStringLiteral("is_has_avatar"), encrypted(snap.hasAvatar ? "1" : "0"));
    if (snap.avatarPath) profile.insert(QStringLiteral("my_avatar_path"), encrypted(*snap.avatarPath));

    if (!otherProfileHasAutoLogin(snap.loginHash) && !snap.loggedOut) {
        if (std::optional<std::string> sealed = SecretStore::seal(snap.passwordHash)) {
            profile.insert(kPasswordHashKey, qs(*sealed));
        } else {
            qWarning() << "The password hash could not be sealed; automatic sign-in is not saved";
        }
    }

    if (publicKey.GetModulus() != 0 && privateKey.GetModulus() != 0) {
        profile.insert(QStringLiteral("public_key"),
                       qs(aesCbcEncryptToBase64(serializeKeyToBase64(publicKey), snap.keyString)));
        profile.insert(QStringLiteral("private_key"),
                       qs(aesCbcEncryptToBase64(serializeKeyToBase64(privateKey), snap.keyString)));
    }
    profile.insert(QStringLiteral("encrypted_config_key"), qs(rsaEncrypt(publicKey, configKey)));

    // Only the changed entries are made (a fresh key, its wrap and the values
    // under it), on the worker pool, one task per chat, kept in the map's
    // order. Short tasks: a thread taking a snapshot may run one while it
    // waits for its own.
    WorkPool& pool = WorkPool::shared();
    std::vector<std::future<Outcome<QJsonObject>>> made;
    // Every task is waited for, whatever is thrown meanwhile: they use this frame.
    // Running queued tasks meanwhile: a worker may be waiting for the lock this thread holds.
    struct WaitForAll {
        WorkPool& pool;
        std::vector<std::future<Outcome<QJsonObject>>>& tasks;
        ~WaitForAll() {
            for (auto& task : tasks) pool.settle(task);
        }
    } waitForAll{pool, made};
    for (Snapshot::Entry& entry : snap.entries) {
        if (entry.kept) {
            made.emplace_back();
            continue;
        }
        made.push_back(pool.submit([&entry, &publicKey] {
            return outcomeOf([&] {
                generateAesKey(entry.key);
                return ChatJson::entry(entry.fields, entry.key, publicKey);
            });
        }));
    }
    QJsonArray entries;
    std::string failure;
    for (std::size_t i = 0; i < made.size(); ++i) {
        if (snap.entries[i].kept) {
            entries.append(*snap.entries[i].kept);
            continue;
        }
        Outcome<QJsonObject> done = pool.await(made[i]);
        if (!done.error.empty()) {
            if (failure.empty()) failure = done.error;
        } else {
            entries.append(done.value);
        }
    }
    if (!failure.empty()) throw std::runtime_error(failure);
    profile.insert(kChatsKey, entries);

    // A write that ended after this snapshot was taken may have placed a
    // chat's rows elsewhere (a new side row, side rows merged): the rows it
    // placed are the ones this write replaces.
    {
        Database::PlacedRows since;
        std::lock_guard<std::mutex> lock(state_->mutex);
        for (const auto& [hash, placed] : state_->lastPlaced)
            if (placed.first > snap.placementsSeen) since[hash] = placed.second;
        snap.histories.widen(since);
    }
    // Only the histories whose stored text would change are written; each has
    // a key of its own in the store, so the entries' fresh keys leave the
    // others readable as they are.
    const Database::HistoryBatch batch = database.sealHistories(publicKey, std::move(snap.histories));
    // Written and synced under a name no load takes; placed together with the histories.
    const WriteResult written = writeSynced(writtenName(path), QJsonDocument(profile).toJson(QJsonDocument::Indented));

    Database::PlacedRows placed;
    auto takePlaced = [&] {
        std::lock_guard<std::mutex> lock(state_->mutex);
        const std::uint64_t number = ++state_->placements;
        for (auto& [rowHash, rows] : placed) {
            readRows_->byHash[rowHash] = rows;
            state_->lastPlaced[rowHash] = {number, std::move(rows)};
        }
        state_->onDiskKeys.clear();
        for (const Snapshot::Entry& entry : snap.entries) state_->onDiskKeys[entry.hash] = entry.key;
        ++state_->keysVersion;
    };
    switch (placeProfileAndHistories(path, written, batch, database, &placed)) {
    case SaveOutcome::Written:
        takePlaced();
        qDebug() << "Successfully saved user data to:" << path;
        qInfo() << "profile saved";
        sweep(snap);
        break;
    case SaveOutcome::CommittedStaged:
        takePlaced();  // the keys open the staged entries
        break;
    case SaveOutcome::Failed:
        break;  // logged; the next save writes it all again
    }
}

bool ConfigManager::load(const std::string& fileName, const std::string& keyString, Database& database) {
    waitForSaves();
    const QString folder = dataFolder();
    if (!folder.isEmpty()) settleStagedSave(folder + "/" + qs(fileName), database, false);
    loadedEntries_->byHash.clear();
    std::lock_guard<std::mutex> lock(state_->mutex);
    loadedRows_.clear();
    readRows_->byHash.clear();
    chatsComplete_ = false;
    state_->lastPlaced.clear();
    state_->onDiskKeys.clear();
    state_->sweepWantsIds = false;
    keysTaken_ = ++state_->keysVersion;
    QJsonObject profile;
    if (!readJsonObjectLogged(folder.isEmpty() ? QString() : folder + "/" + qs(fileName), profile,
                              "Couldn't open the .json config file:", "Invalid JSON in the file:", qs(fileName))) {
        return false;
    }
    dropRenamedProfile(folder, fileName, profile);

    try {
        if (profile.contains(QStringLiteral("public_key")) && profile.contains(QStringLiteral("private_key"))) {
            client->setPublicKey(
                deserializePublicKey(aesCbcDecryptBase64(jsonText(profile, QStringLiteral("public_key")), keyString)));
            client->setPrivateKey(deserializePrivateKey(
                aesCbcDecryptBase64(jsonText(profile, QStringLiteral("private_key")), keyString)));
            if (!keysMatch(client->getPublicKey(), client->getPrivateKey())) {
                std::cerr << "error: your keys do not match!" << std::endl;
            }
        }
        const CryptoPP::SecByteBlock configKey =
            rsaDecrypt(client->getPrivateKey(), jsonText(profile, QStringLiteral("encrypted_config_key")));
        auto decrypted = [&](const char* key) {
            return ChatJson::decryptValue(configKey, jsonText(profile, QLatin1String(key)));
        };

        if (profile.contains(QStringLiteral("theme"))) theme = jsonText(profile, QStringLiteral("theme")) == "true";
        if (profile.contains(QStringLiteral("isNeedToUpdate"))) isNeedToUpdate = decrypted("isNeedToUpdate") == "true";
        if (profile.contains(QStringLiteral("newVersionNumber"))) newVersionNumber = decrypted("newVersionNumber");

        login = decrypted("my_login");
        name = decrypted("my_name");
        hasAvatar = decrypted("is_has_avatar") == "1";
        client->setHidden(decrypted("is_hidden") == "1");

        if (hasAvatar && profile.contains(QStringLiteral("my_avatar_path"))) {
            const std::string path = decrypted("my_avatar_path");
            if (!path.empty()) {
                delete avatar;
                avatar = nullptr;
                avatar = new Avatar(client->accountKey(), path);
            }
        }

        const QJsonValue entries = profile.value(kChatsKey);
        chatsComplete_ = !entries.isArray() || loadChats(entries.toArray(), database);
        return true;
    } catch (const std::exception& e) {
        loadedEntries_->byHash.clear();
        qWarning() << "Failed to read the .json config file:" << qs(fileName) << "-" << e.what();
        return false;
    }
}

bool ConfigManager::loadChats(const QJsonArray& entries, Database& database) {
    // Each entry costs two RSA unwraps (its key and its history's): they run
    // on the worker pool, while the chats join the map here in the file's
    // order, as a load one by one would put them.
    const CryptoPP::InvertibleRSAFunction privateKey = client->getPrivateKey();
    const CryptoPP::SecByteBlock accountKey = client->accountKey();
    const std::string ownLogin = login;
    loadedEntries_->modulus = privateKey.GetModulus();
    loadedEntries_->exponent = privateKey.GetPublicExponent();
    using Loaded = std::pair<std::unique_ptr<Chat>, Database::HistoryLoad>;
    std::vector<std::future<Outcome<Loaded>>> pending;
    std::vector<QJsonObject> read;
    for (const QJsonValue& value : entries) {
        if (!value.isObject()) continue;
        read.push_back(value.toObject());
        pending.push_back(WorkPool::shared().submit([&, entry = read.back()] {
            return outcomeOf([&] {
                Loaded loaded;
                loaded.first = ChatJson::fromJson(privateKey, ownLogin, entry, database, accountKey, &loaded.second);
                return loaded;
            });
        }));
    }

    // Every task is waited for, even after a failure: they use this frame.
    std::string failure;
    std::unordered_map<std::string, Chat*>& chats = client->chats();
    bool whole = true;
    for (std::size_t i = 0; i < pending.size(); ++i) {
        Outcome<Loaded> done = WorkPool::shared().await(pending[i]);
        if (failure.empty() && !done.error.empty()) failure = done.error;
        if (!failure.empty()) continue;  // the chats after a failed entry stay out
        const std::string hash = sha256Hex(done.value.first->friendLogin);
        Chat*& slot = chats[hash];
        delete slot;  // a second entry for the same friend wins
        slot = done.value.first.release();
        loadedEntries_->byHash[hash] = LoadedEntries::Entry{std::move(read[i]), ChatJson::Fields::of(*slot), slot->chatKey};
        loadedRows_.insert(hash);
        readRows_->byHash[hash] = done.value.second.rows;
        state_->onDiskKeys[hash] = slot->chatKey;
        whole = whole && done.value.second.whole;
    }
    if (!failure.empty()) {
        // A failed load leads to a new key pair: no entry is kept. The chats
        // read may write their rows under it; the rows of those left out stay
        // as they are, readable with the keys of the profile set aside.
        loadedEntries_->byHash.clear();
        loadedRows_.clear();
        state_->onDiskKeys.clear();
        throw std::runtime_error(failure);
    }
    return whole;
}

bool ConfigManager::otherProfileHasAutoLogin() { return otherProfileHasAutoLogin(loginHash); }

bool ConfigManager::otherProfileHasAutoLogin(const std::string& ownHash) {
    const QString folder = dataFolder();
    if (folder.isEmpty()) return false;
    const QString own = qs(ownHash + ".json");
    // A link to the own profile, soft or hard, is that profile under another name.
    struct stat ownFile {};
    const bool ownThere = ::stat(QFile::encodeName(folder + "/" + own).constData(), &ownFile) == 0;
    for (const QFileInfo& file : jsonFiles(folder)) {
        if (file.fileName() == own) continue;
        struct stat st {};
        if (ownThere && ::stat(QFile::encodeName(file.filePath()).constData(), &st) == 0 &&
            st.st_dev == ownFile.st_dev && st.st_ino == ownFile.st_ino)
            continue;
        QJsonObject profile;
        if (readJsonObject(file.filePath(), profile, kAutoLoginReadLimit) == ReadResult::Ok &&
            profile.contains(kPasswordHashKey))
            return true;
    }
    return false;
}

// ---- auto-login -------------------------------------------------------------

bool ConfigManager::findAutoLoginFile() {
    const QString folder = dataFolder();
    const QFileInfoList files = folder.isEmpty() ? QFileInfoList() : jsonFiles(folder);
    if (files.isEmpty()) {
        qDebug() << "No JSON files found for auto-login";
        return false;
    }
    for (const QFileInfo& file : files) {
        QJsonObject profile;
        if (!readJsonObjectLogged(file.filePath(), profile, "Couldn't open JSON file:", "Invalid JSON format in file:",
                                  file.filePath(), kAutoLoginReadLimit)) {
            continue;
        }
        if (profile.contains(kPasswordHashKey)) {
            qDebug() << "Auto-login configuration available in file:" << file.filePath();
            autoLoginFilePath = file.filePath().toStdString();
            return true;
        }
    }
    qDebug() << "No valid auto-login configuration found";
    return false;
}

void ConfigManager::readAutoLoginLoginHash() {
    QJsonObject profile;
    if (!readAutoLoginProfile(autoLoginFilePath, profile) || !profile.contains(QStringLiteral("my_login_hash"))) return;
    const std::string value = jsonText(profile, QStringLiteral("my_login_hash"));
    // It names the profile file and the store's tables: nothing but a hash may get there.
    if (!isLoginHash(value)) {
        qWarning() << "Ignoring a my_login_hash that is not 64 hexadecimal characters in" << qs(autoLoginFilePath);
        return;
    }
    loginHash = value;
}

void ConfigManager::readAutoLoginTheme() {
    QJsonObject profile;
    if (!readAutoLoginProfile(autoLoginFilePath, profile) || !profile.contains(QStringLiteral("theme"))) return;
    theme = jsonText(profile, QStringLiteral("theme")) == "true";
}

void ConfigManager::readAutoLoginPasswordHash() {
    QJsonObject profile;
    if (!readAutoLoginProfile(autoLoginFilePath, profile) || !profile.contains(kPasswordHashKey)) return;
    const std::string value = jsonText(profile, kPasswordHashKey);
    if (isLoginHash(value)) {
        passwordHash = value;  // an unsealed hash is taken as it is
    } else if (std::optional<std::string> unsealed = SecretStore::unseal(value)) {
        passwordHash = *unsealed;
    } else if (!value.empty()) {
        qWarning() << "The saved password hash cannot be unsealed for this user";
    }
}

// ---- in-place edits ---------------------------------------------------------

// Each edit runs on the save thread and works on the profile that the last
// save left, finished first if a crash cut that save short.

void ConfigManager::removePasswordHash() {
    QString path = qs(profilePath());
    if (!path.isEmpty()) path = QFileInfo(path).absoluteFilePath();  // the save thread's directory may differ
    Database* database = client != nullptr ? &client->database() : nullptr;
    queue_->post([path, database](bool) { removePasswordHashAt(path, database); }, false);
}

void ConfigManager::removePasswordHashAt(const QString& path, Database* database) {
    if (database != nullptr && !path.isEmpty()) settleStagedSave(path, *database, false);
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        qWarning() << "Auto-login file not found:" << path;
        return;
    }
    QJsonObject profile;
    if (!readJsonObjectLogged(path, profile, "Couldn't open file for reading:", "Invalid JSON in file:", path)) return;
    if (!profile.contains(kPasswordHashKey)) {
        qDebug() << "Password hash field not found in file:" << path;
        return;
    }
    profile.remove(kPasswordHashKey);
    if (!writeJsonAtomically(path, profile, "Couldn't open file for writing:")) return;
    qDebug() << "Successfully removed password hash from:" << path;
}

void ConfigManager::renameOwnProfile(const std::string& oldLoginHash, const std::string& newLoginHash) {
    QString folder = dataFolder();
    if (!folder.isEmpty()) folder = QFileInfo(folder).absoluteFilePath();  // the save thread's directory may differ
    Database* database = &client->database();
    queue_->post([folder, database, oldLoginHash, newLoginHash, newLogin = login,
                  privateKey = client->getPrivateKey()](bool) {
        renameProfile(folder, *database, privateKey, oldLoginHash, newLoginHash, newLogin);
    },
                 false);
}

// A load takes the login from the profile and finds the histories by it, so
// the profile under the new name must name the new login exactly when the
// history table has the new name. It is staged, tagged with a history key of
// the table, and the table's rename decides it, as a save's transaction
// decides its staged profile (see settleStagedSave).
void ConfigManager::renameProfile(const QString& folder, Database& database,
                                  const CryptoPP::InvertibleRSAFunction& privateKey, const std::string& oldLoginHash,
                                  const std::string& newLoginHash, const std::string& newLogin) {
    const QString oldPath = folder.isEmpty() ? QString() : folder + "/" + qs(oldLoginHash) + ".json";
    const QString newPath = folder.isEmpty() ? QString() : folder + "/" + qs(newLoginHash) + ".json";
    // Settled while the store's table still has the name its staged files carry.
    settleStagedSave(oldPath, database, false);
    if (oldPath.isEmpty() || !QFileInfo::exists(oldPath)) {
        database.renameMessagesTable(oldLoginHash, newLoginHash);
        return;
    }
    // Never replaced; the table stays with the profile that names it.
    if (QFileInfo::exists(newPath)) {
        qWarning() << "Failed to rename config file from" << oldPath << "to" << newPath;
        return;
    }
    QJsonObject profile;
    if (!readJsonObjectLogged(oldPath, profile, "Couldn't open file for reading:", "Invalid JSON in file:", oldPath))
        return;
    if (profile.contains(QStringLiteral("my_login"))) {
        try {
            const CryptoPP::SecByteBlock configKey =
                rsaDecrypt(privateKey, jsonText(profile, QStringLiteral("encrypted_config_key")));
            profile.insert(QStringLiteral("my_login"), qs(encryptAesGcmToBase64(configKey, newLogin)));
        } catch (const std::exception& e) {
            // A load could not read it either; it moves as it is.
            qWarning() << "The profile's login stays as it was:" << e.what();
        }
    }
    profile.insert(QStringLiteral("my_login_hash"), qs(newLoginHash));
    profile.insert(kRenamedFromKey, qs(oldLoginHash));

    const std::optional<std::string> witness = database.anyHistoryKey(oldLoginHash);
    if (!witness) qWarning() << "The store cannot tell the rows that follow the new login";
    if (!witness || witness->empty()) {
        // No row known to follow the name: the profile moves first, then the
        // table. The chats in memory hold every history the next save writes.
        if (!writeJsonAtomically(newPath, profile, "Failed to open config file for writing:")) return;
        QFile::remove(oldPath);
        syncFolder(folder);
        database.renameMessagesTable(oldLoginHash, newLoginHash);
        return;
    }
    const QString staged = stagedName(newPath, newLoginHash, *witness);
    if (writeSynced(staged, QJsonDocument(profile).toJson(QJsonDocument::Indented)) != WriteResult::Ok ||
        !syncFolder(folder)) {
        QFile::remove(staged);
        warn("Failed to open config file for writing:", newPath);
        return;
    }
    saveSteps::pass(saveSteps::kOwnProfileStaged);
    if (!database.renameMessagesTable(oldLoginHash, newLoginHash)) {
        QFile::remove(staged);
        return;
    }
    saveSteps::pass(saveSteps::kHistoryTableRenamed);
    // Should this be cut short, the next load of the new name finishes it.
    if (!renameOver(staged, newPath)) {
        warn("Failed to write to file:", newPath);
        return;
    }
    QFile::remove(oldPath);
    syncFolder(folder);
}

std::string ConfigManager::setAsideUnreadableProfile(const std::string& loginHash) {
    waitForSaves();
    if (!isLoginHash(loginHash)) return {};
    const QString folder = dataFolder();
    if (folder.isEmpty()) return {};
    const QString path = folder + "/" + qs(loginHash) + ".json";
    if (!QFileInfo::exists(path)) return {};
    const QString stem =
        path + ".unreadable-" + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = stem;
    // Two failures within one second keep both copies.
    for (int n = 2; QFileInfo::exists(aside); ++n) aside = stem + "-" + QString::number(n);
    if (!QFile::rename(path, aside)) {
        qWarning() << "Unreadable profile" << path << "could not be moved aside to" << aside;
        return {};
    }
    qWarning() << "Unreadable profile kept as" << aside;
    return aside.toStdString();
}

void ConfigManager::removeChatFromConfig(const std::string& friendLogin) {
    QString path = qs(profilePath());
    if (!path.isEmpty()) path = QFileInfo(path).absoluteFilePath();  // the save thread's directory may differ
    Database* database = &client->database();
    queue_->post(
        [path, database, friendLogin, privateKey = client->getPrivateKey()](bool) {
            try {
                removeEntry(path, *database, privateKey, friendLogin);
            } catch (const std::exception& e) {
                qWarning() << "Chat with friend" << qs(friendLogin) << "not removed from config:" << e.what();
            }
        },
        false);
}

void ConfigManager::removeEntry(const QString& path, Database& database, const CryptoPP::InvertibleRSAFunction& privateKey,
                                const std::string& friendLogin) {
    if (!path.isEmpty()) settleStagedSave(path, database, false);
    QJsonObject profile;
    if (!readJsonObjectLogged(path, profile, "Couldn't open config file for update:", "Invalid JSON in config file:",
                              path)) {
        return;
    }
    const QJsonValue value = profile.value(kChatsKey);
    if (!value.isArray()) return;
    const QJsonArray entries = value.toArray();
    QJsonArray kept;
    for (const QJsonValue& entry : entries) {
        if (!entry.isObject()) continue;
        // Its key opens its login; an entry that does not open leaves the profile as it is.
        const QJsonObject o = entry.toObject();
        const CryptoPP::SecByteBlock key = rsaDecrypt(privateKey, jsonText(o, QStringLiteral("chat_config_key")));
        if (ChatJson::decryptValue(key, jsonText(o, QStringLiteral("friend_login"))) != friendLogin) kept.append(entry);
    }
    if (kept.size() >= entries.size()) return;
    profile.insert(kChatsKey, kept);
    if (!writeJsonAtomically(path, profile, "Couldn't open config file for update:")) return;
    qDebug() << "Chat with friend" << qs(friendLogin) << "removed from config";
}

void ConfigManager::removeHistory(const std::string& friendLogin, Database& database) {
    queue_->post([ownLogin = login, friendLogin, &database](bool) { database.deleteMessages(ownLogin, friendLogin); },
                 false);
}

// The move of a friend's entry and history to the new login, as the call saw it.
struct ConfigManager::FriendMove {
    QString path;
    Database* database = nullptr;
    std::string ownLogin;
    std::string oldLogin;
    std::string newLogin;
    std::optional<CryptoPP::SecByteBlock> chatKey;  // the moved chat's, when there is one
    bool oldHashFree = false;                        // no chat holds the old login's hash
};

void ConfigManager::updateFriendLogin(const std::string& oldLogin, const std::string& newLogin) {
    auto move = std::make_shared<FriendMove>();
    move->path = qs(profilePath());
    if (!move->path.isEmpty()) move->path = QFileInfo(move->path).absoluteFilePath();
    move->database = &client->database();
    move->ownLogin = login;
    move->oldLogin = oldLogin;
    move->newLogin = newLogin;
    if (const std::optional<Chat*> chat = client->findChat(sha256Hex(newLogin)); chat && *chat != nullptr)
        move->chatKey = (*chat)->chatKey;
    move->oldHashFree = !client->findChat(sha256Hex(oldLogin));
    queue_->post([this, move](bool) { moveFriend(*move); }, false);
}

void ConfigManager::moveFriend(const FriendMove& move) {
    const std::string oldHash = sha256Hex(move.oldLogin);
    const std::string newHash = sha256Hex(move.newLogin);
    const bool moved = oldHash != newHash;
    Database& database = *move.database;
    // The bookkeeping moves here, not at the call: a write handed over before
    // the call may still place rows under the old hash or sweep by it.
    if (moved) {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (loadedRows_.erase(oldHash) != 0) loadedRows_.insert(newHash);
    }
    const QString& path = move.path;
    if (!path.isEmpty()) settleStagedSave(path, database, false);
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        qWarning() << "Failed to open config file for reading:" << path;
        return;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    file.close();
    if (error.error != QJsonParseError::NoError) {
        qWarning() << "Invalid JSON in config file:" << path;
        return;
    }
    QJsonObject profile = doc.object();  // empty for an array
    const QJsonValue value = profile.value(kChatsKey);
    if (!value.isArray()) {
        qWarning() << "No chats array found in config";
        return;
    }
    if (!move.chatKey) return;
    // The entry on disk is still the old login's, under the key the last write gave it.
    CryptoPP::SecByteBlock key = *move.chatKey;
    bool keyOnDisk = false;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (const auto onDisk = state_->onDiskKeys.find(oldHash); onDisk != state_->onDiskKeys.end()) {
            key = onDisk->second;
            keyOnDisk = true;
        }
    }

    QJsonArray entries = value.toArray();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (!entries[i].isObject()) continue;
        QJsonObject entry = entries[i].toObject();
        try {
            if (ChatJson::decryptValue(key, jsonText(entry, QStringLiteral("friend_login"))) != move.oldLogin) continue;
            entry.insert(QStringLiteral("friend_login"), qs(encryptAesGcmToBase64(key, move.newLogin)));
        } catch (const std::exception&) {
            continue;  // another chat's entry, under another key
        }
        entries[i] = entry;
        profile.insert(kChatsKey, entries);
        // The history first: until the entry names the new login, the old row
        // is the one that loads, and from then on the copy.
        if (moved) {
            const bool copied = database.copyHistory(move.ownLogin, oldHash, newHash);
            std::lock_guard<std::mutex> lock(state_->mutex);
            Database::HistoryRows rows;
            rows.mainRead = false;  // a failed copy: the chat replaces no row under either hash
            if (const auto known = readRows_->byHash.find(oldHash); known != readRows_->byHash.end()) {
                if (copied) {
                    rows = std::move(known->second);
                    for (std::string& side : rows.sides) side = newHash + side.substr(oldHash.size());
                }
                readRows_->byHash.erase(known);
            }
            readRows_->byHash[newHash] = rows;
            // Published as a write's placement: a snapshot taken before this ran
            // writes the chat to these rows, not to what it saw then.
            state_->lastPlaced.erase(oldHash);
            state_->lastPlaced[newHash] = {++state_->placements, rows};
            if (!copied) {
                qWarning() << "The history of" << qs(move.oldLogin)
                           << "could not follow the new login; its entry changes at the next save";
                return;
            }
        }
        saveSteps::pass(saveSteps::kHistoryCopied);
        if (!writeJsonAtomically(path, profile, "Failed to open config file for writing:")) return;
        if (keyOnDisk && moved) {
            std::lock_guard<std::mutex> lock(state_->mutex);
            state_->onDiskKeys[newHash] = key;
            state_->onDiskKeys.erase(oldHash);
            ++state_->keysVersion;
        }
        saveSteps::pass(saveSteps::kFriendLoginWritten);
        // The old row goes only once the new entry is durable; otherwise the next save takes it.
        if (moved && move.oldHashFree && syncFolder(QFileInfo(path).absolutePath())) {
            database.removeHistory(move.ownLogin, oldHash);
        }
        return;
    }
    qWarning() << "Friend login" << qs(move.oldLogin) << "not found in config";
}
