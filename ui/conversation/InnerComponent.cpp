#include "ui/conversation/InnerComponent.h"

#include "ui/common/ButtonIcon.h"
#include "ui/common/PlainText.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

// Bubbles are many: their labels take a font and a palette rather than a style
// sheet each, which would be parsed and polished once per label.
// Returns whether the label's size may have changed.
bool styleLabel(QLabel* label, const QColor& color, int px) {
    QFont font("Segoe UI");
    font.setPixelSize(px);
    font.setWeight(QFont::Normal);
    const bool resized = label->font() != font || label->margin() != 10;
    if (resized) {
        label->setFont(font);
        label->setMargin(10);
    }
    if (label->palette().color(QPalette::WindowText) != color) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, color);
        palette.setColor(QPalette::Text, color);
        label->setPalette(palette);
    }
    label->setAutoFillBackground(false);
    return resized;
}

const QIcon& checkIcon() {
    static const QIcon icon(":/resources/ChatsWidget/check.png");
    return icon;
}
const QIcon& notCheckIcon() {
    static const QIcon icon(":/resources/ChatsWidget/notCheck.png");
    return icon;
}

constexpr int kPad = 5;            // bubble edge to its labels
constexpr int kTick = 30;          // the read tick's box
constexpr int kTickRight = 7;      // keeps the tick clear of the rounded corner
constexpr int kTickBottom = 6;
constexpr int kTickOverTime = 6;   // the tick sits in the time label's own margin
constexpr int kMinTextWidth = 40;  // narrowest text column, margins included
constexpr int kMaxBubbleWidth = 600;
constexpr int kMinBubbleHeight = 35;

}  // namespace

// ---- BubbleText

BubbleText::BubbleText(const QString& text, QWidget* parent) : SelectableText(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setText(text);
    shown = text;
    // The layout breaks lines at U+2028, not at a line feed; offsets stay the same.
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    shown.replace(QLatin1Char('\r'), QChar::LineSeparator);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

qreal BubbleText::layOut(QTextLayout& layout, qreal textWidth) const {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setAlignment(Qt::AlignLeft);
    layout.setTextOption(option);
    layout.setFont(font());
    layout.setCacheEnabled(true);
    qreal y = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(textWidth);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return y;
}

QSize BubbleText::sizeHint() const {
    if (naturalWidth < 0) {
        QTextLayout layout(shown);
        layOut(layout, 1e6);
        qreal widest = 0;
        for (int i = 0; i < layout.lineCount(); ++i) widest = std::max(widest, layout.lineAt(i).naturalTextWidth());
        naturalWidth = static_cast<int>(std::ceil(widest)) + 1;
    }
    const int w = naturalWidth + 2 * margin();
    return QSize(w, heightForWidth(w));
}

QSize BubbleText::minimumSizeHint() const {
    return QSize(kMinTextWidth, QFontMetrics(font()).height() + 2 * margin());
}

int BubbleText::heightForWidth(int width) const {
    if (width != cachedWidth) {
        QTextLayout layout(shown);
        const qreal lines = layOut(layout, std::max(1, width - 2 * margin()));
        cachedHeight = static_cast<int>(std::ceil(lines)) + 2 * margin();
        cachedWidth = width;
    }
    return cachedHeight;
}

void BubbleText::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        naturalWidth = -1;
        cachedWidth = -1;
    }
    QLabel::changeEvent(event);
}

void BubbleText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QTextLayout layout(shown);
    const qreal textWidth = std::max(1, width() - 2 * margin());
    const qreal height = layOut(layout, textWidth);
    // Taller than its lines (a minimum height): the lines sit in the middle.
    const qreal top = std::max<qreal>(margin(), (this->height() - height) / 2);
    QVector<QTextLayout::FormatRange> selections;
    if (selectionLength() > 0) {
        QTextLayout::FormatRange range;
        range.start = selectionStart();
        range.length = selectionLength();
        range.format.setBackground(palette().brush(QPalette::Highlight));
        range.format.setForeground(palette().brush(QPalette::HighlightedText));
        selections.append(range);
    }
    painter.setPen(palette().color(QPalette::WindowText));
    layout.draw(&painter, QPointF(margin(), top), selections);
}

int BubbleText::cursorAt(const QPoint& pos) const {
    QTextLayout layout(shown);
    const qreal height = layOut(layout, std::max(1, width() - 2 * margin()));
    const qreal top = std::max<qreal>(margin(), (this->height() - height) / 2);
    const QPointF at = QPointF(pos) - QPointF(margin(), top);
    if (layout.lineCount() == 0) return 0;
    if (at.y() < 0) return 0;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        if (at.y() < line.y() + line.height()) return line.xToCursor(at.x());
    }
    return static_cast<int>(shown.size());
}

// ---- InnerComponent

InnerComponent::InnerComponent(QWidget* parent, QString time, QString text, Theme theme, bool isOutgoing)
    : QWidget(parent), isOutgoing(isOutgoing), theme(theme) {
    // Selection comes with the pointer (enterEvent): a selectable label carries more state,
    // too much to keep for every bubble of a long chat.
    textLabel = new BubbleText(plaintext::shortened(text), this);
    textLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    timeLabel = plaintext::label(plaintext::clipped(time), this);
    timeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    readTick = new ButtonIcon(this, kTick, kTick);
    readTick->setLightIcons(checkIcon(), checkIcon());
    readTick->setDarkIcons(notCheckIcon(), notCheckIcon());
    readTick->setAccessibleName(tr("Not read yet"));
    if (!isOutgoing) readTick->hide();

    QSizePolicy policy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setMinimumSize(30, kMinBubbleHeight);
    setMaximumSize(kMaxBubbleWidth, QWIDGETSIZE_MAX);
    setTheme(theme);
}

int InnerComponent::besideText() const {
    const int time = timeLabel->sizeHint().width();
    return isOutgoing ? kPad + time - kTickOverTime + kTick + kTickRight : kPad + time + kPad;
}

QSize InnerComponent::sizeHint() const {
    const int w = std::min(kMaxBubbleWidth, besideText() + textLabel->sizeHint().width());
    return QSize(w, heightForWidth(w));
}

QSize InnerComponent::minimumSizeHint() const {
    const int w = besideText() + kMinTextWidth;
    return QSize(w, heightForWidth(w));
}

int InnerComponent::heightForWidth(int width) const {
    const int text = textLabel->heightForWidth(std::max(kMinTextWidth, width - besideText()));
    int h = std::max(text, timeLabel->sizeHint().height() - 4);
    if (isOutgoing) h = std::max(h, kTick + kTickBottom - kPad);
    return std::max(kMinBubbleHeight, h + 2 * kPad);
}

void InnerComponent::placeChildren() {
    const int textWidth = std::max(kMinTextWidth, width() - besideText());
    const QSize time = timeLabel->sizeHint();
    const int textHeight = std::min(height() - 2 * kPad, textLabel->heightForWidth(textWidth));
    textLabel->setGeometry(kPad, (height() - textHeight) / 2, textWidth, textHeight);
    // The time and the tick keep to the bottom: they read after the last line.
    const int timeRight = isOutgoing ? width() - kTickRight - kTick + kTickOverTime : width() - kPad;
    timeLabel->setGeometry(timeRight - time.width(), height() - kPad - time.height() + 4, time.width(),
                           time.height());
    if (isOutgoing) readTick->setGeometry(width() - kTickRight - kTick, height() - kTickBottom - kTick, kTick, kTick);
}

void InnerComponent::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeChildren();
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
    const bool textResized = styleLabel(textLabel, dark ? QColor(240, 240, 240) : QColor(52, 52, 52), 14);
    const bool timeResized = styleLabel(timeLabel, dark ? QColor(219, 219, 219) : QColor(153, 153, 153), 13);
    if (textResized || timeResized) {
        updateGeometry();
        placeChildren();
    }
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
