#pragma once

#include "ui/common/MetaTypes.h"
#include "ui/common/Theme.h"
#include "ui/conversation/ConversationHost.h"
#include "ui/window/MainWindow.h"

#include <QList>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class Chat;
class ChatComponent;
class ChatsListComponent;
class Client;
class ConfigManager;
class HelloAreaComponent;
class Message;
class MessagingAreaComponent;
class QSplitter;
class QVBoxLayout;

// The chat screen: the chat list on the left, on the right the empty
// placeholder or the conversation pane of the selected chat. Keeps one pane
// per chat, hidden until its chat is selected.
class ChatsWidget : public QWidget, public ConversationHost {
    Q_OBJECT

public:
    static constexpr int kCollapseWidth = 800;

    ChatsWidget(QWidget* parent, MainWindow* mainWindow, Client* client, std::shared_ptr<ConfigManager> configManager,
                Theme theme);
    ~ChatsWidget() override;

    void setTheme(Theme t);
    void createMessagingAreaComponents();
    void fillChatsList();
    bool canCreateChatWith(const std::string& login);
    void replaceRightWidget(QWidget* widget, bool isHelloArea);

    // The pane's host.
    MainWindow* getMainWindow() override { return mainWindow; }
    MessagingAreaComponent* getCurrentMessagingAreaComponent() override { return currentMessagingArea; }
    Client* getClient() override { return client; }
    std::string ownLogin() override;
    void popUpChatEntry(Chat* chat) override;
    void setChatEntryPreview(Chat* chat, const QString& preview) override;

    ChatsListComponent* getChatsListComponent() const { return chatsListComponent; }
    const std::vector<MessagingAreaComponent*>& getMessagingAreaComponents() const { return messagingAreaComponents; }
    Theme getTheme() const { return theme; }
    const std::shared_ptr<ConfigManager>& getConfigManager() const { return configManager; }
    HelloAreaComponent* getHelloArea() const { return helloArea; }
    QSplitter* getSplitter() const { return splitter; }
    bool isHelloAreaVisible() const { return isHelloAreaShown; }

    // The pane of the chat whose friend login is login, or null.
    MessagingAreaComponent* findMessagingArea(const std::string& login) const;
    // Whether chat is still one of the client's chats (a queued pointer may be stale).
    bool isLiveChat(const Chat* chat) const;

public slots:
    void onNotificationClicked(Chat* chat);
    void showNotification(Chat* chat);
    void createAndAddChatComponentToList(Chat* chat);
    void createAndSetMessagingAreaComponent(Chat* chat);
    void removeRightComponent();
    void closeAddChatDialog();
    void selectChatComponent(ChatComponent* component);
    void createMessagingComponent(std::string friendName, Chat* chat);
    void onChangeThemeClicked();
    void updateAndRestart();
    void onSendMessageData(Message* message, Chat* chat) override;
    void onFilesData(Message* message, Chat* chat, size_t filesCount) override;
    void onCreateChatButtonClicked(QString login);
    void onSetChatMessagingArea(Chat* chat, ChatComponent* component);
    void onChatDelete(const QString& loginOfRemovedChat) override;
    void onWindowStateChanged(bool isNeedToCollapse);
    void saveSplitterPosition();
    void restoreSplitterPosition();
    void collapseSplitter(bool isReversed);
    bool deduceIsNeedToCollapse();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

public:
    QSize minimumSizeHint() const override;

private:
    // The window is wide enough for the split: 800 px and room for both sides' least widths.
    bool bothSidesFit() const;
    bool eventFilter(QObject* watched, QEvent* event) override;
    int leftLeast = -1;
    bool splitCheckPending = false;

private:
    void applyTheme(Theme t);
    MessagingAreaComponent* makePane(const QString& name, Chat* chat);
    void showPane(MessagingAreaComponent* pane);
    // A send that threw: the message waits for "Send again".
    void markUnsent(Message* message, Chat* chat);

    QSplitter* splitter = nullptr;
    QWidget* leftContainer = nullptr;
    Theme theme;
    Client* client;
    std::shared_ptr<ConfigManager> configManager;
    ChatsListComponent* chatsListComponent = nullptr;
    MessagingAreaComponent* currentMessagingArea = nullptr;
    HelloAreaComponent* helloArea = nullptr;
    MainWindow* mainWindow;
    std::mutex mutex;
    QVBoxLayout* leftLayout = nullptr;
    std::vector<MessagingAreaComponent*> messagingAreaComponents;
    bool isHelloAreaShown = true;
    QList<int> savedSizes;
    QPixmap darkBackground;
};
