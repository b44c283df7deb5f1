/*
 * Implements the wire helpers of the test server: list and bounded number parsing for request
 * lines, framing of texts and raw bodies, zero-padded plain records, GUID and time texts, and the
 * RSA-wrapped AES key under which fields are sealed. The parsing helpers answer bad input with an
 * empty list, false or nullopt, while Sealed::field and unwrapKey throw.
 */
#include "Protocol.h"

#include "net/Message.h"
#include "security/Crypto.h"

#include <cryptopp/osrng.h>

#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace testserver {

namespace {

constexpr std::size_t kMaxKeyTextChars = 4096;  // a 3072-bit key text is about 560
constexpr unsigned kMaxModulusBits = 8192;

std::tm localNow() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    // localtime_r fills the caller's own tm, so concurrent calls do not share a buffer.
    localtime_r(&now, &tm);
    return tm;
}

}  // namespace

std::vector<std::string> Lines::hashList(std::size_t begin, std::size_t maxEntries) const {
    std::vector<std::string> out;
    // Line begin must read exactly VEC_BEGIN. Lines past the end read as empty, so this check
    // cannot run off the body.
    if ((*this)[begin] != kListBegin) return out;
    // The loop stops at VEC_END, at the last line when VEC_END is missing, or after maxEntries
    // hashes. Skipped entries do not count toward the limit.
    for (std::size_t i = begin + 1; i < size() && out.size() < maxEntries; ++i) {
        if ((*this)[i] == kListEnd) break;
        if (isLoginHash((*this)[i])) out.push_back((*this)[i]);
    }
    return out;
}

bool isLoginHash(const std::string& text) {
    if (text.size() != kHashSize) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

std::optional<uint64_t> parseDecimal(const std::string& text, uint64_t max) {
    // At most nineteen digits keeps v below 10^19, which fits in uint64_t, so the loop cannot
    // overflow. Leading zeros are accepted, and "007" reads as 7.
    if (text.empty() || text.size() > 19) return std::nullopt;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > max) return std::nullopt;
    return v;
}

std::string frame(uint32_t type, const std::string& text) {
    net::Message m(type);
    m << text;
    uint8_t header[net::Message::kHeaderSize];
    m.encodeHeader(header);
    std::string out(reinterpret_cast<const char*>(header), sizeof header);
    out.append(reinterpret_cast<const char*>(m.body.data()), m.body.size());
    return out;
}

std::string rawFrame(uint32_t type, const std::string& body) {
    net::Message m(type);
    // Nothing was streamed into the message, so the size is set from the given body.
    m.size = static_cast<uint32_t>(body.size() + net::Message::kHeaderSize);
    uint8_t header[net::Message::kHeaderSize];
    m.encodeHeader(header);
    return std::string(reinterpret_cast<const char*>(header), sizeof header) + body;
}

std::string plainRecords(const std::string& bytes) {
    std::string out = bytes;
    // The bytes are padded up to a multiple of 8220: 100 bytes become 8220, and empty input stays
    // empty.
    out.resize(plainRecordCount(bytes.size()) * kPlainRecord, '\0');
    return out;
}

std::string makeGuid() {
    CryptoPP::AutoSeededRandomPool rng;
    uint8_t b[16];
    rng.GenerateBlock(b, sizeof b);
    // 38 characters (2 braces, 32 hex digits and 4 dashes) plus the terminator.
    char text[39];
    std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

std::string currentTimeHHMM() {
    const std::tm tm = localNow();
    char text[8];
    std::strftime(text, sizeof text, "%H:%M", &tm);
    return text;
}

std::string lastSeenNow() {
    const std::tm tm = localNow();
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return std::string("last seen: ") + text;
}

Sealed::Sealed(const CryptoPP::RSAFunction& recipient) {
    generateAesKey(key_);
    // keyLine_ is key_ encrypted to the recipient, so every field sealed by this object opens with
    // that one line.
    keyLine_ = rsaEncrypt(recipient, key_);
}

std::string Sealed::field(const std::string& plain) const {
    // An empty field could never be decrypted by the receiver.
    if (plain.empty()) throw std::invalid_argument("empty encrypted field");
    return encryptAesGcmToBase64(key_, plain);
}

CryptoPP::SecByteBlock unwrapKey(const CryptoPP::InvertibleRSAFunction& privateKey, const std::string& keyLine) {
    CryptoPP::SecByteBlock key = rsaDecrypt(privateKey, keyLine);
    // 16, 24 and 32 bytes are the AES-128, AES-192 and AES-256 key lengths.
    if (key.size() != 16 && key.size() != 24 && key.size() != 32)
        throw std::runtime_error("wrapped key has no AES key size");
    return key;
}

std::optional<CryptoPP::RSAFunction> readPublicKey(const std::string& keyText) {
    // The length is checked before parsing, so oversized text is never decoded.
    if (keyText.empty() || keyText.size() > kMaxKeyTextChars) return std::nullopt;
    try {
        CryptoPP::RSAFunction key = deserializePublicKey(keyText);
        if (key.GetModulus().BitCount() > kMaxModulusBits) return std::nullopt;
        if (!isPublicKeyValid(key)) return std::nullopt;
        return key;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string shortHash(const std::string& hash) {
    // Texts of eight characters or fewer are returned unchanged.
    if (hash.size() <= 8) return hash;
    return hash.substr(0, 8) + "..";
}

}  // namespace testserver
