#include "ui/conversation/ImageGridItem.h"

#include "ui/conversation/FileItem.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

ImageGridItem::ImageGridItem(QWidget* parent, FilesComponent* owner, const ImageRecord* record, QString path)
    : QWidget(parent), path(std::move(path)), owner(owner) {
    setAttribute(Qt::WA_Hover);
    setAttribute(Qt::WA_MouseTracking);
    setAccessibleName(tr("Open picture"));
    // Its own size, narrower only when the pane is: a tile that cannot give way would widen
    // the whole message list past a narrow pane. A narrowed tile shows the picture whole, smaller.
    tileSize = QSize(record->width, record->height);
    setMinimumSize(std::min(record->width, kNarrowestTile), record->height);
    setMaximumSize(tileSize);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    resize(tileSize);
    if (!record->image.isNull()) {
        scaledPixmap = QPixmap::fromImage(record->image.scaled(record->width, record->height, Qt::KeepAspectRatio,
                                                               Qt::SmoothTransformation));
        if (!scaledPixmap.isNull()) updateRoundedPixmap();
    }
    connect(this, &ImageGridItem::clicked, this, [this] { openFileWithDesktop(this, this->path); });
}

void ImageGridItem::updateRoundedPixmap() {
    if (scaledPixmap.isNull() || width() <= 0 || height() <= 0) return;
    QPixmap result(size());
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect target(0, 0, width(), height());
    const QPixmap fitted = scaledPixmap.scaled(target.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QRect placed = fitted.rect();
    placed.moveCenter(target.center());
    QPainterPath clip;
    clip.addRoundedRect(target, cornerRadius, cornerRadius);
    painter.setClipPath(clip);
    painter.drawPixmap(placed, fitted);
    painter.end();
    roundedPixmap = result;
}

void ImageGridItem::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateRoundedPixmap();
}

bool ImageGridItem::event(QEvent* e) {
    switch (e->type()) {
    case QEvent::HoverEnter:
        isHovered = true;
        setCursor(Qt::PointingHandCursor);
        update();
        return true;
    case QEvent::HoverLeave:
        isHovered = false;
        setCursor(Qt::ArrowCursor);
        update();
        return true;
    case QEvent::HoverMove:
        update();
        return true;
    default:
        return QWidget::event(e);
    }
}

void ImageGridItem::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) emit clicked();
}

void ImageGridItem::paintEvent(QPaintEvent*) {
    if (roundedPixmap.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawPixmap(rect(), roundedPixmap);
    if (isHovered) {
        QPainterPath shade;
        shade.addRoundedRect(rect(), cornerRadius, cornerRadius);
        painter.setPen(Qt::NoPen);
        painter.fillPath(shade, QColor(0, 0, 0, 30));
    }
}
