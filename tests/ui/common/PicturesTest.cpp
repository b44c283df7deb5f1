/*
 * Checks the pictures bundled in the application's resources. Every listed path must load into a
 * pixmap. The two animations must have several frames, loop forever and carry a positive frame
 * delay. The window icon must offer a size of at least 48 and render at 16. The default avatar
 * must be an opaque disc with transparent corners. The tiled backgrounds must wrap without a
 * visible seam, as judged by meanStep, which measures the mean colour change between two pixel
 * columns or rows.
 */
#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QString>

#include <cstdlib>

namespace {

// Every picture the widgets name.
const char* const kPictures[] = {
    ":/resources/ChatsWidget/arrowDownDark.png",
    ":/resources/ChatsWidget/arrowDownDarkHover.png",
    ":/resources/ChatsWidget/arrowDownDarkHoverNewMessage.png",
    ":/resources/ChatsWidget/arrowDownDarkNewMessage.png",
    ":/resources/ChatsWidget/arrowDownLight.png",
    ":/resources/ChatsWidget/arrowDownLightHover.png",
    ":/resources/ChatsWidget/arrowDownLightHoverNewMessage.png",
    ":/resources/ChatsWidget/arrowDownLightNewMessage.png",
    ":/resources/ChatsWidget/attachmentDark.png",
    ":/resources/ChatsWidget/attachmentDarkHover.png",
    ":/resources/ChatsWidget/attachmentLight.png",
    ":/resources/ChatsWidget/attachmentLightHover.png",
    ":/resources/ChatsWidget/check.png",
    ":/resources/ChatsWidget/closeDark.png",
    ":/resources/ChatsWidget/closeHoverDark.png",
    ":/resources/ChatsWidget/closeHoverLight.png",
    ":/resources/ChatsWidget/closeLight.png",
    ":/resources/ChatsWidget/configLoadingError.png",
    ":/resources/ChatsWidget/darkChatsBackground.jpg",
    ":/resources/ChatsWidget/error.png",
    ":/resources/ChatsWidget/fileDark.png",
    ":/resources/ChatsWidget/fileDarkNeedToLoad.png",
    ":/resources/ChatsWidget/fileLight.png",
    ":/resources/ChatsWidget/fileLightNeedToLoad.png",
    ":/resources/ChatsWidget/helloDark.jpg",
    ":/resources/ChatsWidget/helloLight.jpg",
    ":/resources/ChatsWidget/hiddenStateButtonDark.png",
    ":/resources/ChatsWidget/hiddenStateButtonDarkHover.png",
    ":/resources/ChatsWidget/hiddenStateButtonLight.png",
    ":/resources/ChatsWidget/hiddenStateButtonLightHover.png",
    ":/resources/ChatsWidget/imageDark.png",
    ":/resources/ChatsWidget/imageLight.png",
    ":/resources/ChatsWidget/loading.gif",
    ":/resources/ChatsWidget/lockDark.png",
    ":/resources/ChatsWidget/lockLight.png",
    ":/resources/ChatsWidget/menuDark.png",
    ":/resources/ChatsWidget/menuHoverDark.png",
    ":/resources/ChatsWidget/menuHoverLight.png",
    ":/resources/ChatsWidget/menuLight.png",
    ":/resources/ChatsWidget/moon.png",
    ":/resources/ChatsWidget/networkError.png",
    ":/resources/ChatsWidget/notCheck.png",
    ":/resources/ChatsWidget/reloadDark.png",
    ":/resources/ChatsWidget/reloadLight.png",
    ":/resources/ChatsWidget/send.png",
    ":/resources/ChatsWidget/sendHover.png",
    ":/resources/ChatsWidget/startChatDark.png",
    ":/resources/ChatsWidget/startChatHoverDark.png",
    ":/resources/ChatsWidget/startChatHoverLight.png",
    ":/resources/ChatsWidget/startChatLight.png",
    ":/resources/ChatsWidget/sun.png",
    ":/resources/ChatsWidget/trashBinDark.png",
    ":/resources/ChatsWidget/trashBinLight.png",
    ":/resources/ChatsWidget/trashCanDark.png",
    ":/resources/ChatsWidget/trashCanDarkHover.png",
    ":/resources/ChatsWidget/trashCanLight.png",
    ":/resources/ChatsWidget/trashCanLightHover.png",
    ":/resources/ChatsWidget/typing.gif",
    ":/resources/ChatsWidget/unreadDark.png",
    ":/resources/ChatsWidget/unreadLight.png",
    ":/resources/ChatsWidget/userFriend.png",
    ":/resources/ChatsWidget/visibleStateButtonDark.png",
    ":/resources/ChatsWidget/visibleStateButtonDarkHover.png",
    ":/resources/ChatsWidget/visibleStateButtonLight.png",
    ":/resources/ChatsWidget/visibleStateButtonLightHover.png",
    ":/resources/ChatsWidget/warning.png",
    ":/resources/GreetWidget/Vesperin.ico",
    ":/resources/GreetWidget/loadPhoto.png",
    ":/resources/GreetWidget/loadPhotoDark.png",
    ":/resources/LoginWidget/darkLoginBackground.jpg",
    ":/resources/LoginWidget/lightLoginBackground.jpg",
};

TEST(Pictures, EveryNamedPictureLoads) {
    for (const char* path : kPictures) {
        // A QIcon of a missing file is not null: load the pixmap itself.
        QPixmap pm(path);
        // The path is streamed into the failure message, so one bad entry names itself while the
        // loop checks the rest.
        EXPECT_FALSE(pm.isNull()) << path;
    }
}

TEST(Pictures, AnimationsHaveFramesAndLoopForever) {
    for (const char* path : {":/resources/ChatsWidget/loading.gif", ":/resources/ChatsWidget/typing.gif"}) {
        QImageReader reader(path);
        // Without animation support the frame count and loop count below mean nothing, so the
        // check stops for this path.
        ASSERT_TRUE(reader.supportsAnimation()) << path;
        EXPECT_GT(reader.imageCount(), 1) << path;
        // QImageReader reports -1 for an animation that loops forever; 0 or more would stop after
        // that many loops.
        EXPECT_EQ(reader.loopCount(), -1) << path;
        // The delay of the next frame in milliseconds; 0 or less would give no usable timing.
        EXPECT_GT(reader.nextImageDelay(), 0) << path;
    }
}

TEST(Pictures, WindowIconHoldsALargeImage) {
    const QIcon icon(":/resources/GreetWidget/Vesperin.ico");
    ASSERT_FALSE(icon.availableSizes().isEmpty());
    // Only the first reported size is checked: it must be at least 48 pixels wide.
    EXPECT_GE(icon.availableSizes().first().width(), 48);
    // A 16-pixel rendering must be producible, by scaling if no such size is stored.
    EXPECT_FALSE(icon.pixmap(16).isNull());
}

TEST(Pictures, DefaultAvatarIsRoundOnTransparent) {
    // Converted so that qAlpha reads a real alpha channel whatever format the file was stored in.
    const QImage img = QImage(":/resources/ChatsWidget/userFriend.png").convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(img.isNull());
    const int w = img.width(), h = img.height();
    for (QPoint corner : {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1)}) {
        // All four corners must be fully transparent, alpha 0.
        EXPECT_EQ(qAlpha(img.pixel(corner)), 0) << corner.x() << "," << corner.y();
    }
    // The edge midpoints and the centre lie on the disc.
    for (QPoint inside : {QPoint(w / 2, 2), QPoint(2, h / 2), QPoint(w / 2, h / 2)}) {
        // Points two pixels in from an edge must already be fully opaque, so the disc nearly fills
        // the picture.
        EXPECT_EQ(qAlpha(img.pixel(inside)), 255) << inside.x() << "," << inside.y();
    }
}

// Mean colour step between two pixel columns (or rows) of an image.
double meanStep(const QImage& img, bool columns, int a, int b) {
    // n is the length of the line compared: the height for columns, the width for rows.
    const int n = columns ? img.height() : img.width();
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        const QRgb p = columns ? img.pixel(a, i) : img.pixel(i, a);
        const QRgb q = columns ? img.pixel(b, i) : img.pixel(i, b);
        // Sums the absolute red, green and blue differences at each position. Two columns that
        // differ by 1 in every channel everywhere give a mean of 3.
        sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
    }
    return sum / n;
}

TEST(Pictures, TiledBackgroundsAreSeamless) {
    for (const char* path : {":/resources/ChatsWidget/darkChatsBackground.jpg", ":/resources/ChatsWidget/helloDark.jpg",
                             ":/resources/ChatsWidget/helloLight.jpg"}) {
        const QImage img(path);
        ASSERT_FALSE(img.isNull()) << path;
        // Across the wrap the picture changes no more than between two neighbours inside it.
        for (bool columns : {true, false}) {
            // The index of the last column or row, which the wrap joins to index 0.
            const int last = (columns ? img.width() : img.height()) - 1;
            // The ordinary step inside the picture, averaged over the neighbours at the middle and
            // at one third.
            const double inside = (meanStep(img, columns, last / 2, last / 2 + 1) +
                                   meanStep(img, columns, last / 3, last / 3 + 1)) / 2;
            // The step across the wrap may be at most twice the inside step plus 2; an inside step
            // of 4 allows a wrap step of up to 10.
            EXPECT_LE(meanStep(img, columns, last, 0), 2 * inside + 2) << path << (columns ? " columns" : " rows");
        }
    }
}

}  // namespace
