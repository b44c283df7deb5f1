/*
 * Tests the update signing format. signUpdateFile appends to the payload a signature, its 4-byte
 * little-endian length and an 8-byte magic. verifyUpdateFile checks that trailer against a
 * publisher public key given as text, returns false for every rejected case and writes the payload
 * out only on success. verifyAndStripUpdateFile does the same for a file on disk and rewrites it
 * to the bare payload only when it verifies. testKey(1) is the publisher throughout; testKey(2)
 * signs as another publisher.
 */
#include <gtest/gtest.h>

#include "TempDir.h"
#include "TestKeys.h"
#include "security/RsaCrypto.h"
#include "security/UpdateSignature.h"

namespace {

// Built with an explicit length of 18 so the embedded NUL byte stays in the string. Total payload
// size is 3018 bytes.
const std::string kPayload = std::string("MZ\x90\0update payload", 18) + std::string(3000, 'x');

std::string publisherText() { return serializeKeyToBase64(testutil::testKey(1).publicKey); }

TEST(UpdateSignature, TrailerIsSignatureLengthAndMagic) {
    const std::string out = signUpdateFile(kPayload, testutil::testKey(testutil::kKey2048).privateKey);
    constexpr std::size_t kSignature = 256;  // the modulus length of a 2048-bit key
    // The trailer is the signature plus 4 plus 8 bytes: 3018 + 256 + 12 = 3286.
    ASSERT_EQ(out.size(), kPayload.size() + kSignature + 4 + 8);
    EXPECT_EQ(out.compare(0, kPayload.size(), kPayload), 0);
    const auto* len = reinterpret_cast<const unsigned char*>(out.data()) + kPayload.size() + kSignature;
    // Reads the length least-significant byte first; 256 is stored as 00 01 00 00.
    EXPECT_EQ(len[0] | (len[1] << 8) | (len[2] << 16) | (len[3] << 24), static_cast<int>(kSignature));
    EXPECT_EQ(out.compare(out.size() - 8, 8, std::string("VSIGv1\0\0", 8)), 0);
}

TEST(UpdateSignature, SignedFileVerifiesAndYieldsPayload) {
    const std::string signedFile = signUpdateFile(kPayload, testutil::testKey(1).privateKey);
    std::string payload;
    ASSERT_TRUE(verifyUpdateFile(signedFile, publisherText(), &payload));
    EXPECT_EQ(payload, kPayload);
}

TEST(UpdateSignature, RejectsWhatIsNotSignedByThePublisher) {
    const std::string good = signUpdateFile(kPayload, testutil::testKey(1).privateKey);
    std::string flipped = good;
    flipped[5] ^= 0x01;
    std::string badLength = good;
    // good.size() - 12 is the lowest byte of the length field. Overwriting it makes the stored
    // length disagree with the signature that is actually present.
    badLength[good.size() - 12] = '\x7F';

    struct Case {
        const char* what;
        std::string file;
        std::string key;
    } cases[] = {
        {"no trailer", kPayload, publisherText()},
        {"altered payload", flipped, publisherText()},
        {"signature length out of range", badLength, publisherText()},
        {"another publisher's signature", signUpdateFile(kPayload, testutil::testKey(2).privateKey),
         publisherText()},
        {"no trusted publisher set", good, ""},
        {"unreadable publisher key", good, "not a key"},
        {"too short for a trailer", "VSIG", publisherText()},
    };
    for (const Case& c : cases) {
        // The marker shows that a rejected file leaves the caller's string untouched.
        std::string payload = "untouched";
        EXPECT_FALSE(verifyUpdateFile(c.file, c.key, &payload)) << c.what;
        EXPECT_EQ(payload, "untouched") << c.what;
    }
}

TEST(UpdateSignature, FileOnDiskIsStrippedOnlyWhenValid) {
    testutil::ScopedTempDir dir;
    const auto good = dir.path() / "good.exe";
    const auto bad = dir.path() / "bad.exe";
    testutil::writeFile(good, signUpdateFile(kPayload, testutil::testKey(1).privateKey));
    testutil::writeFile(bad, kPayload);

    EXPECT_TRUE(verifyAndStripUpdateFile(good.string(), publisherText()));
    EXPECT_EQ(testutil::readFile(good), kPayload);
    // An unsigned file is refused and left on disk byte for byte.
    EXPECT_FALSE(verifyAndStripUpdateFile(bad.string(), publisherText()));
    EXPECT_EQ(testutil::readFile(bad), kPayload);
    // A missing file gives false rather than an exception.
    EXPECT_FALSE(verifyAndStripUpdateFile((dir.path() / "missing.exe").string(), publisherText()));
}

}  // namespace
