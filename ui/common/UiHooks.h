#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class QWidget;

// What widgets ask of the desktop: file pickers, message boxes and opening a
// file with its default program. Widgets call these instead of Qt's static
// functions, so that tests can answer them and record what was asked.
namespace uihooks {

struct Hooks {
    std::function<QStringList(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)>
        getOpenFileNames;
    std::function<QString(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)>
        getOpenFileName;
    // Shows a modal box and answers the button pressed.
    std::function<QMessageBox::StandardButton(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                              const QString& text, QMessageBox::StandardButtons buttons)>
        messageBox;
    std::function<bool(const QUrl& url)> openUrl;
};

// The hooks in force; they start as the real desktop's.
Hooks& hooks();

// The real desktop's hooks.
Hooks desktopHooks();

// Replaces the hooks for a scope (tests), restoring the previous ones after.
class ScopedHooks {
public:
    explicit ScopedHooks(Hooks replacement) : saved_(hooks()) { hooks() = std::move(replacement); }
    ~ScopedHooks() { hooks() = saved_; }
    ScopedHooks(const ScopedHooks&) = delete;
    ScopedHooks& operator=(const ScopedHooks&) = delete;

private:
    Hooks saved_;
};

}  // namespace uihooks
