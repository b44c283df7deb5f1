#include "ui/welcome/FitScrollArea.h"

#include <QScrollBar>
#include <QWheelEvent>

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
    // Room for the scroll bars and a little content; the rest scrolls.
    const int bar = verticalScrollBar()->sizeHint().width();
    return QSize(4 * bar, 4 * bar);
}

void FitScrollArea::wheelEvent(QWheelEvent* event) {
    if (passWheel_) {
        event->ignore();
        return;
    }
    QScrollArea::wheelEvent(event);
}
