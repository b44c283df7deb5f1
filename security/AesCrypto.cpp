/*
 * Seals text fields and fixed-size file chunks with AES-GCM, runs an AES-CBC text transform keyed
 * by a string, hashes to SHA-256 hex, and carries a hand-written Base64 codec alongside the
 * Crypto++ one. Every GCM path goes through gcmEncrypt, which lays out IV, ciphertext and tag in
 * one string, and gcmDecrypt, which takes the IV pointer and the ciphertext-plus-tag span
 * separately. The public wrappers only add Base64, length checks or fixed-array copies around that
 * pair. The GCM text records use the library Base64, while the CBC pair uses the hand-written
 * codec with the standard alphabet and '=' padding. No state is shared between calls, and each
 * random draw makes its own pool.
 */
#include "security/AesCrypto.h"

#include <cryptopp/aes.h>
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/gcm.h>
#include <cryptopp/hex.h>
#include <cryptopp/modes.h>
#include <cryptopp/osrng.h>
#include <cryptopp/sha.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

// A 96-bit IV; gcmDecrypt always reads exactly this many bytes from its IV pointer.
constexpr std::size_t kGcmIvSize = 12;
// The tag follows the ciphertext, so with the IV every record carries 28 bytes of overhead.
constexpr std::size_t kGcmTagSize = 16;
// The 256-bit length used by generateAesKey.
constexpr std::size_t kAesKeySize = 32;
// AES-128 for the CBC pair, cut from or zero-filled to the key string.
constexpr std::size_t kCbcKeySize = 16;

// The index is the 6-bit value. The two tables differ only at 62 and 63, and base64CharValue maps
// both back.
constexpr char kStdAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// A view of the string's bytes, valid only while s lives and is not modified.
const CryptoPP::byte* bytesOf(const std::string& s) {
    return reinterpret_cast<const CryptoPP::byte*>(s.data());
}

// The false turns off the encoder's line breaks, so the output is a single line.
std::string libBase64Encode(const CryptoPP::byte* data, std::size_t length) {
    std::string out;
    CryptoPP::StringSource(data, length, true, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(out), false));
    return out;
}

// The counterpart of libBase64Encode. The GCM text records use this pair, not the hand-written
// codec below.
std::string libBase64Decode(const std::string& text) {
    std::string out;
    CryptoPP::StringSource(text, true, new CryptoPP::Base64Decoder(new CryptoPP::StringSink(out)));
    return out;
}

// GCM encryption of [data, data+length) under a fresh IV: IV, ciphertext, tag.
std::string gcmEncrypt(const CryptoPP::SecByteBlock& key, const CryptoPP::byte* data, std::size_t length) {
    // A fresh random IV per call, so the same plaintext seals differently each time. GCM requires
    // that a key never sees the same IV twice.
    CryptoPP::AutoSeededRandomPool rng;
    CryptoPP::byte iv[kGcmIvSize];
    rng.GenerateBlock(iv, sizeof iv);

    CryptoPP::GCM<CryptoPP::AES>::Encryption enc;
    enc.SetKeyWithIV(key, key.size(), iv, sizeof iv);

    // The IV goes first so readers find it at offset 0. The filter then appends ciphertext and tag
    // after it.
    std::string out(reinterpret_cast<const char*>(iv), sizeof iv);
    // Example: a 5-byte plaintext gives 12 + 5 + 16 = 33 bytes.
    out.reserve(sizeof iv + length + kGcmTagSize);
    // No additional authenticated data is fed in, and the 16-byte tag is appended after the
    // ciphertext.
    CryptoPP::StringSource(data, length, true,
                           new CryptoPP::AuthenticatedEncryptionFilter(enc, new CryptoPP::StringSink(out), false,
                                                                       static_cast<int>(kGcmTagSize)));
    return out;
}

// Verifies and decrypts ciphertext+tag under the given IV. Key set-up stays
// outside the guard so a bad key length surfaces as the library's own error.
std::string gcmDecrypt(const CryptoPP::SecByteBlock& key, const CryptoPP::byte* iv, const CryptoPP::byte* data,
                       std::size_t length) {
    CryptoPP::GCM<CryptoPP::AES>::Decryption dec;
    dec.SetKeyWithIV(key, key.size(), iv, kGcmIvSize);
    try {
        std::string plain;
        plain.reserve(length);
        // The filter treats the last 16 bytes as the tag. A mismatch throws a CryptoPP::Exception,
        // which is rewrapped below, so no unverified plaintext is returned.
        CryptoPP::StringSource(data, length, true,
                               new CryptoPP::AuthenticatedDecryptionFilter(dec, new CryptoPP::StringSink(plain)));
        return plain;
    } catch (const CryptoPP::Exception& e) {
        throw std::runtime_error(std::string("Decryption failed: ") + e.what());
    }
}

// First 16 bytes of the key string, zero-filled when shorter.
CryptoPP::SecByteBlock cbcKeyFrom(const std::string& keyString) {
    CryptoPP::SecByteBlock key;
    // CleanNew zeroes the block, so a short string leaves zeros after its bytes. For example,
    // "abc" gives its three bytes followed by 13 zeros, and longer strings are cut at 16.
    key.CleanNew(kCbcKeySize);
    std::memcpy(key.data(), keyString.data(), std::min(keyString.size(), kCbcKeySize));
    return key;
}

// AES-128-CBC, zero IV, PKCS #7 padding (added or checked by the filter).
template <class Cipher>
std::string cbcTransform(const std::string& input, const std::string& keyString) {
    const CryptoPP::SecByteBlock key = cbcKeyFrom(keyString);
    const CryptoPP::byte iv[CryptoPP::AES::BLOCKSIZE] = {};
    // Instantiated with CBC encryption or decryption, which both take key, length and IV the same
    // way.
    Cipher cipher(key, key.size(), iv);
    std::string out;
    // A failed padding check on decryption throws a CryptoPP::Exception, which aesCbcDecryptBase64
    // rewraps.
    CryptoPP::StringSource(input, true, new CryptoPP::StreamTransformationFilter(cipher, new CryptoPP::StringSink(out)));
    return out;
}

}  // namespace

// Replaces any previous contents of key with 32 fresh random bytes.
void generateAesKey(CryptoPP::SecByteBlock& key) {
    CryptoPP::AutoSeededRandomPool rng;
    key = CryptoPP::SecByteBlock(kAesKeySize);
    rng.GenerateBlock(key, key.size());
}

std::string encryptAesGcmToBase64(const CryptoPP::SecByteBlock& key, const std::string& plaintext) {
    // Single-line Base64 of the whole IV, ciphertext and tag record.
    const std::string record = gcmEncrypt(key, bytesOf(plaintext), plaintext.size());
    return libBase64Encode(bytesOf(record), record.size());
}

std::string decryptAesGcmBase64(const CryptoPP::SecByteBlock& key, const std::string& encoded) {
    const std::string decoded = libBase64Decode(encoded);
    // Requires at least one ciphertext byte. The 40-character text of an empty plaintext (28
    // bytes) is therefore refused here, while decryptAesGcm accepts it.
    if (decoded.size() < kGcmIvSize + kGcmTagSize + 1) throw std::runtime_error("Invalid ciphertext");
    const CryptoPP::byte* p = bytesOf(decoded);
    // Everything after the IV is passed as ciphertext plus tag, and the decryption filter splits
    // off the tag itself.
    return gcmDecrypt(key, p, p + kGcmIvSize, decoded.size() - kGcmIvSize);
}

std::string encryptAesGcm(const CryptoPP::SecByteBlock& key, const std::string& plaintext) {
    return gcmEncrypt(key, bytesOf(plaintext), plaintext.size());
}

std::string decryptAesGcm(const CryptoPP::SecByteBlock& key, const std::string& record) {
    if (record.size() < kGcmIvSize + kGcmTagSize) throw std::runtime_error("Invalid ciphertext");
    const CryptoPP::byte* p = bytesOf(record);
    return gcmDecrypt(key, p, p + kGcmIvSize, record.size() - kGcmIvSize);
}

ChunkRecord encryptFileChunk(const CryptoPP::SecByteBlock& key, const ChunkPlain& block) {
    // Fails the build if the chunk layout and the GCM layout drift apart.
    static_assert(kChunkIvSize == kGcmIvSize && kChunkTagSize == kGcmTagSize);
    const std::string sealed = gcmEncrypt(key, block.data(), block.size());
    // A full block seals to 12 + 8192 + 16 = 8220 bytes. This check guards the memcpy below.
    if (sealed.size() != kChunkRecordSize) throw std::runtime_error("Encrypted data too large for output array");
    ChunkRecord record;
    std::memcpy(record.data(), sealed.data(), record.size());
    return record;
}

ChunkPlain decryptFileChunk(const CryptoPP::SecByteBlock& key, const ChunkRecord& record) {
    // Every record holds a full 8192-byte block, so the span after the IV is always 8192 + 16
    // bytes.
    const std::string plain = gcmDecrypt(key, record.data(), record.data() + kChunkIvSize,
                                         kChunkPlainSize + kChunkTagSize);
    if (plain.size() > kChunkPlainSize) throw std::runtime_error("Decrypted data too large for output array");
    // Zero-initialised, so any bytes past plain.size() stay zero.
    ChunkPlain block{};
    std::memcpy(block.data(), plain.data(), plain.size());
    return block;
}

std::string sha256Hex(const std::string& text) {
    CryptoPP::SHA256 hash;
    std::string out;
    CryptoPP::StringSource(text, true,
                           new CryptoPP::HashFilter(hash, new CryptoPP::HexEncoder(new CryptoPP::StringSink(out), true)));
    return out;
}

std::string aesCbcEncryptToBase64(const std::string& plaintext, const std::string& keyString) {
    try {
        // The checks run inside the try, so their messages come out with the "Error: " prefix.
        if (keyString.empty()) throw std::runtime_error("Key is empty or invalid");
        if (plaintext.empty()) throw std::runtime_error("Plaintext must not be empty");
        // The hand-written encoder with the standard alphabet and '=' padding, which
        // aesCbcDecryptBase64 reads back.
        return base64Encode(cbcTransform<CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption>(plaintext, keyString), false);
    } catch (const CryptoPP::Exception& e) {
        // CryptoPP::Exception derives from std::exception, so it must be caught first to keep its
        // own prefix.
        throw std::runtime_error(std::string("Crypto++ error: ") + e.what());
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("Error: ") + e.what());
    }
}

std::string aesCbcDecryptBase64(const std::string& encoded, const std::string& keyString) {
    try {
        // Decoding first: a bad character is reported before the other checks.
        const std::string cipher = base64Decode(encoded, false);
        if (keyString.empty()) throw std::runtime_error("Key must not be empty");
        if (cipher.empty()) throw std::runtime_error("Ciphertext must not be empty");
        return cbcTransform<CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption>(cipher, keyString);
    } catch (const CryptoPP::Exception& e) {
        throw std::runtime_error(std::string("Crypto++ decryption error: ") + e.what());
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("Decryption error: ") + e.what());
    }
}

CryptoPP::SecByteBlock deserializeAesKey(const std::string& base64Text) {
    try {
        // Decoded straight into the key block, so no unzeroed copy of the key is left behind.
        CryptoPP::Base64Decoder decoder;
        decoder.Put(bytesOf(base64Text), base64Text.size());
        // MessageEnd flushes the final partial group, so MaxRetrievable counts every decoded byte.
        decoder.MessageEnd();
        // The key is as long as the text decodes to. For example, 44 characters ending in one '='
        // give 32 bytes.
        CryptoPP::SecByteBlock key(static_cast<std::size_t>(decoder.MaxRetrievable()));
        decoder.Get(key, key.size());
        return key;
    } catch (const CryptoPP::Exception& e) {
        throw std::runtime_error(std::string("Failed to deserialize AES key: ") + e.what());
    }
}

std::string base64Encode(const std::string& data, bool url) {
    return base64EncodeBytes(bytesOf(data), data.size(), url);
}

std::string base64EncodeBytes(const unsigned char* data, std::size_t length, bool url) {
    // URL mode swaps the last two alphabet letters and pads with '.', which base64DecodeImpl also
    // treats as padding.
    const char* alphabet = url ? kUrlAlphabet : kStdAlphabet;
    const char pad = url ? '.' : '=';

    std::string out;
    // Every started 3-byte group becomes 4 characters, so 5 bytes reserve 8.
    out.reserve(4 * ((length + 2) / 3));
    std::size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const unsigned b0 = data[i], b1 = data[i + 1], b2 = data[i + 2];
        // Each 3 bytes split into four 6-bit values. For example, "Man" (77, 97, 110) gives 19,
        // 22, 5, 46, which is "TWFu".
        out += alphabet[b0 >> 2];
        out += alphabet[((b0 << 4) & 63) | (b1 >> 4)];
        out += alphabet[((b1 << 2) & 63) | (b2 >> 6)];
        out += alphabet[b2 & 63];
    }
    // Two leftover bytes give three characters, the last with two zero low bits, followed by one
    // pad.
    if (length - i == 2) {
        const unsigned b0 = data[i], b1 = data[i + 1];
        out += alphabet[b0 >> 2];
        out += alphabet[((b0 << 4) & 63) | (b1 >> 4)];
        out += alphabet[(b1 & 15) << 2];
        out += pad;
    } else if (length - i == 1) {
        // One leftover byte gives two characters and two pads. For example, "M" encodes as "TQ==".
        const unsigned b0 = data[i];
        out += alphabet[b0 >> 2];
        out += alphabet[(b0 & 3) << 4];
        out += pad;
        out += pad;
    }
    return out;
}

std::string base64Decode(const std::string& text, bool removeLinebreaks) {
    return base64DecodeImpl(text, removeLinebreaks);
}

std::string base64DecodeImpl(const std::string& text, bool removeLinebreaks) {
    // Returns early, before the group loop's at() could throw on an empty string.
    if (text.empty()) return {};
    if (removeLinebreaks) {
        std::string copy = text;
        // Only '\n' is removed. A '\r' or a space still reaches base64CharValue and throws.
        copy.erase(std::remove(copy.begin(), copy.end(), '\n'), copy.end());
        return base64DecodeImpl(copy, false);
    }

    const auto isPad = [](char c) { return c == '=' || c == '.'; };
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    // Groups of four. A final unpadded group of 2 or 3 characters is accepted and yields 1 or 2
    // bytes.
    for (std::size_t pos = 0; pos < text.size(); pos += 4) {
        // at() throws std::out_of_range for a group of a single character.
        const int d1 = base64CharValue(text.at(pos + 1));
        const int d0 = base64CharValue(text.at(pos));
        // The first byte takes all six bits of d0 and the top two of d1. The char cast keeps the
        // low 8 bits.
        out += static_cast<char>((d0 << 2) | ((d1 >> 4) & 3));

        // A pad or the end of the text after two characters ends the group with one byte. For
        // example, "TQ==" yields only 'M'.
        if (pos + 2 >= text.size() || isPad(text[pos + 2])) continue;
        const int d2 = base64CharValue(text[pos + 2]);
        // The second byte takes the low four bits of d1 and the top four of d2. The & 0xFF drops
        // the d1 bits shifted past 8.
        out += static_cast<char>(((d1 << 4) | ((d2 >> 2) & 15)) & 0xFF);

        if (pos + 3 >= text.size() || isPad(text[pos + 3])) continue;
        const int d3 = base64CharValue(text[pos + 3]);
        // The third byte takes the low two bits of d2 and all six of d3.
        out += static_cast<char>(((d2 << 6) + d3) & 0xFF);
    }
    return out;
}

// Accepts both alphabets at once, so standard and URL-safe text decode alike. Pad characters throw
// here, so a pad in the first two places of a group is rejected.
int base64CharValue(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    throw std::runtime_error("Input is not valid base64-encoded data.");
}
