#pragma once

#include "ui/common/Theme.h"
#include "ui/welcome/GreetHost.h"

#include <QMainWindow>

#include <memory>

class ChatsWidget;
class Client;
class ConfigManager;
class GreetWidget;
class LoginWidget;
class ProfileSaver;
class QTimer;
class WorkerQt;

// The one top-level window: holds the current screen (sign-in, welcome or
// chat screen) as its central widget, shows the program's error dialogs,
// reports presence when minimized or maximized, and makes every quit an
// orderly one. Made with new; it deletes itself once its close is accepted.
class MainWindow : public QMainWindow, public GreetHost {
    Q_OBJECT

public:
    // How far an accepted or pending close has got.
    enum class CloseState { Open, Waiting, Saved };

    static constexpr int kCloseCheckIntervalMs = 500;
    static constexpr int kCloseLastCheckMs = 10000;
    static constexpr int kQuitDelayMs = 300;
    // How long the close gives unacknowledged messages to reach the server.
    static constexpr int kSendGraceMs = 1000;

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    ChatsWidget* getChatsWidget() const { return chatsWidget; }
    LoginWidget* getLoginWidget() const { return loginWidget; }
    GreetWidget* getGreetWidget() const { return greetWidget; }

    // Makes the WorkerQt of this window and registers it with the client. The
    // worker is shared: it outlives the window, since the client may still
    // report after the window has closed.
    std::shared_ptr<WorkerQt> createWorker();
    std::shared_ptr<WorkerQt> getWorker() const { return workerQt; }

    Theme getTheme() const { return theme; }
    Theme* themePointer() { return &theme; }
    void setCurrentTheme(Theme t) { theme = t; }

    // Whether an automatic sign-in was sent at start-up (no sign-in screen then).
    void setAutoLoginPending(bool pending) { autoLoginPending = pending; }
    // Called once the start-up wait for the connection ran out.
    void setStartupWaitOver() { startupWaitOver = true; }
    // The connection came up after the start-up wait: shows the sign-in screen
    // when nothing else is shown yet.
    void onLateConnection();

    CloseState closeState() const { return closeState_; }
    void saveUserConfig();
    // Schedules a save of the signed-in user's profile soon (ProfileSaver);
    // nothing once the close has begun, which saves by itself.
    void noteProfileChange();
    ProfileSaver* getProfileSaver() const { return profileSaver; }
    void showDoubleConnectionErrorDialog();

public slots:
    void setTheme(bool isDarkTheme);
    void showConnectionErrorDialog();
    void showConfigLoadErrorDialog();
    void showAlreadyRunningDialog();
    void updateRegistrationUIRedBorder();
    void updateAuthorizationUIRedBorder();
    void setupChatsWidget() override;
    void setupLoginWidget();
    void setupGreetWidget();
    void setClient(Client* client);
    Client* getClient() const { return client; }
    void setConfigManager(std::shared_ptr<ConfigManager> configManager);
    std::shared_ptr<ConfigManager> getConfigManager() const { return configManager; }

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // The profile save itself; a seam for tests that count saves.
    virtual void writeProfile();

private:
    void replaceScreen(QWidget* screen);
    void closeWhenIdle();
    void finishWaitingClose();
    void finishSending();
    void waitForSaves();
    bool isChatScreenVisibleMode() const;

    Client* client = nullptr;
    std::shared_ptr<ConfigManager> configManager;
    std::shared_ptr<WorkerQt> workerQt;
    GreetWidget* greetWidget = nullptr;
    LoginWidget* loginWidget = nullptr;
    ChatsWidget* chatsWidget = nullptr;
    Theme theme = Theme::DARK;

    CloseState closeState_ = CloseState::Open;
    QTimer* closeTimer = nullptr;
    ProfileSaver* profileSaver = nullptr;
    bool autoLoginPending = false;
    bool startupWaitOver = false;
};
