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
    QPixmap scaledPixmap;
    QPixmap roundedPixmap;
    int cornerRadius = 5;
    bool isHovered = false;
};
