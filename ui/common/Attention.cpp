/*
 * Judges by the top-level window, which holds the minimized and active state; a null widget is
 * never looked at.
 */
#include "ui/common/Attention.h"

#include <QWidget>

namespace attention {

bool userIsLooking(const QWidget* widget) {
    if (!widget) return false;
    const QWidget* top = widget->window();
    return top->isVisible() && !top->isMinimized() && top->isActiveWindow();
}

}  // namespace attention
