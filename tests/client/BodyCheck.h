#pragma once

// Checks a request body line by line against its expected form. Key lines are
// unwrapped with the test's private key and encrypted lines decrypted with the
// recovered request key, since both are fresh for every body.

#include "security/Crypto.h"

#include <cryptopp/rsa.h>
#include <cryptopp/secblock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace testutil {

struct Field {
    enum Kind { Plain, Key, Enc };
    Kind kind;
    std::string value;
};

inline Field P(std::string v) { return {Field::Plain, std::move(v)}; }
inline Field K() { return {Field::Key, {}}; }
inline Field E(std::string v) { return {Field::Enc, std::move(v)}; }

// Splits at every "\n"; a final line feed gives a last, empty element.
inline std::vector<std::string> splitLines(const std::string& body) {
    std::vector<std::string> out;
    std::string::size_type start = 0;
    for (;;) {
        const auto pos = body.find('\n', start);
        if (pos == std::string::npos) {
            out.push_back(body.substr(start));
            return out;
        }
        out.push_back(body.substr(start, pos - start));
        start = pos + 1;
    }
}

// The request key of a body, unwrapped from its first key line.
inline CryptoPP::SecByteBlock requestKeyOf(const std::string& body, const std::vector<Field>& fields,
                                           const CryptoPP::InvertibleRSAFunction& owner) {
    const auto lines = splitLines(body);
    for (std::size_t i = 0; i < fields.size() && i < lines.size(); ++i)
        if (fields[i].kind == Field::Key) return rsaDecrypt(owner, lines[i]);
    return CryptoPP::SecByteBlock();
}

// Checks every line; encrypted lines are read under `key` (the request key,
// or a file's own key for bodies without a key line).
inline void expectBodyWithKey(const std::string& body, const CryptoPP::SecByteBlock& key,
                              const std::vector<Field>& fields, bool finalLineFeed) {
    ASSERT_FALSE(body.empty());
    EXPECT_EQ(body.back() == '\n', finalLineFeed) << "final line feed of:\n" << body;
    EXPECT_EQ(body.find('\r'), std::string::npos);
    auto lines = splitLines(body);
    if (finalLineFeed) lines.pop_back();
    ASSERT_EQ(lines.size(), fields.size()) << body;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const Field& f = fields[i];
        switch (f.kind) {
        case Field::Plain:
            EXPECT_EQ(lines[i], f.value) << "line " << i + 1;
            break;
        case Field::Key:  // unwrapped by the caller
            EXPECT_FALSE(lines[i].empty()) << "line " << i + 1;
            break;
        case Field::Enc:
            ASSERT_FALSE(key.empty()) << "no request key for line " << i + 1;
            EXPECT_NE(lines[i], f.value) << "line " << i + 1 << " is not encrypted";
            EXPECT_EQ(decryptAesGcmBase64(key, lines[i]), f.value) << "line " << i + 1;
            break;
        }
    }
}

inline void expectBody(const std::string& body, const CryptoPP::InvertibleRSAFunction& owner,
                       const std::vector<Field>& fields, bool finalLineFeed) {
    CryptoPP::SecByteBlock key;
    ASSERT_NO_THROW(key = requestKeyOf(body, fields, owner)) << "key line does not unwrap";
    bool hasKey = false;
    for (const auto& f : fields) hasKey = hasKey || f.kind == Field::Key;
    if (hasKey) {
        EXPECT_EQ(key.size(), 32u);
    }
    expectBodyWithKey(body, key, fields, finalLineFeed);
}

}  // namespace testutil
