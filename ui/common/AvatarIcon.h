#pragma once

#include "ui/common/Pressable.h"
#include "ui/common/Theme.h"

#include <QIcon>
#include <QSize>
#include <QWidget>

// The picture of a friend (or of this user) who has none of their own.
inline constexpr const char* kFriendPicture = ":/resources/ChatsWidget/userFriend.png";

// A round user picture: a glow ring while hovered (when enabled) and a small
// dot while the user is online.
class AvatarIcon : public QWidget, public Pressable {
    Q_OBJECT

public:
    AvatarIcon(QWidget* parent, int iconSize, int widgetSize, bool ring, Theme theme);

    void setIcon(const QIcon& icon);
    void setTheme(Theme theme);
    void setOnline(bool online);

    const QIcon& icon() const { return icon_; }
    bool isOnline() const { return online; }

    // Emits clicked, as a left click does.
    void press() override;

signals:
    void clicked();

protected:
    bool event(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    Theme theme;
    QIcon icon_;
    QSize iconSize;
    int iconSide;
    bool hovered = false;
    bool ring;
    bool online = false;
};
