#pragma once

#include "ui/common/Theme.h"

#include <QString>
#include <QWidget>

class ChatsListComponent;
class EditComponent;
class QPushButton;
class QVBoxLayout;

// The panel above the chat list where a friend's login is typed to start a
// chat. The chat list connects createChatRequested to its
// receiveCreateChatData, closeRequested to its closeAddChatDialog, and shows
// its search edit again on closed.
class AddChatDialogComponent : public QWidget {
    Q_OBJECT

public:
    static constexpr int kPanelHeight = 100;
    static constexpr int kCloseDurationMs = 200;

    AddChatDialogComponent(QWidget* parent, ChatsListComponent* chatsListComponent, Theme theme);

    void showPanel();
    // Slides the panel up to nothing; asking again while it slides changes nothing.
    void animateClose();
    void setTheme(Theme theme);
    void buildLayout();

    EditComponent* getEditComponent() const { return editComponent; }
    QPushButton* getCreateChatButton() const { return createChatButton; }
    bool isClosing() const { return closing; }

signals:
    void createChatRequested(QString login);
    void closeRequested();
    void closed();

public slots:
    void slotToSendCreateChatData();

private:
    QString buttonDarkSheet, buttonLightSheet;
    Theme theme;
    ChatsListComponent* chatsListComponent;
    EditComponent* editComponent = nullptr;
    QVBoxLayout* layout = nullptr;
    QPushButton* createChatButton = nullptr;
    bool closing = false;
};
