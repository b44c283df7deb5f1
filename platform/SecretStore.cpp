#include "platform/SecretStore.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QtDebug>

#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/gcm.h>
#include <cryptopp/osrng.h>
#include <cryptopp/secblock.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifdef VESPERIN_HAVE_QTKEYCHAIN
#include <QThread>
#include <qt6keychain/keychain.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#endif

namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kIvSize = 12;
constexpr std::size_t kTagSize = 16;

using Key = CryptoPP::SecByteBlock;

enum class Backend { Auto, File, Keyring };

Backend chosenBackend() {
    const char* v = std::getenv("VESPERIN_SECRET_BACKEND");
    if (v == nullptr) return Backend::Auto;
    if (std::strcmp(v, "file") == 0) return Backend::File;
    if (std::strcmp(v, "keyring") == 0) return Backend::Keyring;
    return Backend::Auto;
}

// ---- key file -------------------------------------------------------------

std::string configFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = (home != nullptr && home[0] != '\0') ? std::string(home) : QDir::homePath().toStdString();
        base += "/.config";
    }
    return base + "/vesperin";
}

bool readAll(int fd, unsigned char* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        ssize_t r = ::read(fd, out + done, n - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += static_cast<std::size_t>(r);
    }
    return true;
}

bool writeAll(int fd, const unsigned char* data, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        ssize_t w = ::write(fd, data + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<std::size_t>(w);
    }
    return true;
}

// Empty with absent = true when there is no key file yet.
std::optional<Key> readKeyFile(const std::string& path, bool& absent) {
    absent = false;
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        absent = (errno == ENOENT);
        if (!absent) qWarning() << "Secret store: cannot open the key file" << QString::fromStdString(path);
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        st.st_size != static_cast<off_t>(kKeySize)) {
        qWarning() << "Secret store: ignoring a key file that is not this user's 32-byte regular file:"
                   << QString::fromStdString(path);
        ::close(fd);
        return std::nullopt;
    }
    if ((st.st_mode & 077) != 0) {
        // Someone loosened it; the key is only worth anything while private.
        ::fchmod(fd, 0600);
        qWarning() << "Secret store: key file permissions reset to 0600:" << QString::fromStdString(path);
    }
    Key key(kKeySize);
    bool ok = readAll(fd, key.data(), key.size());
    ::close(fd);
    if (!ok) {
        qWarning() << "Secret store: cannot read the key file" << QString::fromStdString(path);
        return std::nullopt;
    }
    return key;
}

// Written in full to a private temporary file, then linked into place, so a
// reader never sees a half-written key and two writers cannot both win.
std::optional<Key> createKeyFile(const std::string& path) {
    const std::string folder = configFolder();
    const QString parent = QFileInfo(QString::fromStdString(folder)).absolutePath();
    if (!QDir().mkpath(parent) || (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)) {
        qWarning() << "Secret store: cannot create the folder" << QString::fromStdString(folder);
        return std::nullopt;
    }
    std::string tmp = path + ".XXXXXX";
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) {
        qWarning() << "Secret store: cannot create the key file in" << QString::fromStdString(folder);
        return std::nullopt;
    }
    Key key(kKeySize);
    CryptoPP::AutoSeededRandomPool rng;
    rng.GenerateBlock(key.data(), key.size());
    bool ok = writeAll(fd, key.data(), key.size()) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        ::unlink(tmp.c_str());
        qWarning() << "Secret store: cannot write the key file in" << QString::fromStdString(folder);
        return std::nullopt;
    }
    int linked = ::link(tmp.c_str(), path.c_str());
    int err = errno;
    if (linked != 0 && err != EEXIST) {
        // File systems without hard links: a plain rename, racing only another first start.
        linked = ::rename(tmp.c_str(), path.c_str());
        err = errno;
    }
    ::unlink(tmp.c_str());
    if (linked == 0) return key;
    if (err == EEXIST) {
        bool absent = false;
        return readKeyFile(path, absent);  // another process made it first
    }
    qWarning() << "Secret store: cannot store the key file" << QString::fromStdString(path);
    return std::nullopt;
}

std::optional<Key> fileKey(bool create) {
    const std::string path = SecretStore::keyFilePath();
    bool absent = false;
    std::optional<Key> key = readKeyFile(path, absent);
    if (!key && absent && create) key = createKeyFile(path);
    return key;
}

// ---- keyring ----------------------------------------------------------------

#ifdef VESPERIN_HAVE_QTKEYCHAIN

constexpr const char* kKeyringService = "Vesperin Messenger";
constexpr const char* kKeyringEntry = "profile-sealing-key";
constexpr auto kKeyringTimeout = std::chrono::milliseconds(3000);

enum class Answer { Found, NotFound, Failed };
struct Reply {
    Answer answer = Answer::Failed;
    QByteArray data;
};

// The keychain jobs need an event loop; they all run on one thread of their
// own so that callers on any thread just wait, without a nested event loop.
struct Keyring {
    std::mutex mutex;
    std::mutex handoff;  // orders a request before its job for ThreadSanitizer, blind to Qt's own locks
    bool disabled = false;  // a keyring that failed once is not asked again this run
    bool haveKey = false;
    Key key;
    QThread* thread = nullptr;
    QObject* context = nullptr;
};

Keyring& keyring() {
    static Keyring* k = new Keyring;  // lives to the end of the process
    return *k;
}

void stopKeyringThread() {
    Keyring& k = keyring();
    std::lock_guard<std::mutex> lock(k.mutex);
    if (k.thread == nullptr) return;
    k.thread->quit();
    if (!k.thread->wait(2000)) return;  // stuck in a keyring call: leave it to the process's end
    delete k.context;
    delete k.thread;
    k.context = nullptr;
    k.thread = nullptr;
}

bool busReachable() {
    if (QCoreApplication::instance() == nullptr) return false;
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && address[0] != '\0') return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] == '\0') return false;
    struct stat st {};
    return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Called with the mutex held.
Reply runJob(Keyring& k, const QByteArray* toWrite) {
    if (k.thread == nullptr) {
        k.thread = new QThread;
        k.thread->setObjectName(QStringLiteral("secret-store"));
        k.context = new QObject;
        k.context->moveToThread(k.thread);
        k.thread->start();
        qAddPostRoutine(stopKeyringThread);
    }
    auto promise = std::make_shared<std::promise<Reply>>();
    std::future<Reply> future = promise->get_future();
    const bool write = toWrite != nullptr;
    const QByteArray data = write ? *toWrite : QByteArray();
    std::unique_lock<std::mutex> handoff(k.handoff);
    QMetaObject::invokeMethod(
        k.context,
        [promise, write, data]() {
            { std::lock_guard<std::mutex> seen(keyring().handoff); }
            QKeychain::Job* job = nullptr;
            if (write) {
                auto* w = new QKeychain::WritePasswordJob(QString::fromLatin1(kKeyringService));
                w->setBinaryData(data);
                job = w;
            } else {
                job = new QKeychain::ReadPasswordJob(QString::fromLatin1(kKeyringService));
            }
            job->setAutoDelete(true);
            job->setInsecureFallback(false);
            job->setKey(QString::fromLatin1(kKeyringEntry));
            QObject::connect(job, &QKeychain::Job::finished, [promise, write](QKeychain::Job* j) {
                Reply r;
                if (j->error() == QKeychain::NoError) {
                    r.answer = Answer::Found;
                    if (!write) r.data = static_cast<QKeychain::ReadPasswordJob*>(j)->binaryData();
                } else if (j->error() == QKeychain::EntryNotFound) {
                    r.answer = Answer::NotFound;
                }
                promise->set_value(std::move(r));
            });
            job->start();
        },
        Qt::QueuedConnection);
    handoff.unlock();
    if (future.wait_for(kKeyringTimeout) != std::future_status::ready) return {};
    try {
        return future.get();
    } catch (const std::future_error&) {
        return {};
    }
}

std::optional<Key> keyringKey(bool create) {
    if (!busReachable()) return std::nullopt;
    Keyring& k = keyring();
    std::lock_guard<std::mutex> lock(k.mutex);
    if (k.disabled) return std::nullopt;
    if (k.haveKey) return k.key;

    Reply r = runJob(k, nullptr);
    if (r.answer == Answer::Found && r.data.size() == static_cast<qsizetype>(kKeySize)) {
        k.key.Assign(reinterpret_cast<const CryptoPP::byte*>(r.data.constData()), kKeySize);
        k.haveKey = true;
        return k.key;
    }
    if (r.answer != Answer::NotFound) {
        k.disabled = true;
        return std::nullopt;
    }
    if (!create) return std::nullopt;

    Key fresh(kKeySize);
    CryptoPP::AutoSeededRandomPool rng;
    rng.GenerateBlock(fresh.data(), fresh.size());
    QByteArray bytes(reinterpret_cast<const char*>(fresh.data()), static_cast<qsizetype>(fresh.size()));
    Reply w = runJob(k, &bytes);
    if (w.answer != Answer::Found) {
        k.disabled = true;
        return std::nullopt;
    }
    k.key = fresh;
    k.haveKey = true;
    return k.key;
}

#else

std::optional<Key> keyringKey(bool) { return std::nullopt; }

#endif

// ---- sealing --------------------------------------------------------------

std::string gcmSeal(const Key& key, const std::string& secret) {
    CryptoPP::AutoSeededRandomPool rng;
    CryptoPP::byte iv[kIvSize];
    rng.GenerateBlock(iv, sizeof iv);
    CryptoPP::GCM<CryptoPP::AES>::Encryption enc;
    enc.SetKeyWithIV(key.data(), key.size(), iv, sizeof iv);
    std::string out(reinterpret_cast<const char*>(iv), sizeof iv);
    CryptoPP::StringSource(secret, true,
                           new CryptoPP::AuthenticatedEncryptionFilter(enc, new CryptoPP::StringSink(out), false,
                                                                       kTagSize));
    return out;
}

std::optional<std::string> gcmOpen(const Key& key, const QByteArray& record) {
    try {
        CryptoPP::GCM<CryptoPP::AES>::Decryption dec;
        dec.SetKeyWithIV(key.data(), key.size(), reinterpret_cast<const CryptoPP::byte*>(record.constData()),
                         kIvSize);
        std::string plain;
        CryptoPP::StringSource(reinterpret_cast<const CryptoPP::byte*>(record.constData()) + kIvSize,
                               static_cast<std::size_t>(record.size()) - kIvSize, true,
                               new CryptoPP::AuthenticatedDecryptionFilter(dec, new CryptoPP::StringSink(plain),
                                                                           CryptoPP::AuthenticatedDecryptionFilter::DEFAULT_FLAGS,
                                                                           kTagSize));
        return plain;
    } catch (const CryptoPP::Exception&) {
        return std::nullopt;  // sealed under another key
    }
}

}  // namespace

std::string SecretStore::keyFilePath() { return configFolder() + "/sealing.key"; }

bool SecretStore::isSealedForm(const std::string& text) { return text.rfind(kSealedPrefix, 0) == 0; }

std::optional<std::string> SecretStore::seal(const std::string& secret) {
    const Backend backend = chosenBackend();
    std::optional<Key> key;
    if (backend != Backend::File) key = keyringKey(true);
    if (!key && backend != Backend::Keyring) key = fileKey(true);
    if (!key) {
        qWarning() << "Secret store: no sealing key is available";
        return std::nullopt;
    }
    const std::string record = gcmSeal(*key, secret);
    const QByteArray b64 = QByteArray(record.data(), static_cast<qsizetype>(record.size())).toBase64();
    return std::string(kSealedPrefix) + b64.toStdString();
}

std::optional<std::string> SecretStore::unseal(const std::string& sealedText) {
    if (!isSealedForm(sealedText)) return std::nullopt;
    const std::string body = sealedText.substr(std::strlen(kSealedPrefix));
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(body),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() < static_cast<qsizetype>(kIvSize + kTagSize)) return std::nullopt;

    const Backend backend = chosenBackend();
    std::vector<Key> candidates;
    if (backend != Backend::File) {
        if (auto k = keyringKey(false)) candidates.push_back(*k);
    }
    if (backend != Backend::Keyring) {
        if (auto k = fileKey(false)) candidates.push_back(*k);
    }
    for (const Key& k : candidates) {
        if (auto plain = gcmOpen(k, decoded.decoded)) return plain;
    }
    return std::nullopt;
}
