#include "ui/conversation/InnerComponent.h"

#include "ui/common/ButtonIcon.h"
#include "ui/common/IconCache.h"
#include "ui/common/PlainText.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <utility>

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

// From the shared cache, which goes with the application.
QIcon checkIcon() { return icons::icon(":/resources/ChatsWidget/check.png"); }
QIcon notCheckIcon() { return icons::icon(":/resources/ChatsWidget/notCheck.png"); }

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

namespace {

constexpr std::size_t kKeptBreaks = 4;
// Wider than any bubble: a text whose lines wrap even here needs all the room a bubble has.
constexpr int kProbeWidth = 1000;

QString withLayoutBreaks(QString text) {
    // The layout breaks lines at U+2028, not at a line feed; offsets stay the same.
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return text;
}

// Breaking a line inside a word the line cannot hold costs a scan of the whole
// word for every line; past this length a text breaks lines anywhere instead.
constexpr qsizetype kLongestWordBrokenAtBoundaries = 300;

qsizetype longestRunWithoutSpace(const QString& text) {
    qsizetype longest = 0, run = 0;
    for (const QChar c : text) {
        run = c.isSpace() ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    return longest;
}

QStringList markerLines() { return QString::fromUtf8(plaintext::kShortenedMarker).split(u'\n'); }

}  // namespace

BubbleText::BubbleText(const QString& text, QWidget* parent) : BubbleText(ShownText(text), parent) {}

BubbleText::BubbleText(ShownText text, QWidget* parent) : SelectableText(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setMessageText(std::move(text));
    shown = withLayoutBreaks(this->text());
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

BubbleText::~BubbleText() = default;

void BubbleText::forgetLayouts() {
    layout.reset();
    layoutWidth = -1;
    naturalWidth = -1;
    kept.clear();
}

const BubbleText::Breaks& BubbleText::laidOut(int textWidth) const {
    textWidth = std::max(1, textWidth);
    if (!layout) {
        // Shaped on the first layout, then kept: a new width only breaks the lines again.
        layout = std::make_unique<QTextLayout>(shown, font());
        QTextOption option;
        option.setWrapMode(longestRunWithoutSpace(shown) > kLongestWordBrokenAtBoundaries
                               ? QTextOption::WrapAnywhere
                               : QTextOption::WrapAtWordBoundaryOrAnywhere);
        option.setAlignment(Qt::AlignLeft);
        layout->setTextOption(option);
        layout->setCacheEnabled(true);
    }
    if (layoutWidth != textWidth) {
        Breaks breaks;
        breaks.width = textWidth;
        breaks.visibleEnd = static_cast<int>(text().size());
        qreal y = 0;
        bool more = false;
        layout->beginLayout();
        for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
            line.setLineWidth(textWidth);
            line.setPosition(QPointF(0, y));
            y += line.height();
            if (layout->lineCount() == kMaxShownLines) {
                more = line.textStart() + line.textLength() < shown.size();
                break;
            }
        }
        layout->endLayout();
        breaks.lines = layout->lineCount();
        breaks.height = y;
        if (more) {
            // The lines that fit but the last, then the marker in their place.
            breaks.lines = kMaxShownLines - 1;
            const QTextLine last = layout->lineAt(breaks.lines - 1);
            breaks.visibleEnd = std::min(last.textStart() + last.textLength(), static_cast<int>(shownText().cutAt()));
            breaks.markerTop = last.y() + last.height();
            breaks.height = breaks.markerTop + markerLines().size() * QFontMetricsF(font()).lineSpacing();
        }
        layoutWidth = textWidth;
        for (auto it = kept.begin(); it != kept.end(); ++it) {
            if (it->width != textWidth) continue;
            kept.erase(it);
            break;
        }
        kept.insert(kept.begin(), breaks);
        if (kept.size() > kKeptBreaks) kept.pop_back();
    }
    return breaksFor(textWidth);
}

const BubbleText::Breaks& BubbleText::breaksFor(int textWidth) const {
    textWidth = std::max(1, textWidth);
    for (auto it = kept.begin(); it != kept.end(); ++it) {
        if (it->width != textWidth) continue;
        std::rotate(kept.begin(), it, it + 1);
        return kept.front();
    }
    return laidOut(textWidth);
}

const BubbleText::Breaks& BubbleText::laidOutHere() const { return laidOut(width() - 2 * margin()); }

qreal BubbleText::topOf(const Breaks& breaks) const {
    // Taller than its lines (a minimum height): the lines sit in the middle.
    return std::max<qreal>(margin(), (height() - breaks.height) / 2);
}

int BubbleText::fromLayout(const Breaks& breaks, int at) const {
    return at <= breaks.visibleEnd ? at : static_cast<int>(text().size());
}

QSize BubbleText::sizeHint() const {
    if (naturalWidth < 0) {
        // Measured at a bounded width, so that a long line is not shaped whole for it.
        const Breaks& breaks = laidOut(kProbeWidth);
        qreal widest = 0;
        bool wrapped = breaks.visibleEnd < text().size();
        for (int i = 0; i < breaks.lines; ++i) {
            const QTextLine line = layout->lineAt(i);
            widest = std::max(widest, line.naturalTextWidth());
            const int end = line.textStart() + line.textLength();
            if (end < shown.size() && shown.at(end - 1) != QChar::LineSeparator) wrapped = true;
        }
        naturalWidth = wrapped ? kProbeWidth : static_cast<int>(std::ceil(widest)) + 1;
    }
    const int w = naturalWidth + 2 * margin();
    return QSize(w, heightForWidth(w));
}

QSize BubbleText::minimumSizeHint() const {
    return QSize(kMinTextWidth, QFontMetrics(font()).height() + 2 * margin());
}

int BubbleText::heightForWidth(int width) const {
    return static_cast<int>(std::ceil(breaksFor(width - 2 * margin()).height)) + 2 * margin();
}

void BubbleText::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) forgetLayouts();
    QLabel::changeEvent(event);
}

void BubbleText::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const Breaks& breaks = laidOutHere();
    const QPointF origin(margin(), topOf(breaks));
    const int size = static_cast<int>(text().size());
    const int from = selectionStart(), to = from + selectionLength();
    QVector<QTextLayout::FormatRange> selections;
    if (to > from && from < breaks.visibleEnd) {
        QTextLayout::FormatRange range;
        range.start = from;
        range.length = std::min(to, breaks.visibleEnd) - from;
        range.format.setBackground(palette().brush(QPalette::Highlight));
        range.format.setForeground(palette().brush(QPalette::HighlightedText));
        selections.append(range);
    }
    painter.setPen(palette().color(QPalette::WindowText));
    QRectF exposed(event->rect());
    const bool marked = breaks.visibleEnd < size;
    if (marked) {
        // The lines past those shown are replaced by the marker.
        painter.save();
        painter.setClipRect(QRectF(0, 0, width(), origin.y() + breaks.markerTop));
    }
    layout->draw(&painter, origin, selections, exposed);
    if (marked) {
        painter.restore();
        const QFontMetricsF metrics(font());
        const bool selected = to > breaks.visibleEnd && to > from;
        qreal y = origin.y() + breaks.markerTop;
        painter.setFont(font());
        for (const QString& line : markerLines()) {
            if (selected) {
                painter.fillRect(QRectF(origin.x(), y, metrics.horizontalAdvance(line), metrics.lineSpacing()),
                                 palette().brush(QPalette::Highlight));
                painter.setPen(palette().color(QPalette::HighlightedText));
            }
            painter.drawText(QPointF(origin.x(), y + metrics.ascent()), line);
            y += metrics.lineSpacing();
        }
    }
    if (hasFocus()) {
        // Where the keyboard is: the text's box, in the colour selections take.
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    }
}

int BubbleText::cursorAt(const QPoint& pos) const {
    const Breaks& breaks = laidOutHere();
    const QPointF at = QPointF(pos) - QPointF(margin(), topOf(breaks));
    if (breaks.lines == 0 || at.y() < 0) return 0;
    for (int i = 0; i < breaks.lines; ++i) {
        const QTextLine line = layout->lineAt(i);
        if (at.y() < line.y() + line.height()) return fromLayout(breaks, line.xToCursor(at.x()));
    }
    return static_cast<int>(text().size());
}

int BubbleText::visibleEnd() const { return laidOutHere().visibleEnd; }

int BubbleText::lineStep(int at, bool down) const {
    const Breaks& breaks = laidOutHere();
    const int size = static_cast<int>(text().size());
    if (at > breaks.visibleEnd) return down ? size : breaks.visibleEnd;
    const QTextLine line = layout->lineForTextPosition(at);
    if (!line.isValid()) return down ? size : 0;
    const int target = line.lineNumber() + (down ? 1 : -1);
    if (target < 0) return 0;
    if (target >= breaks.lines) return size;
    return fromLayout(breaks, layout->lineAt(target).xToCursor(line.cursorToX(at)));
}

// ---- InnerComponent

InnerComponent::InnerComponent(QWidget* parent, QString time, QString text, Theme theme, bool isOutgoing)
    : InnerComponent(parent, std::move(time), ShownText(text), theme, isOutgoing) {}

InnerComponent::InnerComponent(QWidget* parent, QString time, ShownText text, Theme theme, bool isOutgoing)
    : QWidget(parent), isOutgoing(isOutgoing), theme(theme) {
    // Selection comes with the pointer (enterEvent): a selectable label carries more state,
    // too much to keep for every bubble of a long chat.
    textLabel = new BubbleText(std::move(text), this);
    textLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    timeLabel = plaintext::label(plaintext::clipped(time), this);
    timeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    // Only an own message shows whether it was read: a friend's bubble has no tick to keep.
    if (isOutgoing) {
        readTick = new ButtonIcon(this, kTick, kTick);
        readTick->setLightIcons(checkIcon(), checkIcon());
        readTick->setDarkIcons(notCheckIcon(), notCheckIcon());
        readTick->setAccessibleName(tr("Not read yet"));
    }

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
    if (readTick) readTick->setGeometry(width() - kTickRight - kTick, height() - kTickBottom - kTick, kTick, kTick);
}

void InnerComponent::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeChildren();
}

void InnerComponent::setIsRead(bool read) {
    isRead = read;
    if (!readTick) return;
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
        // Not yet given its size, it is placed when it gets it: breaking its lines now would
        // be for a width it never has.
        if (testAttribute(Qt::WA_Resized)) placeChildren();
    }
    update();
}

void InnerComponent::enterEvent(QEnterEvent* event) {
    textLabel->makeSelectable();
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
