#include "ui/common/PictureDecoder.h"

#include "model/PictureWalk.h"
#include "model/WorkPool.h"
#include "ui/common/HandOver.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIODevice>
#include <QImageReader>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace pictures {

namespace {

// Set at exit: every read of a running decode fails, so it ends at once.
std::atomic<bool> abandoning{false};

// The bytes of a picture as its decoder sees them: at most budget of them, and
// none once decodes are abandoned at exit.
class GuardedDevice final : public QIODevice {
public:
    GuardedDevice(QIODevice& inner, qint64 budget) : inner_(inner), budget_(budget) {
        inner_.seek(0);
        QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return false; }
    qint64 size() const override { return std::min(inner_.size(), budget_); }
    bool seek(qint64 pos) override { return QIODevice::seek(pos) && inner_.seek(pos); }

protected:
    qint64 readData(char* data, qint64 max) override {
        if (abandoning.load(std::memory_order_relaxed)) return -1;
        const qint64 left = budget_ - inner_.pos();
        if (left <= 0) return 0;
        return inner_.read(data, std::min(max, left));
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QIODevice& inner_;
    qint64 budget_;
};

bool turned(const QImageReader& reader) {
    return reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
}

// Formats without scaled decoding (PNG, GIF) hold the whole picture for a
// moment: kMaxPixels at 4 bytes pass Qt's default 128 MB. The limit is the
// process's (Qt has no other), so it is the largest picture shown, not each
// decode's own; the checks below bound each decode. Set on the first decode,
// from the thread that asks, before any worker reads it.
void setAllocationLimit() {
    static std::once_flag once;
    std::call_once(once, [] {
        constexpr qint64 mb = 1024 * 1024;
        QImageReader::setAllocationLimit(static_cast<int>((kMaxPixels * 4 + mb - 1) / mb));
    });
}

enum class Quiet { No, Unreadable };

bool tooLarge(QSize size, qint64 limit, const QString& what) {
    if (static_cast<qint64>(size.width()) * size.height() <= limit) return false;
    qWarning() << "Picture too large to show:" << what << size.width() << "x" << size.height();
    return true;
}

// The header's size, or invalid with a warning.
QSize checkedSize(QImageReader& reader, const QString& what, Quiet quiet, qint64 limit) {
    const QSize raw = reader.size();
    if (!raw.isValid() || raw.isEmpty()) {
        if (quiet == Quiet::No) qWarning() << "Picture cannot be read:" << what << reader.errorString();
        return {};
    }
    if (tooLarge(raw, limit, what)) return {};
    return raw;
}

// --- what a file claims before Qt reads it -----------------------------------

// The walker's view of a device: reads at an offset, within the device's budget.
class DeviceSource final : public picturewalk::Source {
public:
    explicit DeviceSource(QIODevice& device) : device_(device) {}
    std::size_t readAt(std::uint64_t at, char* out, std::size_t n) override {
        if (at > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()) ||
            !device_.seek(static_cast<qint64>(at)))
            return 0;
        std::size_t got = 0;
        while (got < n) {
            const qint64 step = device_.read(out + got, static_cast<qint64>(n - got));
            if (step <= 0) break;
            got += static_cast<std::size_t>(step);
        }
        return got;
    }

private:
    QIODevice& device_;
};

struct Claim {
    bool refused = false;
    QSize size;  // when known before Qt reads the header (a GIF's screen, an icon's picture)
};

// What Qt's own header read would pay for or miss, walked before Qt sees the
// bytes: a PNG's compressed chunks, a JPEG's segments (and with wholeFile its
// scans: that reads the whole file), a GIF's screen, an icon's own picture.
Claim inspect(GuardedDevice& device, const QString& what, Quiet quiet, qint64 limit, bool wholeFile) {
    Claim claim;
    DeviceSource source(device);
    const picturewalk::Walk walk = picturewalk::walk(source, {limit, wholeFile});
    device.seek(0);
    using picturewalk::Verdict;
    switch (walk.verdict) {
    case Verdict::Pass:
        // Qt reports a GIF's first frame and an icon's directory, not what it decodes.
        if (walk.format == picturewalk::Format::Gif || walk.format == picturewalk::Format::Icon)
            claim.size = QSize(walk.width, walk.height);
        return claim;
    case Verdict::TooLarge:
        qWarning() << "Picture too large to show:" << what << walk.width << "x" << walk.height;
        break;
    case Verdict::TooManyScans:
        qWarning() << "Picture has too many scans to show:" << what << "more than" << kMaxJpegScans;
        break;
    case Verdict::Unreadable:
        if (quiet == Quiet::No) qWarning() << "Picture cannot be read:" << what << walk.reason.c_str();
        break;
    case Verdict::Hostile:
        qWarning() << "Picture refused:" << what << walk.reason.c_str();
        break;
    }
    claim.refused = true;
    return claim;
}

QByteArray formatOf(const QString& path) { return QFileInfo(path).suffix().toLower().toLatin1(); }

QImage decode(QIODevice& source, const QByteArray& format, QSize box, const QString& what, Quiet quiet = Quiet::No,
              qint64 limit = kMaxPixels) {
    setAllocationLimit();
    GuardedDevice device(source, std::numeric_limits<qint64>::max());
    const Claim claim = inspect(device, what, quiet, limit, true);
    if (claim.refused) return {};
    QImageReader reader(&device, format);
    reader.setAutoTransform(true);
    // A GIF's own size query would scan every frame.
    const QSize raw = claim.size.isValid() ? claim.size : checkedSize(reader, what, quiet, limit);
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

// --- the decoder's queue -----------------------------------------------------

// A decode waiting for one of the kMaxRunning places.
struct Job {
    std::string key;  // empty: never merged
    qint64 bytes = 0;
    std::function<void()> run;
};

// Results go to the application object (alive until its post routines ran)
// and from there to the asker, if it still exists.
struct Courier {
    std::mutex mutex;
    std::condition_variable idle;
    QCoreApplication* app = nullptr;
    std::deque<Job> waiting;
    qint64 waitingBytes = 0;
    int running = 0;
    quint64 lastSeq = 0;
    // Per key, the newest result delivered; a key is one friend's avatar.
    std::unordered_map<std::string, quint64> shown;
};

Courier& courier() {
    static Courier* c = new Courier;  // never freed: workers may still reach it at exit
    return *c;
}

// The decoder's own threads: a thread that awaits the shared pool runs that
// pool's queued tasks itself, and must never pick up a decode (the GUI thread
// awaits it during saves, holding the client's lock). Never destroyed; idle at exit.
WorkPool& decodePool() {
    static WorkPool* pool = new WorkPool(kMaxRunning);
    return *pool;
}

std::atomic<int> outstanding{0};
std::atomic<quint64> begunCount{0};

// Alive as long as its result may still be delivered.
struct Ticket {
    Ticket() { ++outstanding; }
    ~Ticket() { --outstanding; }
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
};

}  // namespace

void abandonAll() {
    Courier& c = courier();
    std::deque<Job> dropped;  // freed after the lock is let go: their tickets are
    std::unique_lock<std::mutex> lock(c.mutex);
    c.app = nullptr;
    abandoning = true;
    dropped.swap(c.waiting);
    c.waitingBytes = 0;
    c.idle.wait(lock, [&c] { return c.running == 0; });
}

namespace {

void openCourier() {
    Courier& c = courier();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.app == QCoreApplication::instance()) return;
    c.app = QCoreApplication::instance();
    abandoning = false;
    // As the application ends: nothing more is delivered, queued decodes are
    // dropped and running ones cut short at their next read (not waited for to
    // the end); they must be gone before the image plugins are unloaded.
    qAddPostRoutine(abandonAll);
}

void startNext();

void startJob(std::function<void()> job) {
    ++begunCount;
    decodePool().submit([job = std::move(job)]() mutable {
        job();
        job = nullptr;  // its captures go before the place is given up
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
        next = std::move(c.waiting.front().run);
        c.waitingBytes -= c.waiting.front().bytes;
        c.waiting.pop_front();
    }
    startJob(std::move(next));
}

// Delivers image to done on the GUI thread, if the asker still exists and, for
// a key, no newer result of that key was delivered meanwhile.
void deliver(const std::shared_ptr<Ticket>& ticket, const QPointer<QObject>& guard, const std::string& key,
             quint64 seq, std::function<void(QImage)> done, QImage image) {
    Courier& c = courier();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (!c.app) return;
    QMetaObject::invokeMethod(
        c.app,
        [ticket, guard, key, seq, done = std::move(done), image = std::move(image), handOver = HandOver()] {
            const auto arrival = handOver.arrived();
            if (!key.empty()) {
                Courier& c = courier();
                std::lock_guard<std::mutex> lock(c.mutex);
                quint64& newest = c.shown[key];
                if (seq < newest) return;  // an older picture than the one shown
                newest = seq;
            }
            if (guard) done(image);
        },
        Qt::QueuedConnection);
}

void later(QObject* context, std::function<QImage()> work, std::function<void(QImage)> done, qint64 bytes = 0,
           const std::string& key = {}) {
    if (!QCoreApplication::instance()) return;
    setAllocationLimit();
    openCourier();
    Courier& c = courier();
    auto ticket = std::make_shared<Ticket>();
    QPointer<QObject> guard(context);
    quint64 seq = 0;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        seq = ++c.lastSeq;
    }
    auto job = [ticket, guard, key, seq, work = std::move(work), done]() mutable {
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
        work = nullptr;  // the bytes go as soon as they are decoded
        deliver(ticket, guard, key, seq, std::move(done), std::move(image));
    };
    std::function<void()> replaced;  // freed outside the lock: it holds a ticket
    bool start = false;
    bool refused = false;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        auto same = key.empty() ? c.waiting.end()
                                : std::find_if(c.waiting.begin(), c.waiting.end(),
                                               [&key](const Job& j) { return j.key == key; });
        if (same != c.waiting.end()) {
            // The newer picture of the same friend takes the older one's place.
            replaced = std::move(same->run);
            c.waitingBytes += bytes - same->bytes;
            same->run = std::move(job);
            same->bytes = bytes;
        } else if (c.running < kMaxRunning) {
            ++c.running;
            start = true;
        } else if (!c.waiting.empty() && c.waitingBytes + bytes > kMaxQueuedBytes) {
            refused = true;
        } else {
            c.waiting.push_back({key, bytes, std::move(job)});
            c.waitingBytes += bytes;
        }
    }
    if (start) startJob(std::move(job));
    if (refused) {
        qWarning() << "Picture not decoded: too many pictures waiting," << bytes << "bytes";
        deliver(ticket, guard, key, seq, std::move(done), QImage());
    }
}

}  // namespace

QSize headerSize(const QString& path) {
    setAllocationLimit();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "Picture cannot be read:" << path << file.errorString();
        return {};
    }
    GuardedDevice device(file, kHeaderBudget);
    const Claim claim = inspect(device, path, Quiet::No, kMaxPixels, false);
    if (claim.refused) return {};
    if (claim.size.isValid()) return claim.size;
    QImageReader reader(&device, formatOf(path));
    reader.setAutoTransform(true);
    const QSize raw = checkedSize(reader, path, Quiet::No, kMaxPixels);
    if (!raw.isValid()) return {};
    return turned(reader) ? raw.transposed() : raw;
}

QImage decodeFile(const QString& path, QSize box) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "Picture cannot be read:" << path << file.errorString();
        return {};
    }
    return decode(file, formatOf(path), box, path);
}

namespace {

QImage fromBytes(const QByteArray& bytes, QSize box, Quiet quiet, qint64 limit = kMaxPixels) {
    QByteArray copy = bytes;  // QBuffer reads from it; the caller's stays shared
    QBuffer buffer(&copy);
    if (!buffer.open(QIODevice::ReadOnly)) return {};
    return decode(buffer, QByteArray(), box, QStringLiteral("(%1 bytes)").arg(bytes.size()), quiet, limit);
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

void decodeAvatarLater(QObject* context, const QByteArray& bytes, std::function<void(QPixmap)> done,
                       const std::string& key) {
    later(
        context, [bytes, box = avatarBox()] { return fromBytes(bytes, box, Quiet::Unreadable, kMaxAvatarPixels); },
        [done = std::move(done)](QImage image) { done(image.isNull() ? QPixmap() : QPixmap::fromImage(image)); },
        bytes.size(), key);
}

void decodeFileLater(QObject* context, const QString& path, QSize box, std::function<void(QImage)> done) {
    later(context, [path, box] { return decodeFile(path, box); }, std::move(done));
}

void decodeBytesLater(QObject* context, const QByteArray& bytes, QSize box, std::function<void(QImage)> done) {
    later(context, [bytes, box] { return decodeBytes(bytes, box); }, std::move(done), bytes.size());
}

int pending() { return outstanding.load(); }

quint64 begun() { return begunCount.load(); }

qint64 queuedBytes() {
    Courier& c = courier();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.waitingBytes;
}

QPixmap fitted(const QPixmap& source, int side, qreal ratio) {
    if (source.isNull()) return source;
    ratio = std::max<qreal>(1.0, ratio);
    QPixmap out = source.scaled(QSize(side, side) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    out.setDevicePixelRatio(ratio);
    return out;
}

}  // namespace pictures
