/*
 * Declares the registration form widget: getters for its four edits, button and error label, the
 * slots that check and reset them, and the signal that carries the accepted login, password and
 * trimmed name to LoginWidget.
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
class QRegularExpressionValidator;

// The registration form: login, name, password and its confirmation.
class RegistrationComponent : public QWidget {
    Q_OBJECT

public:
    RegistrationComponent(QWidget* parent, LoginWidget* loginWidget);

    // Callable by name through the meta-object system; besides showing the text it re-enables the
    // register button.
    Q_INVOKABLE void showError(const QString& text);
    // Marks both password edits, because a mismatch cannot be pinned on either one.
    void setPasswordErrorStyle();
    void setTheme(Theme* theme);

    QLineEdit* getLoginEdit() const { return loginEdit; }
    QLineEdit* getNameEdit() const { return nameEdit; }
    QLineEdit* getPasswordEdit() const { return passwordEdit; }
    QLineEdit* getConfirmationEdit() const { return confirmationEdit; }
    QPushButton* getRegisterButton() const { return registerButton; }
    QLabel* getErrorLabel() const { return errorLabel; }

signals:
    // data is the password.
    void sendRegistrationData(QString& login, QString& data, QString& name);

public slots:
    void slotToSendRegistrationData();
    void resetNameEditStyle();
    void resetLoginEditStyle();
    void resetPasswordEditsStyles();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    signin::FormSheets sheets;
    QColor backgroundColor;
    QHBoxLayout* buttonRow = nullptr;
    QHBoxLayout* loginRow = nullptr;
    QHBoxLayout* passwordRow = nullptr;
    QHBoxLayout* confirmationRow = nullptr;
    QHBoxLayout* nameRow = nullptr;
    QPushButton* registerButton = nullptr;
    QLineEdit* loginEdit = nullptr;
    QLineEdit* passwordEdit = nullptr;
    QLineEdit* confirmationEdit = nullptr;
    QLineEdit* nameEdit = nullptr;
    QLabel* errorLabel = nullptr;
    // Not owned; null means the dark look.
    Theme* theme = nullptr;
    // Parented to the form, which deletes it; shared by the login edit and both password edits.
    QRegularExpressionValidator* validator = nullptr;
};
