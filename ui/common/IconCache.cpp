#include "ui/common/IconCache.h"

#include <QCoreApplication>
#include <QHash>

namespace icons {
namespace {

struct Cache {
    QHash<QString, QIcon> icons;
    QHash<QString, QPixmap> pixmaps;
    int decoded = 0;
};

Cache*& instance() {
    static Cache* cache = nullptr;
    return cache;
}

// Pixmaps must not outlive the application object: the cache goes with it.
void dropCache() {
    delete instance();
    instance() = nullptr;
}

Cache& cache() {
    Cache*& c = instance();
    if (!c) {
        c = new Cache;
        qAddPostRoutine(dropCache);
    }
    return *c;
}

// The one made from path, made and counted on first use.
template <typename T>
T cached(QHash<QString, T>& made, const QString& path) {
    auto it = made.constFind(path);
    if (it != made.cend()) return *it;
    T loaded(path);
    ++cache().decoded;
    made.insert(path, loaded);
    return loaded;
}

}  // namespace

QIcon icon(const QString& path) { return cached(cache().icons, path); }

QPixmap pixmap(const QString& path) { return cached(cache().pixmaps, path); }

int decodedCount() { return instance() ? instance()->decoded : 0; }

}  // namespace icons
