/*
 * Tests two panes. OverlayWidget is a separate top-level window over its parent window. It covers
 * the parent's on-screen area clipped to the screen, follows the parent's moves and resizes while
 * the parent still receives those events, and paints a translucent dark grey. HelloAreaComponent
 * tiles a theme's background picture unscaled from its top-left corner with rounded left corners,
 * and shows a label whose lock picture and translucent fill depend on the theme. CountingWindow
 * counts delivered events, and coverOf gives the geometry the overlay is expected to take.
 */
#include "UiTestUtil.h"

#include "ui/chats/HelloAreaComponent.h"
#include "ui/common/OverlayWidget.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTest>

namespace {

// Counts the move and resize events that reach the window; if the overlay swallowed them the
// counts would stay put.
class CountingWindow : public QWidget {
public:
    int moves = 0;
    int resizes = 0;

protected:
    void moveEvent(QMoveEvent*) override { ++moves; }
    void resizeEvent(QResizeEvent*) override { ++resizes; }
};

// The window's area in global coordinates, clipped to its screen. A 300 x 200 window at (100, 80)
// that lies fully on screen gives (100, 80, 300 x 200) unchanged.
QRect coverOf(QWidget& w) {
    return QRect(w.mapToGlobal(QPoint(0, 0)), w.size()).intersected(w.screen()->geometry());
}

TEST(OverlayWidget, CoversItsParentAndFollowsIt) {
    CountingWindow window;
    window.setGeometry(100, 80, 300, 200);
    window.show();
    // Until the window is mapped, mapToGlobal and its geometry do not reflect where it really is.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* overlay = new OverlayWidget(&window);
    EXPECT_TRUE(overlay->isWindow());
    EXPECT_EQ(overlay->geometry(), coverOf(window));

    overlay->show();
    // Counted only after the overlay is shown, so just the move and resize below are measured.
    const int movesBefore = window.moves, resizesBefore = window.resizes;
    window.move(150, 120);
    // Polls until equal or timed out, since the overlay learns of the move through events, not at
    // once.
    QTRY_COMPARE(overlay->geometry(), coverOf(window));
    window.resize(250, 180);
    QTRY_COMPARE(overlay->geometry(), coverOf(window));
    // Equals the window's size only while the window lies fully on screen; otherwise coverOf's
    // clipping shrinks it.
    EXPECT_EQ(overlay->size(), QSize(250, 180));
    // The overlay watches the events without taking them from the window.
    EXPECT_GT(window.moves, movesBefore);
    EXPECT_GT(window.resizes, resizesBefore);
}

TEST(OverlayWidget, NeverReachesPastTheScreen) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QWidget window;
    // screen.right() is the last pixel column, so x = right - 99 leaves 100 columns on screen and
    // y = bottom - 59 leaves 60 rows. The 300 x 300 window runs past both edges, and its cover
    // should be no larger than 100 x 60.
    window.setGeometry(screen.right() - 99, screen.bottom() - 59, 300, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Declared after the window, so it is destroyed first.
    OverlayWidget overlay(&window);
    const QRect cover = overlay.geometry();
    EXPECT_TRUE(screen.contains(cover)) << cover.x() << "," << cover.y() << " " << cover.width() << "x"
                                         << cover.height();
    EXPECT_EQ(cover, coverOf(window));
    EXPECT_LT(cover.width(), 300);
    EXPECT_LT(cover.height(), 300);
}

TEST(OverlayWidget, DimsWithTranslucentDarkGrey) {
    QWidget window;
    window.resize(200, 100);
    OverlayWidget overlay(&window);
    overlay.resize(40, 40);
    const QColor c = uitest::pixel(overlay, 20, 20);
    // An alpha of 160 out of 255, give or take 1.
    EXPECT_NEAR(c.alpha(), 160, 1);
    EXPECT_COLOR_NEAR(c, QColor(25, 25, 25), 2);
}

class HelloAreaTest : public ::testing::Test {
protected:
    // Each test starts from a shown, light-themed area of 600 x 500, so the label is laid out
    // before the tests look at it.
    HelloAreaTest() : hello(Theme::LIGHT) {
        hello.resize(600, 500);
        hello.show();
    }
    // Converted to ARGB32 so its pixel colours compare with the grabbed screenshot in the same
    // format.
    static QImage background(Theme theme) {
        return QImage(theme == Theme::LIGHT ? ":/resources/ChatsWidget/helloLight.jpg"
                                            : ":/resources/ChatsWidget/helloDark.jpg")
            .convertToFormat(QImage::Format_ARGB32);
    }
    QLabel* label() { return hello.findChild<QLabel*>(); }

    HelloAreaComponent hello;
};

TEST_F(HelloAreaTest, TilesItsBackgroundUnscaledFromTheOrigin) {
    for (Theme theme : {Theme::LIGHT, Theme::DARK}) {
        hello.setTheme(theme);
        const QImage bg = background(theme);
        ASSERT_FALSE(bg.isNull());
        ASSERT_LT(bg.width(), hello.width());  // the second tile shows
        const QImage shot = uitest::grabImage(hello);
        // Points in the first tile, in the second tile, near the bottom and at the right-hand
        // corners. Each must match the picture at (x mod width, y mod height). A picture 400 wide
        // would map x = 407 to column 7.
        for (QPoint p : {QPoint(200, 6), QPoint(bg.width() + 7, 9), QPoint(40, hello.height() - 30),
                         QPoint(hello.width() - 1, 0), QPoint(hello.width() - 1, hello.height() - 1)}) {
            EXPECT_COLOR_NEAR(shot.pixelColor(p), bg.pixelColor(p.x() % bg.width(), p.y() % bg.height()), 2)
                << int(theme) << " at " << p.x() << "," << p.y();
        }
        // Left corners are rounded: the picture does not reach them.
        for (QPoint corner : {QPoint(0, 0), QPoint(0, hello.height() - 1)}) {
            EXPECT_FALSE(uitest::colorNear(shot.pixelColor(corner), bg.pixelColor(corner.x() % bg.width(),
                                                                              corner.y() % bg.height()), 2))
                << int(theme) << " corner " << corner.y();
        }
    }
}

TEST_F(HelloAreaTest, LabelOfEachTheme) {
    struct Case {
        Theme theme;
        const char* lock;
        QColor fill;
    };
    // Each theme uses the lock picture of the opposite tone and its own fill of alpha 200.
    for (const Case& c : {Case{Theme::LIGHT, "lockDark.png", QColor(148, 148, 148, 200)},
                          Case{Theme::DARK, "lockLight.png", QColor(59, 59, 59, 200)}}) {
        hello.setTheme(c.theme);
        ASSERT_NE(label(), nullptr);
        EXPECT_TRUE(label()->text().contains(c.lock)) << label()->text().toStdString();
        EXPECT_TRUE(label()->text().endsWith(" select a chat to start"));

        // Just inside the label's top padding: its fill over the background.
        const QRect r = label()->geometry();
        // Three pixels below the label's top edge, at its horizontal centre.
        const QPoint p(r.center().x(), r.top() + 3);
        const QImage bg = background(c.theme);
        const QColor under = bg.pixelColor(p.x() % bg.width(), p.y() % bg.height());
        const double a = c.fill.alphaF();
        // Source-over blending: alpha 200/255 is about 0.784, so each channel is fill × 0.784 +
        // under × 0.216, rounded. A light fill red of 148 over a background red of 255 gives 116.1
        // + 55.0 = 171.1, which rounds to 171.
        const QColor expected(int(c.fill.red() * a + under.red() * (1 - a) + 0.5),
                              int(c.fill.green() * a + under.green() * (1 - a) + 0.5),
                              int(c.fill.blue() * a + under.blue() * (1 - a) + 0.5));
        EXPECT_COLOR_NEAR(uitest::pixel(hello, p.x(), p.y()), expected, 3) << int(c.theme);
    }
}

TEST(HelloArea, KeepsItsSizeLimits) {
    HelloAreaComponent hello(Theme::DARK);
    // Both limits and both expanding policies are checked, so a layout cannot squeeze the area
    // below 300 x 300 or stretch it past 1600 x 3000.
    EXPECT_EQ(hello.minimumSize(), QSize(300, 300));
    EXPECT_EQ(hello.maximumSize(), QSize(1600, 3000));
    EXPECT_EQ(hello.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    EXPECT_EQ(hello.sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
}

}  // namespace
