#pragma once

#include <cryptopp/rsa.h>
#include <cryptopp/secblock.h>

#include <optional>
#include <string>
#include <unordered_map>

class Chat;
class Database;

// What the profile reads and sets of the signed-in user's state. The client
// implements it; the profile code sits below the client and knows only this.
class ProfileOwner {
public:
    virtual ~ProfileOwner() = default;

    virtual CryptoPP::RSAFunction& getPublicKey() = 0;
    virtual CryptoPP::InvertibleRSAFunction& getPrivateKey() = 0;
    virtual void setPublicKey(const CryptoPP::RSAFunction& key) = 0;
    virtual void setPrivateKey(const CryptoPP::InvertibleRSAFunction& key) = 0;

    virtual bool isHidden() const = 0;
    virtual void setHidden(bool hidden) = 0;

    // The 32-byte account key that opens the avatar files.
    virtual CryptoPP::SecByteBlock accountKey() const = 0;

    // Chats by the friend's login hash; the map owns them.
    virtual std::unordered_map<std::string, Chat*>& chats() = 0;
    virtual std::optional<Chat*> findChat(const std::string& loginHash) = 0;

    // Password hash followed by the server key string.
    virtual std::string getConfigKeyString() const = 0;

    virtual Database& database() = 0;
};
