#include "ui/welcome/DialogRunner.h"

#include <QDialog>

namespace dialogrunner {
namespace {

Runner& current() {
    static Runner runner = [](QDialog& dialog) { return dialog.exec(); };
    return runner;
}

}  // namespace

int exec(QDialog& dialog) { return current()(dialog); }

ScopedRunner::ScopedRunner(Runner replacement) : saved_(current()) { current() = std::move(replacement); }

ScopedRunner::~ScopedRunner() { current() = saved_; }

}  // namespace dialogrunner
