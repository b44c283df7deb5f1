/*
 * Draws a full-width pill, 40 pixels high, with one bold label centred in it. The constructor
 * builds the label and its layout, then calls setTheme. setTheme picks the fill colour and the
 * label's text colour for a light or dark theme and schedules a repaint. paintEvent then paints
 * the pill with that colour.
 */
#include "ui/conversation/DelimiterComponent.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

DelimiterComponent::DelimiterComponent(QString text, QWidget* parent, Theme theme)
    : QWidget(parent), theme(theme), text(std::move(text)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(40);
    label = new QLabel(this->text, this);
    label->setFixedWidth(380);
    label->setAlignment(Qt::AlignCenter);
    auto* layout = new QHBoxLayout(this);
    layout->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    layout->setContentsMargins(15, 5, 15, 5);
    // This runs last because setTheme dereferences label, so the label must already exist.
    setTheme(theme);
}

void DelimiterComponent::setTheme(Theme t) {
    theme = t;
    const bool dark = !isLightTheme(t);
    backgroundColor = dark ? QColor(27, 27, 27) : QColor(255, 255, 255);
    label->setStyleSheet(QString("QLabel { font-family: 'Segoe UI', 'Helvetica Neue', sans-serif; font-size: 12px; "
                                 "font-weight: 600; padding: 2px; margin: 0; background: transparent; border: none; "
                                 "color: %1; }")
                             .arg(dark ? "rgb(220, 220, 220)" : "rgb(80, 80, 80)"));
    update();
}

void DelimiterComponent::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // A corner radius of 20 on a widget fixed at 40 pixels high turns both ends into full
    // semicircles.
    path.addRoundedRect(rect(), 20, 20);
    painter.setPen(Qt::NoPen);
    painter.fillPath(path, backgroundColor);
    painter.end();
    // The pill is filled before the base paint runs; the label is a child widget and paints itself
    // on top.
    QWidget::paintEvent(event);
}
