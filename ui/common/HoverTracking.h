#pragma once

#include <QEvent>

// For the painted buttons: a hover enter or leave sets or clears the flag, a
// hover move leaves it; answers whether the event was one of the three.
inline bool trackHover(const QEvent* event, bool& hovered) {
    switch (event->type()) {
    case QEvent::HoverEnter:
        hovered = true;
        return true;
    case QEvent::HoverLeave:
        hovered = false;
        return true;
    case QEvent::HoverMove:
        return true;
    default:
        return false;
    }
}
