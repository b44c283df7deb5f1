/*
 * An icon button that keeps a normal and a hover icon for each theme, plus an override pair.
 * updateCurrentIcon picks one of them into current, and paintEvent draws current centred. Hover
 * changes arrive through trackHover in event. A left release inside the widget, or the accessible
 * press action, emits clicked.
 */
#include "ui/common/ButtonIcon.h"

#include "ui/common/HoverTracking.h"
#include "ui/common/PaintRatio.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

ButtonIcon::ButtonIcon(QWidget* parent, int width, int height) : QWidget(parent) {
    setFixedSize(width, height);
    setAttribute(Qt::WA_MouseTracking);
    setAttribute(Qt::WA_Hover);
    accessibility::installFactory();
}

void ButtonIcon::setDarkIcons(const QIcon& normal, const QIcon& hover) {
    darkNormal = normal;
    darkHover = hover;
    updateCurrentIcon();
}

void ButtonIcon::setLightIcons(const QIcon& normal, const QIcon& hover) {
    lightNormal = normal;
    lightHover = hover;
    updateCurrentIcon();
}

void ButtonIcon::setOverrideIcons(const QIcon& normal, const QIcon& hover) {
    overrideNormal = normal;
    overrideHover = hover;
    // The override wins in updateCurrentIcon until setTheme clears it; the normal icon is shown
    // even while hovered, until the next hover event.
    override_ = true;
    current = overrideNormal;
    update();
}

void ButtonIcon::setTheme(Theme t) {
    override_ = false;
    theme = t;
    updateCurrentIcon();
    update();
}

void ButtonIcon::setIconSize(const QSize& size) {
    iconSize_ = size;
    update();
}

void ButtonIcon::updateCurrentIcon() {
    if (override_) {
        current = hovered ? overrideHover : overrideNormal;
    } else if (isLightTheme(theme)) {
        current = hovered ? lightHover : lightNormal;
    } else {
        current = hovered ? darkHover : darkNormal;
    }
}

bool ButtonIcon::event(QEvent* e) {
    if (!trackHover(e, hovered)) return QWidget::event(e);
    updateCurrentIcon();
    update();
    return true;
}

void ButtonIcon::mouseReleaseEvent(QMouseEvent* e) {
    // Releasing outside the widget cancels the click.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) press();
}

void ButtonIcon::press() { emit clicked(); }

void ButtonIcon::paintEvent(QPaintEvent*) {
    // Nothing is painted while no icon is chosen, e.g. before the current theme's pair is set.
    if (current.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPixmap pixmap = current.pixmap(iconSize_, paintRatio(painter));
    // Centred by the pixmap's own size: a square icon asked for at 40 x 30 comes back 30 x 30.
    const QSize shown = pixmap.deviceIndependentSize().toSize();
    painter.drawPixmap((width() - shown.width()) / 2, (height() - shown.height()) / 2, pixmap);
}
