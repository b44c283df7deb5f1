#pragma once

#include "ui/common/Theme.h"
#include "ui/welcome/AvatarCrop.h"

#include <QWidget>

#include <memory>
#include <vector>

class Avatar;
class Client;
class ConfigManager;
class FitScrollArea;
class ProfileEditorWidget;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QSlider;
class QSpacerItem;

// The profile editor's photo page: the welcome screen's circle editor, saving a
// new own avatar, uploading it and showing it on the fields page and the chat list.
class PhotoEditComponent : public QWidget {
    Q_OBJECT

public:
    PhotoEditComponent(QWidget* parent, ProfileEditorWidget* editor, Client* client,
                       std::shared_ptr<ConfigManager> configManager, Theme theme);
    ~PhotoEditComponent() override;

    void setTheme(Theme theme);
    int saveImage();
    void onSaveClicked();
    void resetPhoto();

    const AvatarCrop& crop() const { return crop_; }

    void setVisible(bool visible) override;

public slots:
    void openImagePicker();
    void cropImageToCircle();
    void adjustCropArea();

protected:
    void wheelEvent(QWheelEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The placeholder now, or when the page is next shown while it is hidden.
    void showPlaceholder();
    void drawPlaceholder();
    void removeSpacer();

    ProfileEditorWidget* editor;
    Client* client;
    std::shared_ptr<ConfigManager> configManager;
    Theme theme;
    bool spacerAdded = false;
    bool placeholderDue = false;
    bool made = false;  // the constructor has run

    QLabel* pictureLabel = nullptr;
    FitScrollArea* scrollArea = nullptr;
    QSlider* xSlider = nullptr;
    QSlider* ySlider = nullptr;
    QLabel* hintLabel = nullptr;
    QPushButton* chooseButton = nullptr;
    QPushButton* saveButton = nullptr;
    QPushButton* cancelButton = nullptr;
    QHBoxLayout* buttonRow = nullptr;
    QSpacerItem* spacer = nullptr;
    AvatarCrop crop_;
    // Avatars replaced by a newer one; a queued call may still name them.
    std::vector<std::unique_ptr<Avatar>> retired_;
};
