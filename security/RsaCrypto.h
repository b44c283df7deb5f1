#pragma once

// RSA key pairs, key text (Base64 of DER) and OAEP-SHA-256 key wrapping.
// Stateless; every call makes its own random pool.

#include <cryptopp/rsa.h>
#include <cryptopp/secblock.h>

#include <string>

// The largest public key accepted from anyone: isPublicKeyValid refuses a
// larger one and rsaEncrypt does not wrap for it.
constexpr unsigned kMaxPublicKeyBits = 8192;

std::string rsaEncrypt(const CryptoPP::RSAFunction& publicKey, const CryptoPP::SecByteBlock& aesKey);
CryptoPP::SecByteBlock rsaDecrypt(const CryptoPP::InvertibleRSAFunction& privateKey, const std::string& wrappedKey);

void generateRsaKeyPair(CryptoPP::InvertibleRSAFunction& privateKey, CryptoPP::RSAFunction& publicKey);

bool isPrivateKeyValid(const CryptoPP::InvertibleRSAFunction& privateKey);
bool isPublicKeyValid(const CryptoPP::RSAFunction& publicKey);
bool keysMatch(const CryptoPP::RSAFunction& publicKey, const CryptoPP::InvertibleRSAFunction& privateKey);

std::string serializeKeyToBase64(const CryptoPP::RSAFunction& publicKey);
std::string serializeKeyToBase64(const CryptoPP::InvertibleRSAFunction& privateKey);

CryptoPP::RSAFunction deserializePublicKey(const std::string& keyText);
CryptoPP::InvertibleRSAFunction deserializePrivateKey(const std::string& keyText);
