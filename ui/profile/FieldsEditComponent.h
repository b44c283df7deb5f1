#pragma once

#include "ui/common/Theme.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class Avatar;
class Client;
class ConfigManager;
class ProfileEditorWidget;
class QLabel;
class QLineEdit;
class QPushButton;

// The profile editor's first page: own avatar, login and name, and the ways to
// the photo and password pages, to log out, to save and to cancel.
class FieldsEditComponent : public QWidget {
    Q_OBJECT

public:
    FieldsEditComponent(QWidget* parent, ProfileEditorWidget* editor, Client* client,
                        std::shared_ptr<ConfigManager> configManager, Theme theme);
    ~FieldsEditComponent() override;

    void setName(const std::string& name);
    void setAvatar(Avatar* avatar);
    void setTheme(Theme theme);
    void onSaveClicked();
    void showExitConfirmation();
    void cancel();

    QString errorText() const;
    QLineEdit* loginEdit() const { return loginEdit_; }
    QLineEdit* nameEdit() const { return nameEdit_; }

    // What the log-out runs last to end the program; the application's quit by default.
    static void setQuitFunction(std::function<void()> quit);

public slots:
    void setErrorText(const QString& text);

private:
    void showDefaultAvatar();

    Theme theme;
    ProfileEditorWidget* editor;
    std::shared_ptr<ConfigManager> configManager;
    Client* client;

    QLabel* avatarLabel = nullptr;
    // Counts avatars set, so a decode begun before a newer one is dropped.
    quint64 avatarRound = 0;
    QPushButton* changePhotoButton = nullptr;
    QPushButton* changePasswordButton = nullptr;
    QPushButton* logoutButton = nullptr;
    QLabel* loginCaption = nullptr;
    QLineEdit* loginEdit_ = nullptr;
    QLabel* nameCaption = nullptr;
    QLineEdit* nameEdit_ = nullptr;
    QLabel* errorLabel = nullptr;
    QPushButton* cancelButton = nullptr;
    QPushButton* saveButton = nullptr;
};
