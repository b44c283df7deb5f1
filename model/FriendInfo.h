/*
 * Holds what a search returned about one user: naming and login details, last-seen text, avatar
 * and RSA public key. Its fields are public, so they can be read or set directly as well as
 * through the accessors.
 */
#pragma once

#include "model/Avatar.h"

#include <cryptopp/rsa.h>

#include <string>

// One user found by a search.
class FriendInfo {
public:
    const std::string& getLastSeen() const { return lastSeen; }
    const std::string& getLoginHash() const { return loginHash; }
    const std::string& getLogin() const { return login; }
    const std::string& getName() const { return name; }
    bool getHasAvatar() const { return hasAvatar; }
    Avatar* getAvatar() const { return avatar; }
    const CryptoPP::RSAFunction& getPublicKey() const { return publicKey; }

    void setLastSeen(const std::string& v) { lastSeen = v; }
    void setLoginHash(const std::string& v) { loginHash = v; }
    void setLogin(const std::string& v) { login = v; }
    void setName(const std::string& v) { name = v; }
    void setHasAvatar(bool v) { hasAvatar = v; }
    void setAvatar(Avatar* v) { avatar = v; }
    // Copies only the modulus and public exponent into this object's own key, so the caller's key
    // need not outlive it.
    void setPublicKey(const CryptoPP::RSAFunction& key) {
        publicKey.SetModulus(key.GetModulus());
        publicKey.SetPublicExponent(key.GetPublicExponent());
    }

    std::string lastSeen;
    std::string loginHash;
    std::string login;
    std::string name;
    bool hasAvatar = false;
    // Not owned: nothing here deletes it, and the setter stores the pointer as given.
    Avatar* avatar = nullptr;
    CryptoPP::RSAFunction publicKey;
};
