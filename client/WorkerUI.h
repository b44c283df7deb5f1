#pragma once

#include "net/File.h"

#include <string>
#include <utility>
#include <vector>

class Avatar;
class Chat;
class FriendInfo;
class Message;

// The one channel from the client side to the user interface. Called on the
// delivery, network and GUI threads, also at the same time; an implementation
// only hands the work to the GUI thread and returns at once. Pointers are
// passed on as they are and stay valid after the call.
//
// The order of the operations is part of the interface; do not reorder.
class WorkerUI {
public:
    virtual void setupGreetWidget() = 0;
    virtual void updateRegistrationUIRedBorder() = 0;
    virtual void setupChatsWidget() = 0;
    virtual void updateAuthorizationUIRedBorder() = 0;
    virtual void onChatCreated(Chat* chat) = 0;
    virtual void setRedBorderToChatAddDialog() = 0;
    virtual void showNewPasswordInput() = 0;
    virtual void showErrorLabelPasswordInput() = 0;
    virtual void showLoginAlreadyTaken() = 0;
    virtual void closeProfileEditor() = 0;
    virtual void supplyAvatar(Avatar* avatar, const std::string& loginHash) = 0;
    virtual void setFriendAvatar(Avatar* avatar, const std::string& login) = 0;
    virtual void showConnectionDownLabel() = 0;
    virtual void setupLoginWidget() = 0;
    virtual void removeConnectionDownLabel() = 0;
    virtual void supplyNewFriendsList(const std::vector<FriendInfo*>& friends) = 0;
    virtual void disableProfileButton() = 0;
    virtual void activateProfileButton() = 0;
    virtual void updateChatStatuses(const std::vector<std::pair<std::string, std::string>>& statuses) = 0;
    virtual void showConfigLoadErrorDialog() = 0;
    virtual void startTypingIndicator(const std::string& login) = 0;
    virtual void showIncomingFilesIndicator(const std::string& loginHash) = 0;
    virtual void stopTypingIndicator(const std::string& login) = 0;
    virtual void onMessageReceived(const std::string& loginHash, Message* message) = 0;
    virtual void updateChatInfo(Chat* chat) = 0;
    virtual void setIsRead(const std::string& login, const std::string& messageId) = 0;
    virtual void setFriendStatus(const std::string& loginHash, const std::string& status) = 0;
    virtual void setTheme(bool isDarkTheme) = 0;
    virtual void showUpdateButton() = 0;
    virtual void updateAndRestart() = 0;
    virtual void requestedFileLoaded(const std::string& loginHash, const fileWrapper& file, bool isError) = 0;
    virtual void setProgress(const std::string& loginHash, const net::File& file, int percent) = 0;
    virtual void setSendProgress(const std::string& loginHash, const net::File& file, int percent) = 0;
    virtual void setRetry(const std::string& login, Message* message) = 0;
    virtual void requestedFileUnLoadedError(const std::string& loginHash, fileWrapper file) = 0;
    virtual void showConnectionError() = 0;
    virtual void setNameFieldInProfileEditorWidget(const std::string& name) = 0;
    virtual void setAvatar(Avatar* avatar) = 0;
    // Something the profile or a history keeps has changed: a save is due soon.
    virtual void profileChanged() {}
    // The read receipt of this received message came back unsent; the message is
    // unread again and its receipt goes with the next one its pane sends.
    virtual void receiptReturned(const std::string& loginHash, Message* message) {
        (void)loginHash;
        (void)message;
    }

protected:
    // Never deleted through a WorkerUI pointer; the window owns its implementation.
    ~WorkerUI() = default;
};
