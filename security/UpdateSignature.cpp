/*
 * Appends and checks an RSA-PSS-SHA-256 signature trailer on update files. signUpdateFile writes
 * bytes, signature, a little-endian length and the magic. verifyUpdateFile reads that trailer from
 * the end backwards, bounds the length, verifies under a public key parsed from text, and only
 * then hands out the payload. verifyAndStripUpdateFile applies the same check to a file on disk
 * and rewrites it in place with just the payload.
 */
#include "security/UpdateSignature.h"

#include "security/RsaCrypto.h"

#include <cryptopp/osrng.h>
#include <cryptopp/pssr.h>
#include <cryptopp/sha.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

namespace {

using PssSigner = CryptoPP::RSASS<CryptoPP::PSS, CryptoPP::SHA256>::Signer;
using PssVerifier = CryptoPP::RSASS<CryptoPP::PSS, CryptoPP::SHA256>::Verifier;

// 8 bytes, because the magic includes its two trailing NULs.
constexpr std::size_t kMagicSize = sizeof(kUpdateSignatureMagic);
// The length field plus the magic: 12 bytes follow the signature.
constexpr std::size_t kTrailerFixed = 4 + kMagicSize;
constexpr uint32_t kMaxSignatureSize = 2048;  // far above any RSA modulus in use

}  // namespace

std::string signUpdateFile(const std::string& bytes, const CryptoPP::InvertibleRSAFunction& publisherKey) {
    CryptoPP::AutoSeededRandomPool rng;
    PssSigner signer(publisherKey);
    // The buffer is sized to the maximum, then cut to the length SignMessage reports.
    std::string signature(signer.MaxSignatureLength(), '\0');
    const std::size_t length =
        signer.SignMessage(rng, reinterpret_cast<const CryptoPP::byte*>(bytes.data()), bytes.size(),
                           reinterpret_cast<CryptoPP::byte*>(signature.data()));
    signature.resize(length);

    std::string out = bytes + signature;
    const uint32_t n = static_cast<uint32_t>(length);
    // Little-endian regardless of host byte order. For example, a 384-byte signature writes the
    // bytes 0x80 0x01 0x00 0x00.
    const char le[4] = {static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                        static_cast<char>((n >> 16) & 0xFF), static_cast<char>((n >> 24) & 0xFF)};
    out.append(le, 4);
    out.append(kUpdateSignatureMagic, kMagicSize);
    return out;
}

bool verifyUpdateFile(const std::string& signedBytes, const std::string& publisherKeyText, std::string* payload) {
    if (publisherKeyText.empty()) return false;
    // Too short to hold even the length field and the magic.
    if (signedBytes.size() < kTrailerFixed) return false;
    const std::size_t magicAt = signedBytes.size() - kMagicSize;
    if (std::memcmp(signedBytes.data() + magicAt, kUpdateSignatureMagic, kMagicSize) != 0) return false;

    // The length field sits just before the magic.
    const auto* lenBytes = reinterpret_cast<const unsigned char*>(signedBytes.data() + magicAt - 4);
    const uint32_t sigLength = static_cast<uint32_t>(lenBytes[0]) | (static_cast<uint32_t>(lenBytes[1]) << 8) |
                               (static_cast<uint32_t>(lenBytes[2]) << 16) |
                               (static_cast<uint32_t>(lenBytes[3]) << 24);
    // Bounds the length before subtracting it, so payloadSize cannot wrap. For example, 500 bytes
    // with a 384-byte signature leave 104 payload bytes.
    if (sigLength == 0 || sigLength > kMaxSignatureSize || sigLength > signedBytes.size() - kTrailerFixed)
        return false;
    const std::size_t payloadSize = signedBytes.size() - kTrailerFixed - sigLength;

    try {
        // Unreadable key text throws std::runtime_error, which is caught below as a failed check.
        const CryptoPP::RSAFunction key = deserializePublicKey(publisherKeyText);
        PssVerifier verifier(key);
        const auto* data = reinterpret_cast<const CryptoPP::byte*>(signedBytes.data());
        if (!verifier.VerifyMessage(data, payloadSize, data + payloadSize, sigLength)) return false;
    } catch (const std::exception&) {
        return false;
    }
    // The payload is written only after the signature has verified, and a null pointer skips the
    // copy.
    if (payload) payload->assign(signedBytes, 0, payloadSize);
    return true;
}

bool verifyAndStripUpdateFile(const std::string& path, const std::string& publisherKeyText) {
    // The path string is read as UTF-8.
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    if (!in) return false;
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::string payload;
    if (!verifyUpdateFile(content, publisherKeyText, &payload)) return false;
    // Opened only after verification, so a file that fails the check is left untouched. trunc then
    // discards the old contents, trailer included.
    std::ofstream out(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
    out.write(payload.data(), static_cast<std::streamsize>(payload.size()));
    out.close();
    // A failed write or close sets the stream's failbit, so this catches both.
    if (!out) {
        std::cerr << "update file could not be rewritten: " << path << std::endl;
        return false;
    }
    return true;
}
