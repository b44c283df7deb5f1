#pragma once

#include "ui/common/PlainText.h"
#include "ui/common/Theme.h"

#include <QColor>
#include <QWidget>

class ButtonIcon;
class MessagingAreaComponent;
class QVBoxLayout;

// The small pop-up with the friend's name.
class FriendProfileComponent : public QWidget {
    Q_OBJECT

public:
    FriendProfileComponent(MessagingAreaComponent* messagingArea, Theme theme);

    // Room at the right for the close button, which sits over the corner.
    static constexpr int kCloseButtonRoom = 34;

    void setTheme(Theme t);
    // The text shown, cut with "…" where the pop-up is too narrow for it.
    void setName(const QString& text);
    plaintext::ElidedLabel* getNameLabel() const { return nameLabel; }
    ButtonIcon* getCloseButton() const { return closeButton; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void buildContent();

    plaintext::ElidedLabel* nameLabel = nullptr;
    ButtonIcon* closeButton = nullptr;
    MessagingAreaComponent* messagingArea;
    QVBoxLayout* layout = nullptr;
    QColor backgroundColor;
    Theme theme;
};
