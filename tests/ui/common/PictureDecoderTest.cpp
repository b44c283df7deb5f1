// Pictures from outside are read at the size they are shown at, never above
// the pixel limit, and handed back on the GUI thread only to a living asker.

#include "PictureBytes.h"
#include "PictureFiles.h"
#include "RecordingClient.h"
#include "TempDir.h"
#include "Timeouts.h"
#include "UiTestUtil.h"

#include "model/WorkPool.h"
#include "ui/common/PictureDecoder.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPixmap>
#include <QThread>

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Waits for every decode handed out so far to be delivered or dropped.
bool drainDecodes(int ceilingMs = 60000) {
    QElapsedTimer clock;
    clock.start();
    while (pictures::pending() > 0 && clock.elapsed() < ceilingMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::yieldCurrentThread();
    }
    QCoreApplication::processEvents();
    return pictures::pending() == 0;
}

std::string truncatedPng(const fs::path& dir) {
    // Noise, so that the picture data is long enough to cut inside it.
    QImage image(300, 200, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb((x * 37) ^ y, (y * 91) ^ x, x * y));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    const std::string path = (dir / "cut.png").string();
    picfiles::write(path, bytes.left(bytes.size() / 2).toStdString());
    return path;
}

using uitest::residentBytes;
using uitest::threadCpuMs;

// The most resident memory the process has held since the last call: the
// kernel's high-water mark, reset on the way.
long peakResidentSinceLast() {
    long peak = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) peak = std::stol(line.substr(6)) * 1024;
    std::ofstream("/proc/self/clear_refs") << "5";
    return peak;
}

// Invalid for a null picture, as the table writes it.
QSize sizeOf(const QImage& image) { return image.isNull() ? QSize() : image.size(); }

class PictureDecoderTest : public testutil::TempDirTest {};

TEST_F(PictureDecoderTest, ReadsToTheBoxOrRefuses) {
    const fs::path dir = tmp();
    picfiles::write((dir / "huge.png").string(), picfiles::headerOnlyPng(30000, 30000));
    picfiles::write((dir / "tall.png").string(), picfiles::solidPng(4000, 8000, QColor(10, 200, 30)));
    picfiles::write((dir / "small.png").string(), picfiles::solidPng(50, 20, QColor(10, 200, 30)));
    picfiles::write((dir / "junk.png").string(), "not a picture");
    const std::string cut = truncatedPng(dir);
    // Stored 400 x 200, shown turned a quarter: the box applies to the turned picture.
    {
        QImage stored(400, 200, QImage::Format_RGB32);
        stored.fill(Qt::darkCyan);
        QImageWriter writer(QString::fromStdString((dir / "turned.jpg").string()), "JPG");
        writer.setTransformation(QImageIOHandler::TransformationRotate90);
        ASSERT_TRUE(writer.write(stored));
    }
    struct Case {
        const char* name;
        std::string path;
        QSize header;  // invalid: refused at the header
        QSize box;
        QSize decoded;  // invalid: null
    };
    const std::vector<Case> cases = {
        // 900 megapixels: refused from the header alone, nothing is allocated.
        {"above the pixel limit", (dir / "huge.png").string(), QSize(), QSize(400, 400), QSize()},
        {"scaled down to the box", (dir / "tall.png").string(), QSize(4000, 8000), QSize(200, 200), QSize(100, 200)},
        {"scaled up to the box", (dir / "small.png").string(), QSize(50, 20), QSize(100, 100), QSize(100, 40)},
        {"not a picture", (dir / "junk.png").string(), QSize(), QSize(100, 100), QSize()},
        {"missing", (dir / "gone.png").string(), QSize(), QSize(100, 100), QSize()},
        {"cut short", cut, QSize(300, 200), QSize(300, 200), QSize()},
        {"turned by its metadata", (dir / "turned.jpg").string(), QSize(200, 400), QSize(100, 100), QSize(50, 100)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = QString::fromStdString(c.path);
        EXPECT_EQ(pictures::headerSize(path), c.header);
        EXPECT_EQ(sizeOf(pictures::decodeFile(path, c.box)), c.decoded);
        QFile file(path);
        const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        EXPECT_EQ(sizeOf(pictures::decodeBytes(bytes, c.box)), c.decoded);
    }
}

TEST_F(PictureDecoderTest, APhonePhotoIsReadScaledDespiteQtsAllocationLimit) {
    const std::string path = (tmp() / "photo.jpg").string();
    picfiles::writeJpeg(path, 8000, 6000);
    // Whole, it would be 192 MB: over the 128 MB Qt allows by default.
    const QImage image = pictures::decodeFile(QString::fromStdString(path), QSize(500, 500));
    ASSERT_EQ(image.size(), QSize(500, 375));
    const QColor c = image.pixelColor(250, 180);
    EXPECT_NEAR(c.red(), 200, 8);
    EXPECT_NEAR(c.green(), 60, 8);
}

QStringList warnings;
void keepWarnings(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtWarningMsg) warnings << text;
}

TEST_F(PictureDecoderTest, AnAvatarAboveTheAvatarLimitIsRefusedAtItsHeader) {
    // 25 megapixels: a picture may be that large, an avatar may not.
    const QByteArray huge = QByteArray::fromStdString(picfiles::headerOnlyPng(5000, 5000));
    const QByteArray fits = QByteArray::fromStdString(picfiles::solidPng(500, 500, Qt::red));
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepWarnings);
    const QPixmap now = pictures::avatarPixmap(huge);
    QObject asker;
    int calls = 0;
    QPixmap later;
    pictures::decodeAvatarLater(&asker, huge, [&](QPixmap p) {
        ++calls;
        later = p;
    });
    const bool settled = drainDecodes();
    qInstallMessageHandler(previous);
    ASSERT_TRUE(settled);
    EXPECT_TRUE(now.isNull());
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(later.isNull());
    ASSERT_EQ(warnings.size(), 2) << warnings.join("\n").toStdString();
    for (const QString& w : warnings) EXPECT_TRUE(w.startsWith("Picture too large to show:")) << w.toStdString();

    const QPixmap small = pictures::avatarPixmap(fits);
    EXPECT_EQ(small.size(), pictures::avatarBox());
    pictures::decodeAvatarLater(&asker, fits, [&](QPixmap p) { later = p; });
    ASSERT_TRUE(drainDecodes());
    EXPECT_EQ(later.size(), pictures::avatarBox());
}

TEST_F(PictureDecoderTest, ResultsArriveOnTheGuiThreadOnlyWhileTheAskerLives) {
    const std::string path = (tmp() / "p.png").string();
    picfiles::write(path, picfiles::solidPng(64, 64, Qt::blue));
    auto alive = std::make_unique<QObject>();
    auto gone = std::make_unique<QObject>();
    QSize delivered;
    bool onGui = false;
    int goneCalls = 0;
    pictures::decodeFileLater(alive.get(), QString::fromStdString(path), QSize(32, 32), [&](QImage image) {
        delivered = image.size();
        onGui = QThread::currentThread() == QCoreApplication::instance()->thread();
    });
    for (int i = 0; i < 6; ++i)
        pictures::decodeFileLater(gone.get(), QString::fromStdString(path), QSize(32, 32),
                                  [&](QImage) { ++goneCalls; });
    gone.reset();
    ASSERT_TRUE(drainDecodes());
    EXPECT_EQ(delivered, QSize(32, 32));
    EXPECT_TRUE(onGui);
    EXPECT_EQ(goneCalls, 0);
}

// Files that pass a pixel check yet would cost the decode far more than their
// size says, beside the largest ordinary ones: the hostile ones are refused in
// well under 100 ms of CPU time (the tests' factor applied), the ordinary ones
// decode, and memory stays bounded.
TEST_F(PictureDecoderTest, HostilePicturesAreRefusedQuicklyAndTheLargestOrdinaryOnesDecode) {
    const fs::path dir = tmp();
    // An 8000 x 8000 screen around one 799 x 799 frame: 34 bytes, 244 MB decoded.
    picfiles::write((dir / "bomb.gif").string(), picfiles::gifScreenBomb(8000, 8000, 799, 799));
    // Its screen passes the picture limit, not the avatar limit.
    picfiles::write((dir / "screen.gif").string(), picfiles::gifScreenBomb(4100, 4100, 10, 10));
    // libjpeg's ten scans, then the last repeated 1000 times: about 2 ms a scan at 4 MP.
    picfiles::write((dir / "scans.jpg").string(), picfiles::progressiveJpeg(2000, 2000, 1000));
    picfiles::write((dir / "progressive.jpg").string(), picfiles::progressiveJpeg(2000, 2000, 0));
    // Two million frames, 46 MB: Qt reads every frame for the size.
    picfiles::write((dir / "frames.gif").string(), picfiles::manyFrameGif(64, 2'000'000));
    // A 48 MP phone photo and a picture just under the 50 MP limit.
    picfiles::writeJpeg((dir / "photo.jpg").string(), 8000, 6000);
    picfiles::write((dir / "large.png").string(), picfiles::solidPng(7000, 7142, QColor(20, 160, 90)));

    struct Case {
        const char* name;
        const char* file;
        QSize header;  // invalid: refused at the header
        bool decodes;
        bool avatar;  // decodes as an avatar
        QColor colour;
    };
    const QColor jpegBlue(30, 90, 200), photoRed(200, 60, 40), pngGreen(20, 160, 90);
    const std::vector<Case> cases = {
        {"GIF screen bomb", "bomb.gif", QSize(), false, false, {}},
        {"GIF screen above the avatar limit", "screen.gif", QSize(4100, 4100), true, false, {}},
        {"progressive JPEG of 1010 scans", "scans.jpg", QSize(2000, 2000), false, false, {}},
        {"progressive JPEG as libjpeg writes it", "progressive.jpg", QSize(2000, 2000), true, true, jpegBlue},
        {"GIF of two million frames", "frames.gif", QSize(64, 64), true, true, QColor(20, 160, 90)},
        {"48 MP photo", "photo.jpg", QSize(8000, 6000), true, false, photoRed},
        {"50 MP picture", "large.png", QSize(7000, 7142), true, false, pngGreen},
    };
    const double factor = testutil::timeoutScale();
    const long before = residentBytes();
    peakResidentSinceLast();
    long peak = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = QString::fromStdString((dir / c.file).string());
        // The header is read on the GUI thread when a bubble is built.
        double start = threadCpuMs();
        EXPECT_EQ(pictures::headerSize(path), c.header);
        const double headerMs = threadCpuMs() - start;
        EXPECT_LE(headerMs, 50 * factor) << "reading the header took " << headerMs << " ms";

        start = threadCpuMs();
        const QImage image = pictures::decodeFile(path, QSize(400, 400));
        const double decodeMs = threadCpuMs() - start;
        peak = std::max(peak, peakResidentSinceLast() - before);
        EXPECT_EQ(!image.isNull(), c.decodes);
        if (!c.decodes) {
            EXPECT_LE(decodeMs, 100 * factor) << "refusing took " << decodeMs << " ms";
        }
        if (c.colour.isValid() && !image.isNull()) {
            const QColor middle = image.pixelColor(image.width() / 2, image.height() / 2);
            EXPECT_TRUE(uitest::colorNear(middle, c.colour, 10)) << middle.name().toStdString();
        }

        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        file.close();
        start = threadCpuMs();
        const QPixmap avatar = pictures::avatarPixmap(bytes);
        const double avatarMs = threadCpuMs() - start;
        peak = std::max(peak, peakResidentSinceLast() - before);
        EXPECT_EQ(!avatar.isNull(), c.avatar);
        if (!c.decodes) {
            EXPECT_LE(avatarMs, 100 * factor) << "refusing the avatar took " << avatarMs << " ms";
        }
    }
    // The kernel's high-water mark, one picture at a time: about 64 MB (the 46 MB
    // GIF's bytes read for the avatar case; JPEG and PNG are scaled as they are
    // read). The bound is below the 244 MB the GIF bomb alone would take; a
    // sanitizer keeps freed blocks a while longer.
    std::printf("resident memory grew at most %ld MB\n", peak / (1024 * 1024));
    const long bound = (uitest::kSanitizedRun ? 1024L : 200L) * 1024 * 1024;
    EXPECT_LE(peak, bound) << "resident memory grew by " << peak / (1024 * 1024) << " MB";
}

// Files whose header reads cost the decoder far more than their size claims,
// through the real decoder's three entry points: the header read of a files
// bubble, the decode, the avatar. The hostile ones are refused within 100 ms
// of CPU time (the tests' factor applied), the ordinary ones of each format at
// their largest decode; each within the stated memory bound of what its
// header claims.
TEST_F(PictureDecoderTest, CompressedChunksShortSegmentsAndHiddenIconSizesAreRefusedAtOnce) {
    const fs::path dir = tmp();
    constexpr std::size_t kMB = 1 << 20;
    // Each inflates to 8 MB (libpng's limit for a chunk): about 8 KB compressed.
    const std::string zTxt = picbytes::zTxt(8 * kMB - 4096);
    const std::string scans = picfiles::progressiveJpeg(2000, 2000, 1000);
    struct Case {
        const char* name;
        const char* file;  // named as its sender would name it
        std::string bytes;
        QSize claimed;  // the size the bound is taken of
        QSize header;   // invalid: refused at the header
        bool decodes;
        bool avatar;    // decodes as an avatar
    };
    const std::vector<Case> cases = {
        {"zTXt PNG, 1 chunk", "z1.png", picbytes::pngRepeating(16, 16, zTxt, 1), {16, 16}, {}, false, false},
        {"zTXt PNG, 24 chunks", "z24.png", picbytes::pngRepeating(16, 16, zTxt, 24), {16, 16}, {}, false, false},
        {"zTXt PNG, 125 chunks", "z125.png", picbytes::pngRepeating(16, 16, zTxt, 125), {16, 16}, {}, false, false},
        {"iCCP PNG of an 8 MB profile", "iccp.png", picbytes::png(16, 16, {picbytes::iccp(8 * kMB)}), {16, 16}, {}, false, false},
        // libjpeg skips nothing for these and reads on into the 1010 scans.
        {"APP0 of length 0, 1010 scans", "app0.jpg", picbytes::afterSoi(scans, std::string("\xff\xe0\x00\x00", 4)), {2000, 2000},
         {2000, 2000}, false, false},
        {"COM of length 1, 1010 scans", "com.jpg", picbytes::afterSoi(scans, std::string("\xff\xfe\x00\x01", 4)), {2000, 2000},
         {2000, 2000}, false, false},
        {"APP1 of length 0, 1010 scans", "app1.jpg", picbytes::afterSoi(scans, std::string("\xff\xe1\x00\x00", 4)), {2000, 2000},
         {2000, 2000}, false, false},
        // The directory says 16 x 16.
        {"icon around a 7000 x 7000 PNG", "big.ico", picbytes::icon(picfiles::solidPng(7000, 7000, Qt::red), 16, 16), {16, 16}, {},
         false, false},
        // Ordinary ones: small metadata, the largest icons, the largest GIF screen.
        {"PNG with a profile and texts", "texts.png",
         picbytes::png(640, 480, {picbytes::iccp(3000), picbytes::zTxt(2000), picbytes::iTxt(2000)}), {640, 480},
         {640, 480}, true, true},
        {"icon around a 256 x 256 PNG", "png.ico", picbytes::icon(picbytes::png(256, 256), 0, 0), {256, 256}, {256, 256}, true, true},
        {"icon of a 256 x 256 bitmap", "bitmap.ico", picbytes::icon(picbytes::iconBitmap(256, 256), 0, 0), {256, 256}, {256, 256}, true,
         true},
        {"GIF of a 7000 x 7142 screen", "screen.gif", picfiles::gifScreenBomb(7000, 7142, 7000, 7142), {7000, 7142}, {7000, 7142}, true,
         false},
    };
    const double factor = testutil::timeoutScale();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = QString::fromStdString((dir / c.file).string());
        picfiles::write(path.toStdString(), c.bytes);
        const qint64 bound = pictures::kDecodeBytesPerPixel * c.claimed.width() * c.claimed.height() +
                             pictures::kDecodeOverhead + (uitest::kSanitizedRun ? 512LL << 20 : 0);
        auto measure = [&](const char* what, auto&& run, double ceilingMs) {
            peakResidentSinceLast();
            const long before = residentBytes();
            const double start = threadCpuMs();
            run();
            const double ms = threadCpuMs() - start;
            const long grew = peakResidentSinceLast() - before;
            std::printf("%s, %s: %.1f ms, %ld KB more at the peak\n", c.name, what, ms, grew / 1024);
            EXPECT_LE(ms, ceilingMs * factor) << what << " took " << ms << " ms";
            EXPECT_LE(grew, bound) << what << " grew resident memory by " << grew / 1024 << " KB";
        };
        const double refuseMs = 100;
        measure("header", [&] { EXPECT_EQ(pictures::headerSize(path), c.header); }, c.header.isValid() ? 50 : refuseMs);
        measure("decode", [&] { EXPECT_EQ(!pictures::decodeFile(path, QSize(400, 400)).isNull(), c.decodes); },
                c.decodes ? 60000 : refuseMs);
        const QByteArray bytes = QByteArray::fromStdString(c.bytes);
        measure("avatar", [&] { EXPECT_EQ(!pictures::avatarPixmap(bytes).isNull(), c.avatar); },
                c.avatar ? 60000 : refuseMs);
    }
}

// The GUI thread waits for the shared pool during saves, holding the client's
// lock, and runs that pool's queued tasks meanwhile: never a picture decode.
TEST_F(PictureDecoderTest, AThreadAwaitingTheSharedPoolRunsNoDecode) {
    const std::string path = (tmp() / "big.png").string();
    picfiles::write(path, picfiles::solidPng(3000, 4000, QColor(200, 30, 30)));
    WorkPool& pool = WorkPool::shared();
    // Every worker of the shared pool busy, so an awaited task stays queued.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<unsigned> blocked{0};
    std::vector<std::future<void>> blockers;
    for (unsigned i = 0; i < pool.size(); ++i)
        blockers.push_back(pool.submit([&blocked, released] {
            ++blocked;
            released.wait();
        }));
    ASSERT_TRUE(testutil::waitUntil([&] { return blocked.load() == pool.size(); }, std::chrono::seconds(30)));

    QObject asker;
    int delivered = 0;
    for (int i = 0; i < 6; ++i)
        pictures::decodeFileLater(&asker, QString::fromStdString(path), QSize(100, 100), [&](QImage image) {
            if (!image.isNull()) ++delivered;
        });

    testutil::RecordingClient client;
    double awaitMs = -1;
    std::thread saver([&] {
        auto lock = client.lockState();
        auto trivial = pool.submit([] { return 1; });
        const double start = threadCpuMs();
        EXPECT_EQ(pool.await(trivial), 1);
        awaitMs = threadCpuMs() - start;
    });
    saver.join();
    release.set_value();
    for (auto& b : blockers) b.wait();
    ASSERT_TRUE(drainDecodes());
    EXPECT_EQ(delivered, 6);
    // One of these decodes costs some 100 ms of CPU time.
    EXPECT_LE(awaitMs, 20 * testutil::timeoutScale()) << "the await took " << awaitMs << " ms of its thread's CPU";
}

// As the application ends, a decode that has begun is cut short, not waited
// for; the decoder takes new work afterwards.
TEST_F(PictureDecoderTest, AtTheEndARunningDecodeIsCutShortNotWaitedFor) {
    const QString path = QString::fromStdString((tmp() / "large.png").string());
    picfiles::write(path.toStdString(), picfiles::solidPng(7000, 7142, QColor(20, 160, 90)));
    double start = threadCpuMs();
    ASSERT_FALSE(pictures::decodeFile(path, QSize(100, 100)).isNull());
    const double wholeMs = threadCpuMs() - start;

    QObject asker;
    bool delivered = false;
    const quint64 begun = pictures::begun();
    for (int i = 0; i < 3; ++i)
        pictures::decodeFileLater(&asker, path, QSize(100, 100), [&](QImage) { delivered = true; });
    EXPECT_EQ(pictures::begun(), begun + 2);  // the third waits
    // Until both running decodes are a quarter done: the CPU time of the threads but this one.
    auto othersMs = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6 - threadCpuMs();
    };
    const double othersBefore = othersMs();
    ASSERT_TRUE(testutil::waitUntil([&] { return othersMs() - othersBefore >= wholeMs / 2; }, std::chrono::seconds(60),
                                    std::chrono::milliseconds(1)));
    QElapsedTimer clock;
    clock.start();
    pictures::abandonAll();
    const qint64 endMs = clock.elapsed();
    EXPECT_EQ(pictures::pending(), 0);
    QCoreApplication::processEvents();
    EXPECT_FALSE(delivered);
    std::printf("a whole decode takes %.0f ms; the end waited %lld ms\n", wholeMs, static_cast<long long>(endMs));
    EXPECT_LE(endMs, wholeMs / 3) << "the end waited " << endMs << " ms for decodes of " << wholeMs << " ms";

    picfiles::write((tmp() / "small.png").string(), picfiles::solidPng(50, 20, Qt::blue));
    QSize later;
    pictures::decodeFileLater(&asker, QString::fromStdString((tmp() / "small.png").string()), QSize(100, 100),
                              [&](QImage image) { later = image.size(); });
    ASSERT_TRUE(drainDecodes());
    EXPECT_EQ(later, QSize(100, 40));
}

}  // namespace
