/*
 * Lays conversation rows out in one column and keeps each row's height, top and emptiness, so a
 * change measures only the rows that changed. Each row widget is watched through an event filter;
 * layout requests and show/hide changes put its index in changed and lower firstChanged and
 * firstUnplaced. measure recounts tops from firstChanged on and caches the total. setGeometry
 * places rows from firstUnplaced on and pushes the list to the bottom while it is shorter than its
 * rect. indexes maps each widget to its row; an append adds one entry, while any other insert and
 * every take rebuild the whole map.
 */
#include "ui/conversation/MessageListLayout.h"

#include <QEvent>
#include <QStyle>
#include <QWidget>

#include <algorithm>

MessageListLayout::MessageListLayout(QWidget* parent) : QLayout(parent) {
    const QStyle* style = parent->style();
    setContentsMargins(style->pixelMetric(QStyle::PM_LayoutLeftMargin),
                       style->pixelMetric(QStyle::PM_LayoutTopMargin),
                       style->pixelMetric(QStyle::PM_LayoutRightMargin),
                       style->pixelMetric(QStyle::PM_LayoutBottomMargin));
    setSpacing(std::max(0, style->pixelMetric(QStyle::PM_LayoutVerticalSpacing)));
}

// takeAt returns null once the rows are gone, which ends the loop.
MessageListLayout::~MessageListLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void MessageListLayout::insertWidget(int index, QWidget* widget) {
    // addChildWidget reparents the widget; the QWidgetItem stays the layout's until it is taken.
    addChildWidget(widget);
    insertItem(index, new QWidgetItem(widget));
}

int MessageListLayout::indexOf(const QWidget* widget) const {
    // The cast only serves the lookup in a hash keyed by non-const pointers.
    const auto it = indexes.find(const_cast<QWidget*>(widget));
    return it == indexes.end() ? -1 : it.value();
}

QLayoutItem* MessageListLayout::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = rows[static_cast<std::size_t>(index)].item;
    // Once out of the list, the widget no longer marks rows through the filter.
    if (QWidget* w = item->widget()) w->removeEventFilter(this);
    rows.erase(rows.begin() + index);
    reindex();
    // Every later row moves up, and the indexes in changed may now point at other rows, so the
    // next measure redoes them all.
    remeasureAll = true;
    invalidate();
    return item;
}

std::vector<QLayoutItem*> MessageListLayout::takeAll() {
    std::vector<QLayoutItem*> items;
    items.reserve(rows.size());
    for (Row& row : rows) {
        if (QWidget* w = row.item->widget()) w->removeEventFilter(this);
        items.push_back(row.item);
    }
    rows.clear();
    reindex();
    // The caller now owns the items; the pending changes refer to rows that are gone.
    changed.clear();
    remeasureAll = true;
    invalidate();
    return items;
}

RowSpan MessageListLayout::rowsNear(int top, int bottom) const {
    // A negative placedOffset counts as 0. Row tops plus the offset give the coordinates that
    // rowsNearView compares with top and bottom.
    const int offset = std::max(0, placedOffset);
    return rowsNearView(
        rows.size(), [this, offset](std::size_t i) { return offset + rows[i].top; }, top, bottom);
}

int MessageListLayout::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    // Example: width 400 with left and right margins of 9 measures the rows at 382. Asking again
    // at the same width returns the cached total.
    return measure(width - m.left() - m.right()) + m.top() + m.bottom();
}

QSize MessageListLayout::minimumSize() const {
    const QMargins m = contentsMargins();
    return QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize MessageListLayout::sizeHint() const {
    const QMargins m = contentsMargins();
    // Not yet placed, the list has no width of its own: measuring its rows for a guessed one would
    // break every text's lines once more than its placing does. Its height comes from
    // heightForWidth at the view's width.
    if (measuredWidth <= 0) return QSize(kGuessedWidth + m.left() + m.right(), m.top() + m.bottom());
    const int width = measuredWidth + m.left() + m.right();
    return QSize(width, heightForWidth(width));
}

void MessageListLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const QRect inner = rect.marginsRemoved(contentsMargins());
    const int total = measure(inner.width());
    // Example: inner height 600 and rows totalling 400 place the first row 200 below the inner
    // top. Once the rows fill the rect, the offset is the inner top.
    const int offset = inner.top() + std::max(0, inner.height() - total);  // to the bottom while short
    std::size_t from = firstUnplaced;
    // A new offset, left edge or width moves every row, so all of them are placed again; otherwise
    // placing starts at the first row not yet placed.
    if (offset != placedOffset || inner.left() != placedLeft || inner.width() != placedWidth) from = 0;
    placedOffset = offset;
    placedLeft = inner.left();
    placedWidth = inner.width();
    for (std::size_t i = from; i < rows.size(); ++i) {
        Row& row = rows[i];
        // Empty rows keep their top but get no geometry and take no room.
        if (row.empty) continue;
        row.item->setGeometry(QRect(inner.left(), offset + row.top, inner.width(), row.height));
    }
    firstUnplaced = rows.size();
}

bool MessageListLayout::eventFilter(QObject* watched, QEvent* event) {
    // A row asks for a layout of its own when its content changed size; shown or
    // hidden, it takes room or gives it back.
    const QEvent::Type type = event->type();
    if (type == QEvent::LayoutRequest || type == QEvent::ShowToParent || type == QEvent::HideToParent) {
        const auto it = indexes.find(static_cast<QWidget*>(watched));
        if (it != indexes.end()) {
            const auto index = static_cast<std::size_t>(it.value());
            // One that keeps its room when hidden changes nothing by being shown or hidden.
            if (type == QEvent::LayoutRequest || rows[index].item->isEmpty() != rows[index].empty) markChanged(index);
        }
    }
    return QLayout::eventFilter(watched, event);
}

void MessageListLayout::insertItem(int index, QLayoutItem* item) {
    // Indexes outside the list are clamped to the front or the end.
    index = std::clamp(index, 0, count());
    rows.insert(rows.begin() + index, Row{item});
    if (QWidget* w = item->widget()) w->installEventFilter(this);
    // An append needs only the new widget's index. Any other insert shifts the indexes of later
    // rows, so the map is rebuilt, and every top is then recounted.
    if (index == count() - 1) {
        if (QWidget* w = item->widget()) indexes.insert(w, index);
    } else {
        reindex();
    }
    markChanged(static_cast<std::size_t>(index));
    invalidate();
}

void MessageListLayout::reindex() {
    indexes.clear();
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (QWidget* w = rows[i].item->widget()) indexes.insert(w, static_cast<int>(i));
    // After a rebuild every top is counted again and every row is placed again.
    firstChanged = 0;
    firstUnplaced = 0;
}

void MessageListLayout::markChanged(std::size_t index) {
    changed.push_back(index);
    firstChanged = std::min(firstChanged, index);
    firstUnplaced = std::min(firstUnplaced, index);
}

int MessageListLayout::rowHeight(QLayoutItem* item, int width) {
    const int h = item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
    // A row is never shorter than its minimum height.
    return std::max(h, item->minimumSize().height());
}

// The rows' total height at width: only rows that changed are measured again, all of
// them when the width did; places are counted again from the first changed row.
int MessageListLayout::measure(int width) const {
    const bool all = remeasureAll || width != measuredWidth;
    // With the same width and nothing marked, the cached total is returned without measuring.
    if (!all && changed.empty()) return total;
    if (all) {
        for (Row& row : rows) {
            row.empty = row.item->isEmpty();
            if (!row.empty) row.height = rowHeight(row.item, width);
        }
        firstChanged = 0;
        firstUnplaced = 0;
    } else {
        for (std::size_t i : changed) {
            // Rows marked before they were taken may lie past the end.
            if (i >= rows.size()) continue;
            Row& row = rows[i];
            row.empty = row.item->isEmpty();
            if (!row.empty) row.height = rowHeight(row.item, width);
        }
    }
    changed.clear();
    remeasureAll = false;
    measuredWidth = width;
    int y = 0;
    if (firstChanged > 0 && firstChanged <= rows.size()) {
        const Row& before = rows[firstChanged - 1];
        // Counting resumes after the row before the first changed one. Example: its top 100,
        // height 40 and spacing 6 give y 146; if it is empty, y is its top.
        y = before.empty ? before.top : before.top + before.height + spacing();
    }
    for (std::size_t i = std::min(firstChanged, rows.size()); i < rows.size(); ++i) {
        Row& row = rows[i];
        row.top = y;
        if (!row.empty) y += row.height + spacing();
    }
    firstChanged = rows.size();
    // The spacing after the last row is dropped. Example: three rows of 40 with spacing 6 give y
    // 138 and a total of 132. With every row empty, y is 0 and the total is clamped to 0.
    total = std::max(0, y - spacing());
    if (rows.empty()) total = 0;
    return total;
}
