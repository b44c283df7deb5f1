#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// What the window asks of the process: quitting the event loop and starting
// another program detached. Tests replace them to record what was asked.
namespace apphooks {

struct Hooks {
    std::function<void()> quit;
    // Starts program with arguments, not waiting for it; false when it could not start.
    std::function<bool(const QString& program, const QStringList& arguments)> startDetached;
    std::function<qint64()> processId;
};

// The hooks in force; they start as the real process's.
Hooks& hooks();
Hooks processHooks();

// The updater is started at most once per run: the first caller gets true.
// A launch that failed gives the claim back.
bool claimUpdaterLaunch();
void releaseUpdaterLaunch();
void resetUpdaterLaunch();

// Replaces the hooks for a scope (tests); a new run as far as the updater goes.
class ScopedHooks {
public:
    explicit ScopedHooks(Hooks replacement) : saved_(hooks()) {
        hooks() = std::move(replacement);
        resetUpdaterLaunch();
    }
    ~ScopedHooks() {
        hooks() = saved_;
        resetUpdaterLaunch();
    }
    ScopedHooks(const ScopedHooks&) = delete;
    ScopedHooks& operator=(const ScopedHooks&) = delete;

private:
    Hooks saved_;
};

// The updater program: VESPERIN_UPDATER when set and not empty, else
// "vesperin_updater" in the working directory. Relative names are taken
// from the working directory.
QString updaterProgramSetting();

}  // namespace apphooks
