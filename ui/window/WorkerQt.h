#pragma once

#include "client/WorkerUI.h"
#include "ui/window/StatusMerge.h"

#include <QElapsedTimer>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class ChatsWidget;
class MainWindow;
class Message;
class QObject;

// The Qt side of the client's reports. Every operation hands its work to the
// GUI thread: a functor queued there finds the widget the event concerns
// (so the lookups never race the GUI thread's changes to the widget lists)
// and calls its slot by name. Events after the window is gone go nowhere.
// Messages reported one after another share one queued call, which updates
// each chat's entry once for all of them; the save notes between them do not
// split it. Within a frame of the last arrivals shown, the call waits for the
// next frame and takes what comes meanwhile too: a paced burst is built, laid
// out and painted once a frame, not once a message. Any other operation runs
// after the arrivals reported before it, showing them first if they still wait.
// A friend's statuses share one queued call while it waits, which shows the
// newest (StatusMerge); only a statuses list splits it.
class WorkerQt final : public WorkerUI {
public:
    // Arrivals within this long of the end of the last hand-over wait for the next one (a frame at 60 Hz).
    static constexpr qint64 kFrameMs = 16;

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
    void receiptReturned(const std::string& loginHash, Message* message) override;

    // Whether reported arrivals still wait to be shown (queued, or for their frame).
    bool holdsArrivals();

    // The GUI-thread body of updateChatStatuses.
    void applyChatStatuses(ChatsWidget& screen, const std::vector<std::pair<std::string, std::string>>& statuses);

private:
    struct Arrival {
        std::string loginHash;
        Message* message;
    };
    // Arrivals waiting for one queued call; any other operation but profileChanged
    // closes it, so that what is reported after that operation is shown after it too.
    struct Inbox {
        std::vector<Arrival> arrivals;
    };

    // Queues work for the GUI thread; it runs only while the window exists.
    void post(std::function<void(MainWindow&)> work);
    void postToChats(std::function<void(ChatsWidget&)> work);
    void queue(std::function<void(MainWindow&)> work);
    // Queues work after the open inbox's arrivals, which it shows first if they still wait;
    // closes the inbox. Hold inboxMutex_.
    void queueAfterInbox(std::function<void(MainWindow&)> work);
    // Shows the inbox's arrivals unless they were shown already (GUI thread).
    void showInbox(MainWindow& window, const std::shared_ptr<Inbox>& inbox);
    // Runs GUI-thread work, logging what it throws.
    static void guarded(const std::function<void()>& work);
    // The GUI-thread body of onMessageReceived for the arrivals of one queued call, oldest first.
    void showArrivals(ChatsWidget& screen, const std::vector<Arrival>& arrivals);
    // Shows a transfer report in the message's bubble, if one is built.
    void showTransfer(const std::string& loginHash, const net::File& file, int percent, bool upload);
    // sha256Hex of a login, computed once per login (GUI thread only). Keyed by the login
    // itself, so a friend's new login is simply hashed on its first lookup.
    const std::string& hashOf(const std::string& login);
    // Matches the chat whose friend's login hashes to hash, through hashOf (GUI thread only).
    std::function<bool(const Chat*)> byHash(const std::string& hash);

    QObject* context_;  // lives on the GUI thread as long as this object
    QPointer<MainWindow> window_;
    std::atomic<bool> detached_{false};
    std::mutex inboxMutex_;  // orders the queued calls of all threads with the open inbox and statuses
    std::shared_ptr<Inbox> openInbox_;
    StatusMerge statuses_;
    std::atomic<bool> profileNoteQueued_{false};  // a save note waits for the GUI thread
    std::unordered_map<std::string, std::string> loginHashes_;
    QElapsedTimer sinceHandOver_;  // since the last arrivals shown were done (GUI thread only)
};
