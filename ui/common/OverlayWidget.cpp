/*
 * Dims a parent window with a tool window that keeps to the parent's global rectangle by filtering
 * the parent's Move and Resize events. With a compositor it is translucent and fills itself with
 * dimColour; without one it is opaque and paints the window colour, a grab of the parent, then
 * dimColour. Showing it or moving it marks the grab stale, and the next paintBackdrop takes a new
 * one.
 */
#include "ui/common/OverlayWidget.h"

#include "ui/common/Compositing.h"

#include <QEvent>
#include <QPainter>
#include <QScreen>

OverlayWidget::OverlayWidget(QWidget* parent) : QWidget(parent), opaque_(!compositing::desktopComposites()) {
    setAttribute(Qt::WA_NoSystemBackground);
    // Without a compositor the clear pixels of a translucent window show black.
    if (!opaque_) setAttribute(Qt::WA_TranslucentBackground);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    if (parent) {
        parent->installEventFilter(this);
        updateGeometry();
    }
}

void OverlayWidget::updateGeometry() {
    QWidget* parent = parentWidget();
    if (!parent) return;
    QRect area(parent->mapToGlobal(QPoint(0, 0)), parent->size());
    // The overlay is cut to the parent's screen, so a window that is partly off-screen is covered
    // only on its visible part.
    if (const QScreen* screen = parent->screen()) area = area.intersected(screen->geometry());
    setGeometry(area);
    raise();
    if (opaque_) {
        snapshotStale_ = true;
        update();
    }
}

void OverlayWidget::takeSnapshot() const {
    snapshotStale_ = false;
    QWidget* parent = parentWidget();
    if (!parent) return;
    // Once per show or move: the window under a modal dialog does not change meanwhile.
    snapshot_ = parent->grab();
    // The parent's top-left relative to the overlay's; it is not zero when the screen clip cut the
    // overlay's left or top edge.
    snapshotOrigin_ = parent->mapToGlobal(QPoint(0, 0)) - geometry().topLeft();
}

QColor OverlayWidget::dimmed(const QColor& colour) {
    const QColor dim = dimColour();
    const double a = dim.alphaF();
    // Alpha blend, rounded to the nearest value: with alpha 160/255 (about 0.627), white 255
    // becomes 255·0.373 + 25·0.627 + 0.5, which gives 111.
    auto mix = [a](int under, int over) { return static_cast<int>(under * (1.0 - a) + over * a + 0.5); };
    return QColor(mix(colour.red(), dim.red()), mix(colour.green(), dim.green()), mix(colour.blue(), dim.blue()));
}

void OverlayWidget::paintBackdrop(QPainter& painter, const QRect& area, QPoint offset) const {
    const QWidget* parent = parentWidget();
    painter.fillRect(area, parent ? parent->palette().color(QPalette::Window) : QColor(25, 25, 25));
    if (snapshotStale_) takeSnapshot();
    if (!snapshot_.isNull()) {
        painter.save();
        painter.setClipRect(area);
        // snapshotOrigin_ is in overlay coordinates, and subtracting offset moves it into the
        // caller's coordinates.
        painter.drawPixmap(snapshotOrigin_ - offset, snapshot_);
        painter.restore();
    }
    painter.fillRect(area, dimColour());
}

bool OverlayWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        updateGeometry();
    }
    return QWidget::eventFilter(watched, event);
}

void OverlayWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (opaque_) {
        paintBackdrop(painter, rect(), QPoint(0, 0));
        return;
    }
    painter.fillRect(rect(), dimColour());
}

void OverlayWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    snapshotStale_ = true;
}
