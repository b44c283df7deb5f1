#include "ui/welcome/FitScrollArea.h"

#include <QEvent>
#include <QScreen>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>

FitScrollArea::FitScrollArea(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setAlignment(Qt::AlignCenter);
    setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(QStringLiteral("QScrollArea { background: transparent; border: none; }"
                                 "QScrollArea > QWidget > QWidget { background: transparent; }"));
    viewport()->setAutoFillBackground(false);
}

QSize FitScrollArea::sizeHint() const {
    // The whole content, not the few lines a scroll area asks for by default.
    if (!widget()) return QScrollArea::sizeHint();
    const int frame = 2 * frameWidth();
    return widget()->sizeHint() + QSize(frame, frame);
}

QSize FitScrollArea::minimumSizeHint() const {
    // Room for the scroll bars and a little content; the rest scrolls. Across, it asks for
    // the least width of what it holds, beside a vertical bar on a screen too low, where the
    // screen has that: the narrowest window then scrolls sideways only on a narrower screen.
    const int bar = verticalScrollBar()->sizeHint().width();
    QSize least(4 * bar, 4 * bar);
    if (!widget()) return least;
    const int frame = 2 * frameWidth();
    int across = widget()->minimumSizeHint().expandedTo(widget()->minimumSize()).width() + frame + bar;
    if (const QScreen* shown = screen()) across = std::min(across, shown->availableGeometry().width());
    least.setWidth(std::max(least.width(), across));
    return least;
}

void FitScrollArea::wheelEvent(QWheelEvent* event) {
    if (passWheel_) {
        event->ignore();
        return;
    }
    QScrollArea::wheelEvent(event);
}

bool FitScrollArea::event(QEvent* event) {
    // What it holds changed its size (a style or a text set after it was placed): the layout
    // around this area must ask again, or the area keeps the old height and scrolls what fits.
    if (event->type() == QEvent::LayoutRequest) updateGeometry();
    return QScrollArea::event(event);
}
