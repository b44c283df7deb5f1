#pragma once

#include "client/WorkerUI.h"

#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class ChatsWidget;
class MainWindow;
class QObject;

// The Qt side of the client's reports. Every operation hands its work to the
// GUI thread: a functor queued there finds the widget the event concerns
// (so the lookups never race the GUI thread's changes to the widget lists)
// and calls its slot by name. Events after the window is gone go nowhere.
class WorkerQt : public WorkerUI {
public:
    // Made on the GUI thread.
    explicit WorkerQt(MainWindow* window);
    ~WorkerQt();
    WorkerQt(const WorkerQt&) = delete;
    WorkerQt& operator=(const WorkerQt&) = delete;

    // From now on every operation does nothing (the program is ending).
    void detach() { detached_ = true; }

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

    // The GUI-thread body of updateChatStatuses.
    static void applyChatStatuses(ChatsWidget& screen, const std::vector<std::pair<std::string, std::string>>& statuses);

private:
    // Queues work for the GUI thread; it runs only while the window exists.
    void post(std::function<void(MainWindow&)> work);
    void postToChats(std::function<void(ChatsWidget&)> work);

    QObject* context_;  // lives on the GUI thread as long as this object
    QPointer<MainWindow> window_;
    std::atomic<bool> detached_{false};
};
