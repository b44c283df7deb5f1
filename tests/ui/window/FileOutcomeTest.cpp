// The outcome of an own files message lives in the message: the end of its
// upload reaches it when bursts have retired its bubble, a bubble built later
// shows it, and the stored row keeps it, through the real profile and store,
// across runs in which its chat is never opened.

#include "UiTestUtil.h"
#include "WindowFixture.h"

#include "../../storage/ProfileTestUtil.h"
#include "TestKeys.h"
#include "Timeouts.h"
#include "model/SendOutcome.h"
#include "model/Utils.h"
#include "ui/conversation/FileItem.h"
#include "ui/conversation/FilesComponent.h"
#include "ui/conversation/MessageComponent.h"
#include "ui/conversation/MessagingAreaComponent.h"

#include <QPushButton>

#include <memory>
#include <system_error>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace windowtest {
namespace {

// The real senders run, so "Send again" hands the files it sends to the transport.
class FileOutcomeTest : public WindowTest {
protected:
    bool forwardSenders() const override { return true; }

    // One run of the program with its own store connection and profile.
    std::unique_ptr<proftest::ProfileRun> run() {
        const testutil::TestKeyPair& keys = testutil::testKey(2);
        CryptoPP::SecByteBlock account(32);
        std::fill(account.begin(), account.end(), 7);
        return std::make_unique<proftest::ProfileRun>("me_user", keys.publicKey, keys.privateKey, account);
    }

    // The window's run ends: its chats are saved as the close saves them.
    void saveWindowsRun() {
        std::unique_ptr<proftest::ProfileRun> r = run();
        {
            auto lock = client->lockState();
            r->owner.chatMap = client->chats();
        }
        r->save();
        r->owner.chatMap.clear();  // still the window client's
    }

    // The next start: the window gets the chats a run loads.
    void startWindowWith(proftest::ProfileRun& loaded) {
        auto lock = client->lockState();
        for (auto& [hash, chat] : client->chats()) delete chat;
        client->chats() = loaded.owner.chatMap;
        loaded.owner.chatMap.clear();
    }

    // An own files message handed over as the pane hands it: its file under way.
    Message* sendFilesMessage(Chat* chat, MessagingAreaComponent* pane, ChatsWidget* screen) {
        auto* m = new Message;
        m->id = "{0F0F0F0F-0000-0000-0000-000000000001}";
        m->time = "11:00";
        m->isMine = true;
        m->isSending = true;
        net::File f;
        f.fileId = "{0F0F0F0F-0000-0000-0000-0000000000F1}";
        f.messageId = m->id;
        f.fileName = "report.bin";
        f.filePath = "VesperinStorage/report.bin";
        f.fileSize = "2048";
        f.filesCount = "1";
        f.receiverLoginHash = sha256Hex(chat->friendLogin);
        f.senderLoginHash = sha256Hex("me_user");
        fileWrapper w(true, f);
        w.isLoading = true;
        m->files.push_back(w);
        pane->addMessage(m, false);
        screen->onFilesData(m, chat, 1);
        return m;
    }

    void burst(Chat* chat, int count) { receive(chat, count, "B0000000", "burst", "12:00"); }

    // The bubble of the message, built by scrolling up to it as the user would.
    MessageComponent* scrollUpTo(MessagingAreaComponent* pane, const std::string& id) {
        MessageComponent* row = pane->findMessageComponent(QString::fromStdString(id));
        drain();
        return row;
    }

    static bool offersSendAgain(const MessageComponent* row) { return row && row->hasRetryButton(); }

    void deliveredAfterBurst(bool otherChatOpen, int burstSize);

    // A chat the profile can store: with the friend's key.
    Chat* addChat(const std::string& login, int layoutIndex, int messages = 0) {
        Chat* chat = WindowTest::addChat(login, layoutIndex, messages);
        auto lock = client->lockState();
        chat->friendPublicKey = testutil::testKey(1).publicKey;
        return chat;
    }

    // The chat screen goes before the chats it shows.
    void closeChatScreen() {
        window->setupLoginWidget();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        drain();
    }
};

// An own files message mid-upload, a burst into its chat, then the end of the upload.
void FileOutcomeTest::deliveredAfterBurst(bool otherChatOpen, int burstSize) {
    Chat* ann = addChat("ann_user", 0, 3);
    Chat* bob = addChat("bob_user", 1, 2);
    ChatsWidget* screen = openChatScreen();
    screen->onSetChatMessagingArea(ann, entryOf("ann_user"));
    MessagingAreaComponent* pane = screen->ensureMessagingArea(ann);
    ASSERT_NE(pane, nullptr);
    drain();
    Message* m = sendFilesMessage(ann, pane, screen);
    const net::File file = m->files[0].file;
    drain();
    client->onFileSendProgress(file, 40);
    drain();
    MessageComponent* before = pane->builtMessageComponent(QString::fromStdString(m->id));
    ASSERT_NE(before, nullptr);
    EXPECT_FALSE(offersSendAgain(before));

    if (otherChatOpen) screen->onSetChatMessagingArea(bob, entryOf("bob_user"));
    drain();
    burst(ann, burstSize);
    drain();
    client->onFileSendProgress(file, 70);  // reported while the burst waits for its slices
    drain();
    if (!otherChatOpen) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return pane->getArrivingCount() == 0; }, testutil::scaledMs(20000)));
        drain();
        ASSERT_EQ(pane->builtMessageComponent(QString::fromStdString(m->id)), nullptr)
            << "the burst no longer retires the bubble: the case is not tried";
    }
    client->onFileSendProgress(file, 100);
    drain();
    {
        auto lock = client->lockState();
        EXPECT_FALSE(m->needsRetry);
        EXPECT_FALSE(m->isSending);
        EXPECT_FALSE(m->files[0].isLoading || m->files[0].isNeedToResend);
    }

    // Scrolling up builds the bubble anew: it shows the message as sent.
    if (otherChatOpen) screen->onSetChatMessagingArea(ann, entryOf("ann_user"));
    drain();
    MessageComponent* rebuilt = scrollUpTo(pane, m->id);
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_FALSE(offersSendAgain(rebuilt));
    for (FileItem* item : rebuilt->getFilesComponent()->getFileItems()) EXPECT_FALSE(item->getIsAnimationShown());

    // And after a restart.
    saveWindowsRun();
    std::unique_ptr<proftest::ProfileRun> next = run();
    ASSERT_TRUE(next->load());
    const auto loaded = next->owner.findChat(sha256Hex("ann_user"));
    ASSERT_TRUE(loaded);
    const Message* back = (*loaded)->firstMessageWithId(m->id);
    ASSERT_NE(back, nullptr);
    EXPECT_FALSE(sendOutcome::offersResend(*back));
    EXPECT_FALSE(back->files[0].isNeedToResend);
    EXPECT_FALSE(back->needsRetry);
}

TEST_F(FileOutcomeTest, ADeliveredFileOffersNothingAfterABurstIntoItsOpenChat) { deliveredAfterBurst(false, 600); }

TEST_F(FileOutcomeTest, ADeliveredFileOffersNothingAfterABurstIntoItWhileAnotherChatIsOpen) {
    deliveredAfterBurst(true, 80);
}

// Reports carry the friend's hash from the time of the send: a friend who
// changes login mid-upload still sees the upload's progress and failure shown.
TEST_F(FileOutcomeTest, AnUploadsBubbleFollowsAFriendWhoChangedLoginMidUpload) {
    Chat* ann = addChat("ann_user", 0, 1);
    ChatsWidget* screen = openChatScreen();
    screen->onSetChatMessagingArea(ann, entryOf("ann_user"));
    MessagingAreaComponent* pane = screen->ensureMessagingArea(ann);
    ASSERT_NE(pane, nullptr);
    Message* m = sendFilesMessage(ann, pane, screen);
    const net::File file = m->files[0].file;
    drain();
    client->onFileSendProgress(file, 40);
    drain();
    MessageComponent* row = pane->builtMessageComponent(QString::fromStdString(m->id));
    ASSERT_NE(row, nullptr);
    FileItem* item = row->getFilesComponent()->getFileItems().at(0);
    EXPECT_EQ(item->getPercentText(), "40%");
    {
        // As the reply to the friend's new details moves the chat.
        auto lock = client->lockState();
        client->chats().erase(sha256Hex("ann_user"));
        ann->friendLogin = "anna_user";
        client->chats()[sha256Hex("anna_user")] = ann;
    }
    client->onFileSendProgress(file, 70);
    drain();
    EXPECT_EQ(item->getPercentText(), "70%");
    client->onFileSendError(std::make_error_code(std::errc::broken_pipe), file);
    drain();
    EXPECT_TRUE(row->hasRetryButton());
    auto lock = client->lockState();
    EXPECT_TRUE(m->needsRetry);
    EXPECT_TRUE(m->files[0].isNeedToResend);
}

// The run ends mid-upload; the next two runs never open the chat, yet each
// rewrites its row (a friend's message arrives in it); the run after offers
// "Send again" and it sends the file.
TEST_F(FileOutcomeTest, AnInterruptedUploadIsOfferedAgainAfterTwoRunsWithoutItsChat) {
    Chat* ann = addChat("ann_user", 0, 2);
    addChat("bob_user", 1);
    ChatsWidget* screen = openChatScreen();
    screen->onSetChatMessagingArea(ann, entryOf("ann_user"));
    MessagingAreaComponent* pane = screen->ensureMessagingArea(ann);
    ASSERT_NE(pane, nullptr);
    Message* m = sendFilesMessage(ann, pane, screen);
    const std::string id = m->id;
    const std::string fileId = m->files[0].file.fileId;
    drain();
    client->onFileSendProgress(m->files[0].file, 30);
    drain();
    saveWindowsRun();
    closeChatScreen();

    for (int later = 0; later < 2; ++later) {
        SCOPED_TRACE("run " + std::to_string(later + 2));
        std::unique_ptr<proftest::ProfileRun> r = run();
        ASSERT_TRUE(r->load());
        Chat* chat = *r->owner.findChat(sha256Hex("ann_user"));
        auto* arrived = new Message;
        arrived->text = "are you there? " + std::to_string(later);
        arrived->id = "{A0000000-0000-0000-0000-00000000000" + std::to_string(later) + "}";
        chat->messages.push_back(arrived);
        r->save();
    }

    std::unique_ptr<proftest::ProfileRun> last = run();
    ASSERT_TRUE(last->load());
    startWindowWith(*last);
    Chat* back = nullptr;
    {
        auto lock = client->lockState();
        back = client->chats().at(sha256Hex("ann_user"));
    }
    screen = openChatScreen();
    screen->onSetChatMessagingArea(back, entryOf("ann_user"));
    pane = screen->ensureMessagingArea(back);
    ASSERT_NE(pane, nullptr);
    MessageComponent* row = scrollUpTo(pane, id);
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(offersSendAgain(row));
    client->connectedForTest(true);
    client->clear();
    row->getRetryButton()->click();
    drain();
    const std::vector<net::File> sent = client->files();
    ASSERT_EQ(sent.size(), 1u) << "Send again queued nothing";
    EXPECT_EQ(sent[0].fileId, fileId);
    EXPECT_FALSE(row->hasRetryButton());
}

}  // namespace
}  // namespace windowtest
