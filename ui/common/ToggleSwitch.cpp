/*
 * Draws and drives the sun and moon switch. A press, from a left click or from an assistive tool's
 * press action, flips the theme value and the checked flag, recolours the track and animates
 * indicatorX to the other side. Each animation step goes through setIndicatorX, which repaints.
 * The theme is stored as an int so that press can flip it between 0 and 1.
 */
#include "ui/common/ToggleSwitch.h"

#include "ui/common/PaintRatio.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>

ToggleSwitch::ToggleSwitch(QWidget* parent, Theme theme)
    : QWidget(parent),
      sun(":/resources/ChatsWidget/sun.png"),
      moon(":/resources/ChatsWidget/moon.png"),
      animation(new QPropertyAnimation(this, "indicatorX", this)),
      theme(static_cast<int>(theme)) {
    // The knob is 24px, so the checked end value width() - 30 = 28 leaves 58 - 28 - 24 = 6px on
    // the right, the same margin as the unchecked end at 6.
    setFixedSize(58, 31);
    animation->setDuration(200);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    applyTrackColour();
    accessibility::installFactory();
}

void ToggleSwitch::setIndicatorX(int x) {
    // Skipping an unchanged value avoids a signal and a repaint when an animation step lands on
    // the same pixel.
    if (x == indicatorX_) return;
    indicatorX_ = x;
    emit indicatorXChanged(x);
    update();
}

void ToggleSwitch::setTheme(Theme t) {
    theme = static_cast<int>(t);
    applyTrackColour();
    update();
}

void ToggleSwitch::applyTrackColour() {
    trackColour = isLightTheme(static_cast<Theme>(theme)) ? QColor(240, 238, 237) : QColor(30, 30, 30);
}

void ToggleSwitch::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) press();
}

void ToggleSwitch::press() {
    theme = theme ? 0 : 1;
    applyTrackColour();
    update();
    checked = !checked;
    // Stopping first and starting from the current indicatorX_ lets a press during a slide reverse
    // from where the knob is, without a jump.
    animation->stop();
    animation->setStartValue(indicatorX_);
    animation->setEndValue(checked ? width() - 30 : 6);
    animation->start();
    emit toggled(checked);
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setPen(Qt::NoPen);
    painter.setBrush(trackColour);
    painter.drawRoundedRect(rect(), 15, 15);
    const QIcon& knob = isLightTheme(static_cast<Theme>(theme)) ? sun : moon;
    // The knob is centred vertically: (31 - 24) / 2 = 3px from the top.
    painter.drawPixmap(indicatorX_, (height() - 24) / 2, knob.pixmap(QSize(24, 24), paintRatio(painter)));
}
