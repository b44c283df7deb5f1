#pragma once

#include "ui/common/Theme.h"

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QWidget>

class AvatarIcon;
class ButtonIcon;
class MessagingAreaComponent;
class QHBoxLayout;
namespace plaintext {
class ElidedLabel;
}
class QMovie;
class QVBoxLayout;

// The bar above a conversation: the friend's picture, name and status, and the
// chat menu. While the friend types, the status line gives way to "typing".
//
// The pane that owns the header connects friendProfileRequested to its
// openFriendProfile and chatPropertiesRequested to its openChatPropertiesDialog.
class ChatHeaderComponent : public QWidget {
    Q_OBJECT

public:
    ChatHeaderComponent(QWidget* parent, MessagingAreaComponent* messagingArea, Theme theme, QString name,
                        QString lastSeen, QPixmap avatar);

    void setTheme(Theme theme);

    MessagingAreaComponent* getMessagingArea() const { return messagingArea; }
    bool isTypingShown() const;

signals:
    void friendProfileRequested();
    void chatPropertiesRequested();

public slots:
    void swapLastSeenLabel(bool isTyping);
    void setLastSeen(QString lastSeen);
    void setAvatar(QPixmap pixMap);
    void setName(QString name);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void styleLastSeen();

    QString onlineDarkSheet, onlineLightSheet, nameDarkSheet, nameLightSheet, statusSheet;
    Theme theme;
    QColor backgroundColor;
    MessagingAreaComponent* messagingArea;
    AvatarIcon* avatarIcon = nullptr;
    ButtonIcon* menuButton = nullptr;
    QWidget* typingWidget = nullptr;
    QMovie* typingMovie = nullptr;
    QHBoxLayout* mainLayout = nullptr;
    QVBoxLayout* textLayout = nullptr;
    plaintext::ElidedLabel* nameLabel = nullptr;
    plaintext::ElidedLabel* lastSeenLabel = nullptr;
};
