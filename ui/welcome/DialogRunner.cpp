/*
 * Keeps one process-wide runner, by default QDialog::exec. exec and execAndFree call it, and
 * ScopedRunner swaps it and restores it.
 */
#include "ui/welcome/DialogRunner.h"

#include <QDialog>
#include <QPointer>

namespace dialogrunner {
namespace {

Runner& current() {
    static Runner runner = [](QDialog& dialog) { return dialog.exec(); };
    return runner;
}

}  // namespace

int exec(QDialog& dialog) { return current()(dialog); }

int execAndFree(QDialog* dialog) {
    QPointer<QDialog> guard(dialog);
    const int result = current()(*dialog);
    // The parent freed the dialog while it ran, so the QPointer is null and nothing is deleted.
    if (!guard) return QDialog::Rejected;
    delete guard.data();
    return result;
}

ScopedRunner::ScopedRunner(Runner replacement) : saved_(current()) { current() = std::move(replacement); }

ScopedRunner::~ScopedRunner() { current() = saved_; }

}  // namespace dialogrunner
