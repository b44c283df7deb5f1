/*
 * Shows a dimming OverlayWidget over window, then builds a frameless dialog, see-through over it,
 * sized and placed from the options and returned unshown.
 */
#include "ui/common/OverlayDialog.h"

#include "ui/common/Compositing.h"
#include "ui/common/OverlayWidget.h"

#include <QDialog>

OverlayDialog openOverlayDialog(QWidget* window, const OverlayDialogOptions& options) {
    auto* overlay = new OverlayWidget(window);
    if (options.overlayOnTop) {
        // These flags replace the ones the overlay's constructor set, so Tool and
        // FramelessWindowHint are given again.
        overlay->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        overlay->showMaximized();
    } else {
        overlay->show();
    }

    // As the overlay's child, the dialog is freed with the overlay once finished fires; otherwise
    // window owns it.
    auto* dialog = new QDialog(options.dialogOnOverlay ? static_cast<QWidget*>(overlay) : window);
    dialog->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    compositing::makeSeeThrough(dialog, overlay);
    if (options.fixedSize.isValid()) dialog->setFixedSize(options.fixedSize);
    if (options.position) dialog->move(*options.position);
    // Tied to the overlay, not to the opener: the opener may go while the dialog runs.
    QObject::connect(dialog, &QDialog::finished, overlay, [overlay](int) { overlay->deleteLater(); });
    return {overlay, dialog};
}
