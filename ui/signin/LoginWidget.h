#pragma once

#include "ui/common/Theme.h"

#include <QPixmap>
#include <QString>
#include <QWidget>

#include <memory>

class AuthorizationComponent;
class Client;
class ConfigManager;
class MainWindow;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class RegistrationComponent;

// The sign-in screen: a background picture, the "login" and "register" tabs
// and the two forms. It hashes or forwards what a form accepted to the client
// and shows a status line until the window reports the answer.
class LoginWidget : public QWidget {
    Q_OBJECT

public:
    LoginWidget(QWidget* parent, MainWindow* window, Client* client,
                std::shared_ptr<ConfigManager> configManager);

    AuthorizationComponent* getAuthorizationComponent() const { return authorizationComponent; }
    RegistrationComponent* getRegistrationComponent() const { return registrationComponent; }

    // The window keeps the value; the screen reads it through the pointer.
    void setTheme(Theme* theme);
    Q_INVOKABLE void setTabsDisabled(bool disabled);
    void showStatusLabel(bool registering);
    Q_INVOKABLE void hideStatusLabel();

    int currentTab() const { return tab; }

public slots:
    void switchToAuthorize();
    void switchToRegister();
    void onAuthorizeButtonClicked(QString& login, QString& password);
    void onRegisterButtonClicked(QString& login, QString& password, QString& name);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setLeadingSpacing(int spacing);
    void applyTabStyles();
    void recoverFromSendFailure(bool registering);

    QString activeTabSheet, inactiveTabSheet, statusDarkSheet, statusLightSheet;
    QPixmap background;
    int tab = 0;
    Client* client;
    std::shared_ptr<ConfigManager> configManager;
    QVBoxLayout* outerLayout = nullptr;
    QHBoxLayout* headerRow = nullptr;
    QHBoxLayout* formsRow = nullptr;
    AuthorizationComponent* authorizationComponent = nullptr;
    RegistrationComponent* registrationComponent = nullptr;
    QPushButton* loginTabButton = nullptr;
    QPushButton* registerTabButton = nullptr;
    QLabel* statusLabel = nullptr;
    Theme* theme = nullptr;
};
