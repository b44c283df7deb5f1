#pragma once

#include <QJsonObject>

#include <cryptopp/rsa.h>
#include <cryptopp/secblock.h>

#include "storage/Database.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class Chat;

// The profile's chat entry codec. Kept here rather than in Chat because the
// entry also writes and reads the chat's history through the message store.
class ChatJson {
public:
    // Saves the chat's history, gives the chat a fresh chatKey and returns its
    // entry encrypted under that key. Throws on a cryptographic failure
    // ("Encryption failed: " for a library error).
    static QJsonObject toJson(Chat& chat, const CryptoPP::RSAFunction& publicKey, const std::string& login,
                              Database& database);

    // What an entry holds of a chat, copied out so that it can be encrypted
    // while the chat changes.
    struct Fields {
        std::string friendLastSeen;
        std::string friendLogin;
        std::string friendName;
        std::string lastMessage;
        bool hasAvatar = false;
        int32_t layoutIndex = 0;
        CryptoPP::RSAFunction friendPublicKey;
        std::optional<std::string> avatarPath;

        static Fields of(const Chat& chat);
    };

    // The entry alone, under a fresh chatKey, for a save that writes the
    // histories of all chats together. Throws as toJson does.
    static QJsonObject entry(Chat& chat, const CryptoPP::RSAFunction& publicKey);
    // The entry of those fields under key (any thread). Throws as toJson does.
    static QJsonObject entry(const Fields& fields, const CryptoPP::SecByteBlock& key,
                             const CryptoPP::RSAFunction& publicKey);

    // A new chat from an entry, with its avatar and history loaded; history,
    // when given, learns which of the history's rows were read. Throws on
    // anything that does not decode ("Decryption failed: " for a library error).
    static std::unique_ptr<Chat> fromJson(const CryptoPP::InvertibleRSAFunction& privateKey,
                                          const std::string& login, const QJsonObject& entry, Database& database,
                                          CryptoPP::SecByteBlock accountKey, Database::HistoryLoad* history = nullptr);

    // decryptAesGcmBase64, except that an encrypted empty text (IV and tag
    // only, which the writer produces for an empty name, say) reads back as
    // empty once its tag verifies.
    static std::string decryptValue(const CryptoPP::SecByteBlock& key, const std::string& encoded);
};
