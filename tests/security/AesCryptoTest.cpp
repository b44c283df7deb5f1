/*
 * Checks the symmetric helpers group by group: AES-GCM text fields and fixed-size file chunk
 * records, uppercase SHA-256 hex, AES-128-CBC text under a key string, and a Base64 codec with a
 * standard and a URL alphabet. Small helpers build keys and chunks from fixed byte patterns, so
 * expected lengths and equalities can be worked out by hand, while freshKey draws random keys
 * where a test needs distinct ones. Tests check round trips, exact output lengths, and exact error
 * texts or exception types, with the Qt Base64 codec from the test utilities as an independent
 * reference.
 */
#include "security/AesCrypto.h"

#include "SecurityTestUtil.h"

#include <cryptopp/cryptlib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>

using sectest::qtBase64;
using sectest::qtUnbase64;
using sectest::runtimeErrorText;
using ::testing::StartsWith;

namespace {

// Random key from generateAesKey; two calls give different keys, which the wrong-key tests rely
// on.
CryptoPP::SecByteBlock freshKey() {
    CryptoPP::SecByteBlock k;
    generateAesKey(k);
    return k;
}

// Bytes count up from start and wrap through the cast, so patternKey(3, 0xFE) gives FE FF 00. Any
// length is allowed, including ones AES rejects.
CryptoPP::SecByteBlock patternKey(size_t n, CryptoPP::byte start) {
    CryptoPP::SecByteBlock k(n);
    for (size_t i = 0; i < n; ++i) k[i] = static_cast<CryptoPP::byte>(start + i);
    return k;
}

// Fills the whole fixed-size chunk with byte i*31+7 (mod 256): 07, 26, 45, ...
ChunkPlain patternChunk() {
    ChunkPlain p;
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<CryptoPP::byte>(i * 31 + 7);
    return p;
}

// Length of padded Base64 for n bytes, 4*ceil(n/3): 28 bytes give 40 characters, 32 give 44.
size_t base64Length(size_t n) { return 4 * ((n + 2) / 3); }

}  // namespace

// ---- keys ----

TEST(AesKey, GenerateGivesFreshThirtyTwoBytes) {
    // a starts at 5 bytes to show that generation resizes the block rather than filling what it is
    // given.
    CryptoPP::SecByteBlock a(5), b;
    generateAesKey(a);
    generateAesKey(b);
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(b.size(), 32u);
    EXPECT_NE(a, b);
}

TEST(AesKey, DeserializeGivesExactlyTheDecodedBytes) {
    // Sizes 0 and 33 show that deserialization does not check for a valid AES key length.
    for (size_t n : {0u, 16u, 32u, 33u}) {
        const CryptoPP::SecByteBlock k = patternKey(n, 0xF0);
        const std::string text = qtBase64(sectest::str(k));
        EXPECT_EQ(deserializeAesKey(text), k) << n;
        // The library decoder skips what is outside the alphabet.
        EXPECT_EQ(deserializeAesKey("\n" + text + "\r\n*"), k) << n;
    }
}

// ---- encrypted text field ----

TEST(AesGcmText, RoundTripsWithFormatLength) {
    // The explicit length keeps the leading and trailing NULs, which a plain literal would cut
    // off.
    const std::string binary("\0\x01\xFF\x80zero\0", 9);
    const struct {
        size_t keyLen;
        std::string plain;
    } cases[] = {{32, "x"}, {32, "hello, world"}, {32, "Привет ✓"}, {32, binary},
                 {32, std::string(5000, 'q')}, {16, "sixteen-byte key"}, {24, "twenty-four"}};
    for (const auto& c : cases) {
        const CryptoPP::SecByteBlock key = patternKey(c.keyLen, 1);
        const std::string field = encryptAesGcmToBase64(key, c.plain);
        // Each field decodes to 28 bytes beyond the plaintext; for 12 bytes of text that is 40
        // bytes, so 56 characters.
        EXPECT_EQ(field.size(), base64Length(28 + c.plain.size())) << c.plain.size();
        // The field must be one line, with no line breaks added by the encoder.
        EXPECT_EQ(field.find_first_of("\r\n"), std::string::npos);
        EXPECT_EQ(qtUnbase64(field).size(), 28 + c.plain.size());
        EXPECT_EQ(decryptAesGcmBase64(key, field), c.plain);
    }
}

TEST(AesGcmText, FreshIvEveryTime) {
    const CryptoPP::SecByteBlock key = freshKey();
    const std::string a = encryptAesGcmToBase64(key, "same text");
    const std::string b = encryptAesGcmToBase64(key, "same text");
    EXPECT_NE(a, b);
    // The first 12 decoded bytes are the IV, which must differ between the two calls.
    EXPECT_NE(qtUnbase64(a).substr(0, 12), qtUnbase64(b).substr(0, 12));
    EXPECT_EQ(decryptAesGcmBase64(key, a), "same text");
    EXPECT_EQ(decryptAesGcmBase64(key, b), "same text");
}

TEST(AesGcmText, EmptyPlaintextCannotBeReadBack) {
    const CryptoPP::SecByteBlock key = freshKey();
    const std::string field = encryptAesGcmToBase64(key, "");
    // Encryption succeeds and gives the 28 bytes of overhead alone (40 characters), but the reader
    // needs more than 28 bytes.
    EXPECT_EQ(field.size(), 40u);
    EXPECT_EQ(runtimeErrorText([&] { decryptAesGcmBase64(key, field); }), "Invalid ciphertext");
}

TEST(AesGcmText, TooShortIsInvalidCiphertext) {
    const CryptoPP::SecByteBlock key = freshKey();
    // "!!!" decodes to nothing, since characters outside the alphabet are skipped; 28 bytes
    // exactly are still too short.
    for (const std::string& text : {std::string(), std::string("!!!"), qtBase64(std::string(28, 'a'))})
        EXPECT_EQ(runtimeErrorText([&] { decryptAesGcmBase64(key, text); }), "Invalid ciphertext") << text;
}

TEST(AesGcmText, AnyAlteredByteOrWrongKeyFails) {
    const CryptoPP::SecByteBlock key = freshKey();
    const std::string raw = qtUnbase64(encryptAesGcmToBase64(key, "tamper me"));
    // 37 is the 9 bytes of "tamper me" plus 28.
    ASSERT_EQ(raw.size(), 37u);
    for (size_t i = 0; i < raw.size(); ++i) {  // IV, ciphertext and tag
        std::string bad = raw;
        // Flips the lowest bit of one byte at a time; every position must give the same error
        // prefix.
        bad[i] = static_cast<char>(bad[i] ^ 0x01);
        EXPECT_THAT(runtimeErrorText([&] { decryptAesGcmBase64(key, qtBase64(bad)); }),
                    StartsWith("Decryption failed: "))
            << "byte " << i;
    }
    EXPECT_THAT(runtimeErrorText([&] { decryptAesGcmBase64(freshKey(), qtBase64(raw)); }),
                StartsWith("Decryption failed: "));
}

TEST(AesGcmText, CharactersOutsideAlphabetAreSkipped) {
    const CryptoPP::SecByteBlock key = freshKey();
    std::string field = encryptAesGcmToBase64(key, "noise-tolerant");
    field.insert(10, "\n");
    field.insert(20, "*#");
    field.insert(0, " ");
    EXPECT_EQ(decryptAesGcmBase64(key, field), "noise-tolerant");
}

TEST(AesGcm, KeyLengthAesRejectsIsTheLibraryError) {
    // Key set-up is outside the guarded step: the library's exception passes unchanged.
    const CryptoPP::SecByteBlock bad = patternKey(10, 0);
    // Valid output is made first so the bad-key calls get well-formed input and fail only on the
    // key.
    const CryptoPP::SecByteBlock good = freshKey();
    const std::string field = encryptAesGcmToBase64(good, "payload");
    ChunkRecord record = encryptFileChunk(good, patternChunk());
    // AES takes 16, 24 or 32 byte keys, so 10 bytes fail in the library itself with
    // CryptoPP::Exception, not std::runtime_error.
    EXPECT_THROW(encryptAesGcmToBase64(bad, "payload"), CryptoPP::Exception);
    EXPECT_THROW(decryptAesGcmBase64(bad, field), CryptoPP::Exception);
    EXPECT_THROW(encryptFileChunk(bad, patternChunk()), CryptoPP::Exception);
    EXPECT_THROW(decryptFileChunk(bad, record), CryptoPP::Exception);
}

// ---- file chunk record ----

TEST(FileChunk, RoundTripWithFreshIv) {
    const CryptoPP::SecByteBlock key = freshKey();
    const ChunkPlain plain = patternChunk();
    const ChunkRecord a = encryptFileChunk(key, plain);
    const ChunkRecord b = encryptFileChunk(key, plain);
    // The leading 12 bytes of each record are its IV; equal plaintext must still give different
    // IVs.
    EXPECT_FALSE(std::equal(a.begin(), a.begin() + 12, b.begin()));
    EXPECT_EQ(decryptFileChunk(key, a), plain);
    EXPECT_EQ(decryptFileChunk(key, b), plain);
    // Ciphertext is not the plaintext in the clear.
    EXPECT_FALSE(std::equal(plain.begin(), plain.end(), a.begin() + 12));
}

TEST(FileChunk, AlteredRecordOrWrongKeyFails) {
    const CryptoPP::SecByteBlock key = freshKey();
    const ChunkRecord record = encryptFileChunk(key, patternChunk());
    // 0 and 11 lie in the IV, 12 starts the ciphertext, and 8203, 8204 and 8219 reach the record's
    // far end.
    for (size_t i : {0u, 11u, 12u, 4000u, 8203u, 8204u, 8219u}) {
        ChunkRecord bad = record;
        bad[i] ^= 0x80;
        EXPECT_THAT(runtimeErrorText([&] { decryptFileChunk(key, bad); }), StartsWith("Decryption failed: "))
            << "byte " << i;
    }
    EXPECT_THAT(runtimeErrorText([&] { decryptFileChunk(freshKey(), record); }), StartsWith("Decryption failed: "));
}

// ---- SHA-256 hex ----

TEST(Sha256Hex, KnownDigestsInUpperCase) {
    // Standard SHA-256 digests of "" and "abc", which must come out as uppercase hex.
    EXPECT_EQ(sha256Hex(""), "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
    EXPECT_EQ(sha256Hex("abc"), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    // The input holds a NUL and a 0xFF byte, so the length is given and all 7 bytes must be
    // hashed.
    const std::string h = sha256Hex(std::string("\0\xFFlogin", 7));
    EXPECT_EQ(h.size(), 64u);
    EXPECT_EQ(h.find_first_not_of("0123456789ABCDEF"), std::string::npos);
}

// ---- key-at-rest text (AES-128-CBC under a key string) ----

TEST(KeyAtRest, KeyStringRule) {
    const std::string plain = "private key text";
    const std::string abc = aesCbcEncryptToBase64(plain, "abc");
    // A short key string is padded with zero bytes to 16: "abc" and "abc" plus 13 NULs give the
    // same text.
    EXPECT_EQ(aesCbcEncryptToBase64(plain, std::string("abc") + std::string(13, '\0')), abc);
    EXPECT_EQ(aesCbcEncryptToBase64(plain, "abc"), abc);  // zero IV: deterministic
    EXPECT_NE(aesCbcEncryptToBase64(plain, "abd"), abc);
    // Here the 16th byte is 'x' instead of NUL, so the key differs.
    EXPECT_NE(aesCbcEncryptToBase64(plain, std::string("abc") + std::string(12, '\0') + "x"), abc);
    // Only the first 16 bytes count.
    EXPECT_EQ(aesCbcEncryptToBase64(plain, "0123456789abcdefAAAA"), aesCbcEncryptToBase64(plain, "0123456789abcdefZZ"));
    // Strings that differ only in their 16th byte must give different texts.
    EXPECT_NE(aesCbcEncryptToBase64(plain, "0123456789abcdeA"), aesCbcEncryptToBase64(plain, "0123456789abcdeB"));
}

TEST(KeyAtRest, PaddedLengthAndRoundTrip) {
    // Longer than 16 bytes, so only its first 16 act as the key.
    const std::string key = "E3B0C44298FC1C149AFBF4C8996FB924server";
    for (size_t n : {1u, 15u, 16u, 17u, 32u, 100u}) {
        std::string plain(n, '\0');
        std::iota(plain.begin(), plain.end(), 'A');
        const std::string text = aesCbcEncryptToBase64(plain, key);
        // Padding always adds 1 to 16 bytes: n = 15 gives 16, n = 16 gives 32, n = 17 gives 32.
        const size_t cipherLen = (n / 16 + 1) * 16;
        EXPECT_EQ(text.size(), base64Length(cipherLen)) << n;
        EXPECT_EQ(qtUnbase64(text).size(), cipherLen) << n;
        EXPECT_EQ(aesCbcDecryptBase64(text, key), plain) << n;
    }
    // 16 bytes pad to 32, which is 44 characters with exactly one trailing '=' since 32 leaves 2
    // bytes in the last group.
    const std::string sixteen = aesCbcEncryptToBase64("0123456789ABCDEF", key);
    EXPECT_EQ(sixteen.size(), 44u);
    EXPECT_EQ(sixteen.back(), '=');
    EXPECT_NE(sixteen[42], '=');
}

TEST(KeyAtRest, Errors) {
    // A valid text for the decryption error cases that need one.
    const std::string good = aesCbcEncryptToBase64("secret", "key string");
    const struct {
        std::function<void()> call;
        std::string expected;  // exact, or a prefix when it ends in ": "
    } cases[] = {
        {[] { aesCbcEncryptToBase64("x", ""); }, "Error: Key is empty or invalid"},
        {[] { aesCbcEncryptToBase64("", ""); }, "Error: Key is empty or invalid"},
        {[] { aesCbcEncryptToBase64("", "k"); }, "Error: Plaintext must not be empty"},
        {[&] { aesCbcDecryptBase64(good, ""); }, "Decryption error: Key must not be empty"},
        {[] { aesCbcDecryptBase64("", "k"); }, "Decryption error: Ciphertext must not be empty"},
        // The decoder runs first, so its error wins over the key check.
        {[] { aesCbcDecryptBase64("QU!D", ""); }, "Decryption error: Input is not valid base64-encoded data."},
        {[] { aesCbcDecryptBase64("QUJDR", "k"); }, "Decryption error: "},  // std::out_of_range's text
        {[&] { aesCbcDecryptBase64(good, "other key"); }, "Crypto++ decryption error: "},
        {[] { aesCbcDecryptBase64("QUJD", "k"); }, "Crypto++ decryption error: "},  // not a whole block
    };
    // expectErrorText applies the exact-or-prefix rule from the expected field.
    for (const auto& c : cases) sectest::expectErrorText(runtimeErrorText(c.call), c.expected);
}

// ---- own Base64 codec ----

TEST(OwnBase64, EncoderTable) {
    // The URL alphabet swaps '+' and '/' for '-' and '_' and pads with '.'; the bytes FB FF BF
    // give the sextets 62, 63, 62, 63, hitting both swapped characters.
    const struct {
        std::string in;
        bool url;
        std::string out;
    } cases[] = {{"abc", false, "YWJj"}, {"ab", false, "YWI="}, {"a", false, "YQ=="}, {"", false, ""},
                 {"abc", true, "YWJj"},  {"ab", true, "YWI."},  {"a", true, "YQ.."},  {"\xFB\xFF\xBF", false, "+/+/"},
                 {"\xFB\xFF\xBF", true, "-_-_"}};
    for (const auto& c : cases) EXPECT_EQ(base64Encode(c.in, c.url), c.out) << c.in;
}

// Pins the decoder's behaviour: padding may be missing or '.', both alphabets may be mixed, padded
// groups may follow each other, and a '=' inside a group ends its bytes, so "QU=D" yields only
// "A".
TEST(OwnBase64, DecoderTable) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {{"QUJD", "ABC"},     {"QUI=", "AB"},     {"QUI", "AB"},           {"QUI.", "AB"},
                 {"QU=D", "A"},       {"QUI=QUI=", "ABAB"}, {"-_-_", "\xFB\xFF\xBF"}, {"+/+/", "\xFB\xFF\xBF"},
                 {"-/+_", "\xFB\xFF\xBF"}, {"QQ.=", "A"}, {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(base64Decode(c.in, false), c.out) << c.in;
    // A lone leftover character after whole groups throws std::out_of_range, not the runtime
    // error.
    EXPECT_THROW(base64Decode("QUJDR", false), std::out_of_range);
    EXPECT_THROW(base64Decode("Q", false), std::out_of_range);
}

// The second argument decides whether '\n' is skipped; '\r' is rejected either way.
TEST(OwnBase64, LineBreaks) {
    const std::string invalid = "Input is not valid base64-encoded data.";
    EXPECT_EQ(runtimeErrorText([] { base64Decode("QU\nJD", false); }), invalid);
    EXPECT_EQ(base64Decode("QU\nJD\n", true), "ABC");
    EXPECT_EQ(runtimeErrorText([] { base64Decode("QU\rJD", true); }), invalid);
}

// Every byte value from 0 to 255: characters of either alphabet map to their index, and all
// others, including '=' and '.', throw.
TEST(OwnBase64, CharValuesOfBothAlphabets) {
    const std::string std64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string url64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    for (int i = 0; i < 256; ++i) {
        const char c = static_cast<char>(i);
        size_t want = std64.find(c);
        if (want == std::string::npos) want = url64.find(c);
        if (c == '\0' || want == std::string::npos) {
            EXPECT_EQ(runtimeErrorText([c] { base64CharValue(c); }), "Input is not valid base64-encoded data.") << i;
        } else {
            EXPECT_EQ(base64CharValue(c), static_cast<int>(want)) << i;
        }
    }
}

// Lengths 0 to 299 cover every padding case; each pass appends one byte n*97+13 (mod 256).
TEST(OwnBase64, AgreesWithIndependentCodec) {
    std::string data;
    for (int n = 0; n < 300; ++n) {
        const std::string enc = base64Encode(data, false);
        EXPECT_EQ(enc, qtBase64(data)) << n;
        EXPECT_EQ(base64Decode(enc, false), data) << n;
        std::string url = enc;
        std::replace(url.begin(), url.end(), '+', '-');
        std::replace(url.begin(), url.end(), '/', '_');
        std::replace(url.begin(), url.end(), '=', '.');
        EXPECT_EQ(base64Encode(data, true), url) << n;
        // Decoding with false still accepts the URL form, since both alphabets are always read.
        EXPECT_EQ(base64Decode(url, false), data) << n;
        data += static_cast<char>(n * 97 + 13);
    }
}
