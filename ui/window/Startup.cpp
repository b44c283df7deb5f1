/*
 * Chooses the first screen once start-up ends. When connected, the hashes and theme come from a
 * stored sign-in file, read under the client's state lock, and authorize is sent. Without that
 * file, or when sending throws, the login form shows. When not connected, a timer owned by the
 * window polls the client and runs the same step at most once, after the connection appears.
 */
#include "ui/window/Startup.h"

#include "client/Client.h"
#include "storage/ConfigManager.h"
#include "ui/common/Theme.h"
#include "ui/window/MainWindow.h"

#include <QPointer>
#include <QTimer>
#include <QtDebug>

#include <exception>

namespace startup {

namespace {

void signInOrShowForm(MainWindow& window, Client& client) {
    ConfigManager& config = *client.getConfigManager();
    bool found = false;
    std::string loginHash, passwordHash;
    {
        auto lock = client.lockState();
        found = config.findAutoLoginFile();
        if (found) {
            config.readAutoLoginLoginHash();
            config.readAutoLoginTheme();
            config.readAutoLoginPasswordHash();
            window.setCurrentTheme(themeFromDarkFlag(config.theme));
            loginHash = config.loginHash;
            passwordHash = config.passwordHash;
        }
    }
    if (!found) {
        window.setupLoginWidget();
        return;
    }
    // Set before authorize is sent; when sending throws, the login form is shown instead.
    window.setAutoLoginPending(true);
    try {
        client.authorize(loginHash, passwordHash);
    } catch (const std::exception& e) {
        qWarning() << "stored sign-in not sent:" << e.what();
        window.setupLoginWidget();
    }
}

}  // namespace

void beginSession(MainWindow& window, Client& client, bool connected) {
    if (connected) {
        signInOrShowForm(window, client);
        return;
    }
    window.setStartupWaitOver();
    // A slow connection may still come up; a failed one is reported by the
    // client (the "Connection Error" dialog) and stops this watch.
    QPointer<MainWindow> guarded(&window);
    auto* watch = new QTimer(&window);
    watch->setInterval(kLateConnectionPollMs);
    QObject::connect(watch, &QTimer::timeout, &window, [guarded, watch, &client] {
        if (!guarded) return;
        // A screen already set, or a window no longer open, ends the watch without signing in, so
        // a screen chosen meanwhile is not replaced.
        if (guarded->centralWidget() || guarded->closeState() != MainWindow::CloseState::Open) {
            watch->deleteLater();
            return;
        }
        if (!client.isConnected()) return;
        watch->stop();
        watch->deleteLater();
        signInOrShowForm(*guarded, client);
    });
    watch->start();
}

}  // namespace startup
