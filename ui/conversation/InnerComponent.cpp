#include "ui/conversation/InnerComponent.h"

#include "ui/common/ButtonIcon.h"
#include "ui/common/PlainText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

// Bubbles are many: their labels take a font and a palette rather than a style
// sheet each, which would be parsed and polished once per label.
void styleLabel(QLabel* label, const QColor& color, int px) {
    QFont font("Segoe UI");
    font.setPixelSize(px);
    font.setWeight(QFont::Normal);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    label->setPalette(palette);
    label->setAutoFillBackground(false);
    label->setMargin(10);
}

const QIcon& checkIcon() {
    static const QIcon icon(":/resources/ChatsWidget/check.png");
    return icon;
}
const QIcon& notCheckIcon() {
    static const QIcon icon(":/resources/ChatsWidget/notCheck.png");
    return icon;
}

}  // namespace

InnerComponent::InnerComponent(QWidget* parent, QString time, QString text, Theme theme, bool isOutgoing)
    : QWidget(parent), isOutgoing(isOutgoing), theme(theme) {
    mainLayout = new QHBoxLayout(this);
    mainLayout->setAlignment(Qt::AlignRight);
    mainLayout->setSpacing(5);
    mainLayout->setContentsMargins(5, 5, 5, 5);

    textLabel = new QLabel(this);
    textLabel->setWordWrap(true);
    textLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    textLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Selection comes with the pointer (enterEvent): a selectable label carries a text
    // document of its own, too much to keep for every bubble of a long chat.
    textLabel->setTextFormat(Qt::PlainText);
    textLabel->setText(plaintext::shortened(text));
    textColumn = new QVBoxLayout;
    textColumn->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    textColumn->addSpacing(-3);
    textColumn->addWidget(textLabel);

    timeLabel = plaintext::label(plaintext::clipped(time), this);
    timeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    timeColumn = new QVBoxLayout;
    timeColumn->setAlignment(Qt::AlignBottom);
    timeColumn->addWidget(timeLabel);
    timeColumn->addSpacing(-6);

    readTick = new ButtonIcon(this, 30, 30);
    readTick->setLightIcons(checkIcon(), checkIcon());
    readTick->setDarkIcons(notCheckIcon(), notCheckIcon());
    readTick->setAccessibleName(tr("Not read yet"));
    mainLayout->addLayout(textColumn);
    mainLayout->addLayout(timeColumn);
    mainLayout->addSpacing(-4);
    if (isOutgoing) {
        // Only a column in the bubble's layout is freed with it.
        tickColumn = new QVBoxLayout;
        tickColumn->setAlignment(Qt::AlignBottom);
        tickColumn->addWidget(readTick);
        tickColumn->addSpacing(-12);
        mainLayout->addLayout(tickColumn);
    } else {
        readTick->hide();
    }

    setMinimumSize(30, 35);
    setMaximumSize(600, 8000);
    setTheme(theme);
}

void InnerComponent::setIsRead(bool read) {
    isRead = read;
    // The tick's light pair is the read mark and its dark pair the unread one.
    readTick->setTheme(read ? Theme::LIGHT : Theme::DARK);
    readTick->setAccessibleName(read ? tr("Read") : tr("Not read yet"));
}

void InnerComponent::setRetry(bool retry) {
    isRetry = retry;
    const bool dark = !isLightTheme(theme);
    if (retry && isOutgoing)
        fillColor = dark ? QColor(189, 170, 170) : QColor(255, 212, 212);
    else
        fillColor = dark ? QColor(102, 102, 102) : QColor(176, 208, 255);
    update();
}

void InnerComponent::setTheme(Theme t) {
    theme = t;
    const bool dark = !isLightTheme(t);
    if (isOutgoing)
        fillColor = dark ? QColor(132, 132, 130) : QColor(240, 248, 255);
    else
        fillColor = dark ? QColor(85, 85, 85) : QColor(229, 228, 226);
    styleLabel(textLabel, dark ? QColor(240, 240, 240) : QColor(52, 52, 52), 14);
    styleLabel(timeLabel, dark ? QColor(219, 219, 219) : QColor(153, 153, 153), 13);
    update();
}

void InnerComponent::enterEvent(QEnterEvent* event) {
    if (!(textLabel->textInteractionFlags() & Qt::TextSelectableByMouse))
        textLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QWidget::enterEvent(event);
}

void InnerComponent::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(rect(), 20, 20);
    painter.setPen(Qt::NoPen);
    painter.fillPath(path, fillColor);
    painter.end();
    QWidget::paintEvent(event);
}
