/*
 * Runs the top-level window's screens, dialogs, presence reports and close. Each setup method
 * builds a screen and installs it through replaceScreen, which clears stale screen pointers before
 * Qt deletes the old central widget. Window state changes broadcast last-seen or online status and
 * tell the chat screen which state it is in. A close moves closeState_ from Open to Saved, either
 * at once when the client is idle or not signed in, or through Waiting, where timers poll until
 * the client is idle and then finish sending, save, wait for the save thread and quit after a
 * delay.
 */
#include "ui/window/MainWindow.h"

#include "client/Client.h"
#include "model/Utils.h"
#include "storage/ConfigManager.h"
#include "ui/chats/ChatsListComponent.h"
#include "ui/chats/ChatsWidget.h"
#include "ui/common/Attention.h"
#include "ui/common/ModalDialog.h"
#include "ui/signin/AuthorizationComponent.h"
#include "ui/signin/LoginWidget.h"
#include "ui/signin/RegistrationComponent.h"
#include "ui/welcome/GreetWidget.h"
#include "ui/window/AppHooks.h"
#include "ui/window/ProfileSaver.h"
#include "ui/window/WorkerQt.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QIcon>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <QtDebug>

#include <chrono>
#include <exception>

namespace {

void quitApplication() {
    // A replaced Hooks may leave quit empty, and calling an empty std::function throws
    // std::bad_function_call, hence the check.
    if (apphooks::hooks().quit) apphooks::hooks().quit();
}

// A dialog whose only button closes the application.
void execQuittingDialog(QWidget* parent, Theme theme, const ModalDialogLook& look) {
    ModalDialogParts parts = buildModalDialog(parent, theme, look);
    // The dialog is the context object, so the connection ends with it; accept ends exec() before
    // the quit is asked for.
    QObject::connect(parts.button, &QPushButton::clicked, parts.dialog, [dialog = parts.dialog] {
        dialog->accept();
        quitApplication();
    });
    parts.dialog->exec();
}

void quitLater() {
    // qApp, not the window, owns the timer: the window deletes itself on close, and the quit must
    // still come kQuitDelayMs (300 ms) later.
    QTimer::singleShot(MainWindow::kQuitDelayMs, qApp, [] { quitApplication(); });
}

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    theme = isSystemDarkTheme() ? Theme::DARK : Theme::LIGHT;
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("Vesperin");
    setWindowIcon(QIcon(":/resources/GreetWidget/Vesperin.ico"));
    // Timed saves run only while no close has begun and the user is signed in; without a client
    // the saver counts as idle and the save lambda does nothing.
    profileSaver = new ProfileSaver(
        [this] {
            if (closeState_ == CloseState::Open && client && client->isAuthorized.load()) saveUserConfig();
        },
        [this] { return !client || client->isIdle.load(); }, this);
}

MainWindow::~MainWindow() = default;

std::shared_ptr<WorkerQt> MainWindow::createWorker() {
    // The worker is registered with the client only if setClient ran first; each call replaces the
    // worker held here.
    workerQt = std::make_shared<WorkerQt>(this);
    if (client) client->setWorkerUI(workerQt.get());
    return workerQt;
}

void MainWindow::setClient(Client* c) { client = c; }

void MainWindow::setConfigManager(std::shared_ptr<ConfigManager> manager) {
    configManager = std::move(manager);
    // The flag starts as what the window shows: a profile that never stored one
    // must not save a theme the user never saw.
    if (configManager) configManager->theme = darkFlagFromTheme(theme);
}

void MainWindow::setTheme(bool isDarkTheme) { theme = themeFromDarkFlag(isDarkTheme); }

void MainWindow::replaceScreen(QWidget* screen) {
    // setCentralWidget deletes the screen it replaces; forget its pointer first.
    QWidget* kept = screen;
    // Example: going from sign-in to welcome nulls loginWidget and the others, and the caller then
    // sets greetWidget. A screen passed in again keeps its own pointer.
    if (greetWidget != kept) greetWidget = nullptr;
    if (loginWidget != kept) loginWidget = nullptr;
    if (chatsWidget != kept) chatsWidget = nullptr;
    setCentralWidget(screen);
}

void MainWindow::setupLoginWidget() {
    auto* screen = new LoginWidget(this, this, client, configManager);
    screen->setTheme(&theme);
    replaceScreen(screen);
    loginWidget = screen;
}

void MainWindow::setupGreetWidget() {
    std::string login, name;
    if (configManager) {
        // The config fields are read under the client's state lock; without a client, a default
        // StateLock is used.
        auto lock = client ? client->lockState() : Client::StateLock();
        login = configManager->login;
        name = configManager->name;
    }
    auto* screen = new GreetWidget(this, this, client, configManager, theme, login);
    screen->setWelcomeName(name);
    // It may be lower than it asks for: what does not fit scrolls, the window never outgrows the screen.
    screen->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    screen->playFadeIn();
    replaceScreen(screen);
    greetWidget = screen;
}

void MainWindow::setupChatsWidget() {
    auto* screen = new ChatsWidget(this, this, client, configManager, theme);
    screen->setTheme(theme);
    // The list is filled before the screen becomes central.
    screen->fillChatsList();
    replaceScreen(screen);
    chatsWidget = screen;
    // A new user gets the hidden-button hint only once the chat screen is installed, and isUiReady
    // is set only after that.
    if (client && client->isNewUser.load()) screen->getChatsListComponent()->openHiddenButtonHintDialog();
    if (client) client->isUiReady = true;
}

void MainWindow::onLateConnection() {
    // Does nothing when a screen is already shown or a close has begun, so a late connection never
    // replaces the current screen.
    if (centralWidget() || closeState_ != CloseState::Open) return;
    setupLoginWidget();
}

void MainWindow::updateRegistrationUIRedBorder() {
    if (!loginWidget) return;
    loginWidget->setTabsDisabled(false);
    loginWidget->hideStatusLabel();
    loginWidget->getRegistrationComponent()->showError("Registration Failed");
}

void MainWindow::updateAuthorizationUIRedBorder() {
    // With no sign-in screen shown, an authorization failure is reported as a double connection,
    // whose dialog quits the program.
    if (!loginWidget) {
        showDoubleConnectionErrorDialog();
        return;
    }
    loginWidget->setTabsDisabled(false);
    loginWidget->hideStatusLabel();
    loginWidget->getAuthorizationComponent()->showError("Authorization Failed");
}

// Dialogs -----------------------------------------------------------------

void MainWindow::showAlreadyRunningDialog() {
    ModalDialogLook look;
    look.title = "Application Already Running";
    look.minimumWidth = 400;
    look.shadowBlur = 20;
    look.shadowAlpha = 120;
    look.borderLight = "none";
    look.borderDark = "1px solid rgb(20, 20, 20)";
    look.iconPath = ":/resources/ChatsWidget/warning.png";
    look.text = "Application is already running!\nPlease close the existing instance.";
    look.buttonText = "Close Application";
    look.buttonMinimumHeight = 40;
    // Blocks in the dialog's own event loop until its button asks for the quit.
    execQuittingDialog(this, theme, look);
}

void MainWindow::showConfigLoadErrorDialog() {
    ModalDialogLook look;
    look.title = "Configuration Error";
    look.fixedSize = QSize(380, 450);
    look.margins = 20;
    look.shadowBlur = 15;
    look.shadowAlpha = 80;
    look.borderLight = "1px solid rgb(200, 200, 200)";
    look.borderDark = "1px solid rgb(40, 40, 40)";
    look.iconPath = ":/resources/ChatsWidget/configLoadingError.png";
    look.fallbackIconPath = ":/resources/ChatsWidget/error.png";
    look.fallbackWarning = "Failed to load configLoadingError.png, using fallback icon";
    look.iconSize = 128;
    look.scaleIcon = true;
    look.text =
        "The configuration file could not be loaded.\nCurrent chat history is unavailable.\n\nPossible causes:\n"
        "- The configuration file is corrupted\n- File not found\n\nApplication will start with default settings.";
    look.buttonText = "Close";
    look.buttonFixedHeight = 40;
    look.centreOnScreen = true;
    look.centreLayout = true;
    ModalDialogParts parts = buildModalDialog(this, theme, look);
    // Unlike the other dialogs, this one only closes, and the program goes on.
    connect(parts.button, &QPushButton::clicked, parts.dialog, &QDialog::accept);
    parts.dialog->exec();
}

void MainWindow::showConnectionErrorDialog() {
    ModalDialogLook look;
    look.title = "Connection Error";
    look.fixedSize = QSize(500, 350);
    look.margins = 20;
    look.shadowBlur = 20;
    look.shadowAlpha = 120;
    look.borderLight = "none";
    look.borderDark = "1px solid rgb(20, 20, 20)";
    look.iconPath = ":/resources/ChatsWidget/networkError.png";
    look.text = "Network connection problem\nWe can't establish connection right now";
    look.buttonText = "Close Application";
    look.buttonMinimumHeight = 40;
    look.centreOnScreen = true;
    execQuittingDialog(this, theme, look);
}

void MainWindow::showDoubleConnectionErrorDialog() {
    ModalDialogLook look;
    look.title = "Double Connection Error";
    look.fixedSize = QSize(500, 350);
    look.margins = 20;
    look.shadowBlur = 15;
    look.shadowAlpha = 80;
    look.borderLight = "1px solid rgb(200, 200, 200)";
    look.borderDark = "1px solid rgb(40, 40, 40)";
    look.iconPath = ":/resources/ChatsWidget/warning.png";
    look.text = "Double connection detected!\nOnly one active connection is allowed.";
    look.buttonText = "Close Application";
    look.buttonFixedHeight = 40;
    look.centreOnScreen = true;
    look.centreLayout = true;
    execQuittingDialog(this, theme, look);
}

// Presence and close -------------------------------------------------------

bool MainWindow::isChatScreenVisibleMode() const {
    return chatsWidget && !chatsWidget->getChatsListComponent()->isHiddenMode();
}

void MainWindow::changeEvent(QEvent* event) {
    // The base handler runs first, so the state read below is the new one.
    QMainWindow::changeEvent(event);
    const bool stateChange = event->type() == QEvent::WindowStateChange;
    // Receipts held back while the user was away go once the window is looked at again.
    if ((stateChange || event->type() == QEvent::ActivationChange) && chatsWidget && attention::userIsLooking(this))
        chatsWidget->onUserLooking();
    if (!stateChange || !client) return;
    // WindowActive is masked off so the equality tests below see the plain state: Maximized|Active
    // becomes Maximized.
    const Qt::WindowStates state = windowState() & ~Qt::WindowActive;
    try {
        if (state & Qt::WindowMinimized) {
            // Also when minimized from maximized: both bits are set then.
            if (isChatScreenVisibleMode()) client->broadcastStatus(makeLastSeenNow());
        } else if (state == Qt::WindowMaximized) {
            // Maximized counts as present: online is broadcast, and the chat screen gets false
            // here and true for the normal state below.
            if (isChatScreenVisibleMode()) client->broadcastStatus("online");
            if (chatsWidget) chatsWidget->onWindowStateChanged(false);
        } else if (state == Qt::WindowNoState) {
            if (chatsWidget) chatsWidget->onWindowStateChanged(true);
        }
    } catch (const std::exception& e) {
        // Broadcast errors are logged and swallowed, so no exception leaves Qt's event handler.
        qWarning() << "status broadcast failed:" << e.what();
    }
}

void MainWindow::writeProfile() {
    if (!client || !configManager) return;
    // The lock keeps keys, chats and database consistent with each other while saveLater reads
    // them.
    auto lock = client->lockState();
    // Only the snapshot is taken here; the save thread writes it.
    configManager->saveLater(client->getPublicKey(), client->getPrivateKey(), client->getConfigKeyString(),
                             client->chats(), client->isHidden(), client->database());
}

void MainWindow::saveUserConfig() {
    // Every exception is logged here, so a failed save neither stops the close nor escapes the
    // saver's timer callback.
    try {
        writeProfile();  // the save thread says "profile saved" once it is on disk
    } catch (const std::exception& e) {
        qWarning() << "profile save failed:" << e.what();
    } catch (...) {
        qWarning() << "profile save failed";
    }
}

void MainWindow::waitForSaves() {
    // The only wait for the save thread on this thread: the close's save must be on disk before the quit.
    if (configManager) configManager->waitForSaves();
}

void MainWindow::noteProfileChange() {
    // Before sign-in, or once a close has begun, changes are not scheduled; the close saves by
    // itself.
    if (closeState_ != CloseState::Open || !client || !client->isAuthorized.load()) return;
    profileSaver->changed();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    qDebug() << "close triggered!";
    if (closeState_ == CloseState::Saved) {
        // Saved already (the wait ended): only the quit is left.
        event->accept();
        return;
    }
    if (closeState_ == CloseState::Waiting) {
        // The checks already run; a second set of timers would save twice.
        event->ignore();
        return;
    }
    // Not signed in: there is nothing to save, so the close is accepted and the quit follows 300
    // ms later.
    if (!client || !client->isAuthorized.load()) {
        closeState_ = CloseState::Saved;
        event->accept();
        quitLater();
        return;
    }
    // The last-seen status goes out only while the chat screen is shown and not in hidden mode.
    if (isChatScreenVisibleMode()) {
        try {
            client->broadcastStatus(makeLastSeenNow());
        } catch (const std::exception& e) {
            qWarning() << "status broadcast failed:" << e.what();
        }
    }
    // The saver is stopped first, so no timed save overlaps the close's own save.
    profileSaver->stop();
    // Idle client: sending is finished, the profile is saved and on disk, and the close is
    // accepted now.
    if (client->isIdle.load()) {
        finishSending();
        saveUserConfig();
        waitForSaves();
        closeState_ = CloseState::Saved;
        event->accept();
        return;
    }
    // Busy client: the close is refused for now and finished from the timers; the close button is
    // disabled meanwhile and the window is shown again after the flag change.
    event->ignore();
    closeState_ = CloseState::Waiting;
    if (QWindow* native = windowHandle()) {
        native->setFlag(Qt::WindowCloseButtonHint, false);
        native->show();
    }
    // The interval checks every 500 ms, and the single shot is one more check at 10 s. Example:
    // the client goes idle at 1.2 s, the 1.5 s tick finishes the close, and the 10 s shot then
    // returns early.
    closeTimer = new QTimer(this);
    closeTimer->setInterval(kCloseCheckIntervalMs);
    connect(closeTimer, &QTimer::timeout, this, &MainWindow::closeWhenIdle);
    closeTimer->start();
    QTimer::singleShot(kCloseLastCheckMs, this, &MainWindow::closeWhenIdle);
}

void MainWindow::closeWhenIdle() {
    // Stops checks that fire after the close already finished.
    if (closeState_ != CloseState::Waiting) return;
    if (!client->isIdle.load()) return;
    finishWaitingClose();
}

void MainWindow::finishSending() {
    // What the server never got is handed back, and marked for a retry, before the last save.
    client->finishSending(std::chrono::milliseconds(kSendGraceMs));
}

void MainWindow::finishWaitingClose() {
    // Same order as closeEvent's idle path: unsent messages are handed back first so the save
    // holds them, and the save is on disk before the state becomes Saved.
    finishSending();
    saveUserConfig();
    waitForSaves();
    closeState_ = CloseState::Saved;
    if (closeTimer) {
        closeTimer->stop();
        // deleteLater, because this may run inside the timer's own timeout.
        closeTimer->deleteLater();
        closeTimer = nullptr;
    }
    if (QWindow* native = windowHandle()) {
        // The close button comes back once nothing is pending.
        native->setFlag(Qt::WindowCloseButtonHint, true);
        native->show();
    }
    // The quit comes from a timer; any close event before it sees Saved and is accepted.
    quitLater();
}
