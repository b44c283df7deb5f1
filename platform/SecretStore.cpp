/*
 * Seals and unseals secrets with AES-GCM under a key taken from the keyring, the key file, or
 * both, as chosenBackend selects. seal asks with create, keyring first, so the key comes from the
 * first home that can give or make one. unseal asks without create and tries every key found, so
 * text sealed under either home's key still opens.
 */
#include "platform/SecretStore.h"

#include "platform/SecretKeyFile.h"
#include "platform/SecretKeyring.h"
#include "platform/SealingKey.h"
#include "security/AesCrypto.h"

#include <QByteArray>
#include <QtDebug>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

namespace {

using platform::secret::Key;
using platform::secret::fileKey;
using platform::secret::keyringKey;

// 12 + 16 = 28 bytes is the smallest valid record. Anything shorter is rejected before any key is
// fetched.
constexpr std::size_t kRecordOverhead = 12 + 16;  // IV and tag

enum class Backend { Auto, File, Keyring };

// Only the exact lowercase words count; for example, "File" falls back to Auto.
Backend chosenBackend() {
    const char* v = std::getenv("VESPERIN_SECRET_BACKEND");
    if (v == nullptr) return Backend::Auto;
    if (std::strcmp(v, "file") == 0) return Backend::File;
    if (std::strcmp(v, "keyring") == 0) return Backend::Keyring;
    return Backend::Auto;
}

}  // namespace

std::string SecretStore::keyFilePath() { return platform::secret::keyFilePath(); }

// rfind starting at position 0 matches only a prefix at the very start of the text.
bool SecretStore::isSealedForm(const std::string& text) { return text.rfind(kSealedPrefix, 0) == 0; }

std::optional<std::string> SecretStore::seal(const std::string& secret) {
    const Backend backend = chosenBackend();
    std::optional<Key> key;
    // Keyring mode never falls back to the file, and file mode never touches the keyring.
    if (backend != Backend::File) key = keyringKey(true);
    if (!key && backend != Backend::Keyring) key = fileKey(true);
    if (!key) {
        qWarning() << "Secret store: no sealing key is available";
        return std::nullopt;
    }
    try {
        const std::string record = encryptAesGcm(*key, secret);
        const QByteArray b64 = QByteArray(record.data(), static_cast<qsizetype>(record.size())).toBase64();
        return std::string(kSealedPrefix) + b64.toStdString();
    } catch (const std::exception& e) {
        qWarning() << "Secret store: sealing failed:" << e.what();
        return std::nullopt;
    }
}

std::optional<std::string> SecretStore::unseal(const std::string& sealedText) {
    if (!isSealedForm(sealedText)) return std::nullopt;
    const std::string body = sealedText.substr(std::strlen(kSealedPrefix));
    // With AbortOnBase64DecodingErrors, a malformed body fails outright instead of yielding
    // partial bytes.
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(body),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() < static_cast<qsizetype>(kRecordOverhead)) return std::nullopt;
    const std::string record = decoded.decoded.toStdString();

    const Backend backend = chosenBackend();
    std::vector<Key> candidates;
    // Candidates are collected keyring first, then file.
    if (backend != Backend::File) {
        if (auto k = keyringKey(false)) candidates.push_back(*k);
    }
    if (backend != Backend::Keyring) {
        if (auto k = fileKey(false)) candidates.push_back(*k);
    }
    // The first key whose decryption does not throw wins. If none works, the result is empty.
    for (const Key& k : candidates) {
        try {
            return decryptAesGcm(k, record);
        } catch (const std::exception&) {
            // sealed under another key: try the next
        }
    }
    return std::nullopt;
}
