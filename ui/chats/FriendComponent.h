#pragma once

#include "ui/common/Theme.h"

#include <QString>
#include <QWidget>

class AvatarIcon;
class FriendInfo;
class FriendSearchDialogComponent;
class QLabel;
class QVBoxLayout;

// One search result card: the user's picture above the name; a click on the
// picture opens or creates the chat.
class FriendComponent : public QWidget {
    Q_OBJECT

public:
    FriendComponent(QWidget* parent, FriendSearchDialogComponent* searchDialog, Theme theme);

    void setData(const FriendInfo* info, bool withAvatar);
    void setTheme(Theme theme);

    const QString& getLoginHash() const { return loginHash; }
    QString getName() const;
    AvatarIcon* getAvatarIcon() const { return avatarIcon; }

signals:
    void sendData(QString loginHash);

public slots:
    void slotToSendData();

private:
    Theme theme;
    QVBoxLayout* layout = nullptr;
    AvatarIcon* avatarIcon = nullptr;
    // The name's room: this wide, this many lines, then "…".
    static constexpr int kNameWidth = 200;
    static constexpr int kNameLines = 2;

    void showName();

    QLabel* nameLabel = nullptr;
    QString fullName = QStringLiteral("Friend Name");
    QString loginHash;
    FriendSearchDialogComponent* searchDialog;
};
