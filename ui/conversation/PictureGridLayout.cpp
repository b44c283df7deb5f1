/*
 * Keeps each tile's layout item with its rectangle in the full-size grid, and natural as the
 * extent covering those rectangles. Every size query goes through scaleAt, so the width alone
 * picks one factor for all tiles, and setGeometry puts each item at placeAt for the given
 * rectangle.
 */
#include "ui/conversation/PictureGridLayout.h"

#include <QWidget>

#include <algorithm>
#include <cmath>

PictureGridLayout::~PictureGridLayout() {
    for (const Tile& t : tiles) delete t.item;
}

void PictureGridLayout::addTile(QWidget* tile, const QRectF& place) {
    addChildWidget(tile);
    tiles.append({new QWidgetItem(tile), place});
    // natural only grows here; clear resets it, while addItem and takeAt leave it as it is.
    natural = natural.expandedTo(QSizeF(place.right(), place.bottom()));
    invalidate();
}

void PictureGridLayout::clear() {
    for (const Tile& t : tiles) delete t.item;
    tiles.clear();
    natural = QSizeF();
    invalidate();
}

void PictureGridLayout::addItem(QLayoutItem* item) { tiles.append({item, QRectF()}); }

QLayoutItem* PictureGridLayout::itemAt(int index) const {
    return index >= 0 && index < tiles.size() ? tiles[index].item : nullptr;
}

QLayoutItem* PictureGridLayout::takeAt(int index) {
    if (index < 0 || index >= tiles.size()) return nullptr;
    return tiles.takeAt(index).item;
}

qreal PictureGridLayout::scaleAt(int width) const {
    // An empty grid has zero natural width, so 1 is returned instead of dividing by it.
    if (natural.width() <= 0) return 1;
    // With natural width 400, width 200 gives 0.5; width 20 is raised to kNarrowest, giving 0.12;
    // any width past 400 stays at 1.
    return std::clamp(static_cast<qreal>(std::max(width, kNarrowest)) / natural.width(), 0.0, 1.0);
}

QSize PictureGridLayout::sizeHint() const {
    // The tiny subtraction keeps 300.0000001 from rounding up to 301.
    return {static_cast<int>(std::ceil(natural.width() - 1e-6)), heightForWidth(QWIDGETSIZE_MAX)};
}

QSize PictureGridLayout::minimumSize() const {
    const int width = std::min(kNarrowest, sizeHint().width());
    return {width, heightForWidth(width)};
}

int PictureGridLayout::heightForWidth(int width) const { return qRound(natural.height() * scaleAt(width)); }

QRect PictureGridLayout::placeAt(int index, int width, QPoint origin) const {
    // Edges are rounded, not sizes: neighbours share an edge at every scale.
    const qreal s = scaleAt(width);
    const QRectF& p = tiles[index].place;
    const int left = qRound(p.left() * s), right = qRound(p.right() * s);
    const int top = qRound(p.top() * s), bottom = qRound(p.bottom() * s);
    return QRect(origin + QPoint(left, top), QSize(std::max(1, right - left), std::max(1, bottom - top)));
}

void PictureGridLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    for (int i = 0; i < tiles.size(); ++i) tiles[i].item->setGeometry(placeAt(i, rect.width(), rect.topLeft()));
}
