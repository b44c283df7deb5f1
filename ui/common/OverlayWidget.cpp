#include "ui/common/OverlayWidget.h"

#include <QEvent>
#include <QPainter>
#include <QScreen>

OverlayWidget::OverlayWidget(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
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
    if (const QScreen* screen = parent->screen()) area = area.intersected(screen->geometry());
    setGeometry(area);
    raise();
}

bool OverlayWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        updateGeometry();
    }
    return QWidget::eventFilter(watched, event);
}

void OverlayWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(25, 25, 25, 160));
}
