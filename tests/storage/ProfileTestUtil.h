/*
 * Test scaffolding for saving and loading one user's profile outside the real client. FakeOwner
 * answers every ProfileOwner call from public fields that tests set directly. ProfileRun ties one
 * Database, one FakeOwner and one ConfigManager together, so save, saveLater and load all work on
 * the same owner state and store. The free functions read and rewrite the saved JSON file and
 * unwrap its RSA-sealed keys, so tests can inspect or damage a profile without going through
 * ConfigManager.
 */
#pragma once

// A fake owner of the profile, a run (store connection, owner, manager) and
// helpers to read and craft profile files, shared by the profile tests and
// the profile benchmark.

#include "model/Chat.h"
#include "model/Message.h"
#include "security/AesCrypto.h"
#include "security/RsaCrypto.h"
#include "storage/ConfigManager.h"
#include "storage/Database.h"
#include "storage/ProfileOwner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace proftest {

inline const std::string kDelimiter = "--8d45f2a1-3c7b-4e9d-a2f6-1b0c9e3d5a7f--";
inline const std::string kServerKeyString = "server-key-string-0123456789";

// Owns every Chat held in chatMap, because the destructor deletes them. Chats put there must be
// heap-allocated and must not be deleted anywhere else.
class FakeOwner : public ProfileOwner {
public:
    CryptoPP::RSAFunction publicKey;
    CryptoPP::InvertibleRSAFunction privateKey;
    bool hidden = false;
    CryptoPP::SecByteBlock account;
    std::unordered_map<std::string, Chat*> chatMap;
    std::string keyString;
    // Not owned. database() dereferences it without a check, so it must be set before that call,
    // as ProfileRun's constructor does.
    Database* store = nullptr;

    ~FakeOwner() override {
        for (auto& [hash, chat] : chatMap) delete chat;
    }

    CryptoPP::RSAFunction& getPublicKey() override { return publicKey; }
    CryptoPP::InvertibleRSAFunction& getPrivateKey() override { return privateKey; }
    void setPublicKey(const CryptoPP::RSAFunction& key) override {
        publicKey.Initialize(key.GetModulus(), key.GetPublicExponent());
    }
    void setPrivateKey(const CryptoPP::InvertibleRSAFunction& key) override { privateKey = key; }
    bool isHidden() const override { return hidden; }
    void setHidden(bool h) override { hidden = h; }
    CryptoPP::SecByteBlock accountKey() const override { return account; }
    std::unordered_map<std::string, Chat*>& chats() override { return chatMap; }
    // An absent hash gives nullopt, but a present hash whose slot holds null gives an engaged
    // optional holding a null pointer.
    std::optional<Chat*> findChat(const std::string& loginHash) override {
        auto it = chatMap.find(loginHash);
        if (it == chatMap.end()) return std::nullopt;
        return it->second;
    }
    std::string getConfigKeyString() const override { return keyString; }
    Database& database() override { return *store; }
};

// One program run: its own connection to "your_database.db", owner and manager.
struct ProfileRun {
    // Members are built in this order and destroyed in reverse: cm first, then owner with its
    // chats, then db. So cm.client and owner.store still point at live members while cm is torn
    // down.
    Database db{kDelimiter};
    FakeOwner owner;
    ConfigManager cm;

    ProfileRun(const std::string& login, const CryptoPP::RSAFunction& pub, const CryptoPP::InvertibleRSAFunction& priv,
        const CryptoPP::SecByteBlock& accountKey) {
        owner.publicKey = pub;
        owner.privateKey = priv;
        owner.account = accountKey;
        owner.store = &db;
        cm.client = &owner;
        cm.login = login;
        cm.loginHash = sha256Hex(login);
        // The password hash depends only on the login, so two runs for the same login get the same
        // keyString, and a later run can load what an earlier one saved.
        cm.passwordHash = sha256Hex("password of " + login);
        owner.keyString = cm.passwordHash + kServerKeyString;
        db.open(cm.loginHash);
    }

    void save() { cm.save(owner.publicKey, owner.privateKey, owner.keyString, owner.chatMap, owner.hidden, db); }
    void saveLater() {
        cm.saveLater(owner.publicKey, owner.privateKey, owner.keyString, owner.chatMap, owner.hidden, db);
    }
    bool load() { return cm.load(cm.loginHash + ".json", owner.keyString, db); }

    Chat* addChat(const std::string& friendLogin, int32_t layoutIndex, int messages,
                  const CryptoPP::RSAFunction& friendKey) {
        auto* chat = new Chat;
        chat->friendLogin = friendLogin;
        chat->friendName = "Name of " + friendLogin;
        chat->friendLastSeen = "last seen: 2024-01-02 03:04:05";
        chat->lastMessage = "last words of " + friendLogin;
        chat->layoutIndex = layoutIndex;
        chat->friendPublicKey = friendKey;
        // Message fields follow i, so tests can predict them. At i = 0 the message is mine and
        // read, at i = 1 neither, and at i = 3 read but not mine. The time cycles from 12:10 to
        // 12:59, so i = 55 gives 12:15. The id's last group is 100000000000 + i, which is unique
        // per message.
        for (int i = 0; i < messages; ++i) {
            auto* m = new Message;
            m->text = "message " + std::to_string(i) + " with " + friendLogin;
            m->time = "12:" + std::to_string(10 + i % 50);
            m->id = "{0000ABCD-0000-0000-0000-" + std::to_string(100000000000 + i) + "}";
            m->isMine = i % 2 == 0;
            m->isRead = i % 3 == 0;
            chat->messages.push_back(m);
        }
        // operator[] creates a null slot for a new friend, and deleting null does nothing. For a
        // friend already present, the old chat is freed and replaced, so two calls for one login
        // leave one chat and nothing leaked.
        Chat*& slot = owner.chatMap[sha256Hex(friendLogin)];
        delete slot;
        slot = chat;
        return chat;
    }
};

inline QString profilePath(const std::string& loginHash) {
    return QStringLiteral("./Data_Kel_Varn/") + QString::fromStdString(loginHash) + QStringLiteral(".json");
}

inline QByteArray readBytes(const QString& path) {
    QFile f(path);
    // A missing or unopenable file reads as an empty array, the same as an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Bytes that are not JSON, or JSON whose top level is not an object, give an empty object.
inline QJsonObject readProfile(const QString& path) { return QJsonDocument::fromJson(readBytes(path)).object(); }

inline void writeProfile(const QString& path, const QJsonObject& profile) {
    // Creates the parent directory first. If the file cannot be opened, nothing is written and
    // nothing reports it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(QJsonDocument(profile).toJson());
}

inline std::string text(const QJsonObject& o, const char* key) {
    // A missing key or a value that is not a string yields an empty string.
    return o.value(QLatin1String(key)).toString().toStdString();
}

// The keys a profile's values are encrypted under, opened with the owner's private key.
inline CryptoPP::SecByteBlock configKeyOf(const QJsonObject& profile, const CryptoPP::InvertibleRSAFunction& priv) {
    return rsaDecrypt(priv, text(profile, "encrypted_config_key"));
}
inline CryptoPP::SecByteBlock chatKeyOf(const QJsonObject& entry, const CryptoPP::InvertibleRSAFunction& priv) {
    return rsaDecrypt(priv, text(entry, "chat_config_key"));
}

}  // namespace proftest
