#include "ui/window/Program.h"

#include "client/Client.h"
#include "client/ServerSettings.h"
#include "model/Utils.h"
#include "ui/common/MetaTypes.h"
#include "ui/window/MainWindow.h"
#include "ui/window/QuitSignals.h"
#include "ui/window/Startup.h"
#include "ui/window/WorkerQt.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QStyleFactory>
#include <QTimer>

#include <memory>

namespace {

constexpr int kDialogUnwindMs = 50;
constexpr int kDialogUnwindTries = 40;

// Closes open dialogs first, as Escape would, so that the window is not
// deleted under a nested event loop; then closes the window.
void closeWindowSoon(QPointer<MainWindow> window, int triesLeft = kDialogUnwindTries) {
    if (!window) return;
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (dialog && triesLeft > 0) {
        dialog->reject();
        QTimer::singleShot(kDialogUnwindMs, qApp, [window, triesLeft] { closeWindowSoon(window, triesLeft - 1); });
        return;
    }
    window->close();
}

}  // namespace

int runProgram(QApplication& app, const std::function<void(MainWindow*, Client*)>& started) {
    app.setStyle(QStyleFactory::create("Fusion"));
    registerMetaTypes();

    // Deletes itself when its close is accepted.
    auto* window = new MainWindow();

    if (isAnotherInstanceRunning()) {
        QTimer::singleShot(0, window, [window] {
            window->showMaximized();
            window->showAlreadyRunningDialog();
        });
        if (started) started(window, nullptr);
        app.exec();
        return 0;
    }

    // A log-out or kill from outside closes as the user would: the last status and the final save.
    QuitSignals quitSignals([closing = QPointer<MainWindow>(window)] { closeWindowSoon(closing); });

    auto client = std::make_unique<Client>();
    window->setConfigManager(client->getConfigManager());
    window->setClient(client.get());
    std::shared_ptr<WorkerQt> worker = window->createWorker();

    client->connectTo(serverHostSetting(), serverPortSetting());
    client->runThread();
    const bool connected = client->waitConnected(startup::kStartupWaitMs);
    startup::beginSession(*window, *client, connected);
    if (started) started(window, client.get());

    window->showMaximized();
    app.exec();

    // The window is gone: later reports go nowhere; then the threads stop.
    worker->detach();
    client->stopThreads();
    client->setWorkerUI(nullptr);
    return 0;
}
