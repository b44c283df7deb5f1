#pragma once

#include "ui/common/Pressable.h"
#include "ui/common/Theme.h"

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <cstdint>

class AvatarIcon;
class ButtonIcon;
class Chat;
class ChatsWidget;
class Client;
class QHBoxLayout;
namespace plaintext {
class ElidedLabel;
}
class QVBoxLayout;

// One row of the chat list: the friend's picture with an online dot, name,
// a short preview of the last message and an unread dot. Shows a Chat it does
// not own.
//
// The chat screen connects sendChatData to its onSetChatMessagingArea.
// With a client given, the row reads the Chat under the client's state lock.
class ChatComponent : public QWidget, public Pressable {
    Q_OBJECT

public:
    // Longest preview, in UTF-16 units, before it is cut and "..." follows.
    static constexpr int kPreviewLength = 10;

    ChatComponent(QWidget* parent, ChatsWidget* chatsWidget, Chat* chat, Client* client = nullptr);
    ~ChatComponent() override;

    void setSelected(bool selected);
    void setTheme(Theme theme);
    Chat* getChat() const { return chat; }
    // Selects the row and opens its chat, as a left click does.
    void press() override;
    ChatsWidget* getChatsWidget() const { return chatsWidget; }

    bool selected() const { return isSelected; }
    bool online() const { return isOnline; }
    QString previewText() const;
    QString nameText() const;
    bool isUnreadDotShown() const;

    // The preview rule: line feeds become spaces, and a long text is cut
    // without splitting a character that takes two UTF-16 units.
    static QString previewOf(QString message);

signals:
    void clicked();
    void sendChatData(Chat* chat, ChatComponent* component);

public slots:
    void slotToSendChatData();
    void setOnlineIndicator(bool isOnline);
    void setName(QString name);
    void setAvatar(QPixmap avatar);
    void setUnreadMessageDot(bool isUnreadMessages);
    void setLastMessage(QString message);
    void setLastMessageAsIncomingFilesIndicator();

protected:
    bool event(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void applySelectionStyles();
    // Sets the labels' text colours that differ from the ones they have; null leaves a label as it is.
    void setLabelColours(const QColor* preview, const QColor* name);

    Chat* chat;
    ChatsWidget* chatsWidget;
    Theme theme = Theme::DARK;
    QColor baseColor;
    QHBoxLayout* mainLayout = nullptr;
    QVBoxLayout* textLayout = nullptr;
    QVBoxLayout* dotLayout = nullptr;
    ButtonIcon* unreadDot = nullptr;
    AvatarIcon* avatarIcon = nullptr;
    plaintext::ElidedLabel* previewLabel = nullptr;
    plaintext::ElidedLabel* nameLabel = nullptr;
    // The text colours the labels carry; invalid until set.
    QColor previewColour;
    QColor nameColour;
    QPixmap avatar;
    // Counts avatars set, so a decode begun before a newer one is dropped.
    quint64 avatarRound = 0;
    QColor darkHoverColor;
    QColor lightHoverColor;
    QColor currentColor;
    bool isSelected = false;
    bool isOnline = false;
    int32_t avatarSize = 50;
};
