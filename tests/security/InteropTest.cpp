// Agreement with an independent implementation (python3-cryptography, see
// interop/interop.py): records made there decrypt here (committed fixtures),
// and records made here are checked there at run time.

#include "security/Crypto.h"

#include "SecurityTestUtil.h"
#include "TempDir.h"
#include "TestKeys.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <sys/wait.h>

using testutil::testKey;

namespace {

// VESPERIN_SOURCE_DIR is a compile definition, so the fixtures and script are read from the source
// tree.
const std::filesystem::path kInteropDir = std::filesystem::path(VESPERIN_SOURCE_DIR) / "tests/security/interop";
// Fixed interpreter path; the test that needs it skips when it is absent.
const char* const kPython = "/usr/bin/python3";

std::string unb64(const QJsonValue& v) { return sectest::qtUnbase64(v.toString().toStdString()); }
// Qt's encoder is used for fixture fields, so both sides rely on standard padded Base64.
QString b64(const std::string& s) { return QString::fromLatin1(sectest::bytes(s).toBase64()); }
QString b64(const CryptoPP::SecByteBlock& b) { return b64(sectest::str(b)); }
CryptoPP::SecByteBlock keyOf(const QJsonValue& v) { return sectest::block(sectest::bytes(unb64(v))); }

// Raw bytes of any container with data() and size(), such as ChunkPlain or ChunkRecord.
template <class A>
std::string str(const A& a) {
    return std::string(reinterpret_cast<const char*>(a.data()), a.size());
}

// A length mismatch records a failure but still returns an array, truncated or zero-filled, so
// decryption still runs.
template <class A>
A arrayOf(const std::string& s) {
    A a{};
    EXPECT_EQ(s.size(), a.size());
    std::copy_n(s.begin(), std::min(s.size(), a.size()), a.begin());
    return a;
}

// A missing or unparsable file yields an empty object, and the later ASSERT_FALSE checks on its
// arrays stop the test.
QJsonObject readFixtures() {
    QFile f(QString::fromStdString((kInteropDir / "fixtures.json").string()));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << "missing " << (kInteropDir / "fixtures.json");
    return QJsonDocument::fromJson(f.readAll()).object();
}

// Wraps in single quotes, turning each quote into '\'' so it closes, escapes and reopens: it's
// becomes 'it'\''s'.
std::string shellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs the command; returns its exit status and appends its output to `output`.
int run(const std::string& command, std::string& output) {
    // stderr is merged so the Python traceback shows up in the failure message.
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return -1;
    std::array<char, 512> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) output.append(buf.data(), n);
    const int status = ::pclose(p);
    // -1 stands for both a failed popen and a process ended by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(Interop, RecordsMadeThereDecryptHere) {
    const QJsonObject doc = readFixtures();

    const QJsonArray fields = doc.value("textFields").toArray();
    ASSERT_FALSE(fields.isEmpty());
    for (const QJsonValue& v : fields) {
        const QJsonObject f = v.toObject();
        // Each fixture field is decrypted with its own key and must match the Base64-decoded
        // plaintext.
        EXPECT_EQ(decryptAesGcmBase64(keyOf(f.value("key")), f.value("field").toString().toStdString()),
                  unb64(f.value("plaintext")));
    }

    const QJsonObject chunk = doc.value("fileChunk").toObject();
    const ChunkPlain plain =
        decryptFileChunk(keyOf(chunk.value("key")), arrayOf<ChunkRecord>(unb64(chunk.value("record"))));
    EXPECT_EQ(str(plain), unb64(chunk.value("plaintext")));

    const QJsonObject wrapped = doc.value("wrappedKey").toObject();
    // keyIndex picks one of the shared test keys, so both implementations use the same RSA pair.
    const auto& k = testKey(wrapped.value("keyIndex").toInt());
    EXPECT_EQ(rsaDecrypt(k.privateKey, wrapped.value("wrapped").toString().toStdString()),
              keyOf(wrapped.value("aesKey")));
}

TEST(Interop, KeyTextAndKeyAtRestAgreeByteForByte) {
    const QJsonObject doc = readFixtures();

    const QJsonObject keyText = doc.value("keyText").toObject();
    const auto& k = testKey(keyText.value("keyIndex").toInt());
    const std::string privText = keyText.value("private").toString().toStdString();
    const std::string pubText = keyText.value("public").toString().toStdString();
    // Both serialized forms must equal the Python output byte for byte, not just decode to the
    // same key.
    EXPECT_EQ(serializeKeyToBase64(k.privateKey), privText);
    EXPECT_EQ(serializeKeyToBase64(k.publicKey), pubText);
    const CryptoPP::InvertibleRSAFunction priv = deserializePrivateKey(privText);
    EXPECT_EQ(priv.GetModulus(), k.privateKey.GetModulus());
    EXPECT_EQ(priv.GetPrivateExponent(), k.privateKey.GetPrivateExponent());
    // The separately parsed public key must pair with the parsed private key.
    EXPECT_TRUE(keysMatch(deserializePublicKey(pubText), priv));

    const QJsonArray rest = doc.value("keyAtRest").toArray();
    ASSERT_FALSE(rest.isEmpty());
    for (const QJsonValue& v : rest) {
        const QJsonObject r = v.toObject();
        const std::string keyString = unb64(r.value("keyString"));
        const std::string plaintext = unb64(r.value("plaintext"));
        const std::string text = r.value("text").toString().toStdString();
        // CBC here uses a zero IV, so encryption is deterministic and can be compared with the
        // fixture text directly.
        EXPECT_EQ(aesCbcEncryptToBase64(plaintext, keyString), text) << keyString;
        EXPECT_EQ(aesCbcDecryptBase64(text, keyString), plaintext) << keyString;
    }
}

TEST(Interop, RecordsMadeHereDecryptThere) {
    if (!std::filesystem::exists(kPython)) GTEST_SKIP() << kPython << " not installed";
    std::string probe;
    // A failed import still skips, with the interpreter's output in the message.
    if (run(std::string(kPython) + " -c 'import cryptography'", probe) != 0)
        GTEST_SKIP() << "python3-cryptography not installed for " << kPython << ": " << probe;

    testutil::ScopedTempDir tmp;
    QJsonObject doc;

    QJsonArray fields;
    // 1024 bytes of i*7 (mod 256), covering high byte values and NULs.
    const std::string binary = [] {
        std::string s(1024, '\0');
        for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 7);
        return s;
    }();
    CryptoPP::SecByteBlock fresh;
    generateAesKey(fresh);
    // Covers all three AES key lengths, 32 (generated), 16 and 24, and a plaintext of one NUL
    // byte.
    const struct {
        CryptoPP::SecByteBlock key;
        std::string plain;
    } cases[] = {{fresh, "hello"},
                 {fresh, "Привет ✓"},
                 {sectest::block(QByteArray(16, 'k')), std::string(1, '\0')},
                 {sectest::block(QByteArray(24, 'q')), binary}};
    for (const auto& c : cases)
        fields.append(QJsonObject{{"key", b64(c.key)},
                                  {"plaintext", b64(c.plain)},
                                  {"field", QString::fromStdString(encryptAesGcmToBase64(c.key, c.plain))}});
    doc["textFields"] = fields;

    ChunkPlain chunk;
    // Byte i ^ (i >> 8), so the pattern changes from one 256-byte stretch to the next.
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<CryptoPP::byte>(i ^ (i >> 8));
    doc["fileChunk"] =
        QJsonObject{{"key", b64(fresh)}, {"plaintext", b64(str(chunk))}, {"record", b64(str(encryptFileChunk(fresh, chunk)))}};

    CryptoPP::SecByteBlock wrappedKey;
    generateAesKey(wrappedKey);
    doc["wrappedKey"] = QJsonObject{{"keyIndex", 0},
                                    {"aesKey", b64(wrappedKey)},
                                    {"wrapped", QString::fromStdString(rsaEncrypt(testKey(0).publicKey, wrappedKey))}};

    doc["keyText"] = QJsonObject{{"keyIndex", 0},
                                 {"private", QString::fromStdString(serializeKeyToBase64(testKey(0).privateKey))},
                                 {"public", QString::fromStdString(serializeKeyToBase64(testKey(0).publicKey))}};

    QJsonArray rest;
    // Key strings shorter than 16 bytes, with NULs, and longer than 16; the last plaintext is a
    // whole serialized private key.
    const std::pair<std::string, std::string> restCases[] = {
        {"k", "a"},
        {std::string("\0\x01\x02", 3), std::string(32, '\x10')},
        {sha256Hex("password") + "server key string", serializeKeyToBase64(testKey(1).privateKey)}};
    for (const auto& [keyString, plain] : restCases)
        rest.append(QJsonObject{{"keyString", b64(keyString)},
                                {"plaintext", b64(plain)},
                                {"text", QString::fromStdString(aesCbcEncryptToBase64(plain, keyString))}});
    doc["keyAtRest"] = rest;

    const std::filesystem::path file = tmp.path() / "made_here.json";
    {
        QFile f(QString::fromStdString(file.string()));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(doc).toJson());
    }

    std::string output;
    // Both paths are shell-quoted since popen hands the command to the shell.
    const int status = run(std::string(kPython) + " " + shellQuote((kInteropDir / "interop.py").string()) + " check " +
                               shellQuote(file.string()),
                           output);
    // Exit status 0 means the script accepted every record; its output explains any failure.
    EXPECT_EQ(status, 0) << output;
}
