#pragma once

#include "ui/common/Pressable.h"
#include "ui/conversation/ImageRecord.h"

#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>

class FilesComponent;

// One tile of a message's picture grid; a click opens the picture. It has its
// final size from the start and shows a placeholder until the picture, decoded
// off the GUI thread at the tile's size, arrives.
class ImageGridItem : public QWidget, public Pressable {
    Q_OBJECT

public:
    ImageGridItem(QWidget* parent, FilesComponent* owner, const ImageRecord* record, QString path);

    const QString& getPath() const { return path; }
    void updateRoundedPixmap();
    QSize sizeHint() const override { return tileSize; }

    // Asks for the picture; a failure is reported to the owner.
    void startDecoding();
    // The decoded picture (null while decoding).
    const QImage& picture() const { return decoded; }
    bool isDecoding() const { return decoding; }
    // Opens the picture, as a left click does.
    void press() override { emit clicked(); }

signals:
    void clicked();

protected:
    bool event(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString path;
    FilesComponent* owner;
    QSize tileSize;
    QImage decoded;
    QPixmap roundedPixmap;
    int cornerRadius = 5;
    bool isHovered = false;
    bool decoding = false;
};
