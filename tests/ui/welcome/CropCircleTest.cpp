// The circle editor's pictures: soft edges and the screen's pixel density.
#include "ui/welcome/AvatarCrop.h"
#include "ui/welcome/CropStyles.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPixmap>

namespace {

QPixmap solid(QColor colour, int side) {
    QPixmap p(side, side);
    p.fill(colour);
    return p;
}

int partlyTransparent(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (const int a = image.pixelColor(x, y).alpha(); a > 10 && a < 245) ++n;
    return n;
}

TEST(CropCircle, TheCutCircleHasASoftEdge) {
    const QImage circle = avatarcrop::cutCircle(solid(QColor(40, 40, 200), 120), 10, 10, 100)
                              .toImage()
                              .convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(circle.size(), QSize(100, 100));
    EXPECT_EQ(circle.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(circle.pixelColor(50, 50), QColor(40, 40, 200));
    // The rim of a circle of diameter 100 crosses some 300 pixels.
    EXPECT_GT(partlyTransparent(circle), 150);
}

TEST(CropCircle, ThePreviewIsMadeAtTheScreensRatioWithASmoothRim) {
    const QPixmap photo = solid(Qt::white, 400);  // a picture read at ratio 2 for a 200 x 200 label
    const QPixmap shown = avatarcrop::preview(photo, QSize(200, 200), 50, 50, 100, 2.0);
    EXPECT_EQ(shown.size(), QSize(400, 400));
    EXPECT_EQ(shown.devicePixelRatio(), 2.0);
    EXPECT_EQ(shown.deviceIndependentSize(), QSizeF(200, 200));
    const QImage image = shown.toImage().convertToFormat(QImage::Format_ARGB32);
    // Inside the circle the picture is sharp white; outside it is darkened.
    EXPECT_EQ(image.pixelColor(200, 200), QColor(Qt::white));
    const int dark = image.pixelColor(40, 200).lightness();
    EXPECT_LT(dark, 200);
    // Across the rim (at device x = 100 on the middle row) the shades pass through between.
    int between = 0;
    for (int y = 150; y < 250; ++y)
        for (int x = 90; x < 110; ++x)
            if (const int l = image.pixelColor(x, y).lightness(); l > dark + 15 && l < 240) ++between;
    EXPECT_GT(between, 20);
}

TEST(CropCircle, TheHintGrowsToItsTextWhereAFixedBoxWouldCutIt) {
    for (bool light : {true, false}) {
        QLabel hint(QStringLiteral("Use mouse\nwheel"));
        hint.setWordWrap(true);
        hint.setAlignment(Qt::AlignCenter);
        hint.setFixedSize(80, 90);  // 120 at ratio 1.5
        hint.setStyleSheet(cropstyles::hint(light));
        avatarcrop::fitHint(&hint);
        const QSize needed = hint.sizeHint();
        EXPECT_GE(hint.minimumWidth(), needed.width()) << light;
        EXPECT_GE(hint.minimumHeight(), needed.height()) << light;
        EXPECT_GE(hint.minimumHeight(), 90) << light;
        EXPECT_GT(hint.maximumWidth(), 80) << light;
    }
}

}  // namespace
