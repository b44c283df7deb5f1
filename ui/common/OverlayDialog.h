#pragma once

#include <QPoint>
#include <QSize>

#include <optional>

class OverlayWidget;
class QDialog;
class QWidget;

// A frameless dialog over a dimming overlay that covers a window.
// Invariants: the overlay is a child of the window and is shown; the dialog is
// frameless, see-through over the overlay, built and not shown; when the
// dialog finishes the overlay is deleted later, whoever opened them, and a
// dialog that is the overlay's child goes with it.
struct OverlayDialog {
    OverlayWidget* overlay = nullptr;
    QDialog* dialog = nullptr;
};

struct OverlayDialogOptions {
    // The overlay stays on top of the window's other windows and is shown
    // maximized; false: it keeps its own flags and is shown as it is.
    bool overlayOnTop = true;
    // false: the dialog is a child of the window and outlives the overlay; its
    // opener frees it.
    bool dialogOnOverlay = true;
    QSize fixedSize{};                 // invalid: not fixed
    std::optional<QPoint> position{};  // the dialog's top-left on the screen
};

OverlayDialog openOverlayDialog(QWidget* window, const OverlayDialogOptions& options = {});
