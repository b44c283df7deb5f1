// The chat screen and its chat list over a recording client: the split,
// opening and deleting chats, read receipts, hidden mode, the theme, the
// search, the reconnect loop and the update.

#include "WindowFixture.h"

#include "TestKeys.h"
#include "Timeouts.h"
#include "client/MessageType.h"

#include "ui/chats/AddChatDialogComponent.h"
#include "ui/chats/EditComponent.h"
#include "ui/chats/FriendSearchDialogComponent.h"
#include "ui/chats/HelloAreaComponent.h"
#include "ui/chats/NotificationWidget.h"
#include "ui/common/AvatarIcon.h"
#include "ui/common/ButtonIcon.h"
#include "ui/common/ToggleSwitch.h"
#include "ui/conversation/BuildBudget.h"
#include "ui/conversation/MessageComponent.h"
#include "ui/conversation/MessagingAreaComponent.h"
#include "ui/conversation/MyTextEdit.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTimer>

#include <functional>
#include <map>
#include <set>
#include <thread>

namespace windowtest {
namespace {

// Each row gives a window width, whether a chat is open, and the splitter sizes expected. Below
// 800 one side takes the whole width and the other gets nothing: at 799 with no chat open the
// sizes are 799 and 0, and with a chat open they are 0 and 799. From 800 up, each side gets about
// half.
TEST_F(WindowTest, TheSplitCollapsesBelow800PixelsToTheSideInUse) {
    struct Row {
        int width;
        bool chatOpen;
        int left, right;  // -1: half of the width
    };
    const std::vector<Row> rows = {
        {799, false, 799, 0}, {799, true, 0, 799}, {800, false, -1, -1},
        {800, true, -1, -1},  {801, false, -1, -1}, {801, true, -1, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.width) + (row.chatOpen ? " open" : " none"));
        // TearDown then SetUp give each row a fresh window and recording client, so a chat opened
        // by one row does not carry into the next.
        TearDown();
        SetUp();
        Chat* ann = addChat("ann_user", 0, 2);
        // The screen starts at 1200 wide, above the threshold, so every row's resize starts from
        // the same split.
        ChatsWidget* screen = openChatScreen(QSize(1200, 700));
        if (row.chatOpen) screen->onSetChatMessagingArea(ann, entryOf("ann_user"));
        // Let the list's minimum width not get in the way of the exact figures.
        list()->setMinimumWidth(0);
        screen->setMinimumSize(0, 0);
        window->resize(row.width, 600);
        // The test waits for the screen to report the exact width, because the layout can settle
        // after resize returns.
        QTRY_COMPARE_WITH_TIMEOUT(screen->width(), row.width, 2000);
        drain();
        const QList<int> sizes = screen->getSplitter()->sizes();
        ASSERT_GE(sizes.size(), 2);
        const int handle = screen->getSplitter()->handleWidth();
        if (row.left < 0) {
            // The tolerance is the handle width plus one, because the handle's width comes out of
            // the total. At 800, each side is 400 less part of the handle, so with a 5-pixel
            // handle a size of 397 still passes.
            EXPECT_NEAR(sizes.at(0), row.width / 2, handle + 1);
            EXPECT_NEAR(sizes.at(1), row.width / 2, handle + 1);
        } else {
            EXPECT_NEAR(sizes.at(0), row.left, handle + 1);
            EXPECT_NEAR(sizes.at(1), row.right, handle + 1);
        }
    }
}

// In the rows, a first open while visible reports all 40 unread messages. A first open while
// hidden reports none and leaves all 40 unread. A chat first seen while hidden, left scrolled up
// and reopened after hidden mode ends reports only some of them.
TEST_F(WindowTest, OpeningAChatSendsReceiptsAsThePaneAndHiddenModeAllow) {
    struct Row {
        const char* name;
        bool hidden;
        bool scrolledUp;
        bool allReceipts;  // false: none (hidden) or only those in view
    };
    const std::vector<Row> rows = {
        {"first open", false, false, true},
        {"first open while hidden", true, false, false},
        {"reopened scrolled up", false, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        // ann holds 40 unread messages, enough to overflow the 1000 by 500 view, so "only those in
        // view" means fewer than 40. bob has one read message and serves only as a chat to switch
        // to.
        Chat* ann = addChat("ann_user", 0, 40, false);
        addChat("bob_user", 1, 1, true);
        ChatsWidget* screen = openChatScreen(QSize(1000, 500));
        // The scrolled-up row also starts hidden, so its first opening sends nothing; it leaves
        // hidden mode with the second click below.
        if (row.hidden || row.scrolledUp) list()->getHideButton()->click();
        if (row.scrolledUp) {
            // Seen once while hidden (no receipts), left scrolled up, then hidden mode ends.
            screen->onSetChatMessagingArea(ann, entryOf("ann_user"));
            drain();
            QScrollBar* bar = screen->getCurrentMessagingAreaComponent()->getScrollArea()->verticalScrollBar();
            // One step above the minimum puts the view near the top, so the reopened pane does not
            // sit at its end.
            bar->setValue(bar->minimum() + 1);
            screen->onSetChatMessagingArea(client->chats()[sha256Hex("bob_user")], entryOf("bob_user"));
            list()->getHideButton()->click();
        }
        // Clearing the recorded calls here leaves only the final opening's receipts to be counted.
        client->clear();
        screen->onSetChatMessagingArea(ann, entryOf("ann_user"));
        drain();
        const std::size_t receipts = client->count("sendReadReceipt");
        int unread = 0;
        // This counts the messages still unread after the opening. The count must agree with the
        // receipts: 0 after all 40 are reported, 40 when hidden, and some but not all in the
        // partial case.
        for (const Message* m : ann->messages) unread += m->isRead ? 0 : 1;
        if (row.allReceipts) {
            EXPECT_EQ(receipts, 40u);
            EXPECT_EQ(unread, 0);
        } else if (row.hidden) {
            EXPECT_EQ(receipts, 0u);
            EXPECT_EQ(unread, 40);
        } else {
            EXPECT_LT(receipts, 40u);
            EXPECT_GT(unread, 0);
        }
        EXPECT_EQ(screen->getCurrentMessagingAreaComponent()->getChat(), ann);
    }
}

// The user leaves a chat at its very first message and opens another; messages arrive in the
// first. Opened again, it stays at its top and reports only what is in view; the arrivals are
// reported as they come into view.
TEST_F(WindowTest, AChatLeftAtItsTopAndOpenedAgainStaysThereAndReportsOnlyWhatIsInView) {
    Chat* ann = addChat("ann_user", 0, 30, true);
    Chat* bob = addChat("bob_user", 1, 1, true);
    ChatsWidget* screen = openChatScreen(QSize(1000, 500));
    screen->onSetChatMessagingArea(ann, entryOf("ann_user"));
    drain();
    MessagingAreaComponent* pane = screen->getCurrentMessagingAreaComponent();
    ASSERT_NE(pane, nullptr);
    QScrollBar* bar = pane->getScrollArea()->verticalScrollBar();
    // Without a scroll range the top and the end would be the same position, and the test would
    // prove nothing.
    ASSERT_GT(bar->maximum(), 0) << "the history fills the view";
    // Waiting until every row is built makes the scrollbar range final before the view moves to
    // the very first message.
    QTRY_VERIFY_WITH_TIMEOUT(pane->getUnbuiltMessageCount() == 0, 5000);
    bar->setValue(bar->minimum());
    drain();
    screen->onSetChatMessagingArea(bob, entryOf("bob_user"));
    drain();
    // From here on, only calls caused by the arrivals and the reopening are recorded.
    client->clear();

    // Forty messages arrive in ann while bob's chat is shown, so none of them can have been in
    // view yet.
    const std::vector<Message*> arrived = receive(ann, 40, "55555555");
    drain();
    screen->onSetChatMessagingArea(ann, entryOf("ann_user"));
    drain();
    // Building the rows that wait for a later slice gives every arrival a row, so its visibility
    // can be checked.
    pane->buildWaiting();
    drain();
    EXPECT_EQ(bar->value(), bar->minimum()) << "the view stays where the user left it";
    // inView holds the message pointers whose rows are visible now; each receipt's pointer is
    // compared against this set.
    std::set<const void*> inView;
    for (MessageComponent* row : pane->getMessageComponents())
        if (pane->isMessageVisible(row)) inView.insert(row->getMessage());
    std::set<const void*> reported;
    for (const auto& c : client->calls())
        if (c.name == "sendReadReceipt") {
            // insert returns false as its second value for a pointer already present, so a message
            // reported twice fails here.
            EXPECT_TRUE(reported.insert(c.pointer).second) << "once each";
        }
    for (Message* m : arrived) {
        // isRead is read under the client's state lock, the same lock the arrivals were written
        // under.
        auto lock = client->lockState();
        EXPECT_EQ(reported.count(m), inView.count(m)) << m->id;
        EXPECT_EQ(m->isRead, inView.count(m) > 0) << m->id;
    }
    // At least one arrival must lie outside the view, or the per-message checks above could pass
    // with everything reported.
    EXPECT_LT(reported.size(), arrived.size());

    // Scrolled down, the rest is reported as it comes into view.
    for (int guard = 0; guard < 200 && bar->value() < bar->maximum(); ++guard) {
        bar->setValue(bar->value() + pane->getScrollArea()->viewport()->height() / 2);
        drain();
    }
    std::map<const void*, int> receipts;
    for (const auto& c : client->calls())
        if (c.name == "sendReadReceipt") ++receipts[c.pointer];
    // After reaching the end, each arrival has exactly one receipt: either from the reopening or
    // from scrolling, never from both.
    for (Message* m : arrived) EXPECT_EQ(receipts[m], 1) << m->id;
}

// The rows a pane's list had in view at any of its paints.
class PaintedRows : public QObject {
public:
    // The filter is installed on both the viewport and the messages widget, since a paint can
    // reach either one.
    explicit PaintedRows(MessagingAreaComponent* pane) : pane_(pane) {
        pane->getScrollArea()->viewport()->installEventFilter(this);
        pane->getMessagesWidget()->installEventFilter(this);
    }
    // seen only grows: a message stays in it once any paint showed its row in view.
    std::set<const void*> seen;

protected:
    // At each paint this records the visible rows. Returning false lets the paint go on to the
    // widget unchanged.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            for (MessageComponent* row : pane_->getMessageComponents())
                if (pane_->isMessageVisible(row)) seen.insert(row->getMessage());
        return false;
    }

private:
    MessagingAreaComponent* pane_;
};

// A chat of one message, left for another; many arrive in it, more than one turn builds. Opened
// again, its list does not fill the view while arrivals still wait for their slices, but it is
// not seen whole: what is reported read is what a paint showed in view, and no more.
TEST_F(WindowTest, AShortChatOpenedAgainBeforeItsArrivalsAreBuiltReportsOnlyWhatComesIntoView) {
    // The body runs once each for budgets of 1, 4 and 100 on the same fixture. Logins carry the
    // number, so each pass adds new chats instead of reusing the last pass's chats.
    for (const std::size_t perTurn : {std::size_t{1}, std::size_t{4}, std::size_t{100}}) {
        SCOPED_TRACE(perTurn);
        const std::string login = "ann_user" + std::to_string(perTurn);
        Chat* ann = addChat(login, 0, 1, true);
        Chat* bob = addChat("bob_user" + std::to_string(perTurn), 1, 1, true);
        ChatsWidget* screen = openChatScreen(QSize(1000, 500));
        // The budget is handed to the screen's panes and advanced with nextTurn, so a small
        // perTurn spreads the 120 arrivals over many turns.
        CountBudget budget(perTurn);
        screen->setPanesBudget(&budget);
        screen->onSetChatMessagingArea(ann, entryOf(login));
        drain();
        MessagingAreaComponent* pane = screen->getCurrentMessagingAreaComponent();
        ASSERT_NE(pane, nullptr);
        screen->onSetChatMessagingArea(bob, entryOf(bob->friendLogin));
        drain();
        client->clear();
        const std::vector<Message*> arrived = receive(ann, 120, "66666666");
        drain();
        // The recorder is attached after the arrivals and before the reopening, so seen holds only
        // what the reopened pane paints.
        PaintedRows painted(pane);
        budget.nextTurn();
        screen->onSetChatMessagingArea(ann, entryOf(login));
        // Every slice in, each after a frame.
        for (int turn = 0; turn < 200; ++turn) {
            budget.nextTurn();
            drain();
        }
        std::map<const void*, int> receipts;
        for (const auto& c : client->calls())
            if (c.name == "sendReadReceipt") ++receipts[c.pointer];
        for (Message* m : arrived) {
            auto lock = client->lockState();
            EXPECT_LE(receipts[m], 1) << m->text;
            // This is the core rule: a message has a receipt exactly when some paint showed it in
            // view.
            EXPECT_EQ(receipts[m] == 1, painted.seen.count(m) > 0) << m->text << " reported as painted in view";
            EXPECT_EQ(m->isRead, receipts[m] == 1) << m->text;
        }
        // At least one receipt must exist, or the equality above would hold trivially with nothing
        // painted.
        EXPECT_GT(receipts.size(), 0u);
        // budget is local to this pass. Detaching it stops the screen from holding its address
        // into the next pass.
        screen->setPanesBudget(nullptr);
    }
}

// Both the existing friend's login and "me_user" are refused. Case matters, so "Ann_user" is
// allowed even though "ann_user" is a friend.
TEST_F(WindowTest, AChatCannotBeAskedForWithOneselfOrAnExistingFriend) {
    addChat("ann_user", 0);
    ChatsWidget* screen = openChatScreen();
    list()->openAddChatDialog();
    struct Row {
        const char* login;
        bool allowed;
    };
    for (const Row& row : std::vector<Row>{{"ann_user", false}, {"me_user", false}, {"Ann_user", true},
                                          {"Me_user", true}, {"new_user", true}}) {
        SCOPED_TRACE(row.login);
        client->clear();
        EXPECT_EQ(screen->canCreateChatWith(row.login), row.allowed);
        // Clicking agrees with canCreateChatWith: a createChat call is recorded exactly when the
        // login is allowed.
        screen->onCreateChatButtonClicked(row.login);
        EXPECT_EQ(client->count("createChat"), row.allowed ? 1u : 0u);
    }
}

class ForwardingWindowTest : public WindowTest {
protected:
    // Both tests below run with this override returning true.
    bool forwardSenders() const override { return true; }
};

TEST_F(ForwardingWindowTest, DeletingAChatWithItsNotificationOpenLeavesNothingPointingAtIt) {
    Chat* ann = addChat("ann_user", 1, 2);
    addChat("bob_user", 0);
    addChat("cid_user", 2);
    ChatsWidget* screen = openChatScreen();
    screen->onSetChatMessagingArea(ann, entryOf("ann_user"));
    // The window in the background: the toast shows.
    window->showMinimized();
    screen->showNotification(ann);
    // The QPointer turns null once the toast is destroyed, which lets the test check that deletion
    // took it away.
    QPointer<NotificationWidget> toast = screen->findChild<NotificationWidget*>();
    ASSERT_FALSE(toast.isNull());

    screen->onChatDelete("ann_user");
    // Flushing deferred deletes destroys widgets scheduled with deleteLater before the QPointer is
    // checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    drain();
    EXPECT_TRUE(toast.isNull());
    EXPECT_EQ(client->chats().count(sha256Hex("ann_user")), 0u);
    EXPECT_EQ(entryOf("ann_user"), nullptr);
    EXPECT_EQ(screen->findMessagingArea("ann_user"), nullptr);
    EXPECT_EQ(screen->getCurrentMessagingAreaComponent(), nullptr);
    EXPECT_NE(screen->getHelloArea(), nullptr);
    EXPECT_EQ(namesInListOrder(), (std::vector<std::string>{"bob_user", "cid_user"}));
    // The remaining entries close up: cid_user moves from index 2 to 1 once ann_user, at 1, is
    // removed.
    EXPECT_EQ(client->chats()[sha256Hex("cid_user")]->layoutIndex, 1);
    // A click that was already on its way finds no chat.
    screen->onNotificationClicked(ann);
    EXPECT_EQ(screen->getCurrentMessagingAreaComponent(), nullptr);
}

// A receipt that came back unsent (its connection went) leaves the message
// unread; the pane sends it again with its next receipts, not while hidden.
TEST_F(ForwardingWindowTest, AReadReceiptThatCameBackUnsentGoesAgainWithTheNextReceipts) {
    Chat* ann = addChat("ann_user", 0, 1, false);
    {
        auto lock = client->lockState();
        // The key is set under the client's lock, like other chat state the client's threads
        // share.
        ann->friendPublicKey = testutil::friendPair().publicKey;
    }
    ChatsWidget* screen = openChatScreen();
    client->clear();
    screen->onSetChatMessagingArea(ann, entryOf("ann_user"));
    drain();
    // The opening asks once; its receipts are found, marked and wrapped on the work pool.
    ASSERT_EQ(client->count("sendReadReceiptsThrough"), 1u);
    Message* m = ann->messages[0];
    std::vector<net::Message> receipts;
    // receiptsAre polls the client's frames for up to ten seconds. Each poll rebuilds receipts
    // from the frames whose id is the read-receipt type, and the helper returns true once at least
    // count of them are gathered.
    const auto receiptsAre = [&](std::size_t count) {
        return testutil::waitUntil(
            [&] {
                receipts.clear();
                for (const net::Message& f : client->frames())
                    if (f.id == toId(MessageType::ReadReceipt)) receipts.push_back(f);
                return receipts.size() >= count;
            },
            std::chrono::milliseconds(10000));
    };
    EXPECT_TRUE(receiptsAre(1));
    ASSERT_EQ(receipts.size(), 1u);

    list()->getHideButton()->click();  // as a lost connection does
    drain();
    // The first receipt frame comes back as failed with connection_reset while hidden. The message
    // turns unread again and nothing is resent yet.
    client->onMessageSendError(std::make_error_code(std::errc::connection_reset), receipts[0]);
    drain();
    EXPECT_FALSE(m->isRead);
    EXPECT_EQ(client->count("sendReadReceipt"), 0u);

    list()->getHideButton()->click();
    drain();
    // Leaving hidden mode sends the failed receipt again as one sendReadReceipt call, and the
    // message is read again.
    EXPECT_EQ(client->count("sendReadReceipt"), 1u);
    EXPECT_TRUE(m->isRead);
    // And once only: the opening's request finds it read, and a receipt asked for after it goes after it.
    screen->onSetChatMessagingArea(ann, entryOf("ann_user"));
    drain();
    EXPECT_EQ(client->count("sendReadReceipt"), 1u);
    Message after;
    after.id = "{after}";
    client->sendReadReceipt("ann_user", &after);
    // Three frames are expected: the first, the resend, and the receipt for after. An exact count
    // of 3 shows the reopening added none.
    EXPECT_TRUE(receiptsAre(3));
    EXPECT_EQ(receipts.size(), 3u);
}

TEST_F(WindowTest, NotificationsShowOnlyWhileTheWindowIsInTheBackground) {
    Chat* ann = addChat("ann_user", 0, 1);
    ChatsWidget* screen = openChatScreen();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    // This half runs only when activation is actually granted, since a window system may refuse to
    // make the window active.
    if (window->isActiveWindow()) {
        screen->showNotification(ann);
        EXPECT_EQ(screen->findChild<NotificationWidget*>(), nullptr);
    }
    window->showMinimized();
    screen->showNotification(ann);
    NotificationWidget* toast = screen->findChild<NotificationWidget*>();
    ASSERT_NE(toast, nullptr);
    // Its click opens the chat.
    emit toast->openChatRequested(ann);
    ASSERT_NE(screen->getCurrentMessagingAreaComponent(), nullptr);
    EXPECT_EQ(screen->getCurrentMessagingAreaComponent()->getChat(), ann);
}

// An arrival into the open chat at its end while the user is away (the window
// minimized, or another window active): one notification and no receipt, the
// message stays unread; its receipt goes once the window is looked at again.
TEST_F(WindowTest, AnArrivalTheUserIsNotLookingAtIsNotifiedAndStaysUnreadUntilTheWindowComesBack) {
    // other is a second top-level widget that takes activation away in the second row; it is
    // hidden again at the end of every row.
    QWidget other;
    const struct {
        const char* what;
        std::function<void()> away;
        std::function<void()> back;
    } rows[] = {
        {"minimized", [&] { window->showMinimized(); },
         [&] {
             window->showNormal();
             window->activateWindow();
         }},
        {"another window active",
         [&] {
             other.show();
             other.activateWindow();
         },
         [&] { window->activateWindow(); }},
        {"minimized, back through the notification", [&] { window->showMinimized(); },
         [&] {
             NotificationWidget* toast = window->getChatsWidget()->findChild<NotificationWidget*>();
             ASSERT_NE(toast, nullptr);
             emit toast->openChatRequested(window->getChatsWidget()->getCurrentMessagingAreaComponent()->getChat());
             window->activateWindow();
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TearDown();
        SetUp();
        Chat* ann = addChat("ann_user", 0, 3);
        ChatsWidget* screen = openChatScreen();
        window->activateWindow();
        QTRY_VERIFY_WITH_TIMEOUT(window->isActiveWindow(), 5000);
        screen->onSetChatMessagingArea(ann, entryOf("ann_user"));
        drain();
        MessagingAreaComponent* pane = screen->getCurrentMessagingAreaComponent();
        ASSERT_NE(pane, nullptr);
        client->clear();

        row.away();
        // Either sign of being away is enough: not active, or minimized.
        QTRY_VERIFY_WITH_TIMEOUT(!window->isActiveWindow() || window->isMinimized(), 5000);
        auto* in = new Message;
        in->text = "while away";
        in->time = "11:00";
        in->id = "{00000000-0000-0000-0000-000000000777}";
        // The arrival is pushed under the client's lock and delivered from a separate thread. join
        // waits for it before the event queue is drained.
        std::thread([&] {
            {
                auto lock = client->lockState();
                ann->messages.push_back(in);
            }
            worker->onMessageReceived(sha256Hex("ann_user"), in);
        }).join();
        drain();
        ASSERT_TRUE(pane->holdsMessage(in));
        pane->buildWaiting();  // builds what waits for a later slice
        // Exactly one toast appears for the arrival.
        EXPECT_EQ(screen->findChildren<NotificationWidget*>().size(), 1);
        EXPECT_EQ(client->count("sendReadReceipt"), 0u);
        {
            auto lock = client->lockState();
            EXPECT_FALSE(in->isRead);
        }
        // Scrolling while away reports nothing either.
        pane->getScrollArea()->verticalScrollBar()->setValue(pane->getScrollArea()->verticalScrollBar()->maximum());
        // Asking for receipts directly after scrolling to the end still sends nothing while away.
        pane->sendReadReceiptsForVisible();
        EXPECT_EQ(client->count("sendReadReceipt"), 0u);

        row.back();
        QTRY_VERIFY_WITH_TIMEOUT(window->isActiveWindow() && !window->isMinimized(), 5000);
        drain();
        // Coming back sends exactly the one receipt for the arrival, and the message becomes read.
        EXPECT_EQ(client->count("sendReadReceipt"), 1u);
        {
            auto lock = client->lockState();
            EXPECT_TRUE(in->isRead);
        }
        other.hide();
    }
}

TEST_F(WindowTest, TheThemeSwitchRestylesTheScreenAndMovesTheProfileFlagAndTheWindowTogether) {
    addChat("ann_user", 0);
    // Window and config both start dark; as the checks below show, a config theme of true goes
    // with DARK.
    window->setCurrentTheme(Theme::DARK);
    client->getConfigManager()->theme = true;
    ChatsWidget* screen = openChatScreen();
    // The corner pixel, two pixels in from the bottom right, is sampled so the restyle can be seen
    // in the pixels, not only in the theme value.
    const QColor darkCorner = screen->grab().toImage().pixelColor(screen->width() - 2, screen->height() - 2);
    // Toggling true switches to LIGHT and sets the config flag to false; toggling false reverses
    // both.
    emit list()->getThemeSwitch()->toggled(true);
    EXPECT_EQ(screen->getTheme(), Theme::LIGHT);
    EXPECT_FALSE(client->getConfigManager()->theme);
    EXPECT_EQ(window->getTheme(), Theme::LIGHT);
    EXPECT_NE(screen->grab().toImage().pixelColor(screen->width() - 2, screen->height() - 2), darkCorner);
    emit list()->getThemeSwitch()->toggled(false);
    EXPECT_EQ(screen->getTheme(), Theme::DARK);
    EXPECT_TRUE(client->getConfigManager()->theme);
    EXPECT_EQ(window->getTheme(), Theme::DARK);
}

TEST_F(WindowTest, HiddenModeLocksEveryPaneAndTheProfileButtonAndLeavingItUnlocksThem) {
    Chat* ann = addChat("ann_user", 0, 1);
    Chat* bob = addChat("bob_user", 1, 1);
    ChatsWidget* screen = openChatScreen();
    // Panes come with their chats' first opening.
    screen->ensureMessagingArea(ann);
    screen->ensureMessagingArea(bob);
    ASSERT_EQ(screen->getMessagingAreaComponents().size(), 2u);
    client->clear();
    list()->getHideButton()->click();
    EXPECT_TRUE(client->isHidden());
    // The button text has two leading spaces and is compared exactly.
    EXPECT_EQ(list()->getHideButton()->text(), "  Hidden");
    EXPECT_FALSE(list()->getAvatarIcon()->isEnabled());
    for (MessagingAreaComponent* pane : screen->getMessagingAreaComponents()) {
        EXPECT_FALSE(pane->getTextEdit()->isEnabled());
        EXPECT_FALSE(pane->getAttachButton()->isEnabled());
    }
    ASSERT_EQ(statuses().size(), 1u);
    // rfind with a start position of 0 is a prefix test: the status sent on hiding must begin with
    // "last seen: ".
    EXPECT_EQ(statuses()[0].rfind("last seen: ", 0), 0u);

    list()->getHideButton()->click();
    EXPECT_FALSE(client->isHidden());
    EXPECT_EQ(list()->getHideButton()->text(), "  Visible");
    EXPECT_TRUE(list()->getAvatarIcon()->isEnabled());
    for (MessagingAreaComponent* pane : screen->getMessagingAreaComponents()) {
        EXPECT_TRUE(pane->getTextEdit()->isEnabled());
        EXPECT_TRUE(pane->getAttachButton()->isEnabled());
    }
    ASSERT_EQ(statuses().size(), 2u);
    EXPECT_EQ(statuses()[1], "online");
}

TEST_F(WindowTest, StartingHiddenShowsHiddenAndSendsNoStatus) {
    client->setHidden(true);
    openChatScreen();
    EXPECT_TRUE(list()->getHideButton()->isChecked());
    EXPECT_EQ(list()->getHideButton()->text(), "  Hidden");
    // Starting hidden sends no status at all, not even a "last seen" status.
    EXPECT_TRUE(statuses().empty());
}

TEST_F(WindowTest, EntriesGoWhereTheirLayoutIndexSaysAndNeverTwice) {
    addChat("ann_user", 1);
    addChat("bob_user", 0);
    addChat("cid_user", 2);
    openChatScreen();
    // Layout indices 1, 0 and 2 give the order bob, ann, cid.
    EXPECT_EQ(namesInListOrder(), (std::vector<std::string>{"bob_user", "ann_user", "cid_user"}));
    // Not yet placed (100000), or past the end: at the bottom, no crash.
    Chat* late = addChat("dan_user", Chat::kUnplaced);
    // The same chat is added twice; the count of 4 below shows the second add makes no new entry.
    list()->addChatComponent(Theme::DARK, late, false);
    list()->addChatComponent(Theme::DARK, late, false);
    EXPECT_EQ(namesInListOrder().back(), "dan_user");
    EXPECT_EQ(list()->getChatComponents().size(), 4u);
    // Moving the first one to the top keeps it there.
    list()->popUpComponent(entryOf("bob_user"));
    EXPECT_EQ(namesInListOrder().front(), "bob_user");
    list()->popUpComponent(entryOf("cid_user"));
    EXPECT_EQ(namesInListOrder().front(), "cid_user");
    // A pointer to an entry that is not in the list is ignored.
    list()->popUpComponent(reinterpret_cast<ChatComponent*>(list()));
    EXPECT_EQ(list()->getChatComponents().size(), 4u);
}

TEST_F(WindowTest, TheSearchWaitsForAPauseAndNeverSendsBlankText) {
    openChatScreen();
    QLineEdit* edit = list()->getSearchEdit();
    // Two quick edits keep the timer running, and only one findUser goes out, carrying the last
    // text, "ali".
    edit->setText("al");
    edit->setText("ali");
    EXPECT_EQ(client->count("findUser"), 0u);
    EXPECT_TRUE(list()->getSearchTimer()->isActive());
    QTRY_COMPARE_WITH_TIMEOUT(client->count("findUser"), 1u, 3000);
    EXPECT_EQ(client->calls().back().args.at(0), "ali");

    // Blank text: no request, the strip is hidden at once, and a pending timer sends nothing.
    client->clear();
    edit->setText("bo");
    // Text made only of spaces counts as blank: it cancels the pending "bo" search.
    edit->setText("   ");
    EXPECT_FALSE(list()->getFriendSearchDialogComponent()->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!list()->getSearchTimer()->isActive(), 3000);
    EXPECT_EQ(client->count("findUser"), 0u);
}

TEST_F(WindowTest, TheReconnectLoopStopsAfter24FailuresOrAtTheFirstSuccess) {
    struct Row {
        bool succeeds;
        std::size_t calls;
    };
    // When reconnecting fails, 24 reconnect calls are expected; when it succeeds, one.
    for (const Row& row : std::vector<Row>{{false, 24}, {true, 1}}) {
        SCOPED_TRACE(row.succeeds ? "succeeds" : "fails");
        TearDown();
        SetUp();
        client->reconnectResult = row.succeeds;
        openChatScreen();
        list()->showConnectionDownLabel();
        EXPECT_TRUE(list()->getStatusLabel()->isVisible());
        EXPECT_FALSE(list()->getHideButton()->isVisible());
        EXPECT_TRUE(list()->isHiddenMode()) << "a lost connection switches hidden mode on";
        ASSERT_NE(list()->getReconnectTimer(), nullptr);
        EXPECT_EQ(list()->getReconnectTimer()->interval(), ChatsListComponent::kReconnectIntervalMs);
        // Run the ticks without waiting five seconds each.
        list()->getReconnectTimer()->setInterval(1);
        QTRY_VERIFY_WITH_TIMEOUT(!list()->getReconnectTimer()->isActive(), 5000);
        EXPECT_EQ(client->count("reconnect"), row.calls);
        list()->removeConnectionDownLabel();
        EXPECT_FALSE(list()->getStatusLabel()->isVisible());
        EXPECT_TRUE(list()->getHideButton()->isVisible());
        // The button is still checked after the label goes: hidden mode, switched on by the lost
        // connection, stays on.
        EXPECT_TRUE(list()->getHideButton()->isChecked());
    }
}

TEST_F(WindowTest, TheUpdateButtonAsksForTheUpdateAndKeepsItsLoadingLookAcrossThemes) {
    openChatScreen();
    // The screen is made hidden first, so the test can show that the update turns hidden mode off
    // and sends "online".
    list()->getHideButton()->click();  // hidden
    client->clear();
    list()->showUpdateButton();
    EXPECT_FALSE(list()->getHideButton()->isVisible());
    EXPECT_FALSE(list()->isHiddenMode()) << "an update leaves hidden mode";
    EXPECT_EQ(statuses(), (std::vector<std::string>{"online"}));
    QPushButton* update = list()->getUpdateButton();
    EXPECT_TRUE(update->isVisible());
    EXPECT_EQ(update->text(), "Cosmic Pause (Update Needed)");
    update->click();
    EXPECT_EQ(client->count("requestUpdate"), 1u);
    EXPECT_EQ(update->text(), "Quantum Core Loading...");
    // The loading style is checked before and after the switch to the light theme, so the look
    // survives the restyle.
    EXPECT_TRUE(update->styleSheet().contains("0.10"));
    emit list()->getThemeSwitch()->toggled(true);
    EXPECT_TRUE(update->styleSheet().contains("rgba(0, 102, 204, 0.10)"));
}

TEST_F(WindowTest, TheUpdaterStartsOnceWithTheProcessIdAndThenTheProgramQuits) {
    // The environment variable names the updater to launch; it is removed at the end so later
    // tests do not see it.
    qputenv("VESPERIN_UPDATER", "my_updater");
    client->getConfigManager()->isNeedToUpdate = true;
    ChatsWidget* screen = openChatScreen();
    screen->updateAndRestart();
    // The second call does nothing: one launch, one quit, and the update flag cleared.
    screen->updateAndRestart();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_TRUE(launches[0].endsWith("/my_updater 4242")) << launches[0].toStdString();
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(client->getConfigManager()->isNeedToUpdate);
    qunsetenv("VESPERIN_UPDATER");
}

}  // namespace
}  // namespace windowtest
