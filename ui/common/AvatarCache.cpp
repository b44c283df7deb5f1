/*
 * Keeps one decode and one result per avatar key in a cache owned by the application object.
 * request answers from a finished entry by a queued call, or queues the waiter behind a decode
 * under way. When the bytes differ by size or hash, it starts a new decode under a fresh
 * generation. The decode's callback does nothing if its generation has moved on; otherwise it
 * stores the picture and hands it to every waiter whose context still exists. trim then bounds the
 * cache.
 */
#include "ui/common/AvatarCache.h"

#include "security/AesCrypto.h"
#include "ui/common/PictureDecoder.h"

#include <QCoreApplication>
#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

namespace avatars {

namespace {

struct Waiter {
    QPointer<QObject> context;
    std::function<void(QPixmap)> done;
};

struct Entry {
    size_t digest = 0;
    // -1 matches no byte array's size, so the first request for a key always starts a decode.
    qsizetype size = -1;
    quint64 generation = 0;
    bool ready = false;
    QPixmap picture;
    std::vector<Waiter> waiting;
    // cache().clock at the key's last request; trim drops the smallest first.
    quint64 lastAsked = 0;
};

struct Cache {
    std::unordered_map<std::string, Entry> entries;
    quint64 generations = 0;
    quint64 clock = 0;
};

// Owned by the application object, so its pictures go with it rather than
// outliving the GUI at exit, and each application (a test's) starts empty.
struct CacheHolder : QObject {
    using QObject::QObject;
    Cache cache;
};

Cache& cache() {
    const QString name = QStringLiteral("avatars::cache");
    QCoreApplication* app = QCoreApplication::instance();
    // Found by name among the application's direct children; a new application has none, so it
    // gets a fresh, empty cache.
    auto* holder = static_cast<CacheHolder*>(app->findChild<QObject*>(name, Qt::FindDirectChildrenOnly));
    if (!holder) {
        holder = new CacheHolder(app);
        holder->setObjectName(name);
    }
    return holder->cache;
}

void post(const Waiter& w, const QPixmap& picture) {
    // Queued even when the picture is at hand, so done never runs inside request; a waiter whose
    // context is gone gets nothing.
    if (!w.context) return;
    QMetaObject::invokeMethod(
        w.context.data(), [done = w.done, picture] { done(picture); }, Qt::QueuedConnection);
}

// The least recently asked entries that nobody waits for, beyond the bound.
void trim() {
    Cache& c = cache();
    while (c.entries.size() > static_cast<std::size_t>(kMaxAvatars)) {
        auto oldest = c.entries.end();
        for (auto it = c.entries.begin(); it != c.entries.end(); ++it)
            if (it->second.waiting.empty() && (oldest == c.entries.end() || it->second.lastAsked < oldest->second.lastAsked))
                oldest = it;
        // Every entry left has waiters, so the cache stays above kMaxAvatars until a later request
        // trims again.
        if (oldest == c.entries.end()) return;
        c.entries.erase(oldest);
    }
}

}  // namespace

std::string keyOfLogin(const std::string& login) { return sha256Hex(login); }

void request(QObject* context, const std::string& key, const QByteArray& bytes, std::function<void(QPixmap)> done) {
    Cache& c = cache();
    Entry& entry = c.entries[key];
    entry.lastAsked = ++c.clock;
    const size_t digest = qHash(bytes);
    Waiter waiter{QPointer<QObject>(context), std::move(done)};
    // Same size and hash as the entry's bytes: the same picture, so no second decode is started.
    if (entry.size == bytes.size() && entry.digest == digest) {
        if (entry.ready) {
            post(waiter, entry.picture);
        } else {
            entry.waiting.push_back(std::move(waiter));
        }
        return;
    }
    // A new picture for this friend: whoever waits for the older one gets this one.
    entry.digest = digest;
    entry.size = bytes.size();
    entry.generation = ++c.generations;
    entry.ready = false;
    entry.picture = QPixmap();
    entry.waiting.push_back(std::move(waiter));
    pictures::decodeAvatarLater(
        QCoreApplication::instance(), bytes,
        [key, generation = entry.generation](QPixmap picture) {
            Cache& c = cache();
            auto it = c.entries.find(key);
            // The entry can also have been removed by clear before the decode ended.
            if (it == c.entries.end() || it->second.generation != generation) return;  // replaced meanwhile
            Entry& e = it->second;
            e.ready = true;
            e.picture = picture;
            std::vector<Waiter> waiting;
            waiting.swap(e.waiting);
            for (const Waiter& w : waiting)
                if (w.context) w.done(picture);
        },
        "avatar " + key);
    // Trimmed after the entry got its waiter, so the entry just requested is never the one
    // dropped.
    trim();
}

void clear() { cache().entries.clear(); }

}  // namespace avatars
