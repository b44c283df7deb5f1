#pragma once

#include <functional>

class QDialog;

// Modal dialogs of the welcome screen and the profile editor run through here,
// so that tests can answer them instead of blocking in exec().
namespace dialogrunner {

using Runner = std::function<int(QDialog& dialog)>;

// Runs the dialog modally and answers its result (QDialog::Accepted or Rejected).
int exec(QDialog& dialog);

// Runs a dialog made with new and frees it after. Its parent may go while it
// runs and take it along: the answer is then QDialog::Rejected.
int execAndFree(QDialog* dialog);

// Replaces the runner for a scope (tests), restoring the previous one after.
class ScopedRunner {
public:
    explicit ScopedRunner(Runner replacement);
    ~ScopedRunner();
    ScopedRunner(const ScopedRunner&) = delete;
    ScopedRunner& operator=(const ScopedRunner&) = delete;

private:
    Runner saved_;
};

}  // namespace dialogrunner
