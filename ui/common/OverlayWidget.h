#pragma once

#include <QWidget>

// The dimming layer behind a modal dialog: a translucent tool window that
// covers its parent and follows it when it moves or is resized.
class OverlayWidget : public QWidget {
public:
    explicit OverlayWidget(QWidget* parent);

    // Covers the parent, cut to the parent's screen.
    void updateGeometry();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};
