#include "ui/common/PictureDecoder.h"

#include "model/WorkPool.h"
#include "ui/common/HandOver.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QImageReader>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace pictures {

namespace {

bool turned(const QImageReader& reader) {
    return reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
}

// Formats without scaled decoding (PNG) hold the whole picture for a moment:
// 50 megapixels at 4 bytes pass Qt's default 128 MB. The limit is the
// process's (Qt has no other); kMaxPixels is what bounds these decodes. Set
// on the first decode, from the thread that asks, before any worker reads it.
void raiseAllocationLimit() {
    static std::once_flag once;
    std::call_once(once, [] { QImageReader::setAllocationLimit(256); });
}

enum class Quiet { No, Unreadable };

// The header's size, or invalid with a warning.
QSize checkedSize(QImageReader& reader, const QString& what, Quiet quiet = Quiet::No, qint64 limit = kMaxPixels) {
    raiseAllocationLimit();
    const QSize raw = reader.size();
    if (!raw.isValid() || raw.isEmpty()) {
        if (quiet == Quiet::No) qWarning() << "Picture cannot be read:" << what << reader.errorString();
        return {};
    }
    if (static_cast<qint64>(raw.width()) * raw.height() > limit) {
        qWarning() << "Picture too large to show:" << what << raw.width() << "x" << raw.height();
        return {};
    }
    return raw;
}

QImage decode(QImageReader& reader, QSize box, const QString& what, Quiet quiet = Quiet::No,
             qint64 limit = kMaxPixels) {
    reader.setAutoTransform(true);
    const QSize raw = checkedSize(reader, what, quiet, limit);
    if (!raw.isValid()) return {};
    const bool turn = turned(reader);
    const QSize shown = turn ? raw.transposed() : raw;
    QSize target = box.isValid() && !box.isEmpty() ? shown.scaled(box, Qt::KeepAspectRatio) : shown;
    target = target.expandedTo(QSize(1, 1));
    // Scaling comes before the turn.
    reader.setScaledSize(turn ? target.transposed() : target);
    QImage image = reader.read();
    if (image.isNull()) {
        if (quiet == Quiet::No) qWarning() << "Picture cannot be decoded:" << what << reader.errorString();
        return {};
    }
    if (image.size() != target) image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

// Results go to the application object (alive until its post routines ran)
// and from there to the asker, if it still exists.
struct Courier {
    std::mutex mutex;
    std::condition_variable idle;
    QCoreApplication* app = nullptr;
    // Jobs waiting for one of the kMaxRunning places.
    std::deque<std::function<void()>> waiting;
    int running = 0;
};

Courier& courier() {
    static Courier* c = new Courier;  // never freed: workers may still reach it at exit
    return *c;
}

std::atomic<int> outstanding{0};

// Alive as long as its result may still be delivered.
struct Ticket {
    Ticket() { ++outstanding; }
    ~Ticket() { --outstanding; }
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
};

void openCourier() {
    Courier& c = courier();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.app == QCoreApplication::instance()) return;
    c.app = QCoreApplication::instance();
    // As the application ends: nothing more is delivered, queued decodes are
    // dropped and running ones finished, since the image plugins go at exit.
    qAddPostRoutine([] {
        Courier& c = courier();
        std::deque<std::function<void()>> dropped;
        std::unique_lock<std::mutex> lock(c.mutex);
        c.app = nullptr;
        dropped.swap(c.waiting);
        c.idle.wait(lock, [&c] { return c.running == 0; });
    });
}

void startNext();

void startJob(std::function<void()> job) {
    WorkPool::shared().submit([job = std::move(job)] {
        job();
        startNext();
    });
}

void startNext() {
    Courier& c = courier();
    std::function<void()> next;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        if (c.waiting.empty()) {
            if (--c.running == 0) c.idle.notify_all();
            return;
        }
        next = std::move(c.waiting.front());
        c.waiting.pop_front();
    }
    startJob(std::move(next));
}

void later(QObject* context, std::function<QImage()> work, std::function<void(QImage)> done) {
    if (!QCoreApplication::instance()) return;
    raiseAllocationLimit();
    openCourier();
    auto ticket = std::make_shared<Ticket>();
    QPointer<QObject> guard(context);
    auto job = [ticket, guard, work = std::move(work), done = std::move(done)]() mutable {
        {
            std::lock_guard<std::mutex> lock(courier().mutex);
            if (!courier().app) return;  // the application has ended
        }
        QImage image;
        try {
            image = work();
        } catch (const std::exception& e) {
            qWarning() << "Picture decoding failed:" << e.what();
        }
        Courier& c = courier();
        std::lock_guard<std::mutex> lock(c.mutex);
        if (!c.app) return;
        QMetaObject::invokeMethod(
            c.app,
            [ticket, guard, done = std::move(done), image = std::move(image), handOver = HandOver()] {
                const auto arrival = handOver.arrived();
                if (guard) done(image);
            },
            Qt::QueuedConnection);
    };
    Courier& c = courier();
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        if (c.running >= kMaxRunning) {
            c.waiting.push_back(std::move(job));
            return;
        }
        ++c.running;
    }
    startJob(std::move(job));
}

}  // namespace

QSize headerSize(const QString& path) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize raw = checkedSize(reader, path);
    if (!raw.isValid()) return {};
    return turned(reader) ? raw.transposed() : raw;
}

QImage decodeFile(const QString& path, QSize box) {
    QImageReader reader(path);
    return decode(reader, box, path);
}

namespace {

QImage fromBytes(const QByteArray& bytes, QSize box, Quiet quiet, qint64 limit = kMaxPixels) {
    QByteArray copy = bytes;  // QBuffer reads from it; the caller's stays shared
    QBuffer buffer(&copy);
    if (!buffer.open(QIODevice::ReadOnly)) return {};
    QImageReader reader(&buffer);
    return decode(reader, box, QStringLiteral("(%1 bytes)").arg(bytes.size()), quiet, limit);
}

}  // namespace

QImage decodeBytes(const QByteArray& bytes, QSize box) { return fromBytes(bytes, box, Quiet::No); }

QSize avatarBox() {
    const qreal ratio = qGuiApp ? std::max<qreal>(1.0, qGuiApp->devicePixelRatio()) : 1.0;
    const int side = static_cast<int>(std::ceil(kAvatarSide * ratio));
    return {side, side};
}

QPixmap avatarPixmap(const QByteArray& bytes) {
    // The callers log an unreadable avatar; only a too large one is told here.
    const QImage image = fromBytes(bytes, avatarBox(), Quiet::Unreadable, kMaxAvatarPixels);
    return image.isNull() ? QPixmap() : QPixmap::fromImage(image);
}

void decodeAvatarLater(QObject* context, const QByteArray& bytes, std::function<void(QPixmap)> done) {
    later(
        context, [bytes, box = avatarBox()] { return fromBytes(bytes, box, Quiet::Unreadable, kMaxAvatarPixels); },
        [done = std::move(done)](QImage image) { done(image.isNull() ? QPixmap() : QPixmap::fromImage(image)); });
}

void decodeFileLater(QObject* context, const QString& path, QSize box, std::function<void(QImage)> done) {
    later(context, [path, box] { return decodeFile(path, box); }, std::move(done));
}

void decodeBytesLater(QObject* context, const QByteArray& bytes, QSize box, std::function<void(QImage)> done) {
    later(context, [bytes, box] { return decodeBytes(bytes, box); }, std::move(done));
}

int pending() { return outstanding.load(); }

QPixmap fitted(const QPixmap& source, int side, qreal ratio) {
    if (source.isNull()) return source;
    ratio = std::max<qreal>(1.0, ratio);
    QPixmap out = source.scaled(QSize(side, side) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    out.setDevicePixelRatio(ratio);
    return out;
}

}  // namespace pictures
