#pragma once

#include <cryptopp/rsa.h>

#include <string>

namespace testutil {

// Pre-made RSA key pairs (public exponent 17): three of 3072 bits (index 0..2),
// one of 2048 bits (index 3) and one of 1024 bits (index 4).
struct TestKeyPair {
    int bits;
    std::string privateText;  // Base64 of PKCS #8 DER
    std::string publicText;   // Base64 of X.509 SubjectPublicKeyInfo DER
    CryptoPP::InvertibleRSAFunction privateKey;
    CryptoPP::RSAFunction publicKey;
};

const TestKeyPair& testKey(int index);
constexpr int kKey2048 = 3;
constexpr int kKey1024 = 4;

// The parts the client tests give the 3072-bit pairs.
inline const TestKeyPair& serverPair() { return testKey(0); }
inline const TestKeyPair& friendPair() { return testKey(1); }
inline const TestKeyPair& ownPair() { return testKey(2); }

}  // namespace testutil
