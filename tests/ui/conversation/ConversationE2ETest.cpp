// Two real clients through the test server, each with a conversation pane that
// the client reaches the way the window's bridge does: queued calls of the
// pane's and the rows' slots by name.

#include "E2ETest.h"

#include "ConversationTestSupport.h"
#include "ui/common/HandOver.h"
#include "ui/conversation/FileItem.h"
#include "ui/conversation/FilesComponent.h"
#include "ui/conversation/MessageComponent.h"
#include "ui/conversation/MyTextEdit.h"

#include <QDialog>
#include <QPushButton>
#include <QTimer>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using e2e::hashOf;

// Records everything as the client tests do and routes what a pane shows to it.
class PaneWorker final : public WorkerUI {
public:
    // Keeps the recorder by reference and forwards every callback to it first, so what the client
    // tests check is still recorded while the pane is also driven.
    explicit PaneWorker(testutil::RecordingWorkerUI& record) : record(record) {}

    // The pane is written here from the GUI thread and read by callbacks on the network thread, so
    // both sides take mutex_. Setting it to nullptr makes later callbacks only record.
    void setPane(MessagingAreaComponent* p) {
        std::lock_guard<std::mutex> lock(mutex_);
        pane_ = p;
    }
    // Runs on the network thread with each send progress report.
    std::function<void(const net::File&, int)> onSendProgress;

    // The callbacks from here to setAvatar only record. The pane shows nothing for them.
    void setupGreetWidget() override { record.setupGreetWidget(); }
    void updateRegistrationUIRedBorder() override { record.updateRegistrationUIRedBorder(); }
    void setupChatsWidget() override { record.setupChatsWidget(); }
    void updateAuthorizationUIRedBorder() override { record.updateAuthorizationUIRedBorder(); }
    void onChatCreated(Chat* chat) override { record.onChatCreated(chat); }
    void setRedBorderToChatAddDialog() override { record.setRedBorderToChatAddDialog(); }
    void showNewPasswordInput() override { record.showNewPasswordInput(); }
    void showErrorLabelPasswordInput() override { record.showErrorLabelPasswordInput(); }
    void showLoginAlreadyTaken() override { record.showLoginAlreadyTaken(); }
    void closeProfileEditor() override { record.closeProfileEditor(); }
    void supplyAvatar(Avatar* avatar, const std::string& loginHash) override { record.supplyAvatar(avatar, loginHash); }
    void showConnectionDownLabel() override { record.showConnectionDownLabel(); }
    void setupLoginWidget() override { record.setupLoginWidget(); }
    void removeConnectionDownLabel() override { record.removeConnectionDownLabel(); }
    void supplyNewFriendsList(const std::vector<FriendInfo*>& friends) override { record.supplyNewFriendsList(friends); }
    void disableProfileButton() override { record.disableProfileButton(); }
    void activateProfileButton() override { record.activateProfileButton(); }
    void updateChatStatuses(const std::vector<std::pair<std::string, std::string>>& statuses) override { record.updateChatStatuses(statuses); }
    void showConfigLoadErrorDialog() override { record.showConfigLoadErrorDialog(); }
    void startTypingIndicator(const std::string& login) override { record.startTypingIndicator(login); }
    void stopTypingIndicator(const std::string& login) override { record.stopTypingIndicator(login); }
    void setFriendStatus(const std::string& loginHash, const std::string& status) override { record.setFriendStatus(loginHash, status); }
    void setTheme(bool isDarkTheme) override { record.setTheme(isDarkTheme); }
    void showUpdateButton() override { record.showUpdateButton(); }
    void updateAndRestart() override { record.updateAndRestart(); }
    void showConnectionError() override { record.showConnectionError(); }
    void setNameFieldInProfileEditorWidget(const std::string& name) override { record.setNameFieldInProfileEditorWidget(name); }
    void setAvatar(Avatar* avatar) override { record.setAvatar(avatar); }

    // The lock covers only the read of pane_. The queued lambda copies the pointer, so the
    // delimiter slot still runs if the pane is cleared after the post.
    void showIncomingFilesIndicator(const std::string& loginHash) override {
        record.showIncomingFilesIndicator(loginHash);
        std::lock_guard<std::mutex> lock(mutex_);
        if (pane_)
            onGui(pane_, [p = pane_] { QMetaObject::invokeMethod(p, "addDelimiterComponentIncomingFilesLoading"); });
    }
    // The message pointer is captured as it is, and the pane's addMessage slot is called by name
    // with it and false, in the order the callbacks arrive.
    void onMessageReceived(const std::string& loginHash, Message* message) override {
        record.onMessageReceived(loginHash, message);
        std::lock_guard<std::mutex> lock(mutex_);
        if (pane_)
            onGui(pane_, [p = pane_, message] {
                QMetaObject::invokeMethod(p, "addMessage", Q_ARG(Message*, message), Q_ARG(bool, false));
            });
    }
    void updateChatInfo(Chat* chat) override { record.updateChatInfo(chat); }
    void setFriendAvatar(Avatar* avatar, const std::string& login) override { record.setFriendAvatar(avatar, login); }
    // The row is found by message id on the GUI thread, and its setIsRead slot is then queued once
    // more. It runs in a later event pass, not in the lookup's.
    void setIsRead(const std::string& login, const std::string& messageId) override {
        record.setIsRead(login, messageId);
        toRow(messageId, [](MessageComponent* row) {
            QMetaObject::invokeMethod(row, "setIsRead", Qt::QueuedConnection, Q_ARG(bool, true));
        });
    }
    // isError picks one of two slots, both taking a fileWrapper. The wrapper is copied into the
    // lambda, so the network thread's object may go away.
    void requestedFileLoaded(const std::string& loginHash, const fileWrapper& file, bool isError) override {
        record.requestedFileLoaded(loginHash, file, isError);
        toRow(file.file.messageId, [file, isError](MessageComponent* row) {
            QMetaObject::invokeMethod(row, isError ? "requestedFileUnLoadedError" : "requestedFileLoaded",
                                      Qt::QueuedConnection, Q_ARG(fileWrapper, file));
        });
    }
    // Receive progress takes the same path to the row as send progress.
    void setProgress(const std::string& loginHash, const net::File& file, int percent) override {
        record.setProgress(loginHash, file, percent);
        progress(file, percent);
    }
    // The test hook runs on the network thread before the row update is queued. LargeFileE2E drops
    // the user from inside it, mid-transfer.
    void setSendProgress(const std::string& loginHash, const net::File& file, int percent) override {
        record.setSendProgress(loginHash, file, percent);
        if (onSendProgress) onSendProgress(file, percent);
        progress(file, percent);
    }
    // message->id is read here on the network thread, before anything is queued.
    void setRetry(const std::string& login, Message* message) override {
        record.setRetry(login, message);
        toRow(message->id, [](MessageComponent* row) { QMetaObject::invokeMethod(row, "setRetry", Qt::QueuedConnection); });
    }
    void requestedFileUnLoadedError(const std::string& loginHash, fileWrapper file) override {
        record.requestedFileUnLoadedError(loginHash, file);
        toRow(file.file.messageId, [file](MessageComponent* row) {
            QMetaObject::invokeMethod(row, "requestedFileUnLoadedError", Qt::QueuedConnection, Q_ARG(fileWrapper, file));
        });
    }

    testutil::RecordingWorkerUI& record;

private:
    // Shared by both progress callbacks. The row's setProgress slot gets the file and the
    // percentage unchanged.
    void progress(const net::File& file, int percent) {
        toRow(file.messageId, [file, percent](MessageComponent* row) {
            QMetaObject::invokeMethod(row, "setProgress", Qt::QueuedConnection, Q_ARG(net::File, file),
                                      Q_ARG(int, percent));
        });
    }
    // The row is looked up on the GUI thread, where the list changes.
    void toRow(const std::string& messageId, std::function<void(MessageComponent*)> post) {
        // The pointer is copied under the lock, and the lambda holds only the copy.
        std::lock_guard<std::mutex> lock(mutex_);
        if (!pane_) return;
        MessagingAreaComponent* p = pane_;
        onGui(p, [p, messageId, post] {
            // Rows are compared by id as std::string, and the first match gets the post. When no
            // row has the id, post is never called and nothing is reported.
            for (MessageComponent* row : p->getMessageComponents())
                if (row->getMessageId().toStdString() == messageId) return post(row);
        });
    }
    // Queued to the GUI thread as the bridge queues (the post ordered before the call for ThreadSanitizer).
    template <typename F>
    static void onGui(QObject* context, F work) {
        // With a functor and a queued connection, the work runs in context's thread at a later
        // event pass, here during pumpUntil's processEvents. The HandOver is made when the work is
        // posted, on the posting thread.
        QMetaObject::invokeMethod(
            context,
            [work = std::move(work), handOver = HandOver()] {
                // The value from arrived() is kept in a local until the lambda ends, so it lasts
                // through work().
                const auto arrival = handOver.arrived();
                work();
            },
            Qt::QueuedConnection);
    }

    // Guards pane_ only. The recorder and onSendProgress are not covered by it.
    std::mutex mutex_;
    MessagingAreaComponent* pane_ = nullptr;
};

// The chat screen's part: new messages join the chat and go to the client.
class ClientScreen : public ConversationHost {
public:
    ClientScreen(e2e::ClientHost& host, std::string login) : host(host), login(std::move(login)) {}

    // Every pane request for the client reaches the hosted client object.
    Client* getClient() override { return &host.client(); }
    QWidget* getMainWindow() override { return &window; }
    MessagingAreaComponent* getCurrentMessagingAreaComponent() override { return current; }
    std::string ownLogin() override { return login; }
    void popUpChatEntry(Chat*) override {}
    void setChatEntryPreview(Chat*, const QString&) override {}
    // The message joins the chat and is sent inside one hold of the client's state lock.
    void onSendMessageData(Message* message, Chat* chat) override {
        auto lock = host.client().lockState();
        chat->messages.push_back(message);
        host.client().sendChatMessage(chat->friendPublicKey, chat->friendLogin, message);
    }
    // Unlike a text message, files are handed to sendFiles after the state lock is released. The
    // file count argument is not used.
    void onFilesData(Message* message, Chat* chat, std::size_t) override {
        {
            auto lock = host.client().lockState();
            chat->messages.push_back(message);
        }
        host.client().sendFiles(message);
    }
    void onChatDelete(const QString&) override {}

    e2e::ClientHost& host;
    std::string login;
    // The window is both the pane's parent and what the pane sees as its main window.
    QWidget window;
    MessagingAreaComponent* current = nullptr;
};

class PaneE2E : public e2e::E2ETest {
protected:
    // pane is declared last, so on destruction it goes before screen, whose window is its parent
    // widget.
    struct Side {
        e2e::ClientHost* host = nullptr;
        std::unique_ptr<PaneWorker> worker;
        std::unique_ptr<ClientScreen> screen;
        std::unique_ptr<MessagingAreaComponent> pane;
    };

    // Metatypes are registered before any queued Q_ARG of the app's own types is posted. The two
    // users are befriended before open, because open needs an existing chat.
    void SetUp() override {
        E2ETest::SetUp();
        registerMetaTypes();
        alice.host = &registered("alice", 0);
        bob.host = &registered("bob", 1);
        befriend(*alice.host, "alice", *bob.host, "bob");
        open(alice, "alice", "bob");
        open(bob, "bob", "alice");
    }
    // Each worker lets go of its pane and each client gets its recorder back before the panes are
    // destroyed, so callbacks during shutdown touch no freed widget. The working folder goes back
    // to tmp first.
    void TearDown() override {
        for (Side* s : {&alice, &bob}) {
            s->worker->setPane(nullptr);
            s->host->client().setWorkerUI(&s->host->ui);
        }
        ASSERT_EQ(::chdir(tmp().c_str()), 0);
        alice.pane.reset();
        bob.pane.reset();
        E2ETest::TearDown();
    }

    // The worker is installed on the client last. Until then, callbacks go to the host's recorder
    // alone. The ASSERT_NE returns from open only.
    void open(Side& side, const std::string& own, const std::string& friendLogin) {
        side.worker = std::make_unique<PaneWorker>(side.host->ui);
        side.screen = std::make_unique<ClientScreen>(*side.host, own);
        Chat* chat = chatWith(*side.host, friendLogin);
        ASSERT_NE(chat, nullptr);
        side.screen->window.resize(700, 700);
        side.pane = std::make_unique<MessagingAreaComponent>(&side.screen->window, QString::fromStdString(friendLogin),
                                                             Theme::DARK, chat, side.screen.get());
        side.pane->setTheme(Theme::DARK);
        side.pane->setGeometry(0, 0, 700, 700);
        side.screen->window.show();
        side.screen->current = side.pane.get();
        side.worker->setPane(side.pane.get());
        side.host->client().setWorkerUI(side.worker.get());
    }

    // Pumps the GUI thread's events until done; the bound only keeps a fault from hanging the run.
    bool pumpUntil(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + testutil::scaled(e2e::kWait);
        while (std::chrono::steady_clock::now() < end) {
            QCoreApplication::processEvents();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }

    // Writes the content to tmp()/sources/name, creating the folder, and returns the full path.
    std::string source(const std::string& name, const std::string& content) {
        const auto p = tmp() / "sources" / name;
        std::filesystem::create_directories(p.parent_path());
        testutil::writeFile(p, content);
        return p.string();
    }

    // Chooses the files in alice's pane and sends them with the caption. The
    // staging folder is relative, so the GUI thread works in alice's folder meanwhile.
    void sendFiles(const QStringList& paths, const QString& caption) {
        // The recorder answers the first file-picker call with paths. The scoped hooks are
        // declared after it, so they are removed before it goes away.
        convtest::DesktopRecorder desk;
        desk.pickerAnswers.push_back(paths);
        uihooks::ScopedHooks scoped(desk.hooks());
        ASSERT_EQ(::chdir(alice.host->folder().c_str()), 0);
        MessagingAreaComponent* pane = alice.pane.get();
        // Queued before onAttachFileClicked, this fires at the first event pass made while
        // attaching. It fills the caption and clicks the selection dialog's button named send.
        QTimer::singleShot(0, pane, [pane, caption] {
            pane->getCaptionEdit()->setPlainText(caption);
            pane->getSelectedFilesDialog()->findChild<QPushButton*>("send")->click();
        });
        pane->onAttachFileClicked();
        ASSERT_EQ(::chdir(tmp().c_str()), 0);
    }

    // Returns null when the pane has no rows. Callers hold the client's lock to read the message.
    Message* lastIn(Side& side) {
        auto& rows = side.pane->getMessageComponents();
        return rows.empty() ? nullptr : rows.back()->getMessage();
    }

    Side alice, bob;
};

TEST_F(PaneE2E, TextAndAGroupOfFilesArriveInTheOtherPane) {
    alice.pane->getTextEdit()->setPlainText("hello bob");
    alice.pane->onSendMessageClicked();
    // Bob's pane shows the text as its first row once the queued addMessage has run.
    ASSERT_TRUE(pumpUntil([&] { return bob.pane->getMessageComponents().size() == 1; }));
    {
        auto lock = bob.host->client().lockState();
        EXPECT_EQ(lastIn(bob)->text, "hello bob");
        EXPECT_FALSE(lastIn(bob)->isMine);
    }
    // Bob has it open and in view: alice's tick turns.
    ASSERT_TRUE(pumpUntil([&] { return alice.pane->getMessageComponents()[0]->getIsRead(); }));

    // A 120×80 solid image saved as PNG, so one of the three files is a picture.
    QImage image(120, 80, QImage::Format_RGB32);
    image.fill(QColor(200, 60, 60));
    const std::string pic = (tmp() / "sources" / "photo.png").string();
    std::filesystem::create_directories(tmp() / "sources");
    ASSERT_TRUE(image.save(QString::fromStdString(pic)));
    const std::string notes = source("notes.txt", "first file");
    const std::string data = source("data.bin", std::string(20000, 'd'));
    sendFiles({QString::fromStdString(pic), QString::fromStdString(notes), QString::fromStdString(data)}, "three");

    ASSERT_TRUE(pumpUntil([&] { return bob.pane->getMessageComponents().size() == 2; }));
    MessageComponent* received = bob.pane->getMessageComponents().back();
    {
        auto lock = bob.host->client().lockState();
        Message* m = received->getMessage();
        EXPECT_EQ(m->text, "three");
        ASSERT_EQ(m->files.size(), 3u);
        for (const auto& w : m->files) EXPECT_TRUE(w.isLoaded) << w.file.fileName;
        // The third file is checked byte for byte: 20000 'd' bytes read from bob's folder at the
        // stored relative path.
        EXPECT_TRUE(testutil::readFile(bob.host->folder() / m->files[2].file.filePath) == std::string(20000, 'd'));
    }
    ASSERT_NE(received->getFilesComponent(), nullptr);
    // The row splits files between file items and image items, so only their sum is fixed at
    // three.
    EXPECT_EQ(received->getFilesComponent()->getFileItems().size() + received->getFilesComponent()->getImageItems().size(), 3u);

    // The sender's rows reached 100 % and the message is no longer sending.
    MessageComponent* sent = alice.pane->getMessageComponents().back();
    // isSending is read under alice's state lock, because the network thread changes it.
    ASSERT_TRUE(pumpUntil([&] {
        auto lock = alice.host->client().lockState();
        return !sent->getMessage()->isSending;
    }));
    for (FileItem* item : sent->getFilesComponent()->getFileItems()) {
        EXPECT_EQ(item->getProgress(), 100);
        EXPECT_FALSE(item->getIsAnimationShown());
    }
    EXPECT_FALSE(sent->hasRetryButton());
}

class LargeFileE2E : public PaneE2E {};

TEST_F(LargeFileE2E, FileDroppedMidTransferIsRetriedAndArrivesWhole) {
    // 6 << 20 is 6291456 bytes. Each byte depends on its index, for example i = 1 gives 131, so a
    // missing or moved chunk changes the content.
    std::string content(6 << 20, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131) ^ (i >> 9));
    const std::string big = source("big.bin", content);
    std::atomic<bool> dropped{false};
    // exchange lets only the first report between 1 and 59 percent drop alice, however many
    // reports follow.
    alice.worker->onSendProgress = [&](const net::File&, int percent) {
        if (percent > 0 && percent < 60 && !dropped.exchange(true)) server->dropUser(hashOf("alice"));
    };
    sendFiles({QString::fromStdString(big)}, "");
    // The sent row exists as soon as sendFiles returns, before any network progress.
    ASSERT_EQ(alice.pane->getMessageComponents().size(), 1u);
    MessageComponent* row = alice.pane->getMessageComponents()[0];
    ASSERT_TRUE(pumpUntil([&] { return row->hasRetryButton(); }));
    EXPECT_TRUE(dropped);
    {
        auto lock = alice.host->client().lockState();
        EXPECT_TRUE(row->getMessage()->needsRetry);
        EXPECT_TRUE(row->getMessage()->files[0].isNeedToResend);
    }

    alice.worker->onSendProgress = nullptr;
    // Before retrying, the hook is removed so the second upload is not dropped. The reconnect runs
    // through the host, and the file channel must be online first.
    ASSERT_TRUE(alice.host->run([](e2e::HostedClient& c) { return c.reconnect(); }));
    ASSERT_TRUE(pumpUntil([&] { return account("alice").filesOnline; }));
    row->getRetryButton()->click();
    // Clicking retry removes the button at once, within the click.
    ASSERT_FALSE(row->hasRetryButton());

    // Stored by the server and announced: bob fetches it from his pane.
    ASSERT_TRUE(pumpUntil([&] { return bob.pane->getMessageComponents().size() == 1; }));
    MessageComponent* received = bob.pane->getMessageComponents()[0];
    ASSERT_EQ(received->getFilesComponent()->getFileItems().size(), 1u);
    FileItem* item = received->getFilesComponent()->getFileItems()[0];
    // The click signal is emitted directly, as a user click on the item would, so bob requests the
    // download.
    emit item->clicked();
    ASSERT_TRUE(pumpUntil([&] {
        auto lock = bob.host->client().lockState();
        return received->getMessage()->files[0].isLoaded;
    }));
    std::string path;
    {
        auto lock = bob.host->client().lockState();
        path = received->getMessage()->files[0].file.filePath;
    }
    EXPECT_TRUE(testutil::readFile(bob.host->folder() / path) == content);
    // Alice's message stays marked for retry until the retried upload is acknowledged, so this
    // waits for that too.
    ASSERT_TRUE(pumpUntil([&] {
        auto lock = alice.host->client().lockState();
        return !row->getMessage()->needsRetry;
    }));
}

}  // namespace
