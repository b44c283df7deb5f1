/*
 * Builds and checks the registration form: login, name, password and a confirmation, each row made
 * by the shared signin helpers, plus an error row and a button. The login and both password edits
 * share one validator that refuses characters outside kRegistrationCharsPattern as they are typed;
 * the name edit has none. A click runs five checks in order and stops at the first failure with
 * red edits and a message. On success the button is disabled and sendRegistrationData goes to
 * LoginWidget, which re-enables the button through showError if the send fails.
 */
#include "ui/signin/RegistrationComponent.h"

#include "ui/signin/LoginWidget.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

RegistrationComponent::RegistrationComponent(QWidget* parent, LoginWidget* loginWidget)
    : QWidget(parent),
      sheets(signin::FormSheets::make()),
      backgroundColor(signin::formBackground(Theme::DARK)) {
    setFixedSize(550, 450);
    auto* form = new QVBoxLayout(this);

    loginEdit = signin::makeEdit(this, "Login", false);
    nameEdit = signin::makeEdit(this, "Name", false);
    passwordEdit = signin::makeEdit(this, "Password", true);
    confirmationEdit = signin::makeEdit(this, "Confirm password", true);
    registerButton = new QPushButton("Register", this);
    registerButton->setMaximumSize(500, 40);

    // One validator, parented to the form, serves all three edits; the name edit has none.
    validator = new QRegularExpressionValidator(QRegularExpression(signin::kRegistrationCharsPattern), this);
    for (QLineEdit* edit : {loginEdit, passwordEdit, confirmationEdit}) edit->setValidator(validator);

    loginRow = signin::addRow(form, loginEdit);
    nameRow = signin::addRow(form, nameEdit);
    passwordRow = signin::addRow(form, passwordEdit);
    confirmationRow = signin::addRow(form, confirmationEdit);
    errorLabel = signin::addErrorRow(form, this);
    buttonRow = signin::addRow(form, registerButton);

    connect(registerButton, &QPushButton::clicked, this, &RegistrationComponent::slotToSendRegistrationData);
    connect(nameEdit, &QLineEdit::textChanged, this, &RegistrationComponent::resetNameEditStyle);
    connect(loginEdit, &QLineEdit::textChanged, this, &RegistrationComponent::resetLoginEditStyle);
    connect(passwordEdit, &QLineEdit::textChanged, this, &RegistrationComponent::resetPasswordEditsStyles);
    connect(confirmationEdit, &QLineEdit::textChanged, this,
            &RegistrationComponent::resetPasswordEditsStyles);
    // Without a LoginWidget, a form that passes the checks only disables its button.
    if (loginWidget != nullptr)
        connect(this, &RegistrationComponent::sendRegistrationData, loginWidget,
                &LoginWidget::onRegisterButtonClicked);
    // Must follow the creation of the edits and button, since it styles them; null draws the form
    // dark.
    setTheme(nullptr);
}

// Checks run in order: login rule, trimmed name length, password length, match with the
// confirmation, then strength. For example, login "ann_1", name "  Al " (trimmed to "Al", length
// 2) and "abcdefgh" in both password edits pass the first four checks and fail the last.
void RegistrationComponent::slotToSendRegistrationData() {
    const Theme t = signin::themeOf(theme);
    const QString password = passwordEdit->text();
    // The trimmed name is both checked and sent, so leading and trailing spaces never reach the
    // client.
    const QString name = signin::trimSpaces(nameEdit->text());
    if (!signin::isValidLogin(loginEdit->text())) {
        errorLabel->show();
        loginEdit->setStyleSheet(sheets.editError(t));
        showError(
            "Username must be 4-20 characters long and can only contain letters, numbers, and underscores");
        return;
    }
    // Both bounds are inclusive: 2 and 50 characters pass, 1 and 51 fail.
    if (name.size() < 2 || name.size() > 50) {
        errorLabel->show();
        nameEdit->setStyleSheet(sheets.editError(t));
        showError("Name must be between 2 and 50 characters long");
        return;
    }
    // Length is checked before the confirmation, so a short password is reported as short even
    // when the two edits differ.
    if (password.size() < 8) {
        setPasswordErrorStyle();
        showError("Password must be at least 8 characters long");
        return;
    }
    if (password != confirmationEdit->text()) {
        setPasswordErrorStyle();
        showError("Passwords do not match");
        return;
    }
    if (!signin::isStrongPassword(password)) {
        setPasswordErrorStyle();
        showError("Password must contain at least one uppercase letter, one lowercase letter, and one digit");
        return;
    }
    // Stays disabled until showError re-enables it.
    registerButton->setDisabled(true);
    QString login = loginEdit->text();
    // Copied into locals because the signal takes non-const references.
    QString data = password;
    QString trimmedName = name;
    emit sendRegistrationData(login, data, trimmedName);
}

void RegistrationComponent::resetNameEditStyle() {
    errorLabel->hide();
    nameEdit->setStyleSheet(sheets.edit(signin::themeOf(theme)));
}

void RegistrationComponent::resetLoginEditStyle() {
    errorLabel->hide();
    loginEdit->setStyleSheet(sheets.edit(signin::themeOf(theme)));
}

// A change in either password edit resets both, because setPasswordErrorStyle marks both.
void RegistrationComponent::resetPasswordEditsStyles() {
    errorLabel->hide();
    passwordEdit->setStyleSheet(sheets.edit(signin::themeOf(theme)));
    confirmationEdit->setStyleSheet(sheets.edit(signin::themeOf(theme)));
}

void RegistrationComponent::showError(const QString& text) {
    registerButton->setEnabled(true);
    errorLabel->setText(text);
    errorLabel->show();
}

void RegistrationComponent::setPasswordErrorStyle() {
    errorLabel->show();
    passwordEdit->setStyleSheet(sheets.editError(signin::themeOf(theme)));
    confirmationEdit->setStyleSheet(sheets.editError(signin::themeOf(theme)));
}

void RegistrationComponent::setTheme(Theme* t) {
    theme = t;
    const Theme current = signin::themeOf(theme);
    for (QLineEdit* edit : {loginEdit, nameEdit, passwordEdit, confirmationEdit})
        edit->setStyleSheet(sheets.edit(current));
    registerButton->setStyleSheet(sheets.button(current));
    backgroundColor = signin::formBackground(current);
    update();
}

void RegistrationComponent::paintEvent(QPaintEvent* event) {
    signin::paintForm(*this, backgroundColor);
    QWidget::paintEvent(event);
}
