#pragma once

#include "ui/conversation/RowsNearView.h"

#include <QHash>
#include <QLayout>

#include <cstddef>
#include <vector>

// The message list: rows one under the other, kept to the bottom while they do not fill
// the view. Each row's height for the list's width and its place are kept until the row
// or the width changes, so a new row costs its own layout, not the whole list's again.
//
// Invariants:
// - rows holds the items in list order; indexes maps each row's widget to its index in rows.
// - A row's height and top are valid for measuredWidth, except rows listed in changed
//   (heights) and rows from firstChanged on (tops); remeasureAll voids them all.
// - Rows before firstUnplaced have their geometry set for the last placed offset, left and width.
// - The layout watches each row's widget while it holds the row, and owns the row's item.
// - A row hidden keeping its room (QSizePolicy::retainSizeWhenHidden) keeps its height and
//   place: hiding or showing it measures and places nothing again.
class MessageListLayout : public QLayout {
public:
    explicit MessageListLayout(QWidget* parent);
    ~MessageListLayout() override;

    void addItem(QLayoutItem* item) override { insertItem(static_cast<int>(rows.size()), item); }
    void addWidget(QWidget* widget) { insertWidget(static_cast<int>(rows.size()), widget); }
    void insertWidget(int index, QWidget* widget);
    int count() const override { return static_cast<int>(rows.size()); }
    QLayoutItem* itemAt(int index) const override {
        return index >= 0 && index < count() ? rows[static_cast<std::size_t>(index)].item : nullptr;
    }
    int indexOf(const QWidget* widget) const override;
    QLayoutItem* takeAt(int index) override;

    // Every row at once, in order: taking them one by one would index the list again for each.
    std::vector<QLayoutItem*> takeAll();

    // The rows near a band of the list, from top to bottom in the list widget's coordinates, where
    // they were last placed (rowsNearView).
    RowSpan rowsNear(int top, int bottom) const;

    Qt::Orientations expandingDirections() const override { return Qt::Vertical; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;

    void setGeometry(const QRect& rect) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Row {
        QLayoutItem* item;
        int height = 0;  // at measuredWidth
        int top = 0;     // from the first row's top
        bool empty = true;
    };

    void insertItem(int index, QLayoutItem* item);
    void reindex();
    void markChanged(std::size_t index);
    // The width the hint offers before the list has one.
    static constexpr int kGuessedWidth = 200;
    static int rowHeight(QLayoutItem* item, int width);
    int measure(int width) const;

    mutable std::vector<Row> rows;
    QHash<QWidget*, int> indexes;
    mutable std::vector<std::size_t> changed;
    mutable std::size_t firstChanged = 0;
    mutable std::size_t firstUnplaced = 0;
    mutable bool remeasureAll = true;
    mutable int measuredWidth = -1;
    mutable int total = 0;
    int placedOffset = -1, placedLeft = -1, placedWidth = -1;
};
