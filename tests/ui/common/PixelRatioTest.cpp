#include "UiTestUtil.h"

#include "ui/common/AvatarIcon.h"
#include "ui/common/ButtonIcon.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cstdlib>
#include <functional>
#include <memory>

namespace {

// One-pixel columns, black and white: any stretching or resampling greys them.
QPixmap stripes(int side) {
    QImage image(side, side, QImage::Format_ARGB32);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) image.setPixelColor(x, y, x % 2 ? Qt::white : Qt::black);
    return QPixmap::fromImage(image);
}

// The widget drawn into an image of ratio device pixels per widget pixel.
QImage renderAt(QWidget& widget, qreal ratio) {
    QImage image((QSizeF(widget.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);  // no window background: alpha shows
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Share of neighbouring pixels on row y between from and to that differ sharply.
double sharpShare(const QImage& image, int y, int from, int to) {
    int sharp = 0;
    for (int x = from; x < to; ++x)
        if (std::abs(image.pixelColor(x, y).lightness() - image.pixelColor(x + 1, y).lightness()) > 200) ++sharp;
    return double(sharp) / (to - from);
}

// At a ratio of 2 the icon is drawn from a pixmap made for 2 device pixels a
// point, not stretched from one made for 1.
TEST(PixelRatio, IconsAreDrawnAtTheTargetsPixelDensity) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<QWidget>(const QIcon&)> make;
    };
    const Case cases[] = {
        {"AvatarIcon",
         [](const QIcon& icon) {
             auto w = std::make_unique<AvatarIcon>(nullptr, 40, 50, false, Theme::DARK);
             w->setIcon(icon);
             return std::unique_ptr<QWidget>(std::move(w));
         }},
        {"ButtonIcon",
         [](const QIcon& icon) {
             auto w = std::make_unique<ButtonIcon>(nullptr, 50, 50);
             w->setIconSize(QSize(40, 40));
             w->setDarkIcons(icon, icon);
             w->setTheme(Theme::DARK);
             return std::unique_ptr<QWidget>(std::move(w));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QWidget> widget = c.make(QIcon(stripes(80)));
        const QImage image = renderAt(*widget, 2.0);
        ASSERT_EQ(image.size(), QSize(100, 100));
        // The icon spans device pixels 10..90; its stripes survive one to one.
        EXPECT_GT(sharpShare(image, 50, 12, 88), 0.9);
    }
}

// A round avatar drawn at ratio 2 has a soft edge: partly transparent pixels
// where the circle crosses them.
TEST(PixelRatio, ARoundAvatarKeepsASmoothEdgeAtRatioTwo) {
    QImage round(100, 100, QImage::Format_ARGB32_Premultiplied);
    round.fill(Qt::transparent);
    {
        QPainter painter(&round);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawEllipse(QRectF(0, 0, 100, 100));
    }
    AvatarIcon icon(nullptr, 50, 50, false, Theme::DARK);
    icon.setIcon(QIcon(QPixmap::fromImage(round)));
    const QImage image = renderAt(icon, 2.0);
    ASSERT_EQ(image.size(), QSize(100, 100));
    int partial = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const int a = image.pixelColor(x, y).alpha();
            if (a > 10 && a < 245) ++partial;
        }
    // The rim of a circle of diameter 100 crosses some 300 device pixels.
    EXPECT_GT(partial, 150);
}

}  // namespace

namespace {

TEST(PixelRatio, PicturesAreFittedInDevicePixelsAndMarkedWithTheRatio) {
    struct Case {
        qreal ratio;
        QSize pixels;
    };
    for (const Case& c : {Case{1.0, QSize(50, 50)}, Case{1.5, QSize(75, 75)}, Case{2.0, QSize(100, 100)}}) {
        const QPixmap shown = pictures::fitted(stripes(200), 50, c.ratio);
        EXPECT_EQ(shown.size(), c.pixels) << c.ratio;
        EXPECT_EQ(shown.devicePixelRatio(), c.ratio);
        EXPECT_EQ(shown.deviceIndependentSize(), QSizeF(50, 50)) << c.ratio;
    }
    // A wide picture keeps its shape.
    QPixmap wide(400, 100);
    wide.fill(Qt::red);
    EXPECT_EQ(pictures::fitted(wide, 50, 2.0).size(), QSize(100, 25));
}

}  // namespace
