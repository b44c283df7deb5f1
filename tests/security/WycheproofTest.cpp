// Public Wycheproof vectors through the two decryption entry points.
//
// "acceptable" cases (none in the current files) are held to the weaker rule that
// they either give the listed message or fail with one of the documented errors:
// both outcomes are allowed by the vectors, but a wrong plaintext never is.

#include "security/Crypto.h"

#include "SecurityTestUtil.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cryptopp/filters.h>
#include <cryptopp/integer.h>
#include <cryptopp/queue.h>
#include <gtest/gtest.h>

#include <filesystem>

using sectest::fromHex;
using sectest::qtBase64;

namespace {

// The data directory comes from a compile-time macro; when the folder is absent, LOAD_OR_SKIP
// skips the test instead of failing.
const std::filesystem::path kDir = std::filesystem::path(VESPERIN_TESTDATA_DIR) / "wycheproof";

// Loads one vector file; skips the calling test when the data folder is absent.
#define LOAD_OR_SKIP(doc, name)                                                                        \
    QJsonObject doc;                                                                                   \
    do {                                                                                               \
        if (!std::filesystem::is_directory(kDir))                                                      \
            GTEST_SKIP() << "Wycheproof vectors not found in " << kDir << " (shared/testdata absent)"; \
        QFile f(QString::fromStdString((kDir / (name)).string()));                                     \
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << (kDir / (name));                                   \
        doc = QJsonDocument::fromJson(f.readAll()).object();                                           \
        ASSERT_FALSE(doc.value("testGroups").toArray().isEmpty()) << name;                             \
    } while (0)

// Result of one decryption. A std::runtime_error keeps its text bare so it can be compared
// exactly; other std::exception types are marked.
struct Outcome {
    bool ok = false;
    std::string message;  // plaintext when ok, error text otherwise
};

template <class F>
Outcome outcomeOf(F&& f) {
    // A throw not derived from std::exception is not caught here and leaves the test.
    try {
        return {true, f()};
    } catch (const std::runtime_error& e) {
        return {false, e.what()};
    } catch (const std::exception& e) {
        return {false, std::string("<other exception> ") + e.what()};
    }
}

// Turns hex DER into a CRT private key by BER-decoding it from a byte queue; malformed DER throws
// from BERDecode.
CryptoPP::InvertibleRSAFunction pkcs8Key(const QString& hex) {
    const std::string der = fromHex(hex);
    CryptoPP::ByteQueue q;
    q.Put(reinterpret_cast<const CryptoPP::byte*>(der.data()), der.size());
    CryptoPP::InvertibleRSAFunction key;
    key.BERDecode(q);
    return key;
}

}  // namespace

TEST(Wycheproof, AesGcmThroughTextField) {
    LOAD_OR_SKIP(doc, "aes_gcm_test.json");
    int valid = 0, invalid = 0;
    for (const QJsonValue& g : doc.value("testGroups").toArray()) {
        const QJsonObject group = g.toObject();
        // Only 96-bit IVs and 128-bit tags fit the text-field layout.
        if (group.value("ivSize").toInt() != 96 || group.value("tagSize").toInt() != 128) continue;
        for (const QJsonValue& t : group.value("tests").toArray()) {
            const QJsonObject tc = t.toObject();
            const std::string msg = fromHex(tc.value("msg").toString());
            // Cases with associated data are skipped because the field carries none; empty
            // messages are skipped as well.
            if (!tc.value("aad").toString().isEmpty() || msg.empty()) continue;

            const CryptoPP::SecByteBlock key = sectest::block(QByteArray::fromHex(tc.value("key").toString().toLatin1()));
            // Joins IV, ciphertext and tag in that order before Base64, the layout the field
            // decryptor reads.
            const std::string field = qtBase64(fromHex(tc.value("iv").toString()) + fromHex(tc.value("ct").toString()) +
                                               fromHex(tc.value("tag").toString()));
            const QString result = tc.value("result").toString();
            const int id = tc.value("tcId").toInt();

            const Outcome o = outcomeOf([&] { return decryptAesGcmBase64(key, field); });
            // An acceptable case counts as valid only when it opened. Otherwise it falls to the
            // invalid branch and must carry the documented prefix.
            if (result == "valid" || (result == "acceptable" && o.ok)) {
                ++valid;
                EXPECT_TRUE(o.ok) << "tcId " << id << ": " << o.message;
                EXPECT_EQ(o.message, msg) << "tcId " << id;
            } else {
                ++invalid;
                EXPECT_FALSE(o.ok) << "tcId " << id << " decrypted";
                // Every rejection must start with the same prefix, whatever the cause.
                EXPECT_EQ(o.message.rfind("Decryption failed: ", 0), 0u) << "tcId " << id << ": " << o.message;
            }
        }
    }
    // Lower bounds keep the filters above from skipping most of the file unnoticed.
    EXPECT_GT(valid, 50);
    EXPECT_GT(invalid, 10);
}

TEST(Wycheproof, RsaOaepSha256ThroughUnwrap) {
    for (const char* name : {"rsa_oaep_2048_sha256_mgf1sha256_test.json", "rsa_oaep_3072_sha256_mgf1sha256_test.json"}) {
        SCOPED_TRACE(name);
        LOAD_OR_SKIP(doc, name);
        int valid = 0, invalid = 0;
        for (const QJsonValue& g : doc.value("testGroups").toArray()) {
            const QJsonObject group = g.toObject();
            // Unwrap uses SHA-256 for both OAEP and MGF1, so every group must agree before its
            // cases mean anything.
            ASSERT_EQ(group.value("sha").toString(), "SHA-256");
            ASSERT_EQ(group.value("mgfSha").toString(), "SHA-256");
            const CryptoPP::InvertibleRSAFunction key = pkcs8Key(group.value("privateKeyPkcs8").toString());
            // Modulus length in bytes, 256 or 384 here, used to predict which error an invalid
            // case must give.
            const size_t modulusLen = key.GetModulus().ByteCount();

            for (const QJsonValue& t : group.value("tests").toArray()) {
                const QJsonObject tc = t.toObject();
                if (!tc.value("label").toString().isEmpty()) continue;  // wrapped keys carry no label
                const std::string ct = fromHex(tc.value("ct").toString());
                const std::string msg = fromHex(tc.value("msg").toString());
                const QString result = tc.value("result").toString();
                const int id = tc.value("tcId").toInt();

                // The raw ciphertext is Base64-encoded with Qt because rsaDecrypt takes text.
                const Outcome o = outcomeOf([&] { return sectest::str(rsaDecrypt(key, qtBase64(ct))); });
                if (result == "valid" || (result == "acceptable" && o.ok)) {
                    ++valid;
                    EXPECT_TRUE(o.ok) << "tcId " << id << ": " << o.message;
                    EXPECT_EQ(o.message, msg) << "tcId " << id;
                    continue;
                }
                ++invalid;
                // ASSERT stops this file at the first ciphertext that is wrongly accepted.
                ASSERT_FALSE(o.ok) << "tcId " << id << " decrypted";
                // Every bad padding must look the same to the caller.
                const CryptoPP::Integer c(reinterpret_cast<const CryptoPP::byte*>(ct.data()), ct.size());
                // Three bands: a wrong length gives the size message; the right length but a value
                // of n or more gives the library's prefix; anything below n with bad padding gives
                // one fixed message.
                if (ct.size() != modulusLen)
                    EXPECT_EQ(o.message, "Invalid cipher size after Base64 decoding") << "tcId " << id;
                else if (c >= key.GetModulus())
                    EXPECT_EQ(o.message.rfind("RSA decryption error: ", 0), 0u) << "tcId " << id << ": " << o.message;
                else
                    EXPECT_EQ(o.message, "Failed to decrypt RSA data") << "tcId " << id;
            }
        }
        // Per-file minimums, so a vector file that lost its cases fails instead of passing empty.
        EXPECT_GE(valid, 8);
        EXPECT_GE(invalid, 19);
    }
}

#undef LOAD_OR_SKIP
