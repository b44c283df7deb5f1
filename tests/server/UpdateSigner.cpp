/*
 * Builds and checks signed update files. signUpdateFile signs the whole payload with RSA-PSS over
 * SHA-256, then appends the signature, its length as 4 bytes little-endian and the 8-byte magic.
 * verifyUpdateFile reads that trailer from the end backwards and bounds the stated length. It then
 * verifies the signature over exactly the bytes before it and returns those bytes. A malformed
 * trailer, a failed check or a Crypto++ exception gives nullopt, never a partial payload.
 */
#include "UpdateSigner.h"

#include "net/Endian.h"

#include <cryptopp/osrng.h>
#include <cryptopp/pssr.h>
#include <cryptopp/sha.h>

#include <cstdint>
#include <cstring>

namespace testserver {

namespace {

using Pss = CryptoPP::RSASS<CryptoPP::PSS, CryptoPP::SHA256>;
constexpr std::size_t kMagicSize = sizeof(kUpdateTrailerMagic);
constexpr std::size_t kLengthSize = 4;
constexpr uint32_t kMaxSignatureBytes = 2048;  // a 16384-bit modulus

const CryptoPP::byte* bytesOf(const std::string& s) { return reinterpret_cast<const CryptoPP::byte*>(s.data()); }

}  // namespace

std::string signUpdateFile(const std::string& bytes, const CryptoPP::InvertibleRSAFunction& key) {
    CryptoPP::AutoSeededRandomPool rng;
    Pss::Signer signer(key);
    // The buffer is sized to the key's maximum signature length, then shrunk to the length
    // SignMessage reports; for a 2048-bit key that is 256 bytes.
    std::string signature(signer.MaxSignatureLength(), '\0');
    signature.resize(signer.SignMessage(rng, bytesOf(bytes), bytes.size(),
                                        reinterpret_cast<CryptoPP::byte*>(signature.data())));
    uint8_t length[kLengthSize];
    net::le::put32(length, static_cast<uint32_t>(signature.size()));

    std::string out;
    out.reserve(bytes.size() + signature.size() + kLengthSize + kMagicSize);
    out.append(bytes).append(signature);
    out.append(reinterpret_cast<const char*>(length), kLengthSize);
    out.append(kUpdateTrailerMagic, kMagicSize);
    return out;
}

std::optional<std::string> verifyUpdateFile(const std::string& signedBytes, const CryptoPP::RSAFunction& publisherKey) {
    // Anything shorter than the length field plus the magic cannot hold a trailer, and this check
    // keeps magicAt - kLengthSize from wrapping below zero.
    if (signedBytes.size() < kLengthSize + kMagicSize) return std::nullopt;
    const std::size_t magicAt = signedBytes.size() - kMagicSize;
    if (std::memcmp(signedBytes.data() + magicAt, kUpdateTrailerMagic, kMagicSize) != 0) return std::nullopt;
    const uint32_t sigSize = net::le::get32(bytesOf(signedBytes) + magicAt - kLengthSize);
    // The upper bound keeps payloadSize from underflowing: 5000 payload bytes + 256 + 4 + 8 =
    // 5268, magicAt = 5260, sigSize may be at most 5256, payloadSize = 5260 - 4 - 256 = 5000.
    if (sigSize == 0 || sigSize > kMaxSignatureBytes || sigSize > magicAt - kLengthSize) return std::nullopt;
    const std::size_t payloadSize = magicAt - kLengthSize - sigSize;
    // Building the verifier or checking a malformed signature can throw; that is treated the same
    // as a mismatch.
    try {
        Pss::Verifier verifier(publisherKey);
        if (!verifier.VerifyMessage(bytesOf(signedBytes), payloadSize, bytesOf(signedBytes) + payloadSize, sigSize))
            return std::nullopt;
    } catch (const CryptoPP::Exception&) {
        return std::nullopt;
    }
    return signedBytes.substr(0, payloadSize);
}

}  // namespace testserver
