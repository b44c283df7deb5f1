/*
 * Tests the choice between see-through and opaque drawing. desktopComposites reports a compositor
 * under the offscreen platform, and ScopedOverride forces the answer for its scope, nesting and
 * restoring on exit. With none, the overlay, the modal dialog and windows made see-through drop
 * WA_TranslucentBackground and paint opaque pixels, showing a dimmed copy of what lies beneath
 * (OverlayWidget::dimmed) rather than black. With one, the dialog parts stay translucent. The
 * fixture holds the override for its lifetime and shows a light 400×300 window with a red 100×100
 * block in its top-left corner.
 */
#include "UiTestUtil.h"

#include "ui/common/Compositing.h"
#include "ui/common/ModalDialog.h"
#include "ui/common/OverlayWidget.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QPalette>

namespace {

using uitest::colorNear;
using uitest::grabImage;
using uitest::str;

// The inner override wins while it lives; leaving each scope restores the answer before it, ending
// at the platform's true.
TEST(Compositing, OffscreenCountsAsCompositingAndTheOverrideWins) {
    EXPECT_TRUE(compositing::desktopComposites());
    {
        compositing::ScopedOverride none(false);
        EXPECT_FALSE(compositing::desktopComposites());
        {
            compositing::ScopedOverride some(true);
            EXPECT_TRUE(compositing::desktopComposites());
        }
        EXPECT_FALSE(compositing::desktopComposites());
    }
    EXPECT_TRUE(compositing::desktopComposites());
}

// A light window with a red block in its corner, on a desktop without a compositor.
class NoCompositorTest : public ::testing::Test {
protected:
    // none is declared before window, so the override holds while every widget is built and ends
    // only after the window is destroyed.
    NoCompositorTest() : none(false) {
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, kWindow);
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        window.resize(400, 300);
        block = new QWidget(&window);
        QPalette red = block->palette();
        red.setColor(QPalette::Window, kBlock);
        block->setPalette(red);
        block->setAutoFillBackground(true);
        block->setGeometry(0, 0, 100, 100);
        window.show();
        QCoreApplication::processEvents();
    }
    ~NoCompositorTest() override { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // Samples every seventh pixel each way; any sampled pixel short of full alpha fails.
    static bool opaqueEverywhere(const QImage& image) {
        for (int y = 0; y < image.height(); y += 7)
            for (int x = 0; x < image.width(); x += 7)
                if (image.pixelColor(x, y).alpha() != 255) return false;
        return true;
    }

    const QColor kWindow{229, 228, 226};
    const QColor kBlock{220, 30, 30};
    compositing::ScopedOverride none;
    QWidget window;
    QWidget* block = nullptr;
};

TEST_F(NoCompositorTest, TheOverlayIsOpaqueAndShowsTheWindowDimmedNotBlack) {
    OverlayWidget overlay(&window);
    overlay.show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(overlay.testAttribute(Qt::WA_TranslucentBackground));
    const QImage shown = grabImage(overlay);
    ASSERT_FALSE(shown.isNull());
    EXPECT_TRUE(opaqueEverywhere(shown));
    // Maps the window's top-left into the overlay's image, so (300, 200) falls on plain window and
    // (50, 50) inside the block; each must match its dimmed colour within 3.
    const QPoint origin = window.mapToGlobal(QPoint(0, 0)) - overlay.geometry().topLeft();
    const QColor overWindow = shown.pixelColor(origin + QPoint(300, 200));
    const QColor overBlock = shown.pixelColor(origin + QPoint(50, 50));
    EXPECT_TRUE(colorNear(overWindow, OverlayWidget::dimmed(kWindow), 3)) << str(overWindow);
    EXPECT_TRUE(colorNear(overBlock, OverlayWidget::dimmed(kBlock), 3)) << str(overBlock);
    // Darker than the window, as the translucent layer looks, but far from black.
    EXPECT_LT(overWindow.red(), kWindow.red());
    EXPECT_GT(overWindow.red(), 60);
}

TEST_F(NoCompositorTest, AMessageDialogsMarginsShowTheBackdropNotBlack) {
    ModalDialogLook look;
    look.title = QStringLiteral("Note");
    look.text = QStringLiteral("Something happened");
    look.buttonText = QStringLiteral("OK");
    look.margins = 20;
    for (Theme theme : {Theme::LIGHT, Theme::DARK}) {
        SCOPED_TRACE(int(theme));
        ModalDialogParts parts = buildModalDialog(&window, theme, look);
        EXPECT_FALSE(parts.overlay->testAttribute(Qt::WA_TranslucentBackground));
        EXPECT_FALSE(parts.dialog->testAttribute(Qt::WA_TranslucentBackground));
        parts.dialog->move(window.mapToGlobal(QPoint(150, 120)));
        parts.dialog->show();
        QCoreApplication::processEvents();
        const QImage dialog = grabImage(*parts.dialog);
        EXPECT_TRUE(opaqueEverywhere(dialog));
        // The corner, outside the rounded panel, is what the overlay shows there.
        const QImage overlay = grabImage(*parts.overlay);
        // The dialog's (2, 2) lies outside its rounded panel, so it must paint the same colour the
        // overlay shows at that screen point.
        const QPoint at = parts.dialog->mapToGlobal(QPoint(2, 2)) - parts.overlay->mapToGlobal(QPoint(0, 0));
        ASSERT_TRUE(overlay.rect().contains(at));
        const QColor corner = dialog.pixelColor(2, 2);
        EXPECT_TRUE(colorNear(corner, overlay.pixelColor(at), 3)) << str(corner) << " " << str(overlay.pixelColor(at));
        EXPECT_GT(corner.red(), 60) << str(corner);
        // Frees this theme's parts before the next theme's are built.
        parts.dialog->reject();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// With no overlay behind it, a see-through window is filled opaque with its own window colour
// dimmed.
TEST_F(NoCompositorTest, AWindowWithoutOverlayGetsItsOwnColourDimmed) {
    QWidget card(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    QPalette palette = card.palette();
    palette.setColor(QPalette::Window, kWindow);
    card.setPalette(palette);
    compositing::makeSeeThrough(&card);
    card.resize(60, 40);
    EXPECT_FALSE(card.testAttribute(Qt::WA_TranslucentBackground));
    const QColor c = grabImage(card).pixelColor(5, 5);
    EXPECT_EQ(c.alpha(), 255);
    EXPECT_TRUE(colorNear(c, OverlayWidget::dimmed(kWindow), 3)) << str(c);
}

// With a compositor both parts keep the translucent attribute.
TEST(Compositing, WithACompositorDialogsStaySeeThrough) {
    compositing::ScopedOverride some(true);
    QWidget window;
    window.resize(300, 200);
    ModalDialogLook look;
    look.text = QStringLiteral("x");
    look.buttonText = QStringLiteral("OK");
    ModalDialogParts parts = buildModalDialog(&window, Theme::DARK, look);
    EXPECT_TRUE(parts.overlay->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(parts.dialog->testAttribute(Qt::WA_TranslucentBackground));
    delete parts.overlay;
}

}  // namespace
