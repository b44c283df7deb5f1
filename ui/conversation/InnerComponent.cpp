#include "ui/conversation/InnerComponent.h"

#include "ui/common/ButtonIcon.h"
#include "ui/common/IconCache.h"
#include "ui/common/PlainText.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace {

// Bubbles are many: their labels take a font and a palette rather than a style
// sheet each, which would be parsed and polished once per label. Only the bubble
// carries its own (the time's, which its time label inherits); the text paints
// itself in a font every bubble shares.
const QFont& bubbleFont(int px) {
    static const QFont text = [] {
        QFont font("Segoe UI");
        font.setPixelSize(14);
        font.setWeight(QFont::Normal);
        return font;
    }();
    static const QFont time = [] {
        QFont font("Segoe UI");
        font.setPixelSize(13);
        font.setWeight(QFont::Normal);
        return font;
    }();
    return px == 13 ? time : text;
}

// Returns whether the widget's font changed.
bool styleWidget(QWidget* widget, const QColor& color, const QFont& font) {
    const bool resized = widget->font() != font;
    if (resized) widget->setFont(font);
    if (widget->palette().color(QPalette::WindowText) != color) {
        QPalette palette = widget->palette();
        palette.setColor(QPalette::WindowText, color);
        palette.setColor(QPalette::Text, color);
        widget->setPalette(palette);
    }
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

// A start of the text laid out in place of all of it must reach this far past its last line
// shown: shaping, line breaking and grapheme boundaries look only a few characters ahead.
constexpr qsizetype kHeadMargin = 64;
// A start is laid out in place of the whole text when it leaves at least this much of it out.
constexpr qsizetype kHeadWorth = 512;

// Whether every character of text takes the paragraph's direction: then no character later in
// the text can change how its bidirectional levels resolve.
bool onlyLeftToRight(QStringView text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        switch (text.at(i).direction()) {
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirAN:
        case QChar::DirLRE:
        case QChar::DirLRO:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirPDF:
        case QChar::DirLRI:
        case QChar::DirRLI:
        case QChar::DirFSI:
        case QChar::DirPDI:
            return false;
        default:
            break;
        }
    }
    return true;
}

QStringList markerLines() { return QString::fromUtf8(plaintext::kShortenedMarker).split(u'\n'); }

}  // namespace

BubbleText::BubbleText(const QString& text, QWidget* parent) : BubbleText(ShownText(text), parent) {}

BubbleText::BubbleText(ShownText text, QWidget* parent) : SelectableText(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setMessageText(std::move(text));
    shown = withLayoutBreaks(this->text());
    wrapAnywhere = longestRunWithoutSpace(shown) > kLongestWordBrokenAtBoundaries;
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

BubbleText::~BubbleText() = default;

void BubbleText::forgetLayouts() {
    layout.reset();
    layoutWidth = -1;
    naturalWidth = -1;
    unwrapped = false;
    kept.clear();
}

void BubbleText::setWidestWidth(int width) {
    if (width == widest) return;
    widest = width;
    naturalWidth = -1;
    unwrapped = false;
}

std::unique_ptr<QTextLayout> BubbleText::newLayout(qsizetype length) const {
    const bool head = length >= 0 && length < shown.size();
    auto made = std::make_unique<QTextLayout>(head ? shown.left(length) : shown, textFont);
    QTextOption option;
    option.setWrapMode(wrapAnywhere ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setAlignment(Qt::AlignLeft);
    // The whole text's direction: a start without a strong character would guess its own.
    if (head) option.setTextDirection(shown.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
    made->setTextOption(option);
    made->setCacheEnabled(true);
    return made;
}

const BubbleText::Breaks& BubbleText::breakLines(QTextLayout& lines, int textWidth) const {
    Breaks breaks;
    fillBreaks(lines, textWidth, breaks);
    return keep(breaks);
}

bool BubbleText::fillBreaks(QTextLayout& lines, int textWidth, Breaks& breaks) const {
    ++layoutCount;
    const qsizetype laid = lines.text().size();
    laidCharacters += laid;
    const bool head = laid < shown.size();
    breaks = Breaks{};
    breaks.width = textWidth;
    breaks.visibleEnd = static_cast<int>(text().size());
    qreal y = 0;
    bool more = false;
    bool whole = !head;
    lines.beginLayout();
    for (QTextLine line = lines.createLine(); line.isValid(); line = lines.createLine()) {
        line.setLineWidth(textWidth);
        line.setPosition(QPointF(0, y));
        y += line.height();
        if (lines.lineCount() == kMaxShownLines) {
            const qsizetype end = line.textStart() + line.textLength();
            more = end < shown.size();
            whole = whole || end + kHeadMargin <= laid;
            break;
        }
    }
    lines.endLayout();
    if (!whole) return false;
    breaks.lines = lines.lineCount();
    breaks.height = y;
    if (more) {
        // The lines that fit but the last, then the marker in their place.
        breaks.lines = kMaxShownLines - 1;
        const QTextLine last = lines.lineAt(breaks.lines - 1);
        breaks.visibleEnd = std::min(last.textStart() + last.textLength(), static_cast<int>(shownText().cutAt()));
        breaks.markerTop = last.y() + last.height();
        breaks.height = breaks.markerTop + markerLines().size() * QFontMetricsF(textFont).lineSpacing();
    }
    return true;
}

qsizetype BubbleText::advanceBound(int textWidth) const {
    // A text of a few different characters, none of them without width (a mark, a space, which
    // may hang past the line's end), holds at most width / narrowest advance of them on a line,
    // and one more that ends it. Kerning and ligatures may pack a little more: a tenth more.
    constexpr std::size_t kMostKinds = 16;
    std::array<char32_t, kMostKinds> kinds{};
    std::size_t count = 0;
    char32_t last = 0;
    // The marker after the cut is past any start worth laying out alone (kHeadWorth).
    const qsizetype end = shownText().cutAt();
    for (qsizetype i = 0; i < end; ++i) {
        const QChar c = shown.at(i);
        char32_t code = c.unicode();
        if (c.isHighSurrogate() && i + 1 < end && shown.at(i + 1).isLowSurrogate())
            code = QChar::surrogateToUcs4(c, shown.at(++i));
        if (code == last || code == QChar::LineSeparator) continue;
        last = code;
        if (std::find(kinds.begin(), kinds.begin() + count, code) != kinds.begin() + count) continue;
        if (count == kMostKinds || QChar::isSpace(code) || QChar::isMark(code) || QChar::category(code) == QChar::Other_Format)
            return 0;
        kinds[count++] = code;
    }
    const QFontMetricsF metrics(textFont);
    qreal narrowest = textWidth;
    for (std::size_t k = 0; k < count; ++k)
        narrowest = std::min(narrowest, metrics.horizontalAdvance(QString::fromUcs4(&kinds[k], 1)));
    if (count == 0 || narrowest < 1) return 0;
    const qsizetype most = kMaxShownLines * (static_cast<qsizetype>(textWidth / narrowest) + 2);
    return most + most / 10;
}

qsizetype BubbleText::headFor(int textWidth) const {
    // A short text is laid out whole without looking at it first.
    if (shown.size() <= kHeadWorth + 2 * kHeadMargin) return 0;
    qsizetype head = advanceBound(textWidth);
    if (head == 0) {
        // Breaks kept at a width at least as wide that ended in the marker held visibleEnd
        // characters on their lines; as many lines this narrow hold about a share of them as
        // narrow. Twice that share is only a guess.
        for (const Breaks& wider : kept) {
            if (wider.width < textWidth || wider.lines != kMaxShownLines - 1 || wider.visibleEnd >= text().size())
                continue;
            head = 2 * static_cast<qsizetype>(wider.visibleEnd) * textWidth / wider.width;
            break;
        }
    }
    // fillBreaks checks either: a start that falls short is laid out whole after it, which a
    // start of most of the text would not be worth.
    head += 2 * kHeadMargin;
    if (head == 2 * kHeadMargin || head + kHeadWorth > shown.size()) return 0;
    if (shown.at(head - 1).isHighSurrogate()) ++head;
    return onlyLeftToRight(QStringView(shown).left(head)) ? head : 0;
}

const BubbleText::Breaks& BubbleText::measured(int textWidth) const {
    // Shaping costs every character of the layout; at a narrow width the lines that show hold
    // a small start of a long text, and the rest need not be shaped to know their height.
    Breaks breaks;
    if (startLayout(textWidth, breaks)) return keep(breaks);
    return breakLines(*newLayout(), textWidth);
}

std::unique_ptr<QTextLayout> BubbleText::startLayout(int textWidth, Breaks& breaks) const {
    const qsizetype head = headFor(textWidth);
    if (head == 0) return nullptr;
    auto part = newLayout(head);
    if (!fillBreaks(*part, textWidth, breaks)) return nullptr;
    return part;
}

const BubbleText::Breaks& BubbleText::keep(const Breaks& breaks) const {
    for (auto it = kept.begin(); it != kept.end(); ++it) {
        if (it->width != breaks.width) continue;
        kept.erase(it);
        break;
    }
    kept.insert(kept.begin(), breaks);
    if (kept.size() > kKeptBreaks) kept.pop_back();
    return kept.front();
}

const BubbleText::Breaks* BubbleText::keptFor(int textWidth) const {
    for (auto it = kept.begin(); it != kept.end(); ++it) {
        if (it->width != textWidth) continue;
        std::rotate(kept.begin(), it, it + 1);
        return &kept.front();
    }
    return nullptr;
}

const BubbleText::Breaks& BubbleText::laidOut(int textWidth) const {
    textWidth = std::max(1, textWidth);
    if (layout && layoutWidth == textWidth)
        if (const Breaks* breaks = keptFor(textWidth)) return *breaks;
    layoutWidth = textWidth;
    // The kept layout too holds only the start its lines need (painting and hit tests read no
    // further than the last line shown).
    Breaks breaks;
    if (std::unique_ptr<QTextLayout> part = startLayout(textWidth, breaks)) {
        layout = std::move(part);
        return keep(breaks);
    }
    if (!layout || layout->text().size() != shown.size()) layout = newLayout();
    return breakLines(*layout, textWidth);
}

const BubbleText::Breaks& BubbleText::breaksFor(int textWidth) const {
    textWidth = std::max(1, textWidth);
    if (const Breaks* breaks = keptFor(textWidth)) return *breaks;
    if (!layout) return laidOut(textWidth);
    if (unwrapped && textWidth >= naturalWidth) {
        // No line wrapped at the probe's width: at any width its lines fit, they are the same.
        for (const Breaks& probed : kept) {
            if (probed.width != unwrappedWidth) continue;
            Breaks same = probed;
            same.width = textWidth;
            return keep(same);
        }
    }
    // Shown, the label is measured for the width it is about to be given (the list was resized).
    if (isVisible()) return laidOut(textWidth);
    // Not yet shown, at another width than the kept layout's, which painting may still want (a
    // list measures its rows at widths it passes through): measured on a layout of its own.
    return measured(textWidth);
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
        // Measured at the widest the bubble gives the text: a long text is then laid out once
        // for both its size and its painting, and a long line is not shaped whole for it.
        const int probe = widest > 0 ? std::max(1, widest - 2 * margin()) : kProbeWidth;
        const Breaks& breaks = laidOut(probe);
        qreal widestLine = 0;
        bool wrapped = breaks.visibleEnd < text().size();
        for (int i = 0; i < breaks.lines; ++i) {
            const QTextLine line = layout->lineAt(i);
            widestLine = std::max(widestLine, line.naturalTextWidth());
            const int end = line.textStart() + line.textLength();
            if (end < shown.size() && shown.at(end - 1) != QChar::LineSeparator) wrapped = true;
        }
        naturalWidth = wrapped ? probe : static_cast<int>(std::ceil(widestLine)) + 1;
        unwrapped = !wrapped;
        unwrappedWidth = probe;
    }
    const int w = naturalWidth + 2 * margin();
    return QSize(w, heightForWidth(w));
}

QSize BubbleText::minimumSizeHint() const {
    return QSize(kMinTextWidth, QFontMetrics(textFont).height() + 2 * margin());
}

int BubbleText::heightForWidth(int width) const {
    return static_cast<int>(std::ceil(breaksFor(width - 2 * margin()).height)) + 2 * margin();
}

bool BubbleText::setTextStyle(const QFont& font, const QColor& color) {
    if (color != textColor) {
        textColor = color;
        update();
    }
    if (font == textFont) return false;
    textFont = font;
    forgetLayouts();
    updateGeometry();
    update();
    return true;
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
    painter.setPen(textColor);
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
        const QFontMetricsF metrics(textFont);
        const bool selected = to > breaks.visibleEnd && to > from;
        qreal y = origin.y() + breaks.markerTop;
        painter.setFont(textFont);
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
    for (QLabel* label : {static_cast<QLabel*>(textLabel), timeLabel}) {
        label->setMargin(10);
        label->setAutoFillBackground(false);
    }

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
    // The height it needs at its own width: its height for the narrowest width would lay a long
    // text out once more, at a width it is never given, for a height no row takes (rows take
    // their height for their width).
    return QSize(besideText() + kMinTextWidth, sizeHint().height());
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
    const bool textResized = textLabel->setTextStyle(bubbleFont(14), dark ? QColor(240, 240, 240) : QColor(52, 52, 52));
    const bool timeResized = styleWidget(this, dark ? QColor(219, 219, 219) : QColor(153, 153, 153), bubbleFont(13));
    if (textResized || timeResized) {
        textLabel->setWidestWidth(kMaxBubbleWidth - besideText());
        updateGeometry();
        // Not yet given its size, the bubble places its children when it gets it; placed at the
        // size it was made with, the text would be laid out at a width it never shows at.
        if (!testAttribute(Qt::WA_PendingResizeEvent)) placeChildren();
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
