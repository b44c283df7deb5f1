/*
 * Opens a turn on the first ask; a posted call closes it when the loop next runs.
 */
#include "ui/conversation/BuildBudget.h"

#include <QObject>
#include <QTimer>

bool TurnBudget::left() {
    if (!open_) {
        open_ = true;
        clock_.start();
        QTimer::singleShot(0, context_, [this] { open_ = false; });
    }
    return clock_.elapsed() < kSliceMs;
}
