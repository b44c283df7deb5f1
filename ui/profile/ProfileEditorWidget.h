#pragma once

#include "ui/common/Theme.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class Avatar;
class Client;
class ConfigManager;
class FieldsEditComponent;
class PasswordEditComponent;
class PhotoEditComponent;
class ProfileEditorHost;

class QHBoxLayout;
class QVBoxLayout;

// The own-profile editor: one of the fields, password and photo pages at a
// time, shown by the chat list inside a modal "Profile Editor" dialog.
class ProfileEditorWidget : public QWidget {
    Q_OBJECT

public:
    ProfileEditorWidget(QWidget* parent, ProfileEditorHost* chatsList, Client* client,
                        std::shared_ptr<ConfigManager> configManager, Theme theme);
    ~ProfileEditorWidget() override;

    void setTheme(Theme theme);
    void setAvatar(Avatar* avatar);

    // The dialog the chat list shows the editor in; held weakly, so a dialog
    // that is gone is never touched.
    void setDialog(QDialog* dialog) { this->dialog = dialog; }
    QDialog* getDialog() const { return dialog; }

    FieldsEditComponent* getFieldsEditComponent() const { return fieldsPage; }
    PasswordEditComponent* getPasswordEditComponent() const { return passwordPage; }
    PhotoEditComponent* getPhotoEditComponent() const { return photoPage; }
    Theme getTheme() const { return theme; }

    // The device pixel ratio the page sizes follow; the screen's by default.
    static void setRatioSource(std::function<double()> source);

    // What the dialog around the editor takes of the screen's height (its
    // margins and its panel's).
    static constexpr int kDialogFrame = 2 * (20 + 16);
    // The height the editor may take on its screen.
    int heightRoom() const;

public slots:
    void setPhotoEditor();
    void setFieldsEditor();
    void setPasswordEditor();
    void close();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static double ratio();
    void setFixedHeightWithin(int height);

    Theme theme;
    Client* client;
    std::shared_ptr<ConfigManager> configManager;
    QVBoxLayout* pageLayout = nullptr;
    QHBoxLayout* outerLayout = nullptr;
    QPointer<QDialog> dialog;
    ProfileEditorHost* chatsList = nullptr;
    QPointer<QObject> chatsListObject;  // the same chat list, to notice when it is gone
    FieldsEditComponent* fieldsPage = nullptr;
    PhotoEditComponent* photoPage = nullptr;
    PasswordEditComponent* passwordPage = nullptr;
};
