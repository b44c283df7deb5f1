/*
 * Fuzzes the decryption and verification helpers with mutated and random inputs from seeded
 * std::mt19937 generators, so every run replays the same cases. Each case runs inside
 * expectDocumentedFailure, which lets CryptoPP::Exception, std::out_of_range and
 * std::runtime_error pass and records any other throw as a failure. expectFailsOrOriginal adds a
 * second rule: an input that still opens must give back the original value. AES-GCM text fields
 * and chunks, CBC key-at-rest texts, RSA-wrapped keys, damaged key texts and signed update files
 * each get their own test. The update test is stricter and allows no throw at all.
 */
#include <gtest/gtest.h>

#include "FuzzInput.h"
#include "TestKeys.h"
#include "security/AesCrypto.h"
#include "security/RsaCrypto.h"
#include "security/UpdateSignature.h"

#include <cryptopp/cryptlib.h>

#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>

// Every decryption helper meets texts from the network and the disk: on
// damaged or random input it throws one of its documented errors (or answers
// false) and never hands out anything but the original plaintext.
namespace {

using testutil::kKey1024;
using testutil::testKey;

// Characters that mutations and random strings are drawn from: the standard Base64 alphabet with
// '=' padding, plus '-', '_', '.' and newline from outside it.
const std::string kBase64Chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=-_.\n";

std::string randomBase64(std::mt19937& rng, std::size_t maxLength) {
    return testutil::randomFrom(rng, maxLength, kBase64Chars);
}

std::string mutate(const std::string& s, std::mt19937& rng) { return testutil::mutate(s, rng, kBase64Chars); }

using testutil::randomBytes;

// Runs f; passes when it returns or throws one of the documented errors.
template <typename F>
void expectDocumentedFailure(F&& f, const std::string& input) {
    // Catch clauses are tried in order, so the generic std::exception branch only sees other
    // types. A throw derived from one of the three listed types, such as std::range_error from
    // std::runtime_error, also passes.
    try {
        f();
    } catch (const CryptoPP::Exception&) {
    } catch (const std::out_of_range&) {
    } catch (const std::runtime_error&) {
    } catch (const std::exception& e) {
        // Only the input's size goes into the message, because the input may be raw binary bytes.
        ADD_FAILURE() << "undocumented error " << e.what() << " for input of " << input.size() << " bytes";
    } catch (...) {
        ADD_FAILURE() << "non-standard error for input of " << input.size() << " bytes";
    }
}

// A damaged ciphertext either fails or still opens to the original, never to other bytes.
template <typename T, typename F>
void expectFailsOrOriginal(F&& open, const std::string& input, const T& original) {
    // The equality check sits inside the guarded lambda. A decryption that throws a documented
    // error passes, while a returned value is compared with original. T comes from original, so
    // for wrapped keys got is a SecByteBlock.
    expectDocumentedFailure(
        [&] {
            const T got = open(input);
            EXPECT_EQ(got, original) << "a damaged input opened to other bytes";
        },
        input);
}

// Fixed 32-byte key with bytes i*7+1, that is 1, 8, 15 and so on up to 218 at i = 31. Every test
// opens with the same key, so a failure can be reproduced.
CryptoPP::SecByteBlock robustnessAesKey() {
    CryptoPP::SecByteBlock key(32);
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<CryptoPP::byte>(i * 7 + 1);
    return key;
}

TEST(DecryptionRobustness, TextFieldsOpenToTheOriginalOrFail) {
    // Each test seeds its own generator with a different constant, so its cases are independent of
    // test order.
    std::mt19937 rng(7);
    const CryptoPP::SecByteBlock key = robustnessAesKey();
    const std::string plain = "a stored text field";
    const std::string sealed = encryptAesGcmToBase64(key, plain);
    auto open = [&](const std::string& in) { return decryptAesGcmBase64(key, in); };
    // 1500 damaged copies of one sealed field; each must fail as documented or open to plain.
    for (int i = 0; i < 1500; ++i) expectFailsOrOriginal(open, mutate(sealed, rng), plain);
    for (int i = 0; i < 500; ++i) {
        // Odd i gives Base64-looking text and even i gives raw bytes, each up to 120 long.
        const std::string in = i % 2 ? randomBase64(rng, 120) : randomBytes(rng, 120);
        expectDocumentedFailure([&] { open(in); }, in);
    }
    // Keys of the wrong length come from damaged wrapped keys.
    for (std::size_t length : {0u, 1u, 16u, 31u, 33u}) {
        // Lengths 0, 1, 16, 31 and 33 surround the 32-byte key. 16 is a valid AES length but
        // differs from the sealing key.
        const CryptoPP::SecByteBlock shortKey(length);
        expectDocumentedFailure([&] { decryptAesGcmBase64(shortKey, sealed); }, sealed);
    }
}

TEST(DecryptionRobustness, FileChunksOpenToTheOriginalOrFail) {
    std::mt19937 rng(11);
    const CryptoPP::SecByteBlock key = robustnessAesKey();
    // Fills the chunk with 0, 1, 2 and so on; the byte cast wraps the values past 255.
    ChunkPlain block{};
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<CryptoPP::byte>(i);
    const ChunkRecord record = encryptFileChunk(key, block);
    for (int i = 0; i < 300; ++i) {
        ChunkRecord damaged = record;
        // One to three flips per trial, since rng() % 3 is 0 to 2. XOR with 1 to 255 always
        // changes the byte it hits, though two flips on the same byte may cancel.
        const unsigned flips = 1 + rng() % 3;
        for (unsigned f = 0; f < flips; ++f) damaged[rng() % damaged.size()] ^= static_cast<CryptoPP::byte>(1 + rng() % 255);
        // Because the comparison is inside the lambda, a chunk that still decrypts must equal
        // block.
        expectDocumentedFailure([&] { EXPECT_EQ(decryptFileChunk(key, damaged), block); }, "chunk");
    }
    ChunkRecord random{};
    for (auto& b : random) b = static_cast<CryptoPP::byte>(rng());
    // A wholly random record must throw std::runtime_error itself, which is stricter than the
    // documented set used above.
    EXPECT_THROW(decryptFileChunk(key, random), std::runtime_error);
}

TEST(DecryptionRobustness, KeyAtRestTextsAndBase64Fail) {
    std::mt19937 rng(13);
    // The key is a string of 64 'A's followed by a suffix; the CBC helpers take the key as text,
    // not as a SecByteBlock.
    const std::string keyString = std::string(64, 'A') + "server-key";
    const std::string plain = "-----a key text-----";
    const std::string sealed = aesCbcEncryptToBase64(plain, keyString);
    auto open = [&](const std::string& in) { return aesCbcDecryptBase64(in, keyString); };
    for (int i = 0; i < 1500; ++i) {
        // A CBC text has no tag: a damaged one may open to other bytes, but fails only as documented.
        const std::string in = mutate(sealed, rng);
        expectDocumentedFailure([&] { open(in); }, in);
    }
    for (int i = 0; i < 1500; ++i) {
        const std::string in = i % 2 ? randomBase64(rng, 64) : randomBytes(rng, 64);
        expectDocumentedFailure([&] { open(in); }, in);
        // i % 3 == 0 sets base64Decode's second argument on every third input, so both settings
        // meet both kinds of input.
        expectDocumentedFailure([&] { base64Decode(in, i % 3 == 0); }, in);
        expectDocumentedFailure([&] { deserializeAesKey(in); }, in);
    }
}

TEST(DecryptionRobustness, WrappedKeysOpenToTheOriginalOrFail) {
    std::mt19937 rng(17);
    const auto& pair = testKey(kKey1024);
    const CryptoPP::SecByteBlock key = robustnessAesKey();
    const std::string wrapped = rsaEncrypt(pair.publicKey, key);
    auto open = [&](const std::string& in) { return rsaDecrypt(pair.privateKey, in); };
    // The expected value is the 32-byte AES key, so each unwrapped result is compared as a
    // SecByteBlock.
    for (int i = 0; i < 400; ++i) expectFailsOrOriginal(open, mutate(wrapped, rng), key);
    for (int i = 0; i < 200; ++i) {
        const std::string in = randomBase64(rng, 200);
        expectDocumentedFailure([&] { open(in); }, in);
    }
    // A key that was never loaded (a profile without keys) opens nothing.
    const CryptoPP::InvertibleRSAFunction empty;
    // Both the empty text and a genuinely wrapped key are fed to the unloaded key.
    for (const std::string& in : {std::string(), wrapped})
        expectDocumentedFailure([&] { rsaDecrypt(empty, in); }, in);
}

// Mutates the private and public key texts. When one still parses, the resulting key is checked,
// matched and used, and nothing along the way may throw an undocumented error.
TEST(DecryptionRobustness, DamagedKeyTextsFailOrGiveKeysThatFailCleanly) {
    std::mt19937 rng(19);
    const auto& pair = testKey(kKey1024);
    const CryptoPP::SecByteBlock key = robustnessAesKey();
    const std::string wrapped = rsaEncrypt(pair.publicKey, key);
    for (int i = 0; i < 300; ++i) {
        const std::string priv = mutate(pair.privateText, rng);
        expectDocumentedFailure(
            [&] {
                const CryptoPP::InvertibleRSAFunction k = deserializePrivateKey(priv);
                // The results of keysMatch and isPrivateKeyValid are ignored; only their way of
                // failing is under test.
                keysMatch(pair.publicKey, k);
                isPrivateKeyValid(k);
                // A damaged private key that still parses must either fail to unwrap or give back
                // the original AES key.
                expectFailsOrOriginal([&](const std::string& in) { return rsaDecrypt(k, in); }, wrapped, key);
            },
            priv);
        const std::string pub = mutate(pair.publicText, rng);
        expectDocumentedFailure(
            [&] {
                const CryptoPP::RSAFunction k = deserializePublicKey(pub);
                isPublicKeyValid(k);
                rsaEncrypt(k, key);
            },
            pub);
    }
}

TEST(DecryptionRobustness, DamagedUpdateFilesNeverVerify) {
    std::mt19937 rng(23);
    const auto& pair = testKey(kKey1024);
    const std::string payload = "update payload " + std::string(300, 'u');
    const std::string file = signUpdateFile(payload, pair.privateKey);
    // ASSERT makes a broken signer stop the test before the damage loop runs.
    ASSERT_TRUE(verifyUpdateFile(file, pair.publicText, nullptr));
    for (int i = 0; i < 400; ++i) {
        // Every fourth case is up to 400 random bytes; the others are mutations of the signed
        // file.
        const std::string damaged = i % 4 == 0 ? randomBytes(rng, 400) : mutate(file, rng);
        std::string out;
        bool ok = false;
        // Rejection must come as a false return, never as an exception.
        EXPECT_NO_THROW(ok = verifyUpdateFile(damaged, pair.publicText, &out));
        if (ok) {
            // A file that still verifies may fill out only with the signed payload.
            EXPECT_EQ(out, payload);
        }
        // A damaged publisher key text must not throw either; the return value is not checked.
        EXPECT_NO_THROW(verifyUpdateFile(file, mutate(pair.publicText, rng), nullptr));
    }
}

}  // namespace
