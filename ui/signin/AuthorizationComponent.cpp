/*
 * Builds and checks the sign-in form: a login edit, a hidden-echo password edit, an error row and
 * a button, laid out with the shared signin helpers and styled from one FormSheets set. A click
 * runs the checks in turn and stops at the first failure with a red edit and a message. Otherwise
 * it disables the button and emits sendLoginData, which the constructor wires to LoginWidget.
 * Editing a field clears its error look, and showError, which LoginWidget also calls when a send
 * fails, re-enables the button.
 */
#include "ui/signin/AuthorizationComponent.h"

#include "ui/signin/LoginWidget.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

AuthorizationComponent::AuthorizationComponent(QWidget* parent, LoginWidget* loginWidget)
    : QWidget(parent),
      sheets(signin::FormSheets::make()),
      backgroundColor(signin::formBackground(Theme::DARK)) {
    setFixedSize(450, 300);
    auto* form = new QVBoxLayout(this);

    loginEdit = signin::makeEdit(this, "Login", false);
    passwordEdit = signin::makeEdit(this, "Password", true);
    loginButton = new QPushButton("Login", this);
    loginButton->setMaximumSize(500, 40);

    loginRow = signin::addRow(form, loginEdit);
    passwordRow = signin::addRow(form, passwordEdit);
    errorLabel = signin::addErrorRow(form, this);
    buttonRow = signin::addRow(form, loginButton);

    connect(loginButton, &QPushButton::clicked, this, &AuthorizationComponent::SlotToSendLoginData);
    connect(loginEdit, &QLineEdit::textChanged, this, &AuthorizationComponent::resetLoginEditStyle);
    connect(passwordEdit, &QLineEdit::textChanged, this, &AuthorizationComponent::resetPasswordEditStyle);
    // Without a LoginWidget the signal stays unconnected, so a click that passes the checks only
    // disables the button.
    if (loginWidget != nullptr)
        connect(this, &AuthorizationComponent::sendLoginData, loginWidget,
                &LoginWidget::onAuthorizeButtonClicked);
    // Runs last because it styles the edits and button made above; a null theme draws the form
    // dark until the window hands over its own.
    setTheme(nullptr);
}

// Checks run in order: login rule, empty password, then strength. For example, login "bob" fails
// the 4-20 rule, while password "Abc1" passes, since no length is asked here.
void AuthorizationComponent::SlotToSendLoginData() {
    const Theme t = signin::themeOf(theme);
    if (!signin::isValidLogin(loginEdit->text())) {
        errorLabel->show();
        loginEdit->setStyleSheet(sheets.editError(t));
        showError("Invalid username. Must be 4-20 characters (letters, numbers, or _)");
        return;
    }
    if (passwordEdit->text().isEmpty()) {
        setPasswordErrorStyle();
        showError("Password cannot be empty");
        return;
    }
    if (!signin::isStrongPassword(passwordEdit->text())) {
        setPasswordErrorStyle();
        showError("Invalid password. Must contain uppercase, lowercase and a number");
        return;
    }
    // Stays disabled until showError re-enables it, so a second click cannot send again while a
    // request is out.
    loginButton->setDisabled(true);
    // The signal takes non-const references, so the texts are copied into locals first.
    QString login = loginEdit->text();
    QString password = passwordEdit->text();
    emit sendLoginData(login, password);
}

// Tied to textChanged, so the first keystroke after an error hides the message and restores the
// normal sheet.
void AuthorizationComponent::resetLoginEditStyle() {
    errorLabel->hide();
    loginEdit->setStyleSheet(sheets.edit(signin::themeOf(theme)));
}

void AuthorizationComponent::resetPasswordEditStyle() {
    errorLabel->hide();
    passwordEdit->setStyleSheet(sheets.edit(signin::themeOf(theme)));
}

void AuthorizationComponent::showError(const QString& text) {
    loginButton->setEnabled(true);
    errorLabel->setText(text);
    errorLabel->show();
}

void AuthorizationComponent::setPasswordErrorStyle() {
    errorLabel->show();
    passwordEdit->setStyleSheet(sheets.editError(signin::themeOf(theme)));
}

void AuthorizationComponent::setTheme(Theme* t) {
    theme = t;
    const Theme current = signin::themeOf(theme);
    loginEdit->setStyleSheet(sheets.edit(current));
    passwordEdit->setStyleSheet(sheets.edit(current));
    loginButton->setStyleSheet(sheets.button(current));
    // Kept in a member because paintEvent reads it on every repaint; update() asks for that
    // repaint.
    backgroundColor = signin::formBackground(current);
    update();
}

void AuthorizationComponent::paintEvent(QPaintEvent* event) {
    signin::paintForm(*this, backgroundColor);
    QWidget::paintEvent(event);
}
