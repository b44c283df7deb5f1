#pragma once

#include <QPixmap>
#include <QPoint>
#include <QWidget>

class QPainter;

// The dimming layer behind a modal dialog: a translucent tool window that
// covers its parent and follows it when it moves or is resized. Where the
// desktop does not composite it is opaque and paints a dimmed picture of its
// parent instead, so the parent still shows through in the theme's colours.
class OverlayWidget : public QWidget {
public:
    explicit OverlayWidget(QWidget* parent);

    // Covers the parent, cut to the parent's screen.
    void updateGeometry();

    // What lies behind the overlay, dimmed, for a window over it whose origin
    // is at offset in the overlay's coordinates; fills area of painter.
    void paintBackdrop(QPainter& painter, const QRect& area, QPoint offset) const;

    // colour under the dimming layer.
    static QColor dimmed(const QColor& colour);
    static QColor dimColour() { return QColor(25, 25, 25, 160); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void takeSnapshot() const;

    bool opaque_ = false;
    // The parent as it looks under the overlay, opaque mode only; taken when
    // first painted after a show or move, once the dialog took what it carries.
    mutable QPixmap snapshot_;
    mutable QPoint snapshotOrigin_;  // where the snapshot's top-left lies in the overlay
    mutable bool snapshotStale_ = true;
};
