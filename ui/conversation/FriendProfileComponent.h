#pragma once

#include "ui/common/Theme.h"

#include <QColor>
#include <QWidget>

class ButtonIcon;
class MessagingAreaComponent;
class QLabel;
class QVBoxLayout;

// The small pop-up with the friend's name.
class FriendProfileComponent : public QWidget {
    Q_OBJECT

public:
    FriendProfileComponent(MessagingAreaComponent* messagingArea, Theme theme);

    void setTheme(Theme t);
    QLabel* getNameLabel() const { return nameLabel; }
    ButtonIcon* getCloseButton() const { return closeButton; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void buildContent();

    QLabel* nameLabel = nullptr;
    ButtonIcon* closeButton = nullptr;
    MessagingAreaComponent* messagingArea;
    QVBoxLayout* layout = nullptr;
    QColor backgroundColor;
    Theme theme;
};
