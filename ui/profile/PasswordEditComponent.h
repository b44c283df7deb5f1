#pragma once

#include "ui/common/Theme.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <vector>

class Client;
class ProfileEditorWidget;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// The profile editor's password page: the current password is verified by the
// server first, then the new one is checked here and sent as its digest.
class PasswordEditComponent : public QWidget {
    Q_OBJECT

public:
    // Shown when the change is asked for while the server cannot be reached.
    static constexpr const char* kDisconnectedText = "No connection to the server. Try again later.";

    PasswordEditComponent(QWidget* parent, ProfileEditorWidget* editor, Client* client, Theme theme);
    ~PasswordEditComponent() override;

    void setTheme(Theme theme);
    bool isCurrentPasswordStep() const { return currentPasswordStep; }
    QString errorText() const;

    // The widgets of the step that is built (null when not in that step).
    QLineEdit* currentPasswordEdit() const { return currentEdit; }
    QLineEdit* newPasswordEdit() const { return newEdit; }
    QLineEdit* confirmPasswordEdit() const { return confirmEdit; }
    QPushButton* continueButton() const { return continueButton_; }
    QPushButton* changeButton() const { return changeButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }

public slots:
    void showNewPasswordInput();
    void showCurrentPasswordInput();
    void showErrorLabelPasswordInput();
    void onContinueClicked();
    void onChangePasswordClicked();
    void clearErrorLabel();

private:
    void clearStep(bool keepCancel);
    QLabel* caption(const QString& text);
    QLineEdit* passwordEdit(const QString& placeholder);

    Theme theme;
    ProfileEditorWidget* editor;
    Client* client;
    QVBoxLayout* layout = nullptr;
    bool currentPasswordStep = true;

    std::vector<QPointer<QWidget>> stepWidgets;  // everything of the step but the cancel button
    std::vector<QLabel*> captions;
    QLineEdit* currentEdit = nullptr;
    QLineEdit* newEdit = nullptr;
    QLineEdit* confirmEdit = nullptr;
    QPushButton* continueButton_ = nullptr;
    QPushButton* changeButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QLabel* errorLabel = nullptr;
};
