#pragma once

#include "ui/chats/FriendSearchHost.h"
#include "ui/common/MetaTypes.h"
#include "ui/common/PlainText.h"
#include "ui/common/Theme.h"
#include "ui/profile/ProfileEditorHost.h"

#include <QDialog>
#include <QIcon>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <string>
#include <vector>

class AddChatDialogComponent;
class Avatar;
class AvatarIcon;
class ButtonIcon;
class Chat;
class ChatComponent;
class ChatsWidget;
class Client;
class FriendSearchDialogComponent;
class OverlayWidget;
class ProfileEditorWidget;
class QDialog;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTimer;
class QVBoxLayout;
class ToggleSwitch;

// The left pane of the chat screen: the header (own avatar and profile
// button, start-chat button, hide button or connection-down label or update
// button, theme switch), the friend search with its result strip and the
// add-chat panel, and the scrolled list of chat entries.
class ChatsListComponent : public QWidget, public FriendSearchHost, public ProfileEditorHost {
    Q_OBJECT

public:
    static constexpr int kSearchDelayMs = 500;
    static constexpr int kReconnectIntervalMs = 5000;
    static constexpr int kMaxReconnectAttempts = 24;

    ChatsListComponent(QWidget* parent, ChatsWidget* chatsWidget, Theme theme, bool hiddenMode);
    ~ChatsListComponent() override;

    void setTheme(Theme t);
    void removeChatComponent(const QString& login);

    ChatsWidget* getChatsWidget() const { return chatsWidget; }
    const std::vector<ChatComponent*>& getChatComponents() const { return chatComponents; }
    QLineEdit* getSearchEdit() override { return searchEdit; }
    Client* getClient() override;
    void openChatOf(const std::string& loginHash) override;
    void showNewChat(Chat* chat) override;
    FriendSearchDialogComponent* getFriendSearchDialogComponent() const { return friendSearch; }
    ProfileEditorWidget* getProfileEditorWidget() const { return profileEditor; }
    AddChatDialogComponent* getAddChatDialogComponent() const { return addChatDialog; }
    bool isHiddenMode() const { return isHidden; }

    // The entry showing chat, or null.
    ChatComponent* findChatComponent(const Chat* chat) const;
    // While held, entries added are laid out together when it is released: a
    // slice of entries would otherwise lay the whole list out at each one.
    void holdListLayout(bool held);
    // Parts the tests and the window look at.
    QPushButton* getHideButton() const { return hideButton; }
    QPushButton* getUpdateButton() const { return updateButton; }
    plaintext::ElidedLabel* getStatusLabel() const { return statusLabel; }
    AvatarIcon* getAvatarIcon() const { return avatarIcon; }
    ButtonIcon* getStartChatButton() const { return startChatButton; }
    ToggleSwitch* getThemeSwitch() const { return themeSwitch; }
    QTimer* getReconnectTimer() const { return reconnectTimer; }
    QTimer* getSearchTimer() const { return searchTimer; }
    QDialog* getHintDialog() const { return hintDialog; }
    QDialog* getProfileEditorDialog() const { return profileDialog.data(); }
    int getReconnectAttempts() const { return reconnectAttempts; }
    // The list's own order of entries, top first.
    std::vector<ChatComponent*> entriesInListOrder() const;

    void openProfileEditorDialog();
    void closeHiddenButtonHintDialog();

    // The widths the header's buttons are meant to have, at least.
    static constexpr int kMinimumWidth = 400;
    static constexpr int kHideButtonWidth = 125;
    static constexpr int kUpdateButtonWidth = 245;

    QSize minimumSizeHint() const override;

signals:
    void sendCreateChatData(QString login);
    void sendChangeTheme();

public slots:
    void removeConnectionDownLabel();
    void showUpdateButton();
    void showConnectionDownLabel();
    void addChatComponent(Theme theme, Chat* chat, bool isSelected);
    void openAddChatDialog();
    void closeAddChatDialog();
    void closeEditUserDialogWidnow() override;
    void openEditUserDialogWidnow();
    void onHideButtonToggled(bool checked, bool isNeedToToggleButton);
    void disableHiddenMode(Client* client);
    void enableHiddenMode(Client* client);
    void openHiddenButtonHintDialog();
    void activateProfileButton();
    void disableProfileButton();
    void receiveCreateChatData(QString login);
    void popUpComponent(ChatComponent* comp);
    void setAvatar(Avatar* avatar) override;
    void setNameFieldInProfileEditorWidget(std::string name);
    void setAvatarInProfileEditorWidget(Avatar* avatar);
    void toSendChangeTheme(bool fl);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct StyleSheets {
        QString scrollBarDark, scrollBarLight;
        QString searchEditDark, searchEditLight;
        QString hideButtonDark, hideButtonLight;
        QString statusLabelDark, statusLabelLight;
        QString updateButtonDark, updateButtonLight;
        QString loadingButtonDark, loadingButtonLight;
    };
    static StyleSheets makeStyleSheets();

    void updateHideButton();
    void fitUpdateButton();
    static void fitButtonWidth(QPushButton* button, int least, const QStringList& texts);
    void onSearchTextChanged(const QString& text);
    void onSearchTimeout();
    void onUpdateClicked();
    void onReconnectTick();
    void setPanesHidden(bool hidden);
    void updateProfileButton();
    Client* client() const;
    bool isKnownEntry(const ChatComponent* comp) const;

    StyleSheets styleSheets;
    Theme theme;
    QVBoxLayout* mainLayout = nullptr;
    QHBoxLayout* headerLayout = nullptr;
    QHBoxLayout* searchLayout = nullptr;
    ToggleSwitch* themeSwitch = nullptr;
    ChatsWidget* chatsWidget;
    QScrollArea* scrollArea = nullptr;
    QWidget* listContainer = nullptr;
    QDialog* hintDialog = nullptr;
    OverlayWidget* hintOverlay = nullptr;
    QVBoxLayout* listLayout = nullptr;
    QLineEdit* searchEdit = nullptr;
    AvatarIcon* avatarIcon = nullptr;
    // Counts avatars set, so a decode begun before a newer one is dropped.
    quint64 avatarRound = 0;
    ButtonIcon* startChatButton = nullptr;
    QPushButton* hideButton = nullptr;
    QPushButton* updateButton = nullptr;
    plaintext::ElidedLabel* statusLabel = nullptr;
    bool isHidden = false;
    bool isSendingFiles = false;
    int32_t reconnectAttempts = 0;
    int32_t maxReconnectAttempts = kMaxReconnectAttempts;
    QTimer* reconnectTimer = nullptr;
    QTimer* searchTimer = nullptr;
    FriendSearchDialogComponent* friendSearch = nullptr;
    AddChatDialogComponent* addChatDialog = nullptr;
    ProfileEditorWidget* profileEditor = nullptr;
    // Children of the window, not of this panel: they are closed with it.
    QPointer<QDialog> profileDialog;
    QPointer<OverlayWidget> profileOverlay;
    std::vector<ChatComponent*> chatComponents;
    bool isAddChatDialogOpen = false;
    bool isUpdating = false;
    QIcon hiddenDark, hiddenDarkHover, hiddenLight, hiddenLightHover;
    QIcon visibleDark, visibleDarkHover, visibleLight, visibleLightHover;
};
