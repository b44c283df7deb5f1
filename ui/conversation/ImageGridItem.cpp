#include "ui/conversation/ImageGridItem.h"

#include "ui/common/PictureDecoder.h"
#include "ui/conversation/FileItem.h"
#include "ui/conversation/FilesComponent.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

// The sharpest screen's: the tile may be shown on any of them.
qreal deviceRatio() { return qGuiApp ? std::max<qreal>(1.0, qGuiApp->devicePixelRatio()) : 1.0; }

}  // namespace

ImageGridItem::ImageGridItem(QWidget* parent, FilesComponent* owner, const ImageRecord* record, QString path)
    : QWidget(parent), path(std::move(path)), owner(owner) {
    setAttribute(Qt::WA_Hover);
    setAttribute(Qt::WA_MouseTracking);
    setAccessibleName(tr("Open picture"));
    accessibility::installFactory();
    // Its size at full scale; the grid's layout shrinks all tiles of a message evenly in a narrow pane.
    tileSize = QSize(record->width, record->height);
    resize(tileSize);
    connect(this, &ImageGridItem::clicked, this, [this] { openFileWithDesktop(this, this->path); });
}

void ImageGridItem::startDecoding() {
    decoding = true;
    const qreal ratio = deviceRatio();
    const QSize box(static_cast<int>(std::ceil(tileSize.width() * ratio)),
                    static_cast<int>(std::ceil(tileSize.height() * ratio)));
    // Runs only while this tile exists; the owner is its parent, so it exists too.
    pictures::decodeFileLater(this, path, box, [this](QImage image) {
        decoding = false;
        if (image.isNull()) {
            owner->pictureFailed(path);  // may delete this tile: nothing after it
            return;
        }
        decoded = std::move(image);
        updateRoundedPixmap();
        update();
    });
}

void ImageGridItem::updateRoundedPixmap() {
    if (decoded.isNull() || width() <= 0 || height() <= 0) return;
    const qreal ratio = deviceRatio();
    QPixmap result(size() * ratio);
    result.setDevicePixelRatio(ratio);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect target(0, 0, width(), height());
    // Covers the tile: its shape differs from the picture's by the grid's rounding only,
    // which would otherwise show as a hairline of background.
    QPixmap fitted = QPixmap::fromImage(
        decoded.scaled(target.size() * ratio, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
    fitted.setDevicePixelRatio(ratio);
    QRect placed(QPoint(0, 0), fitted.deviceIndependentSize().toSize());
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
    if (e->button() == Qt::LeftButton) press();
}

void ImageGridItem::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (roundedPixmap.isNull()) {
        // The placeholder while the picture decodes.
        QPainterPath shape;
        shape.addRoundedRect(rect(), cornerRadius, cornerRadius);
        painter.fillPath(shape, QColor(128, 128, 128, 60));
        return;
    }
    painter.drawPixmap(rect(), roundedPixmap);
    if (isHovered) {
        QPainterPath shade;
        shade.addRoundedRect(rect(), cornerRadius, cornerRadius);
        painter.setPen(Qt::NoPen);
        painter.fillPath(shade, QColor(0, 0, 0, 30));
    }
}
