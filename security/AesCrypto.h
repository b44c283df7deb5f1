#pragma once

// Symmetric record formats (text field, file chunk, key-at-rest text),
// SHA-256 hex and the project's own Base64 codec. All functions are
// stateless and safe to call from any thread; every failure throws.

#include <cryptopp/config.h>
#include <cryptopp/secblock.h>

#include <array>
#include <cstddef>
#include <string>

constexpr std::size_t kChunkPlainSize = 8192;
constexpr std::size_t kChunkIvSize = 12;
constexpr std::size_t kChunkTagSize = 16;
constexpr std::size_t kChunkRecordSize = kChunkIvSize + kChunkPlainSize + kChunkTagSize;  // 8220

using ChunkPlain = std::array<CryptoPP::byte, kChunkPlainSize>;
using ChunkRecord = std::array<CryptoPP::byte, kChunkRecordSize>;

void generateAesKey(CryptoPP::SecByteBlock& key);

std::string encryptAesGcmToBase64(const CryptoPP::SecByteBlock& key, const std::string& plaintext);
std::string decryptAesGcmBase64(const CryptoPP::SecByteBlock& key, const std::string& encoded);

// The same record as raw bytes (IV, ciphertext, tag), without the Base64 step.
// The raw reader also opens the 28-byte record of an empty plaintext; shorter
// input fails with "Invalid ciphertext".
std::string encryptAesGcm(const CryptoPP::SecByteBlock& key, const std::string& plaintext);
std::string decryptAesGcm(const CryptoPP::SecByteBlock& key, const std::string& record);

ChunkRecord encryptFileChunk(const CryptoPP::SecByteBlock& key, const ChunkPlain& block);
ChunkPlain decryptFileChunk(const CryptoPP::SecByteBlock& key, const ChunkRecord& record);

std::string sha256Hex(const std::string& text);

std::string aesCbcEncryptToBase64(const std::string& plaintext, const std::string& keyString);
std::string aesCbcDecryptBase64(const std::string& encoded, const std::string& keyString);

CryptoPP::SecByteBlock deserializeAesKey(const std::string& base64Text);

std::string base64Encode(const std::string& data, bool url = false);
std::string base64EncodeBytes(const unsigned char* data, std::size_t length, bool url = false);
std::string base64Decode(const std::string& text, bool removeLinebreaks = false);
std::string base64DecodeImpl(const std::string& text, bool removeLinebreaks);
int base64CharValue(char c);
