#pragma once

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>

// The pixel density a painter draws at: the widget's screen when painting on
// screen, the target's own when the widget is rendered into an image or pixmap.
inline qreal paintRatio(const QPainter& painter) {
    if (const QPaintEngine* engine = painter.paintEngine())
        if (const QPaintDevice* target = engine->paintDevice()) return target->devicePixelRatioF();
    return painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
}
