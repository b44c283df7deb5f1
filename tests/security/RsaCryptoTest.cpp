/*
 * Tests the RSA helpers: OAEP key wrapping into one Base64 line, unwrap failures with exact
 * messages, key-pair generation, validity checks, matching a public key to a private one, and
 * round trips of X.509 and PKCS #8 key text. Keys come from testKey: indexes 0 and 1 are distinct
 * 3072-bit pairs, and kKey2048 and kKey1024 select smaller ones. Error expectations go through
 * runtimeErrorText and expectErrorText, so a missing throw or an exception of another type also
 * fails.
 */
#include "security/Crypto.h"

#include "SecurityTestUtil.h"
#include "TestKeys.h"

#include <cryptopp/integer.h>
#include <gtest/gtest.h>

using sectest::qtBase64;
using sectest::qtUnbase64;
using sectest::runtimeErrorText;
using testutil::testKey;

namespace {

// Bytes 0xA0, 0xA1 and so on; with the default n = 32 the last byte is 0xBF. Beyond n = 96 the
// byte cast wraps past 0xFF.
CryptoPP::SecByteBlock wrappedAesKey(size_t n = 32) {
    CryptoPP::SecByteBlock k(n);
    for (size_t i = 0; i < n; ++i) k[i] = static_cast<CryptoPP::byte>(0xA0 + i);
    return k;
}

// Compares all eight CRT components, so a serialization that drops or alters any one of them is
// caught.
void expectSamePrivate(const CryptoPP::InvertibleRSAFunction& a, const CryptoPP::InvertibleRSAFunction& b) {
    EXPECT_EQ(a.GetModulus(), b.GetModulus());
    EXPECT_EQ(a.GetPublicExponent(), b.GetPublicExponent());
    EXPECT_EQ(a.GetPrivateExponent(), b.GetPrivateExponent());
    EXPECT_EQ(a.GetPrime1(), b.GetPrime1());
    EXPECT_EQ(a.GetPrime2(), b.GetPrime2());
    EXPECT_EQ(a.GetModPrime1PrivateExponent(), b.GetModPrime1PrivateExponent());
    EXPECT_EQ(a.GetModPrime2PrivateExponent(), b.GetModPrime2PrivateExponent());
    EXPECT_EQ(a.GetMultiplicativeInverseOfPrime2ModPrime1(), b.GetMultiplicativeInverseOfPrime2ModPrime1());
}

// Encodes the integer big-endian, left-padded with zeros to len bytes. Used here to build a
// 384-byte text exactly equal to the modulus.
std::string modulusBytes(const CryptoPP::Integer& v, size_t len) {
    std::string out(len, '\0');
    v.Encode(reinterpret_cast<CryptoPP::byte*>(out.data()), len);
    return out;
}

}  // namespace

// ---- key wrapping ----

TEST(RsaWrap, RoundTripsAtEveryKeySize) {
    // textLen is the Base64 length of one modulus-sized block: 384 bytes give 512 characters, 256
    // give 344 and 128 give 172, each including padding.
    const struct {
        int key;
        size_t textLen;
    } cases[] = {{0, 512}, {testutil::kKey2048, 344}, {testutil::kKey1024, 172}};
    for (const auto& c : cases) {
        const auto& k = testKey(c.key);
        const std::string a = rsaEncrypt(k.publicKey, wrappedAesKey());
        const std::string b = rsaEncrypt(k.publicKey, wrappedAesKey());
        EXPECT_EQ(a.size(), c.textLen) << k.bits;
        // The wrapped key must be a single line with no newline.
        EXPECT_EQ(a.find('\n'), std::string::npos);
        EXPECT_NE(a, b) << "OAEP must be randomised";
        EXPECT_EQ(rsaDecrypt(k.privateKey, a), wrappedAesKey());
        EXPECT_EQ(rsaDecrypt(k.privateKey, b), wrappedAesKey());
    }
    // Other lengths come back as they went in.
    EXPECT_EQ(rsaDecrypt(testKey(0).privateKey, rsaEncrypt(testKey(0).publicKey, wrappedAesKey(16))), wrappedAesKey(16));
}

TEST(RsaWrap, CharactersOutsideAlphabetAreSkipped) {
    std::string text = rsaEncrypt(testKey(0).publicKey, wrappedAesKey());
    // Inserts a newline every 64 characters; the step is 65 because each newline shifts later
    // positions by one. It then adds '*' and a CR near the start, and unwrap must ignore all of
    // these.
    for (size_t pos = 64; pos < text.size(); pos += 65) text.insert(pos, "\n");
    text.insert(3, "*\r");
    EXPECT_EQ(rsaDecrypt(testKey(0).privateKey, text), wrappedAesKey());
}

TEST(RsaWrap, UnwrapFailures) {
    // Wrapped under the smaller of two 3072-bit moduli, the ciphertext is always below the other
    // modulus and reaches the OAEP check; the other way round, some would be refused by the library.
    const bool zeroIsLarger = testKey(0).publicKey.GetModulus() > testKey(1).publicKey.GetModulus();
    const auto& own = testKey(zeroIsLarger ? 0 : 1);
    const auto& other = testKey(zeroIsLarger ? 1 : 0);
    const std::string good = rsaEncrypt(own.publicKey, wrappedAesKey());
    std::string tampered = qtUnbase64(good);
    // Flips bit 4 of byte 200, in the middle of the 384-byte ciphertext.
    tampered[200] = static_cast<char>(tampered[200] ^ 0x10);
    // The modulus itself as a 384-byte block, turned back into Base64 text.
    const std::string atModulus = qtBase64(modulusBytes(own.privateKey.GetModulus(), 384));

    const struct {
        const char* what;
        std::string text;
        std::string expected;  // exact, or a prefix when it ends in ": "
    } cases[] = {
        {"wrapped for 2048 bits", rsaEncrypt(testKey(testutil::kKey2048).publicKey, wrappedAesKey()),
         "Invalid cipher size after Base64 decoding"},
        {"empty", "", "Invalid cipher size after Base64 decoding"},
        {"one byte short", qtBase64(qtUnbase64(good).substr(1)), "Invalid cipher size after Base64 decoding"},
        {"wrapped for another 3072-bit key", rsaEncrypt(other.publicKey, wrappedAesKey()), "Failed to decrypt RSA data"},
        {"altered byte", qtBase64(tampered), "Failed to decrypt RSA data"},
        // Not below the modulus: the library refuses it.
        {"ciphertext equal to n", atModulus, "RSA decryption error: "},
    };
    // Each text goes to the own key. Wrong length, bad padding and out-of-range values yield three
    // distinct messages, matched exactly or by prefix.
    for (const auto& c : cases)
        sectest::expectErrorText(runtimeErrorText([&] { rsaDecrypt(own.privateKey, c.text); }), c.expected, c.what);
}

TEST(RsaWrap, MissingKeyFails) {
    // A default-made key (n = 0) is "no key yet": both directions fail cleanly.
    sectest::expectErrorText(runtimeErrorText([] { rsaEncrypt(CryptoPP::RSAFunction(), wrappedAesKey()); }),
                             "RSA encryption error: ");
    // Even an empty text gives the decryption-error prefix here, not the size message that a
    // loaded key produces for empty input.
    sectest::expectErrorText(runtimeErrorText([] { rsaDecrypt(CryptoPP::InvertibleRSAFunction(), ""); }),
                             "RSA decryption error: ");
}

// ---- key pairs and checks ----

TEST(RsaKeys, GeneratedPairIsValidAndMatches) {
    // Start from another pair so the outputs must be overwritten.
    CryptoPP::InvertibleRSAFunction priv = testKey(testutil::kKey1024).privateKey;
    CryptoPP::RSAFunction pub = testKey(testutil::kKey1024).publicKey;
    generateRsaKeyPair(priv, pub);
    // The pair is freshly random, so only its size, exponent, agreement between the two halves and
    // the three checks can be asserted.
    EXPECT_EQ(priv.GetModulus().BitCount(), 3072u);
    EXPECT_EQ(priv.GetPublicExponent(), CryptoPP::Integer(17));
    EXPECT_EQ(pub.GetModulus(), priv.GetModulus());
    EXPECT_EQ(pub.GetPublicExponent(), priv.GetPublicExponent());
    EXPECT_TRUE(isPrivateKeyValid(priv));
    EXPECT_TRUE(isPublicKeyValid(pub));
    EXPECT_TRUE(keysMatch(pub, priv));
}

TEST(RsaKeys, PublicKeyValidity) {
    // Two damaged copies of the 3072-bit public key: exponent zero, and modulus plus one, which is
    // even because an RSA modulus is odd.
    CryptoPP::RSAFunction noExponent = testKey(0).publicKey;
    noExponent.SetPublicExponent(CryptoPP::Integer::Zero());
    CryptoPP::RSAFunction evenModulus = testKey(0).publicKey;
    evenModulus.SetModulus(evenModulus.GetModulus() + CryptoPP::Integer::One());
    const struct {
        const char* what;
        CryptoPP::RSAFunction key;
        bool valid;
    } cases[] = {
        {"default-made", CryptoPP::RSAFunction(), false},
        {"1024 bits", testKey(testutil::kKey1024).publicKey, false},
        {"2048 bits", testKey(testutil::kKey2048).publicKey, true},
        {"3072 bits", testKey(0).publicKey, true},
        {"e = 0", noExponent, false},
        {"even modulus", evenModulus, false},
    };
    // A well-formed 1024-bit key is expected to fail, while 2048- and 3072-bit keys pass.
    for (const auto& c : cases) EXPECT_EQ(isPublicKeyValid(c.key), c.valid) << c.what;
}

TEST(RsaKeys, PrivateKeyValidity) {
    CryptoPP::InvertibleRSAFunction noD = testKey(0).privateKey;
    noD.SetPrivateExponent(CryptoPP::Integer::Zero());
    CryptoPP::InvertibleRSAFunction badPrime = testKey(0).privateKey;
    // Adding 2 to the first prime makes p·q differ from n, so the components no longer agree.
    badPrime.SetPrime1(badPrime.GetPrime1() + CryptoPP::Integer::Two());
    // Level-3 validation is slow: one passing key (the generation test covers 3072 bits).
    const struct {
        const char* what;
        CryptoPP::InvertibleRSAFunction key;
        bool valid;
    } cases[] = {
        {"default-made", CryptoPP::InvertibleRSAFunction(), false},
        {"1024 bits", testKey(testutil::kKey1024).privateKey, false},
        {"d = 0", noD, false},
        {"altered prime", badPrime, false},
        {"2048 bits", testKey(testutil::kKey2048).privateKey, true},
    };
    // Cases are copied into the array, so each damaged key is checked independently of testKey's
    // stored pairs.
    for (const auto& c : cases) EXPECT_EQ(isPrivateKeyValid(c.key), c.valid) << c.what;
}

TEST(RsaKeys, KeysMatchOnlyForOnePair) {
    const struct {
        const char* what;
        CryptoPP::RSAFunction pub;
        CryptoPP::InvertibleRSAFunction priv;
        bool match;
    } cases[] = {
        {"same pair", testKey(0).publicKey, testKey(0).privateKey, true},
        {"same pair, 1024 bits", testKey(testutil::kKey1024).publicKey, testKey(testutil::kKey1024).privateKey, true},
        {"other 3072-bit pair", testKey(1).publicKey, testKey(0).privateKey, false},
        {"other size", testKey(testutil::kKey2048).publicKey, testKey(0).privateKey, false},
        {"no public key", CryptoPP::RSAFunction(), testKey(0).privateKey, false},
        {"no private key", testKey(0).publicKey, CryptoPP::InvertibleRSAFunction(), false},
    };
    // A default-made half on either side never matches, and two halves from different pairs never
    // match, even at the same size.
    for (const auto& c : cases) EXPECT_EQ(keysMatch(c.pub, c.priv), c.match) << c.what;
}

// ---- key text ----

TEST(RsaKeyText, PublicRoundTripAndX509Form) {
    // The public text at three sizes must equal the stored publicText byte for byte and parse back
    // to the same modulus and exponent.
    for (int i : {0, testutil::kKey2048, testutil::kKey1024}) {
        const auto& k = testKey(i);
        const std::string text = serializeKeyToBase64(k.publicKey);
        // The committed text was made independently as X.509 SubjectPublicKeyInfo; DER is canonical.
        EXPECT_EQ(text, k.publicText) << k.bits;
        const CryptoPP::RSAFunction back = deserializePublicKey(text);
        EXPECT_EQ(back.GetModulus(), k.publicKey.GetModulus());
        EXPECT_EQ(back.GetPublicExponent(), k.publicKey.GetPublicExponent());
    }
    // A private key handed over as its public base gives only the public key.
    const CryptoPP::RSAFunction& asPublic = testKey(0).privateKey;
    EXPECT_EQ(serializeKeyToBase64(asPublic), testKey(0).publicText);
}

TEST(RsaKeyText, PrivateRoundTripKeepsAllComponents) {
    // Five private keys; each text must be one line and parse back to identical CRT components.
    for (int i : {0, 1, 2, testutil::kKey2048, testutil::kKey1024}) {
        const auto& k = testKey(i);
        const std::string text = serializeKeyToBase64(k.privateKey);
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
        // PKCS #8: version 0, then the rsaEncryption algorithm identifier.
        EXPECT_EQ(sectest::bytes(qtUnbase64(text)).mid(4, 9).toHex(), "020100300d06092a86") << k.bits;
        expectSamePrivate(deserializePrivateKey(text), k.privateKey);
    }
}

TEST(RsaKeyText, WrongKindOrGarbageFails) {
    const std::string pubText = serializeKeyToBase64(testKey(0).publicKey);
    const std::string privText = serializeKeyToBase64(testKey(0).privateKey);
    // Each deserializer rejects the other kind of key, a four-character text and the empty string.
    // Each uses its own prefix, followed by the library's message.
    for (const std::string& text : {privText, std::string("AAAA"), std::string()})
        sectest::expectErrorText(runtimeErrorText([&] { deserializePublicKey(text); }),
                                 "Failed to deserialize public key: ");
    for (const std::string& text : {pubText, std::string("AAAA"), std::string()})
        sectest::expectErrorText(runtimeErrorText([&] { deserializePrivateKey(text); }),
                                 "Failed to deserialize private key: ");
}
