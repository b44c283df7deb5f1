// Pictures from outside are read at the size they are shown at, never above
// the pixel limit, and handed back on the GUI thread only to a living asker.

#include "PictureFiles.h"
#include "TempDir.h"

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

#include <filesystem>
#include <memory>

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

}  // namespace
