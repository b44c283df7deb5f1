#pragma once

#include "ui/chats/PendingEntries.h"
#include "ui/common/MetaTypes.h"
#include "ui/common/Theme.h"
#include "ui/conversation/BuildBudget.h"
#include "ui/conversation/ConversationHost.h"
#include "ui/window/MainWindow.h"

#include <QList>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <cstddef>
#include <map>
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
// placeholder or the conversation pane of the selected chat. A chat's pane is
// built when the chat is first opened and then kept, hidden while another is
// shown; until then its messages live in the chat only.
class ChatsWidget : public QWidget, public ConversationHost {
    Q_OBJECT

public:
    static constexpr int kCollapseWidth = 800;

    ChatsWidget(QWidget* parent, MainWindow* mainWindow, Client* client, std::shared_ptr<ConfigManager> configManager,
                Theme theme);
    ~ChatsWidget() override;

    void setTheme(Theme t);
    // Builds the list's entries, the first screenful now and the rest a slice a
    // turn (PendingEntries); each is built from its chat as it is then.
    void fillChatsList();
    // The entry of chat built now if it is still waiting for its slice (what
    // arrives for a chat needs its entry); null when the chat has none.
    ChatComponent* buildEntryNow(Chat* chat);
    ChatComponent* buildEntryNow(const std::string& loginHash);
    // Entries still waiting for their slice.
    std::size_t entriesWaiting() const { return pendingEntries.size(); }
    bool canCreateChatWith(const std::string& login);
    void replaceRightWidget(QWidget* widget, bool isHelloArea);

    // The pane's host.
    MainWindow* getMainWindow() override { return mainWindow; }
    MessagingAreaComponent* getCurrentMessagingAreaComponent() override { return currentMessagingArea; }
    Client* getClient() override { return client; }
    std::string ownLogin() override;
    BuildBudget* buildBudget() override { return panesBudget ? panesBudget : &turnBudget; }
    // The panes build within budget instead of the turn's time (tests: slices that do not
    // depend on the machine's speed); null goes back to the turn's. Must outlive its use.
    void setPanesBudget(BuildBudget* budget) { panesBudget = budget; }
    void popUpChatEntry(Chat* chat) override;
    void setChatEntryPreview(Chat* chat, const QString& preview) override;

    ChatsListComponent* getChatsListComponent() const { return chatsListComponent; }
    const std::vector<MessagingAreaComponent*>& getMessagingAreaComponents() const { return messagingAreaComponents; }
    Theme getTheme() const { return theme; }
    const std::shared_ptr<ConfigManager>& getConfigManager() const { return configManager; }
    HelloAreaComponent* getHelloArea() const { return helloArea; }
    QSplitter* getSplitter() const { return splitter; }
    bool isHelloAreaVisible() const { return isHelloAreaShown; }

    // The pane of the chat whose friend login is login, or null: panes are
    // built only when their chat is first opened (ensureMessagingArea).
    MessagingAreaComponent* findMessagingArea(const std::string& login) const;
    // The pane of chat, built (hidden) when it has none yet; null for a chat that went.
    MessagingAreaComponent* ensureMessagingArea(Chat* chat);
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
    // The window came back (restored or activated): what the open chat shows now is seen.
    void onUserLooking();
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
    void buildEntrySlice(std::size_t least);
    void addEntry(Chat* chat);
    MessagingAreaComponent* makePane(const QString& name, Chat* chat);
    void showPane(MessagingAreaComponent* pane);
    // Gives pane the screen's theme unless it already has it.
    void themePane(MessagingAreaComponent* pane);
    // Selects component (none when null) and deselects the entry selected before.
    void selectOnly(ChatComponent* component);
    // A send that threw: the message waits for "Send again".
    void markUnsent(Message* message, Chat* chat);
    void releaseProfileButton();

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
    // The theme each pane was last styled in.
    std::map<const MessagingAreaComponent*, Theme> paneThemes;
    // One for every pane and the list's entries: a burst spread over many chats shares a turn's time.
    TurnBudget turnBudget{this};
    BuildBudget* panesBudget = nullptr;
    PendingEntries pendingEntries;
    bool entrySlicePosted = false;
};
