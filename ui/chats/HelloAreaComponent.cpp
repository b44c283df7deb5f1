#include "ui/chats/HelloAreaComponent.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

QString labelStyle(const char* background) {
    return QString("QLabel {"
                   "  background-color: %1;"
                   "  color: rgb(240, 240, 240);"
                   "  font-family: 'Segoe UI';"
                   "  font-size: 14px;"
                   "  padding: 10px;"
                   "  border: none;"
                   "  border-radius: 20px;"
                   "}")
        .arg(background);
}

}  // namespace

HelloAreaComponent::HelloAreaComponent(Theme theme)
    : labelStyleDark(labelStyle("rgba(59, 59, 59, 200)")),
      labelStyleLight(labelStyle("rgba(148, 148, 148, 200)")),
      theme(theme),
      label(new QLabel(this)),
      layout(new QVBoxLayout(this)),
      row(new QHBoxLayout()) {
    label->setTextFormat(Qt::RichText);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(300, 300);
    setMaximumSize(1600, 3000);

    layout->setAlignment(Qt::AlignCenter);
    row->setAlignment(Qt::AlignHCenter);
    // Its corners are 20 px round: at least 40 px high keeps them round in a font shorter than meant.
    label->setMinimumHeight(40);
    row->addWidget(label);
    layout->addLayout(row);

    applyTheme();
}

void HelloAreaComponent::setTheme(Theme t) {
    theme = t;
    applyTheme();
}

void HelloAreaComponent::applyTheme() {
    // A dark lock on the light theme and a light one on the dark theme.
    const char* lock = isLightTheme(theme) ? ":/resources/ChatsWidget/lockDark.png"
                                           : ":/resources/ChatsWidget/lockLight.png";
    label->setText(QString("<img src=\"%1\" width=\"16\" height=\"16\" style=\"vertical-align:middle;\">"
                           " select a chat to start")
                       .arg(lock));
    label->setStyleSheet(isLightTheme(theme) ? labelStyleLight : labelStyleDark);
    loadBackground(theme);
    update();
}

void HelloAreaComponent::loadBackground(Theme t) {
    background.load(isLightTheme(t) ? ":/resources/ChatsWidget/helloLight.jpg" : ":/resources/ChatsWidget/helloDark.jpg");
}

void HelloAreaComponent::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Rounded on the left, square on the right where the pane meets the window edge.
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 16, 16);
    QPainterPath square;
    square.addRect(QRectF(rect()).adjusted(16, 0, 0, 0));
    painter.fillPath(shape.united(square), background.isNull() ? QBrush() : QBrush(background));
}
