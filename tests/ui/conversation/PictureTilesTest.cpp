// A files message's pictures: laid out from their headers at once, decoded off
// the GUI thread at tile size, bounded in memory, and a picture that cannot be
// decoded becomes a file row.

#include "Timeouts.h"
#include "ConversationTestSupport.h"
#include "PictureBytes.h"
#include "PictureFiles.h"

#include "ui/common/PictureDecoder.h"
#include "ui/conversation/FileItem.h"
#include "ui/conversation/FilesComponent.h"
#include "ui/conversation/ImageGridItem.h"
#include "ui/conversation/MessageComponent.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QThread>
#include <QTimer>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using convtest::ConversationTest;
namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// How much slower this run may be: the tests' one factor (sanitizers, load, VESPERIN_TEST_TIMEOUT_SCALE).
double slowdown() { return testutil::timeoutScale(); }

using uitest::residentBytes;
using uitest::threadCpuMs;

class PictureTiles : public ConversationTest {
protected:
    Message* filesMessage(const std::vector<std::string>& paths) {
        Message* m = newMessage("caption", false, "{M}");
        int i = 0;
        for (const std::string& p : paths) {
            net::File f;
            f.filePath = p;
            f.fileName = fs::path(p).filename().string();
            f.fileId = "{F" + std::to_string(i++) + "}";
            f.messageId = "{M}";
            f.fileSize = "2048";
            m->files.emplace_back(true, f);
        }
        chat->messages.push_back(m);
        return m;
    }

    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = (tmp() / name).string();
        picfiles::write(path, bytes);
        return path;
    }

    std::string truncated(const std::string& name) {
        QImage image(300, 200, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb((x * 37) ^ y, (y * 91) ^ x, x * y));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return write(name, bytes.left(bytes.size() / 2).toStdString());
    }

    // Processes events until every decode is delivered; a bounded poll.
    static bool settle() {
        QElapsedTimer clock;
        clock.start();
        const qint64 ceiling = static_cast<qint64>(60000 * slowdown());
        while (pictures::pending() > 0 && clock.elapsed() < ceiling) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        QCoreApplication::processEvents();
        return pictures::pending() == 0;
    }
};

TEST_F(PictureTiles, TenLargePicturesAreDecodedToTileSizeWithoutBlockingTheWindow) {
    const std::string png = picfiles::solidPng(4000, 8000, QColor(20, 160, 90));
    std::vector<std::string> paths;
    for (int i = 0; i < 10; ++i) paths.push_back(write("big" + std::to_string(i) + ".png", png));
    Message* m = filesMessage(paths);

    // The GUI thread's longest pause: a 10 ms timer's largest gap between ticks.
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    long peakGrowth = 0;
    const long before = residentBytes();
    QTimer ticker;
    ticker.setInterval(10);
    // The GUI thread's own CPU time between two ticks is what decoding on it
    // would stretch; the wall-clock gap also grows when a loaded machine
    // leaves the thread waiting for a core, so it is only printed.
    double lastTickCpu = threadCpuMs();
    double longestBusy = 0;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceTick.restart());
        const double now = threadCpuMs();
        longestBusy = std::max(longestBusy, now - lastTickCpu);
        lastTickCpu = now;
        peakGrowth = std::max(peakGrowth, residentBytes() - before);
    });
    // The bubble joins a window already on screen, as in a chat: its first showing is not measured.
    host.window.show();
    QCoreApplication::processEvents();
    std::unique_ptr<MessageComponent> row;
    ticker.start();
    sinceTick.start();
    double buildCpuMs = 0;
    QTimer::singleShot(0, [&] {
        const double start = threadCpuMs();
        row = std::make_unique<MessageComponent>(&host.window, nullptr, m, Theme::DARK);
        row->show();
        buildCpuMs = threadCpuMs() - start;
        // The ticks measure from here, while they decode. Building the bubble is
        // measured in the GUI thread's own CPU time, which a loaded machine does not
        // stretch: its widgets alone take about 50 ms, its ten headers 1 ms.
        sinceTick.restart();
        lastTickCpu = threadCpuMs();
    });
    QElapsedTimer clock;
    clock.start();
    while (!row && clock.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_TRUE(row);
    ASSERT_TRUE(settle());
    ticker.stop();

    std::printf("bubble built in %.0f ms of GUI-thread CPU; longest GUI pause %lld ms, of it %.0f ms busy; "
                "resident memory grew at most %ld MB\n",
                buildCpuMs, static_cast<long long>(longestGap), longestBusy, peakGrowth / (1024 * 1024));
    FilesComponent* body = row->getFilesComponent();
    ASSERT_EQ(body->getImageItems().size(), 10u);
    EXPECT_TRUE(body->getFileItems().empty());
    qint64 decodedBytes = 0;
    for (ImageGridItem* item : body->getImageItems()) {
        const QImage& picture = item->picture();
        ASSERT_FALSE(picture.isNull());
        const qreal ratio = std::max<qreal>(1.0, qGuiApp->devicePixelRatio());
        EXPECT_LE(picture.width(), std::ceil(item->sizeHint().width() * ratio));
        EXPECT_LE(picture.height(), std::ceil(item->sizeHint().height() * ratio));
        EXPECT_TRUE(uitest::colorNear(picture.pixelColor(picture.width() / 2, picture.height() / 2),
                                      QColor(20, 160, 90), 3));
        decodedBytes += picture.sizeInBytes();
    }
    // What is kept: ten tiles of a 400 px wide grid, not ten 128 MB pictures.
    EXPECT_LE(decodedBytes, 10 * 1024 * 1024);
    // While decoding: at most two whole pictures (128 MB each) at once, with
    // room for the allocator; a sanitizer keeps freed blocks a while longer.
    const long bound = (kSanitized ? 1024L : 640L) * 1024 * 1024;
    EXPECT_LE(peakGrowth, bound) << "resident memory grew by " << peakGrowth / (1024 * 1024) << " MB";
    EXPECT_LE(buildCpuMs, 100 * slowdown()) << "building the bubble took " << buildCpuMs << " ms";
    EXPECT_LE(longestBusy, 100 * slowdown())
        << "the GUI thread was busy for " << longestBusy << " ms between two ticks";
}

TEST_F(PictureTiles, PicturesThatCannotBeShownBecomeFileRows) {
    const std::string good = write("good.png", picfiles::solidPng(800, 600, Qt::blue));
    const std::string huge = write("huge.png", picfiles::headerOnlyPng(30000, 30000));
    const std::string cut = truncated("cut.png");
    Message* m = filesMessage({good, huge, cut});
    const long before = residentBytes();
    MessageComponent row(nullptr, nullptr, m, Theme::LIGHT);
    FilesComponent* body = row.getFilesComponent();
    // Too large by its header: a file row at once, never decoded.
    ASSERT_EQ(body->getFileItems().size(), 1u);
    EXPECT_EQ(body->getFileItems()[0]->getFile()->file.fileId, "{F1}");
    EXPECT_EQ(body->getImageItems().size(), 2u);
    EXPECT_EQ(pictures::pending(), 2);
    for (ImageGridItem* item : body->getImageItems()) EXPECT_TRUE(item->isDecoding());

    ASSERT_TRUE(settle());
    // Cut short: found only while decoding, then a file row too; the grid is laid out again.
    ASSERT_EQ(body->getFileItems().size(), 2u);
    EXPECT_EQ(body->getFileItems()[1]->getFile()->file.fileId, "{F2}");
    ASSERT_EQ(body->getImageItems().size(), 1u);
    ImageGridItem* tile = body->getImageItems()[0];
    EXPECT_EQ(tile->getPath().toStdString(), good);
    EXPECT_EQ(tile->sizeHint(), QSize(400, 300));
    EXPECT_FALSE(tile->picture().isNull());
    // 900 megapixels would be 3.6 GB; nothing near that was allocated.
    EXPECT_LT(residentBytes() - before, 256L * 1024 * 1024);
}

TEST_F(PictureTiles, ABubbleGoneWhileItsPicturesDecodeIsLeftAlone) {
    const std::string png = picfiles::solidPng(2000, 3000, QColor(200, 30, 30));
    std::vector<std::string> paths;
    for (int i = 0; i < 4; ++i) paths.push_back(write("p" + std::to_string(i) + ".png", png));
    enum class When { AtOnce, AfterTheFirstTile };
    for (When when : {When::AtOnce, When::AfterTheFirstTile}) {
        SCOPED_TRACE(when == When::AtOnce ? "at once" : "after the first tile");
        Message* m = filesMessage(paths);
        auto row = std::make_unique<MessageComponent>(nullptr, nullptr, m, Theme::DARK);
        if (when == When::AfterTheFirstTile) {
            QElapsedTimer clock;
            clock.start();
            auto anyArrived = [&] {
                for (ImageGridItem* item : row->getFilesComponent()->getImageItems())
                    if (!item->isDecoding()) return true;
                return false;
            };
            while (!anyArrived() && clock.elapsed() < 60000 * slowdown())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            ASSERT_TRUE(anyArrived());
        }
        row.reset();
        EXPECT_TRUE(settle());
    }
}

// Hostile pictures and the largest ordinary ones in one files bubble: the
// hostile ones become file rows, the ordinary ones tiles, and the GUI thread
// is never busy for long while they are read.
TEST_F(PictureTiles, HostilePicturesBecomeFileRowsWhileTheLargestOrdinaryOnesShow) {
    const std::vector<std::string> paths = {
        // An 8000 x 8000 screen around one 799 x 799 frame.
        write("bomb.gif", picfiles::gifScreenBomb(8000, 8000, 799, 799)),
        // libjpeg's ten scans and the last one 1000 times more.
        write("scans.jpg", picfiles::progressiveJpeg(2000, 2000, 1000)),
        // Two million frames, 46 MB.
        write("frames.gif", picfiles::manyFrameGif(64, 2'000'000)),
        [&] {
            const std::string path = (tmp() / "photo.jpg").string();
            picfiles::writeJpeg(path, 8000, 6000);
            return path;
        }(),
        write("large.png", picfiles::solidPng(7000, 7142, QColor(20, 160, 90))),
    };
    Message* m = filesMessage(paths);

    double lastTickCpu = threadCpuMs();
    double longestBusy = 0;
    long peakGrowth = 0;
    const long before = residentBytes();
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const double now = threadCpuMs();
        longestBusy = std::max(longestBusy, now - lastTickCpu);
        lastTickCpu = now;
        peakGrowth = std::max(peakGrowth, residentBytes() - before);
    });
    host.window.show();
    QCoreApplication::processEvents();
    const double start = threadCpuMs();
    auto row = std::make_unique<MessageComponent>(&host.window, nullptr, m, Theme::DARK);
    row->show();
    const double buildCpuMs = threadCpuMs() - start;
    lastTickCpu = threadCpuMs();
    ticker.start();
    ASSERT_TRUE(settle());
    ticker.stop();
    std::printf("bubble built in %.0f ms of GUI-thread CPU; then busy at most %.0f ms at a time; "
                "resident memory grew at most %ld MB\n",
                buildCpuMs, longestBusy, peakGrowth / (1024 * 1024));

    FilesComponent* body = row->getFilesComponent();
    std::vector<std::string> rows;
    for (FileItem* item : body->getFileItems()) rows.push_back(item->getFile()->file.fileId);
    // The bomb at its header, the many-scan file once its decode refused it.
    EXPECT_EQ(rows, (std::vector<std::string>{"{F0}", "{F1}"}));
    ASSERT_EQ(body->getImageItems().size(), 3u);
    for (ImageGridItem* item : body->getImageItems()) {
        SCOPED_TRACE(item->getPath().toStdString());
        EXPECT_FALSE(item->picture().isNull());
    }
    // Its widgets alone take some 30 ms; the headers a few.
    EXPECT_LE(buildCpuMs, 50 * slowdown()) << "building the bubble took " << buildCpuMs << " ms";
    EXPECT_LE(longestBusy, 50 * slowdown()) << "the GUI thread was busy for " << longestBusy << " ms between two ticks";
    // At most two decodes at once, each at most a whole 50 MP picture (191 MB);
    // these take a few MB, since JPEG and PNG are scaled as they are read.
    const long bound = (kSanitized ? 1024L : 640L) * 1024 * 1024;
    EXPECT_LE(peakGrowth, bound) << "resident memory grew by " << peakGrowth / (1024 * 1024) << " MB";
}

// Pictures whose header read would inflate or read without bound, in one files
// bubble: they become file rows while the bubble is built, the GUI thread
// never busy for long; an ordinary one with a profile and texts shows.
TEST_F(PictureTiles, CompressedChunksAndShortSegmentsBecomeFileRows) {
    const std::string zTxt = picbytes::zTxt((8u << 20) - 4096);  // inflates to 8 MB
    const std::string scans = picfiles::progressiveJpeg(2000, 2000, 1000);
    const std::vector<std::string> paths = {
        write("z1.png", picbytes::pngRepeating(16, 16, zTxt, 1)),
        write("z24.png", picbytes::pngRepeating(16, 16, zTxt, 24)),
        write("z125.png", picbytes::pngRepeating(16, 16, zTxt, 125)),
        write("iccp.png", picbytes::png(16, 16, {picbytes::iccp(8u << 20)})),
        write("app0.jpg", picbytes::afterSoi(scans, std::string("\xff\xe0\x00\x00", 4))),
        write("com.jpg", picbytes::afterSoi(scans, std::string("\xff\xfe\x00\x01", 4))),
        write("app1.jpg", picbytes::afterSoi(scans, std::string("\xff\xe1\x00\x00", 4))),
        write("texts.png", picbytes::png(640, 480, {picbytes::iccp(3000), picbytes::zTxt(2000)})),
    };
    Message* m = filesMessage(paths);

    double lastTickCpu = threadCpuMs();
    double longestBusy = 0;
    long peakGrowth = 0;
    const long before = residentBytes();
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const double now = threadCpuMs();
        longestBusy = std::max(longestBusy, now - lastTickCpu);
        lastTickCpu = now;
        peakGrowth = std::max(peakGrowth, residentBytes() - before);
    });
    host.window.show();
    QCoreApplication::processEvents();
    const double start = threadCpuMs();
    auto row = std::make_unique<MessageComponent>(&host.window, nullptr, m, Theme::DARK);
    row->show();
    const double buildCpuMs = threadCpuMs() - start;
    peakGrowth = std::max(peakGrowth, residentBytes() - before);
    lastTickCpu = threadCpuMs();
    ticker.start();
    ASSERT_TRUE(settle());
    ticker.stop();
    std::printf("bubble built in %.0f ms of GUI-thread CPU; then busy at most %.0f ms at a time; "
                "resident memory grew at most %ld MB\n",
                buildCpuMs, longestBusy, peakGrowth / (1024 * 1024));

    FilesComponent* body = row->getFilesComponent();
    std::vector<std::string> rows;
    for (FileItem* item : body->getFileItems()) rows.push_back(item->getFile()->file.fileId);
    // The PNGs at their headers, the JPEGs once their decodes refused them.
    EXPECT_EQ(rows, (std::vector<std::string>{"{F0}", "{F1}", "{F2}", "{F3}", "{F4}", "{F5}", "{F6}"}));
    ASSERT_EQ(body->getImageItems().size(), 1u);
    EXPECT_FALSE(body->getImageItems()[0]->picture().isNull());
    EXPECT_LE(buildCpuMs, 100 * slowdown()) << "building the bubble took " << buildCpuMs << " ms";
    EXPECT_LE(longestBusy, 50 * slowdown()) << "the GUI thread was busy for " << longestBusy << " ms between two ticks";
    // Two decodes of 2000 x 2000 at most, within the decoder's stated bound each.
    const long bound = 2 * (pictures::kDecodeBytesPerPixel * 2000 * 2000 + pictures::kDecodeOverhead) +
                       (kSanitized ? 512L << 20 : 0);
    EXPECT_LE(peakGrowth, bound) << "resident memory grew by " << peakGrowth / (1024 * 1024) << " MB";
}

// A refused picture becomes a file row where its file stands in the message,
// in whatever order its decode and the others end (two run at once).
TEST_F(PictureTiles, RefusedPicturesTakeTheirPlaceInTheMessagesOrder) {
    const std::vector<std::string> paths = {
        write("first.bin", "not a picture"),      write("p1.png", picbytes::png(16, 16)),
        write("p2.png", picbytes::png(16, 16)),   write("p3.png", picbytes::png(16, 16)),
        write("last.bin", "not a picture either"),
    };
    Message* m = filesMessage(paths);
    host.window.show();
    std::vector<int> refused = {1, 2, 3};
    do {
        SCOPED_TRACE("refused in the order " + std::to_string(refused[0]) + std::to_string(refused[1]) +
                     std::to_string(refused[2]));
        auto row = std::make_unique<MessageComponent>(&host.window, nullptr, m, Theme::DARK);
        row->show();
        FilesComponent* body = row->getFilesComponent();
        for (int i : refused) body->pictureFailed(QString::fromStdString(paths[static_cast<std::size_t>(i)]));
        row->adjustSize();
        QCoreApplication::processEvents();
        std::vector<std::string> rows;
        int lastTop = -1;
        for (FileItem* item : body->getFileItems()) {
            rows.push_back(item->getFile()->file.fileId);
            EXPECT_GT(item->y(), lastTop) << "row " << rows.back() << " stands above the one before it";
            lastTop = item->y();
        }
        EXPECT_EQ(rows, (std::vector<std::string>{"{F0}", "{F1}", "{F2}", "{F3}", "{F4}"}));
        EXPECT_TRUE(body->getImageItems().empty());
    } while (std::next_permutation(refused.begin(), refused.end()));
    ASSERT_TRUE(settle());
}

}  // namespace

