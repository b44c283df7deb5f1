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

}  // namespace

QIcon icon(const QString& path) {
    Cache& c = cache();
    auto it = c.icons.constFind(path);
    if (it != c.icons.cend()) return *it;
    QIcon made(path);
    ++c.decoded;
    c.icons.insert(path, made);
    return made;
}

QPixmap pixmap(const QString& path) {
    Cache& c = cache();
    auto it = c.pixmaps.constFind(path);
    if (it != c.pixmaps.cend()) return *it;
    QPixmap loaded(path);
    ++c.decoded;
    c.pixmaps.insert(path, loaded);
    return loaded;
}

int decodedCount() { return instance() ? instance()->decoded : 0; }

}  // namespace icons
