/*
 * Paints a round avatar: a radial glow while hovered if ring is on, the icon centred at the
 * painter's pixel ratio, and a white dot while online. Each setter stores its value and repaints.
 * Hover comes from trackHover in event, and a left release or the accessible press action emits
 * clicked.
 */
#include "ui/common/AvatarIcon.h"

#include "ui/common/HoverTracking.h"
#include "ui/common/PaintRatio.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>

AvatarIcon::AvatarIcon(QWidget* parent, int iconSize, int widgetSize, bool ring, Theme theme)
    : QWidget(parent), theme(theme), iconSize(iconSize, iconSize), iconSide(iconSize), ring(ring) {
    setFixedSize(widgetSize, widgetSize);
    setAttribute(Qt::WA_Hover);
    // Lets assistive tools press this widget as a button; calls after the first do nothing.
    accessibility::installFactory();
}

void AvatarIcon::setIcon(const QIcon& icon) {
    icon_ = icon;
    update();
}

void AvatarIcon::setTheme(Theme t) {
    theme = t;
    update();
}

void AvatarIcon::setOnline(bool isOnline) {
    online = isOnline;
    update();
}

bool AvatarIcon::event(QEvent* e) {
    // Hover events are consumed here; all others, mouse events included, go on to QWidget.
    if (!trackHover(e, hovered)) return QWidget::event(e);
    update();
    return true;
}

void AvatarIcon::mouseReleaseEvent(QMouseEvent* e) {
    // Any left release emits, with no check that the pointer is still inside.
    if (e->button() == Qt::LeftButton) press();
}

void AvatarIcon::press() { emit clicked(); }

void AvatarIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    if (hovered && ring) {
        // The glow sits 4 px inside each edge, e.g. a 40 px widget glows in a 32 px circle.
        const QRectF glow = QRectF(rect()).adjusted(4, 4, -4, -4);
        QRadialGradient gradient(glow.center(), glow.width());
        if (isLightTheme(theme)) {
            gradient.setColorAt(0, QColor(63, 139, 252, 150));
            gradient.setColorAt(0.7, QColor(127, 179, 255, 50));
            gradient.setColorAt(1, QColor(189, 215, 255, 0));
        } else {
            gradient.setColorAt(0, QColor(255, 255, 255, 150));
            gradient.setColorAt(0.7, QColor(255, 255, 255, 50));
            gradient.setColorAt(1, QColor(255, 255, 255, 0));
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawEllipse(glow);
    }

    if (!icon_.isNull()) {
        // Drawn at the target's pixel density: at 1.5 a 1x pixmap would be stretched and blurred.
        painter.drawPixmap((width() - iconSide) / 2, (height() - iconSide) / 2,
                           icon_.pixmap(iconSize, paintRatio(painter)));
    }

    if (online) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        // A 10 px dot whose box touches the right edge and ends 5 px above the bottom.
        painter.drawEllipse(width() - 10, height() - 15, 10, 10);
    }
}
