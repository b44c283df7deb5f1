/*
 * Declares the sign-in form widget, with getters for its edits, button and error label, and the
 * sendLoginData signal it emits once its own checks pass.
 */
#pragma once

#include "ui/common/Theme.h"
#include "ui/signin/SignInStyles.h"

#include <QColor>
#include <QString>
#include <QWidget>

class LoginWidget;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;

// The sign-in form: login and password, checked here before anything is sent.
class AuthorizationComponent : public QWidget {
    Q_OBJECT

public:
    AuthorizationComponent(QWidget* parent, LoginWidget* loginWidget);

    // Q_INVOKABLE, so it can also be called by name through the meta-object system; besides
    // showing the text it re-enables the login button.
    Q_INVOKABLE void showError(const QString& text);
    void setPasswordErrorStyle();
    void setTheme(Theme* theme);

    QLineEdit* getLoginEdit() const { return loginEdit; }
    QLineEdit* getPasswordEdit() const { return passwordEdit; }
    QPushButton* getLoginButton() const { return loginButton; }
    QLabel* getErrorLabel() const { return errorLabel; }

signals:
    void sendLoginData(QString& login, QString& password);

public slots:
    void SlotToSendLoginData();
    void resetLoginEditStyle();
    void resetPasswordEditStyle();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    signin::FormSheets sheets;
    QColor backgroundColor;
    QHBoxLayout* buttonRow = nullptr;
    QHBoxLayout* loginRow = nullptr;
    QHBoxLayout* passwordRow = nullptr;
    QPushButton* loginButton = nullptr;
    QLineEdit* loginEdit = nullptr;
    QLineEdit* passwordEdit = nullptr;
    QLabel* errorLabel = nullptr;
    // Not owned; null means the dark look, through signin::themeOf.
    Theme* theme = nullptr;
};
