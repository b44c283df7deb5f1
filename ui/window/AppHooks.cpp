/*
 * Holds the process hooks and the one-per-run updater claim, shared through function-local and
 * file-level statics.
 */
#include "ui/window/AppHooks.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>

#include <atomic>

namespace apphooks {

Hooks processHooks() {
    Hooks h;
    h.quit = [] { QCoreApplication::quit(); };
    h.startDetached = [](const QString& program, const QStringList& arguments) {
        return QProcess::startDetached(program, arguments);
    };
    h.processId = [] { return QCoreApplication::applicationPid(); };
    return h;
}

Hooks& hooks() {
    // Built from processHooks on the first call only; C++ makes this initialization happen once,
    // even across threads.
    static Hooks current = processHooks();
    return current;
}

namespace {
std::atomic<bool> updaterClaimed{false};
}

// exchange returns the previous value, so only the first caller sees false and gets true.
bool claimUpdaterLaunch() { return !updaterClaimed.exchange(true); }
void releaseUpdaterLaunch() { updaterClaimed = false; }
void resetUpdaterLaunch() { updaterClaimed = false; }

QString updaterProgramSetting() {
    QString name = qEnvironmentVariable("VESPERIN_UPDATER");
    // A name of only spaces also falls back to the default.
    if (name.trimmed().isEmpty()) name = QStringLiteral("vesperin_updater");
    return QDir::current().absoluteFilePath(name);
}

}  // namespace apphooks
