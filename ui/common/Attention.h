#pragma once

class QWidget;

namespace attention {

// Whether the user can be looking at widget: its window is shown, not
// minimized and the active one. The one rule for "seen": read receipts go
// only while it holds, new-message notifications only while it does not.
// (QWidget::isVisible stays true for a minimized window.)
bool userIsLooking(const QWidget* widget);

}  // namespace attention
