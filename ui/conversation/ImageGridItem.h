#pragma once

#include "ui/conversation/ImageRecord.h"

#include <QPixmap>
#include <QString>
#include <QWidget>

class FilesComponent;

// One tile of a message's picture grid; a click opens the picture.
class ImageGridItem : public QWidget {
    Q_OBJECT

public:
    ImageGridItem(QWidget* parent, FilesComponent* owner, const ImageRecord* record, QString path);

    const QString& getPath() const { return path; }
    void updateRoundedPixmap();
    QSize sizeHint() const override { return tileSize; }

signals:
    void clicked();

protected:
    bool event(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    static constexpr int kNarrowestTile = 24;
    QString path;
    FilesComponent* owner;
    QSize tileSize;
    QPixmap scaledPixmap;
    QPixmap roundedPixmap;
    int cornerRadius = 5;
    bool isHovered = false;
};
