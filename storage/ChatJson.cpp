/*
 * Turns a Chat into a JSON entry whose fields are each sealed under a per-chat AES-GCM key, and
 * rebuilds a Chat from such an entry. toJson saves the messages through Database. entry then draws
 * a fresh chat key, snapshots the fields into Fields, encrypts each one, and stores the chat key
 * RSA-wrapped as chat_config_key. fromJson reverses this: it unwraps the key with the private key,
 * decrypts each field, parses the friend's key and loads the history from Database. The friend's
 * public key is stored as key text without AES encryption.
 */
#include "storage/ChatJson.h"

#include "model/Avatar.h"
#include "model/Chat.h"
#include "security/AesCrypto.h"
#include "security/RsaCrypto.h"
#include "storage/Database.h"

#include <QString>

#include <cryptopp/base64.h>
#include <cryptopp/cryptlib.h>
#include <cryptopp/filters.h>

#include <stdexcept>

namespace {

// A missing or non-string value gives an empty string, which then fails decryption or key parsing.
std::string entryText(const QJsonObject& entry, const char* key) {
    return entry.value(QLatin1String(key)).toString().toStdString();
}

}  // namespace

QJsonObject ChatJson::toJson(Chat& chat, const CryptoPP::RSAFunction& publicKey, const std::string& login,
                             Database& database) {
    // The messages go to Database under the user's public key, separately from the JSON entry.
    database.saveMessages(publicKey, login, chat.friendLogin, chat.messages);  // logs its own failures
    return entry(chat, publicKey);
}

ChatJson::Fields ChatJson::Fields::of(const Chat& chat) {
    Fields f;
    f.friendLastSeen = chat.friendLastSeen;
    f.friendLogin = chat.friendLogin;
    f.friendName = chat.friendName;
    f.lastMessage = chat.lastMessage;
    f.hasAvatar = chat.hasAvatar;
    f.layoutIndex = chat.layoutIndex;
    f.friendPublicKey = chat.friendPublicKey;
    // avatarPath stays empty when the chat has no Avatar object, and entry then omits avatar_path.
    if (chat.avatar != nullptr) f.avatarPath = chat.avatar->path;
    return f;
}

QJsonObject ChatJson::entry(Chat& chat, const CryptoPP::RSAFunction& publicKey) {
    try {
        // Each save replaces chat.chatKey with a new key, so the stored fields always match the
        // chat_config_key written with them.
        generateAesKey(chat.chatKey);
    } catch (const CryptoPP::Exception& e) {
        throw std::runtime_error(std::string("Encryption failed: ") + e.what());
    }
    return entry(Fields::of(chat), chat.chatKey, publicKey);
}

QJsonObject ChatJson::entry(const Fields& chat, const CryptoPP::SecByteBlock& key,
                            const CryptoPP::RSAFunction& publicKey) {
    try {
        auto put = [&](QJsonObject& o, const char* name, const std::string& plain) {
            // Every value gets its own random IV under the shared chat key.
            o.insert(QLatin1String(name), QString::fromStdString(encryptAesGcmToBase64(key, plain)));
        };

        QJsonObject object;
        put(object, "friend_last_seen", chat.friendLastSeen);
        put(object, "friend_login", chat.friendLogin);
        put(object, "friend_name", chat.friendName);
        // An empty last message is left out, and fromJson keeps the default when the key is
        // absent.
        if (!chat.lastMessage.empty()) put(object, "last_message", chat.lastMessage);
        // Booleans are stored as "1" or "0" and read back by comparing with "1".
        put(object, "has_avatar", chat.hasAvatar ? "1" : "0");
        put(object, "layout_index", std::to_string(chat.layoutIndex));
        object.insert(QLatin1String("public_key"), QString::fromStdString(serializeKeyToBase64(chat.friendPublicKey)));
        if (chat.avatarPath) put(object, "avatar_path", *chat.avatarPath);
        // The chat key is wrapped under the user's own public key, and fromJson unwraps it with
        // the matching private key.
        object.insert(QLatin1String("chat_config_key"), QString::fromStdString(rsaEncrypt(publicKey, key)));
        return object;
    } catch (const CryptoPP::Exception& e) {
        throw std::runtime_error(std::string("Encryption failed: ") + e.what());
    }
}

std::unique_ptr<Chat> ChatJson::fromJson(const CryptoPP::InvertibleRSAFunction& privateKey, const std::string& login,
                                         const QJsonObject& entry, Database& database,
                                         CryptoPP::SecByteBlock accountKey, Database::HistoryLoad* history) {
    try {
        auto chat = std::make_unique<Chat>();
        // This must come first, because every field below is decrypted with this key.
        chat->chatKey = rsaDecrypt(privateKey, entryText(entry, "chat_config_key"));
        auto get = [&](const char* name) { return decryptValue(chat->chatKey, entryText(entry, name)); };

        chat->friendLogin = get("friend_login");
        chat->friendName = get("friend_name");
        chat->friendLastSeen = get("friend_last_seen");
        if (entry.contains(QLatin1String("last_message"))) chat->lastMessage = get("last_message");
        chat->hasAvatar = get("has_avatar") == "1";
        // Leading blanks and a sign, then digits up to the first other character;
        // no digit or a value outside 32 bits throws.
        chat->layoutIndex = std::stoi(get("layout_index"));
        // Read without AES decryption, matching how entry writes it.
        chat->friendPublicKey = deserializePublicKey(entryText(entry, "public_key"));
        // The Avatar takes the account key, not the chat key.
        if (entry.contains(QLatin1String("avatar_path"))) chat->avatar = new Avatar(accountKey, get("avatar_path"));

        const Database::HistoryLoad read =
            database.loadHistory(privateKey, login, chat->friendLogin, chat->messages,
                                 Database::HistoryVersion{chat->serial(), chat->historyVersion(), 0});
        // loadHistory fills chat->messages, and its result is passed out only when history is
        // given.
        if (history != nullptr) *history = read;
        return chat;
    } catch (const CryptoPP::Exception& e) {
        throw std::runtime_error(std::string("Decryption failed: ") + e.what());
    }
}

std::string ChatJson::decryptValue(const CryptoPP::SecByteBlock& key, const std::string& encoded) {
    // The raw reader also opens the record of an empty value, which the text
    // field reader refuses; both report a bad record the same way.
    std::string decoded;
    // Uses the library decoder, matching the library encoder that encryptAesGcmToBase64 used when
    // entry wrote these fields.
    CryptoPP::StringSource(encoded, true, new CryptoPP::Base64Decoder(new CryptoPP::StringSink(decoded)));
    return decryptAesGcm(key, decoded);
}
