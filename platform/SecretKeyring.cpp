#include "platform/SecretKeyring.h"
#include "platform/SealingKey.h"

#ifdef VESPERIN_HAVE_QTKEYCHAIN

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <QThread>
#include <QtDebug>
#include <qt6keychain/keychain.h>

#include <cryptopp/osrng.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>

namespace platform::secret {

namespace {

// How long a caller waits for one keyring answer: 3 s, or the milliseconds in
// VESPERIN_KEYRING_TIMEOUT_MS (up to 10 minutes) for slow machines and checked builds.
std::chrono::milliseconds keyringTimeout() {
    if (const char* v = std::getenv("VESPERIN_KEYRING_TIMEOUT_MS")) {
        char* end = nullptr;
        const long ms = std::strtol(v, &end, 10);
        if (end != v && *end == '\0' && ms > 0 && ms <= 600000) return std::chrono::milliseconds(ms);
    }
    return std::chrono::milliseconds(3000);
}

enum class Answer { Found, NotFound, Failed };
struct Reply {
    Answer answer = Answer::Failed;
    Key data;  // a copy of its own, never a buffer shared with the keychain thread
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
Reply runJob(Keyring& k, const Key* toWrite) {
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
    // Only deep copies cross threads: Qt's shared byte arrays are released on
    // both sides, partly inside libraries the thread checker cannot see into.
    const Key data = write ? *toWrite : Key();
    std::unique_lock<std::mutex> handoff(k.handoff);
    QMetaObject::invokeMethod(
        k.context,
        [promise, write, data]() {
            { std::lock_guard<std::mutex> seen(keyring().handoff); }
            QKeychain::Job* job = nullptr;
            if (write) {
                auto* w = new QKeychain::WritePasswordJob(QString::fromLatin1(kKeyringService));
                w->setBinaryData(QByteArray(reinterpret_cast<const char*>(data.data()),
                                            static_cast<qsizetype>(data.size())));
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
                    if (!write) {
                        const QByteArray found = static_cast<QKeychain::ReadPasswordJob*>(j)->binaryData();
                        r.data.Assign(reinterpret_cast<const CryptoPP::byte*>(found.constData()),
                                      static_cast<std::size_t>(found.size()));
                    }
                } else if (j->error() == QKeychain::EntryNotFound) {
                    r.answer = Answer::NotFound;
                } else {
                    qWarning() << "Secret store: keyring error:" << j->errorString();
                }
                promise->set_value(std::move(r));
            });
            job->start();
        },
        Qt::QueuedConnection);
    handoff.unlock();
    if (future.wait_for(keyringTimeout()) != std::future_status::ready) {
        qWarning() << "Secret store: the keyring did not answer in time";
        return Reply();
    }
    try {
        return future.get();
    } catch (const std::future_error&) {
        return Reply();
    }
}

}  // namespace

bool keyringSupported() { return true; }

std::optional<Key> keyringKey(bool create) {
    if (!busReachable()) return std::nullopt;
    Keyring& k = keyring();
    std::lock_guard<std::mutex> lock(k.mutex);
    if (k.disabled) return std::nullopt;
    if (k.haveKey) return k.key;

    Reply r = runJob(k, nullptr);
    if (r.answer == Answer::Found && r.data.size() == kKeySize) {
        k.key = r.data;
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
    Reply w = runJob(k, &fresh);
    if (w.answer != Answer::Found) {
        k.disabled = true;
        return std::nullopt;
    }
    k.key = fresh;
    k.haveKey = true;
    return k.key;
}

}  // namespace platform::secret

#else

namespace platform::secret {

bool keyringSupported() { return false; }

std::optional<CryptoPP::SecByteBlock> keyringKey(bool) { return std::nullopt; }

}  // namespace platform::secret

#endif
