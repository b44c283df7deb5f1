// Key text (Base64 of DER) as it arrives in replies and in the profile: a
// public key of a friend, of the server or of the update publisher, and the
// own private key.

#include "FuzzSupport.h"
#include "security/RsaCrypto.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// Large moduli make every check slow without reaching more code.
constexpr unsigned kMaxCheckedBits = 4096;

void checkPublic(const std::string& text) {
    CryptoPP::RSAFunction key;
    if (!fuzz::returnsOrRefuses([&] { key = deserializePublicKey(text); })) return;
    // What reads writes a text that reads back to the same key.
    const std::string written = serializeKeyToBase64(key);
    const CryptoPP::RSAFunction again = deserializePublicKey(written);
    FUZZ_EXPECT(again.GetModulus() == key.GetModulus());
    FUZZ_EXPECT(again.GetPublicExponent() == key.GetPublicExponent());
    if (key.GetModulus().BitCount() <= kMaxCheckedBits) isPublicKeyValid(key);  // answers, never throws
}

void checkPrivate(const std::string& text) {
    CryptoPP::InvertibleRSAFunction key;
    if (!fuzz::returnsOrRefuses([&] { key = deserializePrivateKey(text); })) return;
    const std::string written = serializeKeyToBase64(key);
    const CryptoPP::InvertibleRSAFunction again = deserializePrivateKey(written);
    FUZZ_EXPECT(again.GetModulus() == key.GetModulus());
    FUZZ_EXPECT(again.GetPrivateExponent() == key.GetPrivateExponent());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string text = fuzz::text(data, size);
    checkPublic(text);
    checkPrivate(text);
    return 0;
}
