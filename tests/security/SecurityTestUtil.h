#pragma once

#include <QByteArray>
#include <QString>

#include <cryptopp/secblock.h>
#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>
#include <string>

namespace sectest {

// what() of the std::runtime_error that f throws; a marker otherwise, so a missing
// throw or an exception of another type fails the comparison.
template <class F>
std::string runtimeErrorText(F&& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("<other exception> ") + e.what();
    } catch (...) {
        return "<non-standard exception>";
    }
    return "<no exception>";
}

// `expected` is the exact text, or a prefix that the library's own text follows when it ends in ": ".
inline void expectErrorText(const std::string& got, const std::string& expected, const std::string& what = {}) {
    if (expected.ends_with(": ")) {
        EXPECT_EQ(got.rfind(expected, 0), 0u) << what << ": " << got;
        EXPECT_GT(got.size(), expected.size()) << what << ": " << got;
    } else {
        EXPECT_EQ(got, expected) << what;
    }
}

inline std::string str(const QByteArray& b) { return b.toStdString(); }
inline QByteArray bytes(const std::string& s) { return QByteArray(s.data(), static_cast<qsizetype>(s.size())); }

inline CryptoPP::SecByteBlock block(const QByteArray& b) {
    return CryptoPP::SecByteBlock(reinterpret_cast<const CryptoPP::byte*>(b.constData()), static_cast<size_t>(b.size()));
}
inline std::string str(const CryptoPP::SecByteBlock& b) {
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// Base64 through Qt, so checks do not lean on the codecs under test.
inline std::string qtBase64(const std::string& s) { return bytes(s).toBase64().toStdString(); }
inline std::string qtUnbase64(const std::string& s) { return str(QByteArray::fromBase64(bytes(s))); }
inline std::string fromHex(const QString& hex) { return str(QByteArray::fromHex(hex.toLatin1())); }

}  // namespace sectest
