// Messages reported in a row by the delivery thread reach the chat screen
// together: the list must end as if each had been shown on its own (order,
// layout indexes, preview, unread dot, one notification per message), and each
// pane gets each of its messages once, in order, without having its waiting
// bubbles built by the bridge.

#include "Timeouts.h"
#include "UiTestUtil.h"
#include "WindowFixture.h"

#include "model/Utils.h"
#include "ui/chats/NotificationWidget.h"
#include "ui/conversation/BuildBudget.h"
#include "ui/conversation/DelimiterComponent.h"
#include "ui/conversation/MessageComponent.h"
#include "ui/conversation/MessagingAreaComponent.h"
#include "ui/conversation/MyTextEdit.h"
#include "ui/window/ProfileSaver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace windowtest {
namespace {

Message* arriving(const std::string& text, int n, bool withFile = false) {
    auto* m = new Message;
    m->text = withFile ? "" : text;
    if (withFile) m->files.emplace_back();
    m->time = "12:0" + std::to_string(n % 10);
    m->id = "{55555555-0000-0000-0000-" + std::to_string(100000000000 + n) + "}";
    m->isMine = false;
    m->isRead = false;
    return m;
}

// What a burst should leave: each arrival moves its chat to the top, its preview is its last one.
std::vector<std::string> orderAfter(std::vector<std::string> order, const std::vector<std::string>& arrivals) {
    for (const std::string& login : arrivals) {
        order.erase(std::find(order.begin(), order.end(), login));
        order.insert(order.begin(), login);
    }
    return order;
}

TEST_F(WindowTest, ABurstIntoClosedChatsEndsAsIfEachMessageWereShownAlone) {
    struct Row {
        const char* name;
        std::vector<std::string> arrivals;  // the chat of each message, in the order reported
        std::vector<std::string> panes;     // chats opened before (panes built, hidden)
        std::string open;                   // the chat shown during the burst, if any
        int fileEvery = 0;                  // every n-th message carries only a file
    };
    const std::vector<std::string> listed = {"ann_user", "bob_user", "cid_user", "dan_user", "eve_user"};
    const std::vector<Row> rows = {
        {"round robin over three, no panes", {"cid_user", "dan_user", "eve_user", "cid_user", "dan_user", "eve_user"},
         {}, ""},
        {"the top chat among them", {"ann_user", "eve_user", "ann_user", "dan_user", "eve_user", "ann_user"}, {}, ""},
        {"one chat only, the last listed", std::vector<std::string>(40, "eve_user"), {}, ""},
        {"hidden panes of two of them", {"bob_user", "dan_user", "bob_user", "cid_user", "dan_user", "bob_user"},
         {"bob_user", "dan_user"}, ""},
        {"with the open chat among them", {"cid_user", "ann_user", "cid_user", "eve_user", "ann_user"}, {"cid_user"},
         "ann_user"},
        {"files among the texts", {"dan_user", "bob_user", "dan_user", "bob_user", "dan_user"}, {}, "", 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        std::map<std::string, Chat*> chats;
        for (std::size_t i = 0; i < listed.size(); ++i)
            chats[listed[i]] = addChat(listed[i], static_cast<int>(i), 3, true);
        ChatsWidget* screen = openChatScreen();
        for (const std::string& login : row.panes) ASSERT_NE(screen->ensureMessagingArea(chats[login]), nullptr);
        if (!row.open.empty()) screen->onSetChatMessagingArea(chats[row.open], entryOf(row.open));
        drain();
        std::map<std::string, std::size_t> historyShown;
        for (const std::string& login : row.panes)
            historyShown[login] = screen->findMessagingArea(login)->getMessageComponents().size();

        std::vector<Message*> made;
        std::map<std::string, std::vector<const Message*>> byChat;
        std::map<std::string, QString> lastPreview;
        for (std::size_t i = 0; i < row.arrivals.size(); ++i) {
            const bool file = row.fileEvery > 0 && i % static_cast<std::size_t>(row.fileEvery) == 0;
            Message* m = arriving("burst " + std::to_string(i) + " to " + row.arrivals[i], static_cast<int>(i), file);
            made.push_back(m);
            byChat[row.arrivals[i]].push_back(m);
            lastPreview[row.arrivals[i]] = ChatComponent::previewOf(file ? QStringLiteral("file")
                                                                         : QString::fromStdString(m->text));
        }
        // Reported in a row, as the delivery thread does: each appended to its chat first.
        std::thread([&] {
            for (std::size_t i = 0; i < made.size(); ++i) {
                {
                    auto lock = client->lockState();
                    chats[row.arrivals[i]]->messages.push_back(made[i]);
                }
                worker->onMessageReceived(sha256Hex(row.arrivals[i]), made[i]);
            }
        }).join();
        drain();

        const std::vector<std::string> expected = orderAfter(listed, row.arrivals);
        EXPECT_EQ(namesInListOrder(), expected);
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(chats[expected[i]]->layoutIndex, static_cast<int>(i)) << expected[i];
        for (const std::string& login : listed) {
            SCOPED_TRACE(login);
            ChatComponent* entry = entryOf(login);
            ASSERT_NE(entry, nullptr);
            const bool got = byChat.count(login) > 0;
            const QString before = ChatComponent::previewOf(QString::fromStdString("message 2 from " + login));
            EXPECT_EQ(entry->previewText(), got ? lastPreview[login] : before);
            EXPECT_EQ(entry->isUnreadDotShown(), got && login != row.open);
            MessagingAreaComponent* pane = screen->findMessagingArea(login);
            const bool built = std::count(row.panes.begin(), row.panes.end(), login) > 0 || login == row.open;
            EXPECT_EQ(pane != nullptr, built) << "a burst builds no pane";
            if (pane && got) {
                pane->buildWaiting();  // a hidden pane builds what waits when it is shown
                std::vector<const Message*> shownNew;
                for (MessageComponent* c : pane->getMessageComponents())
                    if (std::find(made.begin(), made.end(), c->getMessage()) != made.end())
                        shownNew.push_back(c->getMessage());
                EXPECT_EQ(shownNew, byChat[login]) << "each once, in order";
            }
        }
        // The window is not the active one: one notification per message, as when they come one by one.
        if (!window->isActiveWindow()) {
            EXPECT_EQ(screen->findChildren<NotificationWidget*>().size(), static_cast<qsizetype>(made.size()));
        }
    }
}

TEST_F(WindowTest, MessagesReportedAfterAnotherOperationAreShownAfterIt) {
    addChat("ann_user", 0, 1, true);
    addChat("bob_user", 1, 1, true);
    openChatScreen();
    // A chat made while a burst is under way: its messages, reported after it, reach its entry.
    auto* cid = new Chat;
    cid->friendLogin = "cid_user";
    cid->friendName = "Cid";
    cid->layoutIndex = 2;
    std::vector<Message*> made;
    for (int i = 0; i < 4; ++i) made.push_back(arriving("for cid " + std::to_string(i), i));
    Message* first = arriving("for ann", 10);
    std::thread([&] {
        {
            auto lock = client->lockState();
            client->chats()[sha256Hex("ann_user")]->messages.push_back(first);
        }
        worker->onMessageReceived(sha256Hex("ann_user"), first);
        {
            auto lock = client->lockState();
            client->chats()[sha256Hex("cid_user")] = cid;
        }
        worker->updateChatInfo(cid);
        for (Message* m : made) {
            {
                auto lock = client->lockState();
                cid->messages.push_back(m);
            }
            worker->onMessageReceived(sha256Hex("cid_user"), m);
        }
    }).join();
    drain();
    ChatComponent* entry = entryOf("cid_user");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->previewText(), ChatComponent::previewOf("for cid 3"));
    EXPECT_TRUE(entry->isUnreadDotShown());
    EXPECT_EQ(namesInListOrder(), (std::vector<std::string>{"cid_user", "ann_user", "bob_user"}));
    EXPECT_EQ(entryOf("ann_user")->previewText(), ChatComponent::previewOf("for ann"));
}

TEST_F(WindowTest, TheBridgeLeavesAHiddenPanesWaitingBubblesToThePane) {
    Chat* ann = addChat("ann_user", 0, 2, true);
    addChat("bob_user", 1);
    ChatsWidget* screen = openChatScreen();
    MessagingAreaComponent* pane = screen->ensureMessagingArea(ann);
    ASSERT_NE(pane, nullptr);
    drain();
    const std::size_t before = pane->getBuiltMessageCount();
    // More than the pane builds in one slice, however fast the machine.
    constexpr int kBurst = 2000;
    std::thread([&] {
        for (int i = 0; i < kBurst; ++i) {
            Message* m = arriving("burst " + std::to_string(i), i);
            {
                auto lock = client->lockState();
                ann->messages.push_back(m);
            }
            worker->onMessageReceived(sha256Hex("ann_user"), m);
        }
    }).join();
    // Only the bridge's queued call: the pane builds its bubbles in slices of its own later.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(pane->getBuiltMessageCount() + pane->getArrivingCount(), before + kBurst);
    EXPECT_GT(pane->getArrivingCount(), static_cast<std::size_t>(kBurst / 2))
        << "the waiting bubbles were built in one go";
    drain();
    // Still hidden: nothing more is built, and every message is held for when it is shown.
    EXPECT_EQ(pane->getBuiltMessageCount(), before);
    auto lock = client->lockState();
    for (const Message* m : ann->messages) EXPECT_TRUE(pane->holdsMessage(m));
}

// The bridge's queued calls reach its own context, a plain QObject; widgets get theirs by name.
class BridgeCalls : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MetaCall && watched->metaObject() == &QObject::staticMetaObject) ++count;
        return false;
    }
};

// The client tells the bridge after every message it handled that the profile
// changed: those notes leave the arrivals in one batch (one queued call, one
// update of each entry), and a save is still due after them.
TEST_F(WindowTest, ArrivalsInterleavedWithProfileChangesStayOneBatchAndTheSaveIsStillDue) {
    client->isAuthorized = true;
    window->getProfileSaver()->setDelays(600000, 600000, 10);
    std::map<std::string, Chat*> chats;
    const std::vector<std::string> listed = {"ann_user", "bob_user", "cid_user"};
    for (std::size_t i = 0; i < listed.size(); ++i) chats[listed[i]] = addChat(listed[i], static_cast<int>(i), 1, true);
    openChatScreen();
    drain();
    ASSERT_FALSE(window->getProfileSaver()->pending());
    constexpr int kArrivals = 100;
    std::vector<Message*> made;
    std::vector<std::string> order;
    for (int i = 0; i < kArrivals; ++i) {
        order.push_back(listed[static_cast<std::size_t>(i) % listed.size()]);
        made.push_back(arriving("live " + std::to_string(i), i));
    }
    BridgeCalls calls;
    qApp->installEventFilter(&calls);
    std::thread([&] {
        for (int i = 0; i < kArrivals; ++i) {
            {
                auto lock = client->lockState();
                chats[order[static_cast<std::size_t>(i)]]->messages.push_back(made[static_cast<std::size_t>(i)]);
            }
            worker->onMessageReceived(sha256Hex(order[static_cast<std::size_t>(i)]), made[static_cast<std::size_t>(i)]);
            worker->profileChanged();
        }
    }).join();
    drain();
    qApp->removeEventFilter(&calls);
    EXPECT_LE(calls.count, 2) << "one call for the arrivals and one for the save note";
    EXPECT_TRUE(window->getProfileSaver()->pending());
    EXPECT_EQ(namesInListOrder(), orderAfter(listed, order));
    for (const std::string& login : listed) {
        std::size_t last = 0;
        for (std::size_t i = 0; i < order.size(); ++i)
            if (order[i] == login) last = i;
        EXPECT_EQ(entryOf(login)->previewText(), ChatComponent::previewOf(QString::fromStdString(made[last]->text)))
            << login;
    }
}

// An own message sent while arrivals for the chat are still on their way to the
// pane: the pane shows them in the order the history keeps.
TEST_F(WindowTest, AnOwnMessageSentWhileArrivalsAreQueuedIsShownInTheHistorysOrder) {
    Chat* ann = addChat("ann_user", 0, 2, true);
    ChatsWidget* screen = openChatScreen();
    screen->onSetChatMessagingArea(ann, entryOf("ann_user"));
    drain();
    MessagingAreaComponent* pane = screen->getCurrentMessagingAreaComponent();
    ASSERT_NE(pane, nullptr);
    std::vector<Message*> made;
    for (int i = 0; i < 3; ++i) made.push_back(arriving("queued " + std::to_string(i), i));
    std::thread([&] {
        for (Message* m : made) {
            {
                auto lock = client->lockState();
                ann->messages.push_back(m);
            }
            worker->onMessageReceived(sha256Hex("ann_user"), m);
        }
    }).join();
    // The user sends before the bridge's queued call has run.
    pane->getTextEdit()->setPlainText("mine");
    pane->onSendMessageClicked();
    drain();
    pane->buildWaiting();  // what a slow turn left
    std::vector<const Message*> shown;
    for (MessageComponent* c : pane->getMessageComponents()) shown.push_back(c->getMessage());
    std::vector<const Message*> history;
    {
        auto lock = client->lockState();
        history.assign(ann->messages.begin(), ann->messages.end());
    }
    ASSERT_EQ(history.size(), 6u);
    EXPECT_EQ(history.back()->text, "mine");
    EXPECT_EQ(shown, history);
}

// When the open chat's list was placed anew (its content grew), when it was painted, and
// when a placing came with messages the pane had not held before (a hand-over, not a
// slice of one the pane builds later).
class ListPasses : public QObject {
public:
    explicit ListPasses(MessagingAreaComponent* pane) : pane_(pane), list_(pane->getMessagesWidget()) {
        held_ = held();
        clock_.start();
        list_->installEventFilter(this);
    }
    std::vector<double> layouts, paints, handOvers;  // ms from the start

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != list_) return false;
        const double at = static_cast<double>(clock_.nsecsElapsed()) / 1e6;
        if (event->type() == QEvent::Paint) paints.push_back(at);
        if (event->type() != QEvent::Resize) return false;
        layouts.push_back(at);
        if (const std::size_t now = held(); now > held_) {
            held_ = now;
            handOvers.push_back(at);
        }
        return false;
    }

private:
    std::size_t held() const {
        return pane_->getBuiltMessageCount() + pane_->getArrivingCount() + pane_->getUnbuiltMessageCount();
    }
    MessagingAreaComponent* pane_;
    QWidget* list_;
    std::size_t held_ = 0;
    QElapsedTimer clock_;
};

// As much as a turn wants: what a turn builds does not depend on how fast the machine is.
class NoLimit final : public BuildBudget {
public:
    bool left() override { return true; }
};

// The open chat, its list taller than its view and the view at its end. The tests count the
// list's layouts and paints: on a loaded machine the turn's time would split a hand-over.
class OpenChatTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        ann = addChat("ann_user", 0, 40, true);
        addChat("bob_user", 1, 1, true);
        screen = openChatScreen();
        screen->setPanesBudget(&noLimit);
        screen->onSetChatMessagingArea(ann, entryOf("ann_user"));
        drain();
        pane = screen->getCurrentMessagingAreaComponent();
        ASSERT_NE(pane, nullptr);
        ASSERT_TRUE(pane->isVisible());
        // The rest of the first batch is built in slices after the opening's paint: a test that
        // counts the list's layouts and paints starts once it is in.
        ASSERT_TRUE(testutil::waitUntil(
            [&] {
                QCoreApplication::processEvents();
                return pane->getTimeline().batchWanted() == 0;
            },
            std::chrono::milliseconds(5000)));
        drain();
        bar = pane->getScrollArea()->verticalScrollBar();
        ASSERT_GT(bar->maximum(), 0);
        ASSERT_EQ(bar->value(), bar->maximum());
    }
    void report(Message* m) {
        {
            auto lock = client->lockState();
            ann->messages.push_back(m);
        }
        worker->onMessageReceived(sha256Hex("ann_user"), m);
    }
    // The newest bubbles' messages, as many as made, oldest first.
    std::vector<const Message*> newestShown(std::size_t count) {
        pane->buildWaiting();
        std::vector<const Message*> shown;
        for (MessageComponent* c : pane->getMessageComponents()) shown.push_back(c->getMessage());
        if (shown.size() > count)
            shown.erase(shown.begin(), shown.end() - static_cast<std::ptrdiff_t>(count));
        return shown;
    }

    NoLimit noLimit;
    Chat* ann = nullptr;
    ChatsWidget* screen = nullptr;
    MessagingAreaComponent* pane = nullptr;
    QScrollBar* bar = nullptr;
};

TEST_F(OpenChatTest, ArrivalsHandedOverTogetherArePlacedAndPaintedOnce) {
    std::vector<Message*> made;
    // As many as the view shows at once.
    for (int i = 0; i < 5; ++i) made.push_back(arriving("together " + std::to_string(i), i));
    ListPasses passes(pane);
    std::thread([&] {
        for (Message* m : made) report(m);
    }).join();
    drain();
    ASSERT_EQ(pane->getUnreadDelimiter(), nullptr) << "all in view: no unread row";
    EXPECT_EQ(passes.layouts.size(), 1u) << "one placing of the list for the five";
    EXPECT_EQ(passes.paints.size(), 1u) << "one paint of the list for the five";
    EXPECT_EQ(newestShown(made.size()), std::vector<const Message*>(made.begin(), made.end()));
    EXPECT_EQ(bar->value(), bar->maximum()) << "the view follows the end";
}

TEST_F(OpenChatTest, ArrivalsFasterThanFramesAreShownOnceAFrameInOrder) {
    // One every 2 ms, the GUI thread keeping up between them, for several frames.
    std::vector<Message*> made;
    for (int i = 0; i < 30; ++i) made.push_back(arriving("paced " + std::to_string(i), i));
    ListPasses passes(pane);
    for (Message* m : made) {
        report(m);
        QCoreApplication::processEvents();
        QTest::qSleep(2);
        QCoreApplication::processEvents();
    }
    drain();
    EXPECT_EQ(newestShown(made.size()), std::vector<const Message*>(made.begin(), made.end()));
    EXPECT_EQ(bar->value(), bar->maximum()) << "the view follows the end";
    ASSERT_FALSE(passes.handOvers.empty());
    EXPECT_LT(passes.handOvers.size(), made.size());
    for (std::size_t i = 1; i < passes.handOvers.size(); ++i)
        EXPECT_GE(passes.handOvers[i] - passes.handOvers[i - 1], WorkerQt::kFrameMs - 1.0)
            << "hand-overs " << i - 1 << " and " << i << " within one frame";
    // A paint for each placing at most, and one to follow the end after the last.
    EXPECT_LE(passes.paints.size(), passes.layouts.size() + 1);
}

TEST_F(OpenChatTest, AnOperationReportedAfterArrivalsWaitingForTheirFrameRunsAfterThem) {
    // A loaded machine may let a frame pass between the two reports, so that
    // nothing waits: the pair is tried again until the second one waits.
    Message* first = nullptr;
    Message* waiting = nullptr;
    for (int attempt = 0; attempt < 50; ++attempt) {
        first = arriving("shown at once", 2 * attempt + 1);
        waiting = arriving("waits for the frame", 2 * attempt + 2);
        report(first);
        QCoreApplication::processEvents();  // shown: the next ones within a frame wait
        report(waiting);
        QCoreApplication::processEvents();
        if (worker->holdsArrivals()) break;
        drain();
    }
    ASSERT_TRUE(worker->holdsArrivals()) << "no second arrival waited for its frame in 50 tries";
    worker->showIncomingFilesIndicator(sha256Hex("ann_user"));
    drain();
    ASSERT_EQ(newestShown(2), (std::vector<const Message*>{first, waiting}));
    DelimiterComponent* filesRow = pane->getIncomingFilesDelimiter();
    ASSERT_NE(filesRow, nullptr);
    MessageComponent* bubble = pane->getMessageComponents().back();
    EXPECT_GT(filesRow->y(), bubble->y()) << "the files row goes under the message reported before it";
}

}  // namespace
}  // namespace windowtest
