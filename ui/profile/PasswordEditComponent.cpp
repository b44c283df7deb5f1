/*
 * Builds the password page in two steps inside one vertical layout. The first step asks for the
 * current password and sends its digest to the server for checking. The second asks for a new
 * password twice, checks it locally and sends its digest. Each step is torn down by clearStep and
 * rebuilt from scratch, so the field and button pointers are valid only for the step on screen and
 * null otherwise. The cancel button alone survives the move from the first step to the second, and
 * every build ends with setTheme so the fresh widgets get the current colours.
 */
#include "ui/profile/PasswordEditComponent.h"

#include "client/Client.h"
#include "security/AesCrypto.h"
#include "ui/profile/ProfileEditorWidget.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <exception>

PasswordEditComponent::PasswordEditComponent(QWidget* parent, ProfileEditorWidget* editor, Client* client,
                                             Theme theme)
    : QWidget(parent), theme(theme), editor(editor), client(client) {
    // The layout is made once; clearStep empties it without deleting it, and each step refills it.
    layout = new QVBoxLayout(this);
    layout->setSpacing(15);
    layout->setContentsMargins(20, 20, 20, 20);
    // The first step is built here so the page is never empty; currentPasswordStep already starts
    // true, but the widgets must still be made.
    showCurrentPasswordInput();
    setTheme(theme);
}

PasswordEditComponent::~PasswordEditComponent() = default;

QString PasswordEditComponent::errorText() const { return errorLabel ? errorLabel->text() : QString(); }

// Taking items out of a layout deletes only the layout's wrappers, not the widgets, so the widgets
// are deleted separately through stepWidgets. A QPointer turns null for a widget already
// destroyed, and deleting null does nothing. With keepCancel the cancel button stays alive but
// sits in no layout, ready to be put into the next row.
void PasswordEditComponent::clearStep(bool keepCancel) {
    // Nested rows are layouts of their own: take them apart too.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QLayout* row = item->layout()) {
            while (QLayoutItem* inner = row->takeAt(0)) delete inner;
        }
        // For a row item this deletes the QHBoxLayout itself, since a layout is its own layout
        // item.
        delete item;
    }
    for (QPointer<QWidget>& w : stepWidgets) delete w.data();
    stepWidgets.clear();
    captions.clear();
    // Nulling these lets setTheme, errorText and the getters tell which step's widgets exist, and
    // never touch deleted ones.
    currentEdit = newEdit = confirmEdit = nullptr;
    continueButton_ = changeButton_ = nullptr;
    errorLabel = nullptr;
    if (!keepCancel) {
        // The cancel button is not in stepWidgets, so it is freed here alone.
        delete cancelButton_;
        cancelButton_ = nullptr;
    }
}

// Captions are also kept in their own list so setTheme can give them the caption style apart from
// other widgets.
QLabel* PasswordEditComponent::caption(const QString& text) {
    auto* label = new QLabel(text, this);
    label->setMinimumHeight(30);
    captions.push_back(label);
    stepWidgets.emplace_back(label);
    return label;
}

QLineEdit* PasswordEditComponent::passwordEdit(const QString& placeholder) {
    auto* edit = new QLineEdit(this);
    edit->setPlaceholderText(placeholder);
    edit->setMinimumHeight(30);
    edit->setEchoMode(QLineEdit::Password);
    // Typing in any password field empties a shown error.
    connect(edit, &QLineEdit::textChanged, this, &PasswordEditComponent::clearErrorLabel);
    stepWidgets.emplace_back(edit);
    return edit;
}

void PasswordEditComponent::showCurrentPasswordInput() {
    // A full teardown, cancel button included; this step builds a new one below.
    clearStep(false);
    currentPasswordStep = true;
    layout->addWidget(caption(QStringLiteral("Current password:")));
    currentEdit = passwordEdit(QStringLiteral("Enter your current password"));
    layout->addWidget(currentEdit);

    cancelButton_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancelButton_->setMinimumHeight(30);
    // Cancel returns to the fields page and empties the error so it is not shown on the next
    // visit.
    connect(cancelButton_, &QPushButton::clicked, this, [this] {
        editor->setFieldsEditor();
        clearErrorLabel();
    });
    continueButton_ = new QPushButton(QStringLiteral("Continue"), this);
    continueButton_->setMinimumHeight(30);
    connect(continueButton_, &QPushButton::clicked, this, &PasswordEditComponent::onContinueClicked);
    // The cancel button is left out of stepWidgets so that clearStep(true) keeps it.
    stepWidgets.emplace_back(continueButton_);
    auto* row = new QHBoxLayout;
    row->addWidget(cancelButton_);
    row->addWidget(continueButton_);
    layout->addLayout(row);

    errorLabel = new QLabel(this);
    errorLabel->setMinimumHeight(30);
    stepWidgets.emplace_back(errorLabel);
    layout->addWidget(errorLabel);
    // Widgets made after their parent is shown stay hidden until shown one by one, so every direct
    // child is shown here.
    for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) w->show();
    setTheme(theme);
}

void PasswordEditComponent::showNewPasswordInput() {
    // Keeps the first step's cancel button and puts it into this step's new row below.
    clearStep(true);
    currentPasswordStep = false;
    layout->addWidget(caption(QStringLiteral("New password:")));
    newEdit = passwordEdit(QStringLiteral("Enter new password"));
    layout->addWidget(newEdit);
    layout->addWidget(caption(QStringLiteral("Confirm password:")));
    confirmEdit = passwordEdit(QStringLiteral("Confirm new password"));
    layout->addWidget(confirmEdit);
    layout->addSpacing(15);

    if (!cancelButton_) {  // not built yet only if the first step never was
        cancelButton_ = new QPushButton(QStringLiteral("Cancel"), this);
        cancelButton_->setMinimumHeight(30);
        connect(cancelButton_, &QPushButton::clicked, this, [this] {
            editor->setFieldsEditor();
            clearErrorLabel();
        });
    }
    changeButton_ = new QPushButton(QStringLiteral("Change Password"), this);
    changeButton_->setMinimumHeight(30);
    connect(changeButton_, &QPushButton::clicked, this, &PasswordEditComponent::onChangePasswordClicked);
    stepWidgets.emplace_back(changeButton_);
    auto* row = new QHBoxLayout;
    row->addWidget(cancelButton_);
    row->addWidget(changeButton_);
    layout->addLayout(row);
    layout->addSpacing(5);
    errorLabel = new QLabel(this);
    stepWidgets.emplace_back(errorLabel);
    layout->addWidget(errorLabel);
    layout->addSpacing(10);
    for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) w->show();
    setTheme(theme);
}

void PasswordEditComponent::showErrorLabelPasswordInput() {
    // Only sets the text; the step stays on the current password so it can be entered again.
    if (errorLabel) errorLabel->setText(QStringLiteral("Incorrect current password"));
}

void PasswordEditComponent::clearErrorLabel() {
    if (errorLabel) errorLabel->clear();
}

void PasswordEditComponent::onContinueClicked() {
    // currentEdit is null while the second step is built, so a call then does nothing.
    if (!currentEdit) return;
    const QString text = currentEdit->text();
    if (text.isEmpty()) {
        errorLabel->setText(QStringLiteral("Please enter your current password"));
        return;
    }
    errorLabel->clear();
    try {
        // Only sends the digest and does not change the step itself. A failure to send is logged
        // and leaves the page as it is.
        client->verifyPassword(sha256Hex(text.toStdString()));
    } catch (const std::exception& e) {
        qWarning() << "Password verification not sent:" << e.what();
    }
}

void PasswordEditComponent::onChangePasswordClicked() {
    // Null while the first step is built, so a call then does nothing.
    if (!newEdit || !confirmEdit) return;
    const QString password = newEdit->text();
    const QString confirmation = confirmEdit->text();
    // Checks run in this order and stop at the first failure: empty fields, mismatch, character
    // classes, length, connection. For example "abcdefg1" typed twice fails the class rule for
    // lacking an upper-case letter. "Abc1" passes that rule but fails the length check, and
    // "Abcdefg1" passes both.
    if (password.isEmpty() || confirmation.isEmpty()) {
        errorLabel->setText(QStringLiteral("Please fill in all fields"));
        return;
    }
    if (password != confirmation) {
        errorLabel->setText(QStringLiteral("Passwords don't match"));
        return;
    }
    // Three lookaheads each need one lower-case ASCII letter, one upper-case ASCII letter and one
    // digit anywhere in the text. The expression is static, so it is compiled once.
    static const QRegularExpression rule(QStringLiteral("^(?=.*[a-z])(?=.*[A-Z])(?=.*\\d).+$"));
    if (!rule.match(password).hasMatch()) {
        errorLabel->setText(QStringLiteral("Password must contain:\n- At least one lowercase letter\n"
                                           "- At least one uppercase letter\n- At least one digit"));
        return;
    }
    // A size of seven or less is refused, so eight characters is the least accepted.
    if (password.size() <= 7) {
        errorLabel->setText(QStringLiteral("Password must be at least 8 characters"));
        return;
    }
    // Offline, the new digest would be kept locally while the server keeps the
    // old one, and the next sign-in would fail.
    if (!client->isConnected()) {
        errorLabel->setText(QString::fromLatin1(kDisconnectedText));
        return;
    }
    try {
        // If sending throws, the page stays open for another try; only a sent change returns to
        // the fields page.
        client->changePassword(sha256Hex(password.toStdString()));
    } catch (const std::exception& e) {
        qWarning() << "Password change not sent:" << e.what();
        return;
    }
    editor->setFieldsEditor();
}

// Skips every widget the current step lacks, so it can run right after any rebuild and on a theme
// change.
void PasswordEditComponent::setTheme(Theme t) {
    theme = t;
    const bool light = isLightTheme(t);
    if (errorLabel)
        errorLabel->setStyleSheet(light ? QStringLiteral("color: rgb(255, 74, 74);")
                                        : QStringLiteral("color: rgb(250, 132, 132);"));
    const QString caption =
        QStringLiteral("QLabel { background: transparent; color: %1; border: none; border-radius: 5px;"
                       " padding: 5px 10px; font-size: 14px; }")
            .arg(light ? QStringLiteral("rgb(51, 51, 51)") : QStringLiteral("rgb(161, 161, 161)"));
    for (QLabel* label : captions) label->setStyleSheet(caption);
    const QString edit =
        QStringLiteral("QLineEdit { background-color: %1; color: %2; font-size: 12px; border: none;"
                       " border-radius: 5px; padding: 5px; }"
                       "QLineEdit:focus { border: none; }")
            .arg(light ? QStringLiteral("#ffffff") : QStringLiteral("#333"),
                 light ? QStringLiteral("rgb(51, 51, 51)") : QStringLiteral("white"));
    for (QLineEdit* e : {currentEdit, newEdit, confirmEdit})
        if (e) e->setStyleSheet(edit);
    const QString accent =
        QStringLiteral("QPushButton { background-color: %1; color: white; border: none; border-radius: 5px;"
                       " padding: 5px 10px; font-family: 'Segoe UI'; font-size: 14px; }"
                       "QPushButton:hover { background-color: %2; }"
                       "QPushButton:pressed { background-color: %2; }")
            .arg(light ? QStringLiteral("rgb(26, 133, 255)") : QStringLiteral("rgb(21, 119, 232)"),
                 light ? QStringLiteral("rgb(21, 119, 232)") : QStringLiteral("rgb(26, 133, 255)"));
    for (QPushButton* b : {continueButton_, changeButton_})
        if (b) b->setStyleSheet(accent);
    // The kept cancel button gets its own grey style, apart from the accent buttons.
    if (cancelButton_)
        cancelButton_->setStyleSheet(
            QStringLiteral("QPushButton { background-color: %1; color: white; border: none; border-radius: 5px;"
                           " padding: 5px 10px; }"
                           "QPushButton:hover { background-color: %2; }"
                           "QPushButton:pressed { background-color: %3; }")
                .arg(light ? QStringLiteral("rgb(173, 173, 173)") : QStringLiteral("rgb(115, 115, 115)"),
                     light ? QStringLiteral("rgb(158, 158, 158)") : QStringLiteral("rgb(135, 135, 135)"),
                     light ? QStringLiteral("rgb(158, 158, 158)") : QStringLiteral("rgb(115, 115, 115)")));
}
