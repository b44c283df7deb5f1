// NIST's AES-GCM vectors and RSA-OAEP (SHA-256, MGF1 SHA-256) vectors, from
// Debian's python3-cryptography-vectors, through the decryption and unwrap
// functions. The folder is found at configure time; a missing file fails.

#include "security/Crypto.h"

#include "SecurityTestUtil.h"

#include <cryptopp/integer.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

using sectest::fromHex;
using sectest::qtBase64;

namespace {

// VESPERIN_CRYPTO_VECTORS_DIR comes from configure time; a missing vector file gives no lines and
// failed checks.
const std::filesystem::path kVectors = VESPERIN_CRYPTO_VECTORS_DIR;

std::vector<std::string> linesOf(const std::filesystem::path& p) {
    std::ifstream in(p);
    EXPECT_TRUE(in.is_open()) << p;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // Drops a trailing CR so files with CRLF endings parse like LF ones.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Strips spaces and tabs only; a blank line becomes empty.
std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

std::string hex(const std::string& h) { return fromHex(QString::fromStdString(h)); }

struct GcmCase {
    std::map<std::string, std::string> header;  // [IVlen = 96] and the like
    std::map<std::string, std::string> fields;  // Key, IV, CT, AAD, Tag, PT
    bool fail = false;
};

// CAVS response files: bracketed section headers, then records of
// "Name = hex" lines separated by blank lines; a bad record has "FAIL".
std::vector<GcmCase> readRsp(const std::filesystem::path& p) {
    std::vector<GcmCase> cases;
    std::map<std::string, std::string> header;
    std::optional<GcmCase> current;
    auto flush = [&] {
        if (current) cases.push_back(*current);
        current.reset();
    };
    for (const std::string& raw : linesOf(p)) {
        const std::string line = trim(raw);
        if (line.empty() || line[0] == '#') {
            if (line.empty()) flush();
            continue;
        }
        if (line.front() == '[' && line.back() == ']') {
            flush();
            const std::string inner = line.substr(1, line.size() - 2);
            const auto eq = inner.find('=');
            if (eq != std::string::npos) header[trim(inner.substr(0, eq))] = trim(inner.substr(eq + 1));
            continue;
        }
        if (line == "FAIL") {
            if (current) current->fail = true;
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = trim(line.substr(0, eq));
        if (name == "Count") {
            flush();
            // Count opens a record and is itself stored as a field, which the case ids use.
            current = GcmCase{header, {}, false};
        }
        if (current) current->fields[name] = trim(line.substr(eq + 1));
    }
    flush();
    return cases;
}

struct NistOutcome {
    bool ok = false;
    std::string text;  // plaintext when ok, error otherwise
};

// Turns any std::exception into a failed outcome with its message, so good and bad cases are
// checked the same way.
template <class F>
NistOutcome nistOutcomeOf(F&& f) {
    try {
        return {true, f()};
    } catch (const std::exception& e) {
        return {false, e.what()};
    }
}

// rfind from position 0 only matches at the start.
bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

struct Tally {
    int valid = 0, invalid = 0, empty = 0;
};

// Every 96-bit-IV, 128-bit-tag case without associated data through the raw
// record reader and, for a non-empty plaintext, the Base64 text field reader.
Tally runGcmFile(const char* name) {
    SCOPED_TRACE(name);
    Tally tally;
    for (const GcmCase& c : readRsp(kVectors / "ciphers/AES/GCM" / name)) {
        // Keeps only the parameters both readers take; at() throws if a section lacks one of these
        // headers.
        if (c.header.at("IVlen") != "96" || c.header.at("Taglen") != "128" || c.header.at("AADlen") != "0") continue;
        const auto& f = c.fields;
        const std::string id = std::string("[PTlen = ") + c.header.at("PTlen") + "] Count " + f.at("Count");
        const CryptoPP::SecByteBlock key = sectest::block(QByteArray::fromHex(QByteArray::fromStdString(f.at("Key"))));
        // The record is IV, ciphertext, then tag, the order the readers expect.
        const std::string record = hex(f.at("IV")) + hex(f.at("CT")) + hex(f.at("Tag"));
        // FAIL records carry no PT, so the expected plaintext is left empty.
        const std::string plain = c.fail ? std::string() : hex(f.at("PT"));
        const bool emptyPlain = f.at("CT").empty();

        // The same record goes through the raw reader and, Base64-encoded, through the text field
        // reader.
        const NistOutcome raw = nistOutcomeOf([&] { return decryptAesGcm(key, record); });
        const NistOutcome text = nistOutcomeOf([&] { return decryptAesGcmBase64(key, qtBase64(record)); });
        if (c.fail) {
            ++tally.invalid;
            EXPECT_FALSE(raw.ok) << id << " decrypted";
            EXPECT_TRUE(startsWith(raw.text, "Decryption failed: ")) << id << ": " << raw.text;
            EXPECT_FALSE(text.ok) << id << " decrypted";
        } else {
            ++tally.valid;
            EXPECT_TRUE(raw.ok) << id << ": " << raw.text;
            EXPECT_EQ(raw.text, plain) << id;
        }
        // A record with empty ciphertext is exactly IV plus tag, which the text field reader
        // rejects as too short whether or not the tag is valid.
        if (emptyPlain) {
            ++tally.empty;
            // The text field never holds an empty value.
            EXPECT_EQ(text.text, "Invalid ciphertext") << id;
        } else if (c.fail) {
            EXPECT_TRUE(startsWith(text.text, "Decryption failed: ")) << id << ": " << text.text;
        } else {
            EXPECT_TRUE(text.ok) << id << ": " << text.text;
            EXPECT_EQ(text.text, plain) << id;
        }
    }
    return tally;
}

struct OaepCase {
    CryptoPP::InvertibleRSAFunction key;
    std::string message;
    std::string ciphertext;
    std::string name;
};

// The text form: "# Label:" comment lines, each followed by its hex value on
// the next line; a line of "=" starts the next key, "# OAEP Example" a case.
std::vector<OaepCase> readOaep(const std::filesystem::path& p) {
    std::vector<OaepCase> cases;
    std::map<std::string, CryptoPP::Integer> priv;
    bool inPrivate = false;
    std::string label, example, message;
    int keyNo = 0;
    // Crypto++ parses a "0x" prefix as hexadecimal.
    auto integer = [](const std::string& h) { return CryptoPP::Integer(("0x" + h).c_str()); };
    // A label comment sets label, the next non-comment line is its value, and the label is then
    // cleared. Private key values collect in priv until a "=====" line starts the next key. A
    // Message value is kept until its Encryption value completes a case.
    for (const std::string& raw : linesOf(p)) {
        const std::string line = trim(raw);
        if (line.empty()) continue;
        if (line[0] == '#') {
            const std::string body = trim(line.substr(1));
            if (body.find("=====") != std::string::npos) {
                priv.clear();
                inPrivate = false;
                ++keyNo;
            } else if (body == "Private key") {
                inPrivate = true;
            } else if (body == "Public key") {
                inPrivate = false;
            } else if (startsWith(body, "OAEP Example")) {
                example = "key " + std::to_string(keyNo) + ", " + body;
            } else if (!body.empty() && body.back() == ':') {
                label = body.substr(0, body.size() - 1);
            }
            continue;
        }
        if (label.empty()) continue;
        if (label == "Message") {
            message = hex(line);
        } else if (label == "Encryption") {
            OaepCase c;
            // at() throws if any private key component has not been read for the current key.
            c.key.Initialize(priv.at("Modulus"), priv.at("Public exponent"), priv.at("Exponent"), priv.at("Prime 1"),
                             priv.at("Prime 2"), priv.at("Prime exponent 1"), priv.at("Prime exponent 2"),
                             priv.at("Coefficient"));
            c.message = message;
            c.ciphertext = hex(line);
            c.name = example;
            cases.push_back(std::move(c));
        } else if (inPrivate) {
            // Values under the public key section are skipped; the private section repeats the
            // modulus and public exponent.
            priv[label] = integer(line);
        }
        label.clear();
    }
    return cases;
}

}  // namespace

TEST(NistVectors, AesGcmDecryptIncludingFailures) {
    const Tally t = runGcmFile("gcmDecrypt256.rsp");
    // Five plaintext lengths of 15 cases each, empty ones included; about 40% must fail.
    EXPECT_GE(t.valid, 40);
    EXPECT_GE(t.invalid, 30);
    EXPECT_GE(t.empty, 15);
}

TEST(NistVectors, AesGcmEncryptionResultsDecryptBack) {
    const Tally t = runGcmFile("gcmEncryptExtIV256.rsp");
    EXPECT_GE(t.valid, 75);
    // Every record from the encryption file is valid and must decrypt back to its plaintext.
    EXPECT_EQ(t.invalid, 0);
}

TEST(NistVectors, RsaOaepSha256Unwrap) {
    const std::vector<OaepCase> cases = readOaep(kVectors / "asymmetric/RSA/oaep-custom/oaep-sha256-sha256.txt");
    ASSERT_GE(cases.size(), 40u);
    for (const OaepCase& c : cases) {
        SCOPED_TRACE(c.name);
        // rsaDecrypt takes Base64 text, so the raw vector ciphertext is encoded first.
        const NistOutcome o = nistOutcomeOf([&] { return sectest::str(rsaDecrypt(c.key, qtBase64(c.ciphertext))); });
        EXPECT_TRUE(o.ok) << o.text;
        EXPECT_EQ(o.text, c.message);

        // The same ciphertext with one bit flipped never unwraps, and every
        // such failure reads alike to the caller.
        std::string flipped = c.ciphertext;
        // Flips the lowest bit of the middle byte of the ciphertext.
        flipped[flipped.size() / 2] ^= 0x01;
        const NistOutcome bad = nistOutcomeOf([&] { return sectest::str(rsaDecrypt(c.key, qtBase64(flipped))); });
        EXPECT_FALSE(bad.ok) << "a flipped ciphertext unwrapped";
        // Read big-endian, the flipped ciphertext may still be below the modulus; then decoding
        // fails with the fixed message, otherwise the error carries the prefix.
        if (CryptoPP::Integer(reinterpret_cast<const CryptoPP::byte*>(flipped.data()), flipped.size()) <
            c.key.GetModulus()) {
            EXPECT_EQ(bad.text, "Failed to decrypt RSA data");
        } else {
            EXPECT_TRUE(startsWith(bad.text, "RSA decryption error: ")) << bad.text;
        }
    }
}
