/*
 * Decides whether the desktop blends see-through windows and, where it does not, makes a frameless
 * top-level opaque over a painted backdrop. desktopComposites answers from the override when one
 * is set, otherwise from the platform: Wayland and unknown platforms count as compositing, and X11
 * asks whether a compositing manager owns the screen's selection. makeSeeThrough either turns on
 * translucency or installs a BackdropPainter, which paints under each of the widget's own paints.
 */
#include "ui/common/Compositing.h"

#include "ui/common/OverlayWidget.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#if defined(VESPERIN_HAVE_XCB) && QT_CONFIG(xcb)
#include <xcb/xcb.h>

#include <cstdlib>
#include <string>
#endif

namespace compositing {
namespace {

std::optional<bool>& overrideValue() {
    // One override for the process; ScopedOverride saves it and restores it around a scope.
    static std::optional<bool> value;
    return value;
}

#if defined(VESPERIN_HAVE_XCB) && QT_CONFIG(xcb)
bool x11Composites() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    // With no X11 connection nothing can be asked, so the translucent look is kept.
    if (!connection) return true;
    int screen = 0;
    char* host = nullptr;
    int display = 0;
    // A null name makes xcb read DISPLAY, e.g. ":0.1" gives screen 1; a parse failure falls back
    // to screen 0.
    if (!xcb_parse_display(nullptr, &host, &display, &screen)) screen = 0;
    std::free(host);
    const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
    if (!atom) return true;  // the server did not answer: keep the designed look
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
    const bool owned = owner && owner->owner != XCB_NONE;
    // xcb allocates both replies and the caller frees them; free does nothing on null.
    std::free(owner);
    std::free(atom);
    return owned;
}
#endif

// Paints under the widget's own painting while it is opaque.
class BackdropPainter : public QObject {
public:
    BackdropPainter(QWidget* target, OverlayWidget* behind) : QObject(target), target_(target), behind_(behind) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == target_ && event->type() == QEvent::Paint) {
            QPainter painter(target_);
            const QRect area = target_->rect();
            if (behind_) {
                // The target's position inside the overlay, found through global coordinates, so
                // the overlay paints the part it would show there.
                const QPoint offset = target_->mapToGlobal(QPoint(0, 0)) - behind_->mapToGlobal(QPoint(0, 0));
                behind_->paintBackdrop(painter, area, offset);
            } else {
                painter.fillRect(area, OverlayWidget::dimmed(target_->palette().color(QPalette::Window)));
            }
        }
        // Returning false lets the widget's own paintEvent run next, on top of the backdrop.
        return false;
    }

private:
    QWidget* target_;
    QPointer<OverlayWidget> behind_;
};

}  // namespace

bool desktopComposites() {
    if (overrideValue()) return *overrideValue();
    const QString platform = QGuiApplication::platformName();
    if (platform.startsWith(QLatin1String("wayland"))) return true;
#if defined(VESPERIN_HAVE_XCB) && QT_CONFIG(xcb)
    if (platform == QLatin1String("xcb")) return x11Composites();
#endif
    return true;
}

void setOverride(std::optional<bool> composites) { overrideValue() = composites; }

ScopedOverride::ScopedOverride(bool composites) : saved_(overrideValue()) { overrideValue() = composites; }
ScopedOverride::~ScopedOverride() { overrideValue() = saved_; }

void makeSeeThrough(QWidget* topLevel, OverlayWidget* behind) {
    if (desktopComposites()) {
        topLevel->setAttribute(Qt::WA_TranslucentBackground);
        return;
    }
    // Translucency is turned off explicitly in case it was set earlier.
    topLevel->setAttribute(Qt::WA_TranslucentBackground, false);
    topLevel->setAttribute(Qt::WA_NoSystemBackground, false);
    topLevel->installEventFilter(new BackdropPainter(topLevel, behind));
}

}  // namespace compositing
