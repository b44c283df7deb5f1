#pragma once

// Reply bodies as the server writes them, for tests that inject or hand them in.

#include "net/Endian.h"
#include "security/Crypto.h"

#include <cryptopp/rsa.h>
#include <cryptopp/secblock.h>

#include <cstdint>
#include <string>

namespace testutil {

// A text as a frame body carries it: the text, then its 32-bit little-endian length.
inline std::string framed(const std::string& text) {
    uint8_t count[4];
    net::le::put32(count, static_cast<uint32_t>(text.size()));
    return text + std::string(reinterpret_cast<const char*>(count), 4);
}

// A fresh request key wrapped for one user (K(me)), and fields under it (E(x)).
struct SealedFor {
    explicit SealedFor(const CryptoPP::RSAFunction& publicKey) {
        generateAesKey(key);
        keyLine = rsaEncrypt(publicKey, key);
    }
    std::string field(const std::string& plain) const { return encryptAesGcmToBase64(key, plain); }

    CryptoPP::SecByteBlock key;
    std::string keyLine;
};

}  // namespace testutil
