/*
 * Opens an overlay dialog over a window, first with the dialog on the overlay and then with the
 * dialog on the window. It checks that finishing the dialog frees the overlay, and that deleting
 * the window while the dialog's loop runs leaves no dialog behind.
 */
#include "ui/common/OverlayDialog.h"
#include "ui/common/OverlayWidget.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>

namespace {

// Nothing but the helper frees the overlay, also when the dialog is the
// window's own; and the window may go while the dialog runs its loop.
TEST(OverlayDialog, TheOverlayGoesWithTheFinishedDialogAndTheWindowMayGoMeanwhile) {
    for (bool onOverlay : {true, false}) {
        SCOPED_TRACE(onOverlay ? "dialog on the overlay" : "dialog on the window");
        {
            QWidget window;
            window.resize(300, 200);
            window.show();
            // The option chooses whether the dialog is parented to the overlay or to the window.
            const OverlayDialog opened = openOverlayDialog(&window, {.dialogOnOverlay = onOverlay});
            QPointer<OverlayWidget> overlay(opened.overlay);
            QPointer<QDialog> dialog(opened.dialog);
            EXPECT_TRUE(overlay->isVisible());
            QTimer::singleShot(0, dialog, [dialog] { dialog->reject(); });
            dialog->exec();
            // Objects freed with deleteLater go only once the deferred delete events are
            // processed, so they are flushed before anything is checked.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_TRUE(overlay.isNull());
            // A dialog on the window outlives the overlay until the window itself goes at the end
            // of the block.
            EXPECT_EQ(dialog.isNull(), onOverlay);
        }
        auto* window = new QWidget;
        window->resize(300, 200);
        window->show();
        QPointer<QDialog> dialog(openOverlayDialog(window, {.dialogOnOverlay = onOverlay}).dialog);
        // The window is deleted from inside the dialog's event loop.
        QTimer::singleShot(0, window, [window] { delete window; });
        dialog->exec();
        EXPECT_TRUE(dialog.isNull());
        // Pending deferred deletes are flushed so that nothing carries over into the next pass.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

}  // namespace
