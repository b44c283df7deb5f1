// What the chat screen shows and sends must match what happened: a send that
// failed, the profile button's two locks, one read receipt per message, search
// results that come too late, the unread dot of a chat opened from a search
// card, and the profile's theme flag.

#include "UiTestUtil.h"
#include "WindowFixture.h"

#include "ScopedEnv.h"
#include "model/FriendInfo.h"
#include "ui/chats/FriendComponent.h"
#include "ui/chats/FriendSearchDialogComponent.h"
#include "ui/common/AvatarIcon.h"
#include "ui/conversation/MessageComponent.h"
#include "ui/conversation/MessagingAreaComponent.h"
#include "ui/conversation/MyTextEdit.h"

#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <functional>
#include <map>
#include <thread>

namespace windowtest {
namespace {

TEST_F(WindowTest, ASendThatThrowsLeavesTheMessageWaitingForSendAgain) {
    for (bool withFiles : {false, true}) {
        SCOPED_TRACE(withFiles ? "files" : "text");
        // TearDown before SetUp rebuilds the fixture, so the files pass starts from the state
        // SetUp builds rather than from the text pass's chats and recorded calls.
        TearDown();
        SetUp();
        Chat* ann = addChat("ann_user", 0);
        ChatsWidget* screen = openChatScreen();
        screen->onSetChatMessagingArea(ann, entryOf("ann_user"));
        drain();
        MessagingAreaComponent* pane = screen->getCurrentMessagingAreaComponent();
        ASSERT_NE(pane, nullptr);
        // With sendersThrow set, the send that follows fails; the test then checks that the
        // message is left waiting for Send again rather than marked as sending.
        client->sendersThrow = true;

        Message* m = nullptr;
        if (!withFiles) {
            pane->getTextEdit()->setPlainText("hello");
            pane->onSendMessageClicked();
            ASSERT_FALSE(ann->messages.empty());
            m = ann->messages.back();
        } else {
            // As the pane hands over a files message.
            m = new Message;
            // The files branch builds the message by hand: two files carrying the message's id,
            // each marked loading, with filesCount "2" matching the count given to onFilesData.
            m->id = "{F1LE5000-0000-0000-0000-000000000001}";
            m->time = "10:00";
            m->isMine = true;
            m->isSending = true;
            for (int i = 0; i < 2; ++i) {
                net::File f;
                f.fileId = "{file-" + std::to_string(i) + "}";
                f.messageId = m->id;
                f.fileName = "f" + std::to_string(i) + ".bin";
                f.fileSize = "10";
                f.filesCount = "2";
                f.receiverLoginHash = sha256Hex("ann_user");
                fileWrapper w(true, f);
                w.isLoading = true;
                m->files.push_back(w);
            }
            pane->addMessage(m, false);
            screen->onFilesData(m, ann, 2);
            // Pointer equality shows that the chat now ends with this same message object, so the
            // flags checked below are the ones the chat holds.
            ASSERT_EQ(ann->messages.back(), m);
        }
        drain();
        MessageComponent* row = pane->findMessageComponent(QString::fromStdString(m->id));
        ASSERT_NE(row, nullptr);
        EXPECT_TRUE(m->needsRetry);
        EXPECT_FALSE(m->isSending);
        // Stored as it is shown: the next run offers it again.
        std::unique_ptr<Message> restored(Message::deserialize(m->serialize()));
        ASSERT_TRUE(restored);
        EXPECT_TRUE(restored->needsRetry);
        for (const fileWrapper& w : restored->files) EXPECT_TRUE(w.isNeedToResend) << w.file.fileId;

        ASSERT_TRUE(row->hasRetryButton());
        // Nothing is under way: the lock a failed file send took is gone, also after a failed retry.
        EXPECT_TRUE(list()->getAvatarIcon()->isEnabled());
        // Online from here. In the files pass the senders still throw, so the first retry fails
        // again: the retry button must stay and the avatar must stay enabled.
        client->connectedForTest(true);
        if (withFiles) {
            row->getRetryButton()->click();
            drain();
            EXPECT_TRUE(row->hasRetryButton());
            EXPECT_TRUE(list()->getAvatarIcon()->isEnabled());
        }
        client->sendersThrow = false;
        // clear() empties the recorded calls, so the count sees only the second retry: exactly one
        // resendFiles or one sendChatMessage, after which the button is gone.
        client->clear();
        row->getRetryButton()->click();
        EXPECT_EQ(client->count(withFiles ? "resendFiles" : "sendChatMessage"), 1u);
        EXPECT_FALSE(row->hasRetryButton());
    }
}

TEST_F(WindowTest, HiddenModeLocksTheProfileButtonWhateverElseUnlocksIt) {
    enum Step { Hide, Show, FilesStart, FilesDone };
    struct Row {
        const char* name;
        bool startHidden;
        bool enabledAtStart;
        std::vector<std::pair<Step, bool>> steps;  // the step, then whether the button is enabled
    };
    // The button is enabled only while neither hidden mode nor a files send holds it. For example,
    // in row three FilesStart disables it, Hide keeps it off, Show still leaves it off because
    // files are under way, and only FilesDone enables it.
    const std::vector<Row> rows = {
        {"started hidden", true, false, {{FilesDone, false}, {Show, true}, {Hide, false}}},
        {"hidden, files sent meanwhile", false, true,
         {{Hide, false}, {FilesStart, false}, {FilesDone, false}, {Show, true}}},
        {"files under way, hidden on and off", false, true,
         {{FilesStart, false}, {Hide, false}, {Show, false}, {FilesDone, true}}},
        {"started hidden with files under way", true, false,
         {{FilesStart, false}, {Show, false}, {FilesDone, true}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        addChat("ann_user", 0, 1);
        // Hidden mode is set before the screen opens, so enabledAtStart checks the state the
        // screen starts with.
        client->setHidden(row.startHidden);
        openChatScreen();
        EXPECT_EQ(list()->getAvatarIcon()->isEnabled(), row.enabledAtStart);
        int n = 0;
        for (const auto& [step, enabled] : row.steps) {
            SCOPED_TRACE("step " + std::to_string(n++));
            switch (step) {
                case Hide:
                case Show:
                    // Hide and Show click the same toggle. The assertion checks that the toggle is
                    // in the opposite state first, so a row that asks to hide while already hidden
                    // stops instead of showing.
                    ASSERT_EQ(list()->isHiddenMode(), step == Show);
                    list()->getHideButton()->click();
                    break;
                // The worker's two calls mark a files send starting and ending.
                case FilesStart: worker->disableProfileButton(); break;
                case FilesDone: worker->activateProfileButton(); break;
            }
            drain();
            EXPECT_EQ(list()->getAvatarIcon()->isEnabled(), enabled);
        }
    }
}

TEST_F(WindowTest, EveryMessageGetsOneReadReceiptAcrossScrollsAndReopenings) {
    for (bool openedHidden : {false, true}) {
        SCOPED_TRACE(openedHidden ? "first seen in hidden mode" : "first seen visible");
        TearDown();
        SetUp();
        Chat* ann = addChat("ann_user", 0, 40, false);
        Chat* bob = addChat("bob_user", 1, 1, true);
        ChatsWidget* screen = openChatScreen(QSize(1000, 500));
        if (openedHidden) list()->getHideButton()->click();
        // Calls made so far, including those from the hide click, are dropped, so only receipts
        // sent after the chat opens are counted.
        client->clear();
        screen->onSetChatMessagingArea(ann, entryOf("ann_user"));
        drain();
        MessagingAreaComponent* pane = screen->getCurrentMessagingAreaComponent();
        ASSERT_NE(pane, nullptr);
        QScrollBar* bar = pane->getScrollArea()->verticalScrollBar();
        if (openedHidden) {
            // In the hidden pass the pane is scrolled halfway while hidden, then hidden mode is
            // turned off and the sweeps begin.
            bar->setValue((bar->minimum() + bar->maximum()) / 2);
            drain();
            list()->getHideButton()->click();
            drain();
        }
        auto sweep = [&] {
            // The bar moves in half-page steps. With min 0, max 1000 and pageStep 400 the step is
            // 200, giving 0, 200, 400, 600 and 800; the final setValue reaches 1000. max(1, …)
            // keeps the step positive when pageStep is 0 or 1, so the loop ends.
            const int step = std::max(1, bar->pageStep() / 2);
            for (int v = bar->minimum(); v < bar->maximum(); v += step) {
                bar->setValue(v);
                drain();
            }
            bar->setValue(bar->maximum());
            drain();
        };
        sweep();
        // Two round trips through bob's chat, each followed by a sweep: a reopened pane must not
        // send receipts again for messages already read.
        for (int i = 0; i < 2; ++i) {
            screen->onSetChatMessagingArea(bob, entryOf("bob_user"));
            drain();
            screen->onSetChatMessagingArea(ann, entryOf("ann_user"));
            drain();
            sweep();
        }
        // One more arrives while the chat is open.
        auto* late = new Message;
        late->text = "late";
        late->time = "11:00";
        late->id = "{LATE0000-0000-0000-0000-000000000001}";
        ann->messages.push_back(late);
        pane->addMessage(late, false);
        drain();
        sweep();

        // Receipts are keyed by the pointer recorded with each call. There are 41 of them: ann's
        // 40 messages plus the late one, so bob's chat adds none.
        std::map<const void*, int> receipts;
        for (const auto& c : client->calls())
            if (c.name == "sendReadReceipt") ++receipts[c.pointer];
        for (const auto& [message, count] : receipts) EXPECT_EQ(count, 1) << static_cast<const Message*>(message)->id;
        EXPECT_EQ(receipts.size(), 41u);
        for (const Message* m : ann->messages) EXPECT_TRUE(m->isRead) << m->id;
        EXPECT_TRUE(pane->getUnreadMessageComponents().empty());
    }
}

// Returns a new FriendInfo whose hash is sha256Hex of the login. The callers pass it to
// supplyNewFriendsList and never delete it themselves.
FriendInfo* searchResult(const std::string& login) {
    auto* info = new FriendInfo;
    info->setLogin(login);
    info->setLoginHash(sha256Hex(login));
    info->setName("Name of " + login);
    info->setLastSeen("online");
    info->setHasAvatar(false);
    return info;
}

TEST_F(WindowTest, SearchResultsForASearchEditEmptiedMeanwhileAreDropped) {
    openChatScreen();
    FriendSearchDialogComponent* strip = list()->getFriendSearchDialogComponent();
    struct Row {
        QString text;
        bool shown;
    };
    // Results arriving for an empty or whitespace-only edit must be dropped; only "car" shows the
    // strip and its cards.
    for (const Row& row : {Row{"", false}, Row{"   ", false}, Row{"car", true}}) {
        SCOPED_TRACE(row.text.toStdString());
        list()->getSearchEdit()->setText(row.text);
        const std::vector<FriendInfo*> results{searchResult("carl_user")};
        // The results are freed when dropped, which ASan checks.
        std::thread([&] { worker->supplyNewFriendsList(results); }).join();
        drain();
        EXPECT_EQ(strip->isVisible(), row.shown);
        EXPECT_EQ(!strip->findChildren<FriendComponent*>().isEmpty(), row.shown);
        list()->getSearchEdit()->setText("");
        // The edit is emptied and deferred deletions are flushed, so the next row starts with no
        // cards left from this one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(WindowTest, AChatOpenedFromASearchCardLosesItsUnreadDot) {
    Chat* ann = addChat("ann_user", 1, 3, false);
    addChat("bob_user", 0);
    ChatsWidget* screen = openChatScreen();
    ASSERT_TRUE(entryOf("ann_user")->isUnreadDotShown());
    list()->getSearchEdit()->setText("ann");
    worker->supplyNewFriendsList({searchResult("ann_user")});
    drain();
    std::vector<FriendComponent*> cards;
    // findChildren also returns hidden cards, so only those visible in the strip are counted.
    for (FriendComponent* card : list()->getFriendSearchDialogComponent()->findChildren<FriendComponent*>())
        if (card->isVisibleTo(list()->getFriendSearchDialogComponent())) cards.push_back(card);
    ASSERT_EQ(cards.size(), 1u);
    // A mouse release on the card's avatar opens ann's chat. The chat was unread at the start, so
    // its dot must go.
    uitest::mouse(*cards[0]->getAvatarIcon(), QEvent::MouseButtonRelease, QPoint(5, 5));
    drain();
    ASSERT_NE(screen->getCurrentMessagingAreaComponent(), nullptr);
    EXPECT_EQ(screen->getCurrentMessagingAreaComponent()->getChat(), ann);
    EXPECT_FALSE(entryOf("ann_user")->isUnreadDotShown());
}

TEST(ProfileTheme, TheFlagStartsAsTheThemeTheWindowShows) {
    struct Row {
        const char* setting;
        Theme shown;
    };
    for (const Row& row : {Row{"light", Theme::LIGHT}, Row{"dark", Theme::DARK}}) {
        SCOPED_TRACE(row.setting);
        testutil::ScopedEnv env("VESPERIN_THEME", row.setting);
        MainWindow window;
        // The window lives on the stack; if closing it deleted it, the stack object would be freed
        // twice.
        window.setAttribute(Qt::WA_DeleteOnClose, false);
        ASSERT_EQ(window.getTheme(), row.shown);
        auto manager = std::make_shared<ConfigManager>();
        // The ConfigManager is given after the window has already chosen its theme from
        // VESPERIN_THEME. Its dark flag, mapped back by themeFromDarkFlag, must match the theme
        // shown.
        window.setConfigManager(manager);
        // What a save would store and the next start would show.
        EXPECT_EQ(themeFromDarkFlag(manager->theme), row.shown);
    }
}

}  // namespace
}  // namespace windowtest
