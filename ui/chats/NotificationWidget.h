#pragma once

#include "ui/common/Pressable.h"
#include "ui/common/Theme.h"

#include <QWidget>

class Avatar;
class AvatarIcon;
class ButtonIcon;
class Chat;
class Client;
class QLabel;
namespace plaintext {
class ElidedLabel;
}
class QPushButton;
class QTimer;

// The pop-up at the bottom right of the screen that announces a new message
// while the window is in the background. Closes itself after five seconds
// unless the pointer rests on it, and deletes itself once closed.
//
// A click on its body asks to open the chat (openChatRequested); "Show hidden"
// asks to open it in hidden mode (openChatHiddenRequested): the chat screen
// switches hidden mode on first, unless it is on already, so the user does not
// appear online. Neither is emitted once the close button was pressed.
class NotificationWidget : public QWidget, public Pressable {
    Q_OBJECT

public:
    // client: whose lock guards the chat (none in tests that build it alone).
    NotificationWidget(Chat* chat, Theme theme, QWidget* parent, Client* client = nullptr);

    void setTheme(Theme theme);
    // The avatar's bytes are copied under the client's lock.
    void setAvatar(const Avatar* avatar);
    // Opens the chat, as a click on the body does.
    void press() override { emit clicked(); }
    void applyStyle(bool hovered);

    Chat* chat() const { return chat_; }

signals:
    void clicked();
    void openChatRequested(Chat* chat);
    void openChatHiddenRequested(Chat* chat);

public slots:
    void closeNotification(bool isShouldWithAnimation);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void onOpen();
    void onShowHidden();
    void styleShowHiddenButton();

    QTimer* closeTimer;
    Chat* chat_;
    Client* client_;
    Theme theme;
    AvatarIcon* avatarIcon;
    // Counts avatars set, so a decode begun before a newer one is dropped.
    quint64 avatarRound = 0;
    plaintext::ElidedLabel* nameLabel;
    QLabel* messageLabel;
    QPushButton* showHiddenButton;
    ButtonIcon* closeButton;
    bool closedByUser = false;
    bool closing = false;
};
