/*
 * Lays out a label's plain text with QTextLayout, one layout per line-feed-separated paragraph,
 * and uses the same layout for sizing, hit-testing and painting. layOut stops at the label's line
 * limit and records whether text was left over, and place positions those lines in the contents by
 * the label's alignment. textHeight and widestLine cache their results in mutable members keyed on
 * text and font. When lines were cut, paintEvent replaces the last line shown with the rest of the
 * text, elided in the middle.
 */
#include "ui/conversation/WrapLabel.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>

#include <algorithm>
#include <memory>
#include <vector>
#include <cmath>

namespace {

// A word wider than the line is broken inside it, so no line ever needs more than the width it is
// given.
QTextOption wrapOption(Qt::Alignment horizontal = Qt::AlignLeft) {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setAlignment(horizontal);
    return option;
}

// The text's paragraphs laid out in lines of lineWidth, stopping after maxLines (0: all).
struct Lines {
    std::vector<std::unique_ptr<QTextLayout>> paragraphs;
    int count = 0;
    bool cut = false;  // text left over after the last line
};

// Lines are placed at count * spacing, so they run on from paragraph to paragraph with no extra
// gap. Example, "a\nb\nc" with maxLines 2: "a" and "b" take one line each, "b" reaches its
// paragraph's end so it sets no cut, and the third paragraph finds the count at 2 and sets cut.
Lines layOut(const QString& text, const QFont& font, qreal lineWidth, int maxLines, Qt::Alignment horizontal) {
    Lines out;
    const qreal spacing = QFontMetricsF(font).lineSpacing();
    const QStringList paragraphs = text.split(u'\n');
    for (qsizetype p = 0; p < paragraphs.size(); ++p) {
        if (maxLines > 0 && out.count == maxLines) {
            out.cut = true;  // whole paragraphs left over
            break;
        }
        auto layout = std::make_unique<QTextLayout>(paragraphs[p], font);
        layout->setTextOption(wrapOption(horizontal));
        layout->beginLayout();
        for (QTextLine line = layout->createLine(); line.isValid();) {
            line.setLineWidth(lineWidth);
            line.setPosition(QPointF(0, out.count * spacing));
            ++out.count;
            if (maxLines > 0 && out.count == maxLines) {
                if (line.textStart() + line.textLength() < paragraphs[p].size()) out.cut = true;
                break;
            }
            line = layout->createLine();
        }
        layout->endLayout();
        out.paragraphs.push_back(std::move(layout));
    }
    // Empty text still counts as one line, so the label keeps one line's height.
    out.count = std::max(out.count, 1);
    return out;
}

// The lines as painted: laid out in the label's contents, placed by its alignment.
struct Placed {
    Lines lines;
    QRect area;
    QPointF origin;  // of the first line
};

Placed place(const QLabel& label, int maxLines) {
    const int m = label.margin();
    // The text area is the contents rectangle less margin() on every side, the same margins that
    // margins() adds for sizing.
    const QRect area = label.contentsRect().marginsRemoved(QMargins(m, m, m, m));
    // visualAlignment turns leading and trailing alignment into left or right for the layout
    // direction, and only the horizontal part goes to the layouts.
    const Qt::Alignment horizontal =
        QStyle::visualAlignment(label.layoutDirection(), label.alignment()) & Qt::AlignHorizontal_Mask;
    Lines lines = layOut(label.text(), label.font(), std::max(1, area.width()), maxLines, horizontal);
    const int textH = static_cast<int>(std::ceil(lines.count * QFontMetricsF(label.font()).lineSpacing()));
    qreal top = area.top();
    if (label.alignment() & Qt::AlignVCenter)
        top += std::max(0, area.height() - textH) / 2.0;
    else if (label.alignment() & Qt::AlignBottom)
        top += std::max(0, area.height() - textH);
    return {std::move(lines), area, QPointF(area.left(), top)};
}

}  // namespace

WrapLabel::WrapLabel(const QString& text, QWidget* parent) : SelectableText(parent) {
    setTextFormat(Qt::PlainText);
    setText(text);
    setWordWrap(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QMargins WrapLabel::margins() const {
    const int m = margin();
    return contentsMargins() + QMargins(m, m, m, m);
}

// A new limit changes the height at every width, so the height cache is dropped; a negative limit
// counts as no limit.
void WrapLabel::setMaximumLines(int lines) {
    maxLines = std::max(0, lines);
    cachedWidth = -1;
    updateGeometry();
    update();
}

// Returns the cached height only when width, text and font all match the last call; a text or font
// change also voids widestLine's cache, because the two share cachedText and cachedFont.
int WrapLabel::textHeight(int textWidth) const {
    textWidth = std::max(1, textWidth);
    if (textWidth == cachedWidth && cachedText == text() && cachedFont == font()) return cachedHeight;
    const Lines lines = layOut(text(), font(), textWidth, maxLines, Qt::AlignLeft);
    if (cachedText != text() || cachedFont != font()) cachedWidest = -1;
    cachedWidth = textWidth;
    cachedText = text();
    cachedFont = font();
    cachedHeight = static_cast<int>(std::ceil(lines.count * QFontMetricsF(font()).lineSpacing()));
    return cachedHeight;
}

int WrapLabel::heightForWidth(int width) const {
    const QMargins m = margins();
    return textHeight(width - m.left() - m.right()) + m.top() + m.bottom();
}

int WrapLabel::widestLine() const {
    if (cachedWidest >= 0 && cachedText == text() && cachedFont == font()) return cachedWidest;
    const QFontMetrics metrics(font());
    int widest = 0;
    for (const QString& paragraph : text().split(u'\n'))
        widest = std::max(widest, metrics.horizontalAdvance(paragraph));
    // Both caches belong to one text and font: a change of either starts them again.
    if (cachedText != text() || cachedFont != font()) cachedWidth = -1;
    cachedText = text();
    cachedFont = font();
    cachedWidest = widest;
    return widest;
}

QSize WrapLabel::sizeHint() const {
    // As wide as its longest line, when that fits a message bubble.
    const QMargins m = margins();
    // The width is capped at 600 before the margins are added; the height is whatever the text
    // then takes when wrapped at that width.
    const int width = std::min(widestLine(), 600) + 1 + m.left() + m.right();
    return {width, heightForWidth(width)};
}

QSize WrapLabel::minimumSizeHint() const {
    // A few characters wide; the height of that is what heightForWidth reports.
    const QFontMetrics metrics(font());
    const QMargins m = margins();
    // Never wider than sizeHint, so a short text's minimum width is its own width.
    const int width = std::min(sizeHint().width(), metrics.averageCharWidth() * 4 + m.left() + m.right());
    return {width, metrics.height() + m.top() + m.bottom()};
}

void WrapLabel::changeEvent(QEvent* event) {
    SelectableText::changeEvent(event);
    // A style change can alter metrics while text and font still compare equal, so both caches are
    // dropped here.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        cachedWidth = -1;
        cachedWidest = -1;
        updateGeometry();
    }
}

// Uses the same placed layouts that paintEvent draws. A point above the first line gives 0, and a
// point below the last laid-out line, cut text included, gives text().size().
int WrapLabel::cursorAt(const QPoint& pos) const {
    const Placed placed = place(*this, maxLines);
    const QPointF at = QPointF(pos) - placed.origin;
    if (at.y() < 0) return 0;
    const qreal spacing = QFontMetricsF(font()).lineSpacing();
    qsizetype offset = 0;  // of the paragraph in text(), each after its line feed
    for (const auto& layout : placed.lines.paragraphs) {
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            // A line is taken to reach one spacing below its top, so the first line whose bottom
            // is below the point holds it.
            if (at.y() < line.y() + spacing) return static_cast<int>(offset + line.xToCursor(at.x()));
        }
        // The +1 steps over the line feed that split() removed.
        offset += layout->text().size() + 1;
    }
    return static_cast<int>(text().size());
}

void WrapLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawFrame(&painter);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    painter.setFont(font());
    const Placed placed = place(*this, maxLines);
    const Lines& lines = placed.lines;
    const QRect& area = placed.area;
    // Each paragraph takes only the part of the selection that falls within it. Example: selection
    // 3..8 and a paragraph at offset 5 of length 10 give the range 0..3 in that paragraph.
    const qsizetype selectionStart = this->selectionStart();
    const qsizetype selectionEnd = selectionStart + selectionLength();
    qsizetype offset = 0;  // of the paragraph in text()
    for (std::size_t p = 0; p < lines.paragraphs.size(); ++p) {
        const QTextLayout& layout = *lines.paragraphs[p];
        const qsizetype length = layout.text().size();
        // The layout paints the selection itself, so that it follows the glyphs of mixed directions.
        QVector<QTextLayout::FormatRange> selections;
        const qsizetype from = std::clamp<qsizetype>(selectionStart - offset, 0, length);
        const qsizetype to = std::clamp<qsizetype>(selectionEnd - offset, 0, length);
        if (from < to) {
            QTextLayout::FormatRange range;
            range.start = static_cast<int>(from);
            range.length = static_cast<int>(to - from);
            range.format.setBackground(palette().brush(QPalette::Highlight));
            range.format.setForeground(palette().brush(QPalette::HighlightedText));
            selections.append(range);
        }
        const bool holdsCut = lines.cut && p + 1 == lines.paragraphs.size() && layout.lineCount() > 0;
        if (!holdsCut) {
            layout.draw(&painter, placed.origin, selections);
            offset += length + 1;
            continue;
        }
        // The last line shown is the rest of the text, its middle left out: the end (a file's type) stays.
        const QTextLine line = layout.lineAt(layout.lineCount() - 1);
        painter.save();
        // The clip ends at the top of the last line, so the layout draws every line above it and
        // leaves the last line for the elided text.
        painter.setClipRect(QRectF(area.left(), area.top(), area.width(), placed.origin.y() + line.y() - area.top()));
        layout.draw(&painter, placed.origin, selections);
        painter.restore();
        // rest runs to the end of text(), across paragraphs that were never laid out. Line feeds
        // become spaces so it fits on one line, and ElideMiddle keeps both its start and its end.
        QString rest = text().mid(offset + line.textStart());
        rest.replace(u'\n', u' ');
        const QString shown = QFontMetrics(font()).elidedText(rest, Qt::ElideMiddle, area.width());
        const QFontMetricsF metrics(font());
        painter.drawText(QPointF(area.left(), placed.origin.y() + line.y() + metrics.ascent()), shown);
        offset += length + 1;
    }
}
