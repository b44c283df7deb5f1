/*
 * Declares the welcome screen that MainWindow::setupGreetWidget builds with the host window, the
 * client, the shared config manager, the theme and the login, then fills through setWelcomeName
 * and starts with playFadeIn. The host is held as a GreetHost, which MainWindow implements,
 * including its setupChatsWidget override. Child widget pointers start as nullptr, and spacerAdded
 * starts false. crop() gives read access to the crop state, which lives by value in crop_.
 */
#pragma once

#include "ui/common/Theme.h"
#include "ui/welcome/AvatarCrop.h"

#include <QPixmap>
#include <QWidget>

#include <memory>
#include <string>

class Client;
class ConfigManager;
class FitScrollArea;
class GreetHost;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QSlider;
class QSpacerItem;
namespace plaintext {
class ElidedLabel;
}

// The welcome screen after a registration: greets the user, lets them cut a
// round avatar out of a picture, stores and uploads it, then opens the chat screen.
class GreetWidget : public QWidget {
    Q_OBJECT

public:
    GreetWidget(QWidget* parent, GreetHost* mainWindow, Client* client, std::shared_ptr<ConfigManager> configManager,
                Theme theme, const std::string& login);
    ~GreetWidget() override;

    void setWelcomeName(const std::string& name);
    void playFadeIn();
    void onSaveClicked();
    int saveImage();

    const AvatarCrop& crop() const { return crop_; }

public slots:
    void openImagePicker();
    void cropImageToCircle();
    void adjustCropArea(int value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void applyStyles();

    // MainWindow passes itself here, so the screen reaches the window only through the GreetHost
    // interface.
    GreetHost* mainWindow;
    Client* client;
    std::shared_ptr<ConfigManager> configManager;
    Theme theme;
    std::string login;
    QPixmap background;
    bool spacerAdded = false;

    plaintext::ElidedLabel* welcomeLabel = nullptr;
    FitScrollArea* scrollArea = nullptr;
    QLabel* pictureLabel = nullptr;
    QSlider* ySlider = nullptr;
    QSlider* xSlider = nullptr;
    QLabel* hintLabel = nullptr;
    QPushButton* chooseButton = nullptr;
    QPushButton* continueButton = nullptr;
    QPushButton* skipButton = nullptr;
    QHBoxLayout* buttonRow = nullptr;
    QSpacerItem* spacer = nullptr;
    AvatarCrop crop_;
};
