#pragma once

// The window's WorkerUI with a journal in front: every call goes on to the
// window's own bridge unchanged; the calls that show a message, a receipt, a
// retry mark or a loaded file are also written to the journal first, with
// what the message held at that moment. The checker reads the journal after
// the run, also after a SIGKILL (Journal writes each line at once).

#include "Journal.h"

#include "client/WorkerUI.h"

#include <string>
#include <utility>
#include <vector>

class Client;

namespace randomrun {

class JournalingWorker final : public WorkerUI {
public:
    JournalingWorker(WorkerUI* target, Client* client, const Journal& journal)
        : target_(target), client_(client), journal_(journal) {}

    void setupGreetWidget() override;
    void updateRegistrationUIRedBorder() override;
    void setupChatsWidget() override;
    void updateAuthorizationUIRedBorder() override;
    void onChatCreated(Chat* chat) override;
    void setRedBorderToChatAddDialog() override;
    void showNewPasswordInput() override;
    void showErrorLabelPasswordInput() override;
    void showLoginAlreadyTaken() override;
    void closeProfileEditor() override;
    void supplyAvatar(Avatar* avatar, const std::string& loginHash) override;
    void setFriendAvatar(Avatar* avatar, const std::string& login) override;
    void showConnectionDownLabel() override;
    void setupLoginWidget() override;
    void removeConnectionDownLabel() override;
    void supplyNewFriendsList(const std::vector<FriendInfo*>& friends) override;
    void disableProfileButton() override;
    void activateProfileButton() override;
    void updateChatStatuses(const std::vector<std::pair<std::string, std::string>>& statuses) override;
    void showConfigLoadErrorDialog() override;
    void startTypingIndicator(const std::string& login) override;
    void showIncomingFilesIndicator(const std::string& loginHash) override;
    void stopTypingIndicator(const std::string& login) override;
    void onMessageReceived(const std::string& loginHash, Message* message) override;
    void updateChatInfo(Chat* chat) override;
    void setIsRead(const std::string& login, const std::string& messageId) override;
    void setFriendStatus(const std::string& loginHash, const std::string& status) override;
    void setTheme(bool isDarkTheme) override;
    void showUpdateButton() override;
    void updateAndRestart() override;
    void requestedFileLoaded(const std::string& loginHash, const fileWrapper& file, bool isError) override;
    void setProgress(const std::string& loginHash, const net::File& file, int percent) override;
    void setSendProgress(const std::string& loginHash, const net::File& file, int percent) override;
    void setRetry(const std::string& login, Message* message) override;
    void requestedFileUnLoadedError(const std::string& loginHash, fileWrapper file) override;
    void showConnectionError() override;
    void setNameFieldInProfileEditorWidget(const std::string& name) override;
    void setAvatar(Avatar* avatar) override;
    void profileChanged() override;
    void receiptReturned(const std::string& loginHash, Message* message) override;

private:
    // kind, the friend, then the message's id, own flag, text and its files as name:id pairs.
    void journalMessage(const char* kind, const std::string& friendKey, const Message* message);

    WorkerUI* target_;
    Client* client_;
    const Journal& journal_;
};

}  // namespace randomrun
