/*
 * Builds the profile page that edits the signed-in user's login and name, shows the avatar, and
 * offers photo, password and logout actions. ConfigManager values are read and written only while
 * client->lockState() is held, and only copies leave the lock. Saving checks the typed fields
 * locally, then hands the changes to the Client, while Cancel reloads the stored values. Avatars
 * are decoded off the GUI thread, and a round counter drops results that a newer setAvatar made
 * stale. Logging out asks for confirmation, clears the stored password hash, marks the session as
 * logged out and runs a quit function that callers can replace.
 */
#include "ui/profile/FieldsEditComponent.h"

#include "client/Client.h"
#include "model/Avatar.h"
#include "model/Utils.h"
#include "storage/ConfigManager.h"
#include "ui/common/AvatarIcon.h"
#include "ui/common/PictureDecoder.h"
#include "ui/profile/ProfileEditorWidget.h"
#include "ui/welcome/DialogRunner.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <exception>
#include <iostream>
#include <stdexcept>

namespace {

// The registration form's character set.
const char* const kLoginCharacters = R"re(^[a-zA-Z0-9_!@#$%^&*()-+=;:'",.<>?/\\|`~\[\]{} ]*$)re";
// What the sign-in form accepts as a login, and the registration form as a name.
const char* const kLoginRule = "^[a-zA-Z0-9_]{4,20}$";
// Bounds on the trimmed name, counted in QString units; onSaveClicked's error text states the same
// numbers.
constexpr int kMinNameLength = 2;
constexpr int kMaxNameLength = 50;

// A function-local static, so setQuitFunction can replace what the logout dialog runs; it starts
// as QCoreApplication::quit.
std::function<void()>& quitFunction() {
    static std::function<void()> quit = [] { QCoreApplication::quit(); };
    return quit;
}

// Typed text is trimmed of the space character only.
QString trimNameSpaces(const QString& text) {
    // Only U+0020 is removed, from both ends; tabs and other whitespace stay. Example: "  Ann "
    // becomes "Ann", and a name of spaces alone becomes empty.
    qsizetype begin = 0, end = text.size();
    while (begin < end && text[begin] == QLatin1Char(' ')) ++begin;
    while (end > begin && text[end - 1] == QLatin1Char(' ')) --end;
    return text.mid(begin, end - begin);
}

}  // namespace

void FieldsEditComponent::setQuitFunction(std::function<void()> quit) {
    // An empty function puts the default quit back, so the logout path always has something to
    // call.
    quitFunction() = quit ? std::move(quit) : std::function<void()>([] { QCoreApplication::quit(); });
}

FieldsEditComponent::FieldsEditComponent(QWidget* parent, ProfileEditorWidget* editor, Client* client,
                                         std::shared_ptr<ConfigManager> configManager, Theme theme)
    : QWidget(parent), theme(theme), editor(editor), configManager(std::move(configManager)), client(client) {
    // The stored values are copied out under the client's lock, so the widgets are built without
    // holding it.
    std::string login, name;
    bool hasAvatar = false;
    Avatar* avatar = nullptr;
    {
        auto lock = client->lockState();
        login = this->configManager->login;
        name = this->configManager->name;
        hasAvatar = this->configManager->hasAvatar;
        // Only the pointer is copied; setAvatar reads the avatar's data under the lock again.
        avatar = this->configManager->avatar;
    }

    avatarLabel = new QLabel(this);
    changePhotoButton = new QPushButton(QStringLiteral("Change Photo"), this);
    changePhotoButton->setFixedHeight(35);
    changePasswordButton = new QPushButton(QStringLiteral("Change Password"), this);
    changePasswordButton->setFixedHeight(35);
    logoutButton = new QPushButton(QStringLiteral("Logout"), this);
    loginCaption = new QLabel(QStringLiteral("Login:"), this);
    loginEdit_ = new QLineEdit(QString::fromStdString(login), this);
    loginEdit_->setFixedHeight(30);
    // The validator limits what can be typed to kLoginCharacters; the stricter kLoginRule is
    // checked only when a changed login is saved.
    loginEdit_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QString::fromUtf8(kLoginCharacters)), this));
    nameCaption = new QLabel(QStringLiteral("Name:"), this);
    nameEdit_ = new QLineEdit(QString::fromStdString(name), this);
    nameEdit_->setFixedHeight(30);
    errorLabel = new QLabel(this);
    cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    cancelButton->setMinimumHeight(30);
    saveButton = new QPushButton(QStringLiteral("Save"), this);
    saveButton->setMinimumHeight(30);

    auto* layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignCenter);
    auto* avatarRow = new QHBoxLayout;
    avatarRow->setAlignment(Qt::AlignCenter);
    avatarRow->addSpacing(-8);
    avatarRow->addWidget(avatarLabel);
    layout->addLayout(avatarRow);
    layout->addSpacing(20);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->setAlignment(Qt::AlignRight);
    buttonRow->addSpacing(-20);
    buttonRow->addWidget(logoutButton);
    buttonRow->addSpacing(20);
    buttonRow->addWidget(changePhotoButton);
    buttonRow->addWidget(changePasswordButton);
    layout->addLayout(buttonRow);
    layout->addSpacing(20);
    layout->addWidget(loginCaption);
    layout->addWidget(loginEdit_);
    layout->addSpacing(10);
    layout->addWidget(nameCaption);
    layout->addWidget(nameEdit_);
    layout->addSpacing(5);
    layout->addWidget(errorLabel);
    layout->addSpacing(20);
    auto* bottomRow = new QHBoxLayout;
    bottomRow->addWidget(cancelButton);
    bottomRow->addWidget(saveButton);
    layout->addLayout(bottomRow);
    layout->addSpacing(10);

    // A decode starts only when the config says there is an avatar and the pointer is set;
    // otherwise the default picture shows at once.
    if (hasAvatar && avatar)
        setAvatar(avatar);
    else
        showDefaultAvatar();

    // The photo and password buttons switch the editor's page; the other buttons are handled here.
    connect(changePhotoButton, &QPushButton::clicked, editor, &ProfileEditorWidget::setPhotoEditor);
    connect(changePasswordButton, &QPushButton::clicked, editor, &ProfileEditorWidget::setPasswordEditor);
    connect(logoutButton, &QPushButton::clicked, this, &FieldsEditComponent::showExitConfirmation);
    // Any edit clears a shown error; errorLabel is the context object, so the connection ends when
    // the label goes.
    connect(loginEdit_, &QLineEdit::textChanged, errorLabel, [this] { errorLabel->clear(); });
    connect(nameEdit_, &QLineEdit::textChanged, errorLabel, [this] { errorLabel->clear(); });
    connect(cancelButton, &QPushButton::clicked, this, &FieldsEditComponent::cancel);
    connect(saveButton, &QPushButton::clicked, this, &FieldsEditComponent::onSaveClicked);

    setTheme(theme);
}

FieldsEditComponent::~FieldsEditComponent() = default;

void FieldsEditComponent::setErrorText(const QString& text) { errorLabel->setText(text); }

QString FieldsEditComponent::errorText() const { return errorLabel->text(); }

void FieldsEditComponent::setName(const std::string& name) { nameEdit_->setText(QString::fromStdString(name)); }

void FieldsEditComponent::showDefaultAvatar() {
    const int side = scaleForDpi(95);
    avatarLabel->setPixmap(
        pictures::fitted(QPixmap(QString::fromLatin1(kFriendPicture)), side, devicePixelRatioF()));
}

void FieldsEditComponent::setAvatar(Avatar* avatar) {
    // Each call takes a new round, so a decode begun by an earlier call is ignored when it
    // finishes; the empty-data return below therefore also voids any pending decode.
    const quint64 round = ++avatarRound;
    // Until the avatar is decoded off the GUI thread the picture shown stays
    // (the default at first); the bytes are copied, as the caller may free the
    // avatar once this returns.
    if (avatarLabel->pixmap().isNull()) showDefaultAvatar();
    QByteArray bytes;
    if (avatar) {
        auto lock = client->lockState();
        // The bytes are copied under the client's lock, so the decode never reads the avatar
        // itself.
        bytes = QByteArray::fromStdString(avatar->data);
    }
    if (bytes.isEmpty()) {
        std::cerr << "Error updating avatar: no picture data" << std::endl;
        showDefaultAvatar();
        return;
    }
    // The callback checks its round first, so only the latest call's picture is shown; a failed
    // decode falls back to the default picture.
    pictures::decodeAvatarLater(this, bytes, [this, round](QPixmap picture) {
        if (round != avatarRound) return;  // a newer avatar came meanwhile
        if (picture.isNull()) {
            std::cerr << "Error updating avatar: Failed to create pixmap from decrypted data" << std::endl;
            showDefaultAvatar();
            return;
        }
        // Sized like showDefaultAvatar: 95 scaled for DPI, fitted at the device pixel ratio.
        const int side = scaleForDpi(95);
        avatarLabel->setPixmap(pictures::fitted(picture, side, devicePixelRatioF()));
        update();
    });
}

void FieldsEditComponent::onSaveClicked() {
    // The login is compared as typed and the name after trimming, so "  Bo " against a stored "Bo"
    // counts as no change.
    const QString loginText = loginEdit_->text();
    const QString nameText = trimNameSpaces(nameEdit_->text());
    const std::string newLogin = loginText.toStdString();
    const std::string newName = nameText.toStdString();
    std::string oldLogin, oldName;
    {
        auto lock = client->lockState();
        oldLogin = configManager->login;
        oldName = configManager->name;
    }
    const bool loginChanged = newLogin != oldLogin;
    const bool nameChanged = newName != oldName;
    // With nothing changed the editor just closes, even if a field is empty or would fail the
    // checks below.
    if (!loginChanged && !nameChanged) {
        editor->close();
        return;
    }
    // Both fields are checked for emptiness whenever either one changed, including a field that
    // was left as it was.
    if (newLogin.empty() || newName.empty()) {
        setErrorText(QStringLiteral("Please fill in all fields"));
        return;
    }
    // The sign-in form's rule: a login that could never sign in is not asked for.
    if (loginChanged && !QRegularExpression(QString::fromLatin1(kLoginRule)).match(loginText).hasMatch()) {
        setErrorText(QStringLiteral("Invalid username. Must be 4-20 characters (letters, numbers, or _)"));
        return;
    }
    // Only a changed name is measured. Example: a one-character name gives 1 < kMinNameLength and
    // is refused.
    if (nameChanged && (nameText.size() < kMinNameLength || nameText.size() > kMaxNameLength)) {
        setErrorText(QStringLiteral("Name must be between 2 and 50 characters long"));
        return;
    }
    // checkLogin runs before changeName. If either throws, the exception is logged, no error text
    // is shown and the editor stays open; a throw from checkLogin also means changeName is never
    // called.
    try {
        if (loginChanged) client->checkLogin(newLogin);
        if (nameChanged) client->changeName(newName);
    } catch (const std::exception& e) {
        qWarning() << "Profile change not sent:" << e.what();
        return;
    }
    // Only a name-only change closes the editor here; after a login change the page stays open.
    if (nameChanged && !loginChanged) editor->close();
}

void FieldsEditComponent::cancel() {
    // The stored values are copied under the lock and written back into the fields, and through
    // textChanged this also clears the error label.
    std::string login, name;
    {
        auto lock = client->lockState();
        login = configManager->login;
        name = configManager->name;
    }
    loginEdit_->setText(QString::fromStdString(login));
    nameEdit_->setText(QString::fromStdString(name));
    editor->close();
}

void FieldsEditComponent::showExitConfirmation() {
    // The theme last stored by setTheme picks the dialog's style sheet.
    const bool light = isLightTheme(theme);
    // On the heap: the page may go while the dialog runs.
    auto* dialog = new QDialog(this);
    dialog->setWindowTitle(tr("Exit Confirmation"));
    dialog->setMinimumSize(300, 150);
    dialog->setStyleSheet(
        light ? QStringLiteral(
                    "QDialog { background-color: #ffffff; color: #333333; border: 1px solid #dddddd;"
                    " font-family: 'Segoe UI'; font-size: 14px; border-radius: 8px; }"
                    "QLabel { color: #333333; }"
                    "QPushButton { background-color: #f0f0f0; color: #333333; border: 1px solid #cccccc;"
                    " border-radius: 4px; padding: 6px 12px; min-width: 80px; }"
                    "QPushButton:hover { background-color: #e5e5e5; }"
                    "QPushButton:pressed { background-color: #d9d9d9; }")
              : QStringLiteral(
                    "QDialog { background-color: #333333; color: #f0f0f0; border: 1px solid #444444;"
                    " font-family: 'Segoe UI'; font-size: 14px; border-radius: 8px; }"
                    "QLabel { color: #f0f0f0; }"
                    "QPushButton { background-color: #444444; color: #f0f0f0; border: 1px solid #555555;"
                    " border-radius: 4px; padding: 6px 12px; min-width: 80px; }"
                    "QPushButton:hover { background-color: #555555; }"
                    "QPushButton:pressed { background-color: #3a3a3a; }"));
    auto* layout = new QVBoxLayout(dialog);
    auto* label = new QLabel(tr("Are you sure you want to quit?"), dialog);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("font-size: 16px; padding: 20px;"));
    layout->addWidget(label);
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* quit = new QPushButton(tr("quit"), dialog);
    auto* cancel = new QPushButton(tr("cancel"), dialog);
    row->addWidget(quit);
    row->addWidget(cancel);
    row->addStretch();
    layout->addLayout(row);
    // The dialog is accepted before the stored state changes. The password hash is removed and
    // loggedOut is set under the client's lock, and only then is the quit function run.
    connect(quit, &QPushButton::clicked, dialog, [this, dialog] {
        dialog->accept();
        {
            auto lock = client->lockState();
            configManager->removePasswordHash();
            configManager->loggedOut = true;
        }
        quitFunction()();
    });
    // Cancel only rejects the dialog; nothing stored changes.
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    dialogrunner::execAndFree(dialog);
}

void FieldsEditComponent::setTheme(Theme t) {
    // The theme is kept for showExitConfirmation, and every styled child is restyled, so calling
    // this again replaces each sheet set earlier.
    theme = t;
    const bool light = isLightTheme(t);
    errorLabel->setStyleSheet(light ? QStringLiteral("color: rgb(255, 74, 74);")
                                    : QStringLiteral("color: rgb(250, 132, 132);"));
    const QString caption = QStringLiteral("QLabel { background: transparent; color: %1; }")
                                .arg(light ? QStringLiteral("rgb(38, 38, 38)") : QStringLiteral("white"));
    loginCaption->setStyleSheet(caption);
    nameCaption->setStyleSheet(caption);
    const QString edit =
        QStringLiteral("QLineEdit { background-color: %1; color: %2; font-size: 12px; border: none;"
                       " border-radius: 5px; padding: 5px; }"
                       "QLineEdit:focus { border: none; }")
            .arg(light ? QStringLiteral("#ffffff") : QStringLiteral("#333"),
                 light ? QStringLiteral("rgb(51, 51, 51)") : QStringLiteral("white"));
    loginEdit_->setStyleSheet(edit);
    nameEdit_->setStyleSheet(edit);
    // The save button's hover and pressed colour is the other theme's base colour.
    const QString saveBase = light ? QStringLiteral("rgb(26, 133, 255)") : QStringLiteral("rgb(21, 119, 232)");
    const QString saveActive = light ? QStringLiteral("rgb(21, 119, 232)") : QStringLiteral("rgb(26, 133, 255)");
    saveButton->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; color: white; border: none; border-radius: 5px;"
                       " padding: 5px 10px; font-family: 'Segoe UI'; font-size: 14px; }"
                       "QPushButton:hover { background-color: %2; }"
                       "QPushButton:pressed { background-color: %2; }")
            .arg(saveBase, saveActive));
    cancelButton->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; color: white; border: none; border-radius: 5px;"
                       " padding: 5px 10px; }"
                       "QPushButton:hover { background-color: %2; }"
                       "QPushButton:pressed { background-color: %3; }")
            .arg(light ? QStringLiteral("rgb(173, 173, 173)") : QStringLiteral("rgb(115, 115, 115)"),
                 light ? QStringLiteral("rgb(158, 158, 158)") : QStringLiteral("rgb(135, 135, 135)"),
                 light ? QStringLiteral("rgb(158, 158, 158)") : QStringLiteral("rgb(115, 115, 115)")));
    changePhotoButton->setStyleSheet(
        light ? QStringLiteral("QPushButton {background-color: rgb(209, 209, 209);color: rgb(48, 48, 48);"
                               "border-radius: 10px;padding: 8px 12px;}"
                               "QPushButton:hover {background-color: rgb(201, 201, 201);}")
              : QStringLiteral("QPushButton {background-color: #2b2b2b;color: white;border-radius: 10px;"
                               "padding: 8px 12px;}QPushButton:hover {background-color: #3a3a3a;}"));
    // One flat style serves both text-only buttons, the same in either theme.
    const QString flat = QStringLiteral(
        "QPushButton { background: transparent; color: rgb(153, 150, 150); font-family: 'Arial'; font-size: 12px;"
        " border: none; border-radius: 5px; padding: 5px 10px; }"
        "QPushButton:hover { color: rgb(26, 133, 255); }"
        "QPushButton:pressed { color: rgb(26, 133, 255); }");
    changePasswordButton->setStyleSheet(flat);
    logoutButton->setStyleSheet(flat);
}
