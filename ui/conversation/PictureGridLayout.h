#pragma once

#include <QLayout>
#include <QList>
#include <QRectF>

// Places a message's picture tiles at the rectangles the grid was built with
// and, when it is given less width, scales the whole grid evenly: tiles keep
// touching, so no gap opens at any width, and its height follows its width.
class PictureGridLayout : public QLayout {
public:
    PictureGridLayout() = default;
    ~PictureGridLayout() override;

    // A tile at its place in the full-size grid.
    void addTile(QWidget* tile, const QRectF& place);
    // Forgets every tile (the widgets stay).
    void clear();
    // The full-size grid.
    QSizeF naturalSize() const { return natural; }
    // How much the grid is shrunk at this width (1 at full size or wider).
    qreal scaleAt(int width) const;
    // The tile's rectangle in a grid whose top left corner is origin, laid out at width.
    QRect placeAt(int index, int width, QPoint origin = {}) const;

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(tiles.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return !tiles.isEmpty(); }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;

    // The narrowest a grid gets before it is clipped.
    static constexpr int kNarrowest = 48;

private:
    struct Tile {
        QLayoutItem* item;
        QRectF place;
    };
    QList<Tile> tiles;
    QSizeF natural;
};
