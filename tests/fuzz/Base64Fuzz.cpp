// The own Base64 codec, which reads key lines and fields of every reply and
// the key-at-rest text of the profile.

#include "FuzzSupport.h"
#include "security/AesCrypto.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void checkRoundTrip(const std::string& bytes) {
    for (const bool url : {false, true}) {
        const std::string encoded = base64Encode(bytes, url);
        FUZZ_EXPECT(encoded.size() % 4 == 0);
        FUZZ_EXPECT(base64Decode(encoded) == bytes);
        // Line feeds inside the text are skipped when asked.
        std::string wrapped;
        for (std::size_t i = 0; i < encoded.size(); ++i) {
            if (i > 0 && i % 76 == 0) wrapped += '\n';
            wrapped += encoded[i];
        }
        FUZZ_EXPECT(base64Decode(wrapped, true) == bytes);
    }
}

// Any text decodes or is refused with a documented error, and a group of
// four characters never yields more than three bytes.
void checkDecode(const std::string& text) {
    for (const bool removeLinebreaks : {false, true}) {
        std::string decoded;
        if (!fuzz::returnsOrRefuses([&] { decoded = base64Decode(text, removeLinebreaks); })) continue;
        FUZZ_EXPECT(decoded.size() <= (text.size() + 3) / 4 * 3);
    }
}

// The text fields built on it: nothing but a refusal for text that is not
// sealed under the key.
void checkTextField(const std::string& text) {
    static const CryptoPP::SecByteBlock key = [] {
        CryptoPP::SecByteBlock k(32);
        for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<CryptoPP::byte>(i * 13 + 5);
        return k;
    }();
    fuzz::returnsOrRefuses([&] { decryptAesGcmBase64(key, text); });
    fuzz::returnsOrRefuses([&] { aesCbcDecryptBase64(text, "a key string of some length"); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string input = fuzz::text(data, size);
    checkRoundTrip(input);
    checkDecode(input);
    checkTextField(input);
    return 0;
}
