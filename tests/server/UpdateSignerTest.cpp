// The trailer of signed update files, checked against the client side's verifier.

#include "TestKeys.h"
#include "UpdateSigner.h"

#include "net/Endian.h"
#include "security/UpdateSignature.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

const testutil::TestKeyPair& publisher() { return testutil::testKey(testutil::kKey2048); }

TEST(UpdateSigner, TrailerIsSignatureLengthAndMagic) {
    const std::string payload = "MZ\x90 an update";
    const std::string out = testserver::signUpdateFile(payload, publisher().privateKey);
    constexpr std::size_t kSignature = 256;  // the modulus length of a 2048-bit key
    ASSERT_EQ(out.size(), payload.size() + kSignature + 4 + 8);
    EXPECT_EQ(out.compare(0, payload.size(), payload), 0);
    // The length field sits right after the payload and the signature, and must read back as 256.
    EXPECT_EQ(net::le::get32(reinterpret_cast<const uint8_t*>(out.data()) + payload.size() + kSignature), kSignature);
    EXPECT_EQ(std::memcmp(out.data() + out.size() - 8, "VSIGv1\0\0", 8), 0);

    const auto verified = testserver::verifyUpdateFile(out, publisher().publicKey);
    ASSERT_TRUE(verified);
    EXPECT_EQ(*verified, payload);
    std::string clientView;
    // The unqualified call is the client's verifier, which takes the public key as text and an out
    // pointer; both sides must accept the same file.
    EXPECT_TRUE(verifyUpdateFile(out, publisher().publicText, &clientView));
    EXPECT_EQ(clientView, payload);
}

TEST(UpdateSigner, AlteredOrForeignFilesDoNotVerify) {
    const std::string payload(5000, 'u');
    const std::string good = testserver::signUpdateFile(payload, publisher().privateKey);
    std::vector<std::pair<const char*, std::string>> cases;
    std::string flipped = good;
    flipped[10] ^= 1;
    cases.emplace_back("payload byte changed", flipped);
    std::string badSignature = good;
    // The signature starts right after the payload, so this offset flips a bit in its fourth byte.
    badSignature[payload.size() + 3] ^= 1;
    cases.emplace_back("signature byte changed", badSignature);
    std::string longLength = good;
    // good.size() - 9 is the last of the four little-endian length bytes, just before the 8-byte
    // magic, so 0x7F there states a length far past both the 2048-byte cap and the file.
    longLength[good.size() - 9] = 0x7F;  // high byte of the length
    cases.emplace_back("length beyond the file", longLength);
    cases.emplace_back("no trailer", payload);
    // Dropping one byte shifts the magic, so the end of the file no longer matches it.
    cases.emplace_back("magic cut off", good.substr(0, good.size() - 1));
    cases.emplace_back("empty", "");
    cases.emplace_back("signed by another key", testserver::signUpdateFile(payload, testutil::testKey(0).privateKey));
    for (const auto& [what, bytes] : cases) {
        EXPECT_FALSE(testserver::verifyUpdateFile(bytes, publisher().publicKey)) << what;
        // The client verifier must reject every case too, here with a null out pointer.
        EXPECT_FALSE(verifyUpdateFile(bytes, publisher().publicText, nullptr)) << what;
    }
}

}  // namespace
