/*
 * Declares the chat menu pop-up. It is built for one messaging area, which parents it and receives
 * deleteRequested. Its theme can be changed at any time through setTheme, and the owner can
 * disable the delete action through setControlsDisabled.
 */
#pragma once

#include "ui/common/Theme.h"

#include <QColor>
#include <QWidget>

class ButtonIcon;
class MessagingAreaComponent;
class QPushButton;
class QVBoxLayout;

// The chat's menu pop-up: " delete chat" with its confirmation.
class ChatPropertiesComponent : public QWidget {
    Q_OBJECT

public:
    ChatPropertiesComponent(MessagingAreaComponent* messagingArea, Theme theme);

    void setTheme(Theme t);
    // Affects the delete button only; the close button stays enabled.
    void setControlsDisabled(bool disabled);
    QPushButton* getDeleteButton() const { return deleteButton; }
    ButtonIcon* getCloseButton() const { return closeButton; }
    void showDeleteChatDialog();

signals:
    void deleteRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void buildContent();

    // This is the Qt parent, and it is the receiver of both the close and the delete connections.
    MessagingAreaComponent* messagingArea;
    ButtonIcon* closeButton = nullptr;
    QPushButton* deleteButton = nullptr;
    QVBoxLayout* layout = nullptr;
    QColor backgroundColor;
    Theme theme;
};
