// Messages handed over in one turn of the event loop: built in slices, in the
// order they came, each once, with one receipt each for those in view. The open
// chat at its end builds only the newest of a long burst; the rest waits above
// them and is built as the list is scrolled up, like stored history.

#include "ConversationTestSupport.h"
#include "Timeouts.h"

#include "ui/conversation/DelimiterComponent.h"
#include "ui/conversation/MessageComponent.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <string>

namespace {

class Burst : public convtest::ConversationTest {
protected:
    // The window active, as when the user looks at it: only then does the pane report rows read.
    bool activate() {
        host.window.activateWindow();
        return testutil::waitUntil(
            [&] {
                QCoreApplication::processEvents();
                return host.window.isActiveWindow();
            },
            std::chrono::milliseconds(5000));
    }
    // Messages the chat owns, handed to the pane by queued calls as the bridge does: all in one turn.
    std::vector<Message*> queueBurst(int count, const std::string& tag, bool mine = false) {
        std::vector<Message*> burst;
        for (int i = 0; i < count; ++i) {
            burst.push_back(newMessage(tag + " " + std::to_string(i), mine, "{" + tag + std::to_string(i) + "}"));
            chat->messages.push_back(burst.back());
        }
        for (Message* m : burst)
            QMetaObject::invokeMethod(pane.get(), "addMessage", Qt::QueuedConnection, Q_ARG(Message*, m),
                                      Q_ARG(bool, false));
        return burst;
    }
    void fillHistory(int count) {
        for (int i = 0; i < count; ++i)
            chat->messages.push_back(newMessage("old " + std::to_string(i), true, "{H" + std::to_string(i) + "}"));
    }
    bool pumpUntil(const std::function<bool()>& done) {
        return testutil::waitUntil(
            [&] {
                QCoreApplication::processEvents();
                return done();
            },
            std::chrono::milliseconds(60000));
    }
    // Nothing waits for a slice, and every message of the chat is built or waits above the list.
    bool settled() {
        return pane->getArrivingCount() == 0 &&
               pane->getBuiltMessageCount() + pane->getUnbuiltMessageCount() == chat->messages.size();
    }
    void settle() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    QScrollBar* bar() { return pane->getScrollArea()->verticalScrollBar(); }
    std::map<const void*, int> receipts() {
        std::map<const void*, int> out;
        for (const auto& call : client.calls())
            if (call.name == "sendReadReceipt") ++out[call.pointer];
        return out;
    }
    // From the end up to the top half a view at a time, so that every row passes through the view.
    void scrollThroughToTop() {
        bar()->setValue(bar()->maximum());
        settle();
        for (int guard = 0; guard < 20000; ++guard) {
            QCoreApplication::processEvents();
            if (bar()->value() == 0 && pane->getUnbuiltMessageCount() == 0) break;
            bar()->setValue(std::max(0, bar()->value() - pane->getScrollArea()->viewport()->height() / 2));
        }
        settle();
    }
    int yInList(QWidget* row) { return row->mapTo(pane->getMessagesWidget(), QPoint(0, 0)).y(); }
    // Every message of the chat has one bubble, in the chat's order, laid out top to bottom.
    void expectWholeListInOrder() {
        ASSERT_EQ(pane->getUnbuiltMessageCount(), 0u);
        const auto& rows = pane->getMessageComponents();
        ASSERT_EQ(rows.size(), chat->messages.size());
        int lastY = -1;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i]->getMessage(), chat->messages[i]) << i;
            const int y = yInList(rows[i]);
            EXPECT_GT(y, lastY) << i;
            lastY = y;
        }
    }
    void newPane(int history) {
        pane.reset();
        for (Message* m : chat->messages) delete m;
        chat->messages.clear();
        fillHistory(history);
        makePane(Theme::DARK, QSize(500, 700));
        host.current = pane.get();
        // The first batch is topped up in slices after the paint, on timers: a test may look at any row of it.
        ASSERT_TRUE(pumpUntil([&] { return pane->getTimeline().batchWanted() == 0; }));
        settle();
        client.clear();
    }
};

TEST_F(Burst, OneTurnsBurstIsShownInOrderEachOnceWithOneReceiptEachWhenSeen) {
    struct Case {
        const char* name;
        int count;
        bool scrolledUp;
    };
    const int window = static_cast<int>(MessagingAreaComponent::kFirstBubbles);
    for (const Case& c : {Case{"long burst at the end", 600, false}, Case{"short burst at the end", window - 10, false},
                          Case{"long burst while scrolled up", 600, true}}) {
        SCOPED_TRACE(c.name);
        newPane(40);
        bar()->setValue(c.scrolledUp ? bar()->maximum() / 2 : bar()->maximum());
        settle();
        const int valueBefore = bar()->value();
        MessageComponent* looked = pane->getMessageComponents()[20];
        const int lookedAt = looked->mapTo(pane->getScrollArea()->viewport(), QPoint(0, 0)).y();

        const std::vector<Message*> burst = queueBurst(c.count, "B");
        ASSERT_TRUE(pumpUntil([&] { return settled(); }));
        settle();
        const std::size_t built = pane->getBuiltMessageCount();
        for (Message* m : chat->messages) EXPECT_TRUE(pane->holdsMessage(m));
        Message stranger;
        EXPECT_FALSE(pane->holdsMessage(&stranger));
        EXPECT_EQ(pane->getBuiltMessageCount(), built);  // asking built nothing
        auto seen = receipts();
        for (const auto& [message, n] : seen) EXPECT_EQ(n, 1);
        if (c.scrolledUp) {
            // The user's view does not move, and nothing below it was seen.
            EXPECT_EQ(bar()->value(), valueBefore);
            EXPECT_EQ(looked->mapTo(pane->getScrollArea()->viewport(), QPoint(0, 0)).y(), lookedAt);
            EXPECT_TRUE(seen.empty());
        } else if (c.count > window) {
            // Only what the view shows is built, and the newest is in view with its receipt.
            EXPECT_LE(built, 2 * MessagingAreaComponent::kFirstBubbles);
            ASSERT_FALSE(pane->getMessageComponents().empty());
            MessageComponent* newest = pane->getMessageComponents().back();
            EXPECT_EQ(newest->getMessage(), burst.back());
            EXPECT_TRUE(pane->isMessageVisible(newest));
            EXPECT_EQ(bar()->value(), bar()->maximum());
            EXPECT_EQ(seen.count(burst.back()), 1u);
            EXPECT_LE(seen.size(), built);
        } else {
            EXPECT_EQ(built, chat->messages.size());
        }

        scrollThroughToTop();
        expectWholeListInOrder();
        seen = receipts();
        for (Message* m : burst) EXPECT_EQ(seen[m], 1) << m->id;
        EXPECT_EQ(seen.size(), burst.size());
    }
}

TEST_F(Burst, AHiddenPaneBuildsNothingOfABurstUntilItIsShown) {
    for (bool atTheEnd : {true, false}) {
        SCOPED_TRACE(atTheEnd ? "left at its end" : "left scrolled up");
        newPane(40);
        bar()->setValue(atTheEnd ? bar()->maximum() : bar()->maximum() / 2);
        settle();
        host.current = nullptr;
        pane->hide();
        const std::vector<Message*> burst = queueBurst(600, "H");
        ASSERT_TRUE(pumpUntil([&] { return pane->holdsMessage(burst.back()); }));
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        EXPECT_EQ(pane->getBuiltMessageCount(), 40u);
        EXPECT_TRUE(receipts().empty());

        host.current = pane.get();
        pane->show();
        ASSERT_TRUE(pumpUntil([&] { return settled(); }));
        settle();
        if (atTheEnd) {
            // Opened at its end: the newest in view, only what the view needs built.
            EXPECT_LE(pane->getBuiltMessageCount(), 2 * MessagingAreaComponent::kFirstBubbles);
            MessageComponent* newest = pane->getMessageComponents().back();
            EXPECT_EQ(newest->getMessage(), burst.back());
            EXPECT_TRUE(pane->isMessageVisible(newest));
            EXPECT_EQ(receipts().count(burst.back()), 1u);
        }
        scrollThroughToTop();
        expectWholeListInOrder();
        const auto seen = receipts();
        for (Message* m : burst) EXPECT_EQ(seen.count(m) ? seen.at(m) : 0, 1) << m->id;
    }
}

TEST_F(Burst, EveryMessageOfALongChatIsReachableByScrollingToTheTop) {
    for (int i = 0; i < 400; ++i) chat->messages.push_back(newMessage("old " + std::to_string(i), i % 2, std::to_string(i)));
    makePane();
    // Half of them unread, and yet only the newest have bubbles.
    ASSERT_GT(pane->getBuiltMessageCount(), 0u);
    EXPECT_LE(pane->getBuiltMessageCount(), MessagingAreaComponent::kFirstBubbles);
    EXPECT_EQ(pane->getMessageComponents().back()->getMessage(), chat->messages.back());
    Message* late = newMessage("late", false, "{late}");
    chat->messages.push_back(late);
    pane->addMessage(late, false);  // arrives while older bubbles are still to be built
    ASSERT_TRUE(testutil::waitUntil(
        [&] {
            QScrollBar* bar = pane->getScrollArea()->verticalScrollBar();
            if (bar->value() == 0) {
                // Already at the top: the user turns the wheel up there.
                QWheelEvent up(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, 120), Qt::NoButton,
                               Qt::NoModifier, Qt::NoScrollPhase, false);
                QCoreApplication::sendEvent(pane->getScrollArea()->viewport(), &up);
            }
            bar->setValue(0);
            QCoreApplication::processEvents();
            return pane->getUnbuiltMessageCount() == 0;
        },
        std::chrono::milliseconds(60000)));
    const auto& rows = pane->getMessageComponents();
    ASSERT_EQ(rows.size(), chat->messages.size());
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i]->getMessage(), chat->messages[i]);
}

// A first opening of a chat with thousands of unread messages, stored or come before the pane
// was first shown: about a screenful and a batch of bubbles, a receipt for each from the model,
// the unread row above the first that came unseen, and the rest built in order as the list is
// scrolled up.
TEST_F(Burst, AFirstOpeningOfThousandsOfUnreadBuildsAScreenfulAndABatchAndReportsEachOnce) {
    struct Case {
        const char* name;
        int unread;
        bool stored;
        bool scrollAll;  // else a few batches up
    };
    for (const Case& c : {Case{"10000 stored", 10000, true, false}, Case{"10000 arrived", 10000, false, false},
                          Case{"600 arrived", 600, false, true}}) {
        SCOPED_TRACE(c.name);
        pane.reset();
        for (Message* m : chat->messages) delete m;
        chat->messages.clear();
        client.clear();
        host.current = nullptr;
        fillHistory(20);
        std::vector<Message*> unread;
        for (int i = 0; i < c.unread; ++i) {
            unread.push_back(newMessage("unread " + std::to_string(i), false, "{U" + std::to_string(i) + "}"));
            if (c.stored) chat->messages.push_back(unread.back());
        }
        // Made hidden, as the chat screen makes a pane for a chat that turns up.
        pane.reset(new MessagingAreaComponent(&host.window, "Alice", Theme::DARK, chat, &host));
        pane->setTheme(Theme::DARK);
        pane->hide();
        if (!c.stored) {
            for (Message* m : unread) {
                chat->messages.push_back(m);
                pane->addMessage(m, false);
            }
        }
        ASSERT_FALSE(pane->hasBeenShown());

        host.current = pane.get();
        host.window.resize(500, 700);
        pane->setGeometry(QRect(0, 0, 500, 700));
        pane->show();
        host.window.show();
        ASSERT_TRUE(activate());
        pane->opened(true);
        ASSERT_TRUE(pumpUntil([&] { return settled(); }));
        settle();

        std::size_t inView = 0;
        for (MessageComponent* row : pane->getMessageComponents()) inView += pane->isMessageVisible(row) ? 1 : 0;
        EXPECT_GT(inView, 0u);
        // A screenful and a batch; on a slow machine (seen under ThreadSanitizer: 100) the arrivals'
        // slices may run before the jump, and the list then keeps no more than it keeps at its end.
        EXPECT_LE(pane->getBuiltMessageCount(), std::max<std::size_t>(inView + MessagingAreaComponent::kBubbleBatch,
                                                                      3 * MessagingAreaComponent::kBubbleBatch));
        EXPECT_EQ(pane->getMessageComponents().back()->getMessage(), unread.back());
        EXPECT_TRUE(pane->isMessageVisible(pane->getMessageComponents().back()));
        auto seen = receipts();
        EXPECT_EQ(seen.size(), unread.size());
        for (Message* m : unread) {
            EXPECT_EQ(seen[m], 1) << m->id;
            EXPECT_TRUE(m->isRead) << m->id;
        }
        // Stored rows bring no unread row; arrivals into a pane not open put it above the first of them,
        // kept out of the list while that message has no bubble.
        if (c.stored) {
            EXPECT_EQ(pane->getUnreadDelimiter(), nullptr);
        } else {
            ASSERT_NE(pane->getUnreadDelimiter(), nullptr);
            EXPECT_EQ(pane->getTimeline().unreadRowAbove(), unread.front());
            EXPECT_FALSE(pane->getUnreadDelimiter()->isVisible());
        }

        if (c.scrollAll) {
            scrollThroughToTop();
            expectWholeListInOrder();
            if (!c.stored) {
                DelimiterComponent* row = pane->getUnreadDelimiter();
                ASSERT_NE(row, nullptr);
                EXPECT_TRUE(row->isVisible());
                MessageComponent* first = pane->findMessageComponent(QString::fromStdString(unread.front()->id));
                ASSERT_NE(first, nullptr);
                const int below = yInList(first);
                EXPECT_LT(yInList(row), below);
                MessageComponent* before = pane->getMessageComponents()[19];  // the last of the history
                EXPECT_GT(yInList(row), yInList(before));
            }
        } else {
            // A few batches up: the newest ones, whole and in the chat's order.
            const std::size_t built = pane->getBuiltMessageCount();
            for (int guard = 0; guard < 20000 && pane->getBuiltMessageCount() < built + 3 * MessagingAreaComponent::kBubbleBatch;
                 ++guard) {
                bar()->setValue(std::max(0, bar()->value() - pane->getScrollArea()->viewport()->height() / 2));
                QCoreApplication::processEvents();
            }
            const auto& rows = pane->getMessageComponents();
            const std::size_t offset = chat->messages.size() - rows.size();
            for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i]->getMessage(), chat->messages[offset + i]) << i;
            int lastY = -1;
            for (MessageComponent* row : rows) {
                EXPECT_GT(yInList(row), lastY);
                lastY = yInList(row);
            }
        }
        seen = receipts();
        for (const auto& [m, n] : seen) EXPECT_EQ(n, 1);
    }
}

// The first opening of thousands of unread asks the client once, through the newest message the
// pane holds, and marks none of them itself: the client finds and marks them off the GUI thread.
// Until it has, no row built meanwhile reports one of them; what arrives after the opening, or
// comes back unsent, the pane reports itself.
TEST_F(Burst, AFirstOpeningOfThousandsOfUnreadAsksTheClientOnceAndMarksNoneOnTheGuiThread) {
    client.holdReadThrough = true;  // the client's pool has not got to it yet
    fillHistory(20);
    std::vector<Message*> unread;
    for (int i = 0; i < 10000; ++i) {
        unread.push_back(newMessage("unread " + std::to_string(i), false, "{U" + std::to_string(i) + "}"));
        chat->messages.push_back(unread.back());
    }
    makePane(Theme::DARK, QSize(500, 700));
    host.current = pane.get();
    ASSERT_TRUE(activate());
    // Handed over while the pane opens: after the newest it held then.
    const std::vector<Message*> late = queueBurst(1, "late");
    pane->opened(true);

    const auto calls = client.calls();
    ASSERT_EQ(client.count("sendReadReceiptsThrough"), 1u);
    EXPECT_EQ(std::find_if(calls.begin(), calls.end(),
                           [](const auto& c) { return c.name == "sendReadReceiptsThrough"; })
                  ->pointer,
              unread.back());
    EXPECT_EQ(client.count("sendReadReceipt"), 0u);
    for (Message* m : unread) ASSERT_FALSE(m->isRead) << m->id << " marked on the GUI thread";
    EXPECT_TRUE(pane->getUnreadMessageComponents().empty());

    // The rest of the first batch and a few more are built and seen before the client marks them.
    ASSERT_TRUE(pumpUntil([&] { return settled() && pane->getTimeline().batchWanted() == 0; }));
    pane->sendReadReceiptsForVisible();
    const std::size_t built = pane->getBuiltMessageCount();
    for (int guard = 0; guard < 20000 && pane->getBuiltMessageCount() < built + 2 * MessagingAreaComponent::kBubbleBatch;
         ++guard) {
        bar()->setValue(std::max(0, bar()->value() - pane->getScrollArea()->viewport()->height() / 2));
        QCoreApplication::processEvents();
    }
    bar()->setValue(bar()->maximum());
    settle();
    pane->sendReadReceiptsForVisible();
    EXPECT_EQ(receipts(), (std::map<const void*, int>{{late.front(), 1}})) << "only the late one, by its row";

    client.runHeldReadThrough();
    std::vector<const void*> reported;
    for (const auto& call : client.calls())
        if (call.name == "sendReadReceipt" && call.pointer != late.front()) reported.push_back(call.pointer);
    EXPECT_EQ(reported, std::vector<const void*>(unread.begin(), unread.end())) << "each once, in order";

    // A receipt that came back unsent goes again from its row.
    Message* back = pane->getMessageComponents()[pane->getBuiltMessageCount() - 2]->getMessage();
    ASSERT_EQ(back, unread.back());
    {
        auto lock = client.lockState();
        back->isRead = false;
    }
    pane->markUnreadAgain(QString::fromStdString(back->id));
    pane->sendReadReceiptsForVisible();
    EXPECT_EQ(receipts()[back], 2);
    EXPECT_EQ(receipts().size(), unread.size() + 1);
}

TEST_F(Burst, BurstsWhileOlderBubblesAreStillBeingBuiltAppearInOrder) {
    for (bool backAtTheEnd : {true, false}) {
        SCOPED_TRACE(backAtTheEnd ? "back at the end" : "still scrolled up");
        newPane(300);
        bar()->setValue(bar()->maximum());
        settle();
        queueBurst(200, "A");
        ASSERT_TRUE(pumpUntil([&] { return settled(); }));
        // Up to the top: a slice or two of older bubbles, far from all of them.
        bar()->setValue(0);
        settle();
        ASSERT_GT(pane->getUnbuiltMessageCount(), 100u);
        if (backAtTheEnd) {
            bar()->setValue(bar()->maximum());
            settle();
        }
        queueBurst(200, "C");
        ASSERT_TRUE(pumpUntil([&] { return settled(); }));
        if (backAtTheEnd) {
            EXPECT_LE(pane->getBuiltMessageCount(), 2 * MessagingAreaComponent::kFirstBubbles);
        }
        scrollThroughToTop();
        expectWholeListInOrder();
        for (const auto& [message, n] : receipts()) EXPECT_EQ(n, 1);
        EXPECT_EQ(receipts().size(), 400u);
    }
}

// The rows between messages keep their places when the first of a burst get no bubble at once.
TEST_F(Burst, DelimitersOfALongBurstKeepTheirPlaces) {
    newPane(10);
    bar()->setValue(bar()->maximum());
    settle();
    const std::vector<Message*> burst = queueBurst(300, "D");
    ASSERT_TRUE(pumpUntil([&] { return settled(); }));
    settle();
    const auto seenOnArrival = receipts();
    scrollThroughToTop();
    expectWholeListInOrder();
    // The unread mark is once, right above the first message not in view when it came.
    const auto unseen = std::find_if(burst.begin(), burst.end(), [&](Message* m) { return !seenOnArrival.count(m); });
    ASSERT_NE(unseen, burst.end());
    std::vector<std::pair<int, QWidget*>> rows;
    for (DelimiterComponent* d : pane->getMessagesWidget()->findChildren<DelimiterComponent*>())
        if (d->isVisible()) rows.emplace_back(yInList(d), d);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(static_cast<DelimiterComponent*>(rows[0].second)->getText(), "unread messages");
    for (MessageComponent* c : pane->getMessageComponents()) rows.emplace_back(yInList(c), c);
    std::sort(rows.begin(), rows.end());
    const auto at = std::find_if(rows.begin(), rows.end(), [&](const auto& r) {
        auto* c = qobject_cast<MessageComponent*>(r.second);
        return c && c->getMessage() == *unseen;
    });
    ASSERT_NE(at, rows.begin());
    EXPECT_NE(qobject_cast<DelimiterComponent*>(std::prev(at)->second), nullptr);

    // "Files arriving" stays through a burst without files and goes with one that brings them.
    for (bool withFile : {false, true}) {
        SCOPED_TRACE(withFile ? "a file among them" : "no file");
        newPane(10);
        pane->addDelimiterComponentIncomingFilesLoading();
        const std::vector<Message*> more = queueBurst(300, withFile ? "F" : "T", true);
        net::File f;
        f.fileId = f.fileName = "a.txt";
        f.filePath = file("a.txt", "text");
        f.fileSize = "4";
        if (withFile) more[5]->files.emplace_back(false, f);
        ASSERT_TRUE(pumpUntil([&] { return settled(); }));
        settle();
        EXPECT_EQ(pane->getIncomingFilesDelimiter() != nullptr, !withFile);
        if (!withFile) {
            EXPECT_TRUE(pane->getIncomingFilesDelimiter()->isVisible());
        }
    }
}

// What happens to a message of the burst before its bubble exists shows when it is built.
TEST_F(Burst, MarksOnUnbuiltMessagesOfABurstShowWhenBuilt) {
    newPane(10);
    bar()->setValue(bar()->maximum());
    settle();
    const std::vector<Message*> burst = queueBurst(300, "M", true);
    ASSERT_TRUE(pumpUntil([&] { return settled(); }));
    ASSERT_GT(pane->getUnbuiltMessageCount(), 100u);
    // As the reply handlers leave them: a receipt came for one, a send failed for another.
    burst[3]->isRead = true;
    burst[5]->needsRetry = true;
    scrollThroughToTop();
    expectWholeListInOrder();
    const auto& rows = pane->getMessageComponents();
    for (std::size_t i = 10; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i]->getIsRead(), i == 13) << i;
        EXPECT_EQ(rows[i]->hasRetryButton(), i == 15) << i;
    }
}

}  // namespace

namespace {

// Arrivals at a network's pace, a few per turn of the event loop, as the bridge hands them
// over: the pane at its end when they start shows the newest when they stop.
class PacedBurst : public Burst {
protected:
    // Hands over `perTick` messages every `tickMs` until `count` are in, the way the bridge does:
    // each batch added, then a scroll down when the view was at its end before it.
    std::vector<Message*> pace(int count, int perTick, int tickMs) {
        std::vector<Message*> burst;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const int gap = bar()->maximum() - bar()->value();
            const bool nearBottom = gap < 15 && gap > -15;
            for (int i = 0; i < perTick && static_cast<int>(burst.size()) < count; ++i) {
                const std::string n = std::to_string(burst.size());
                burst.push_back(newMessage("paced " + n, false, "{P" + n + "}"));
                chat->messages.push_back(burst.back());
                QMetaObject::invokeMethod(pane.get(), "addMessage", Qt::QueuedConnection,
                                          Q_ARG(Message*, burst.back()), Q_ARG(bool, false));
            }
            if (nearBottom) QMetaObject::invokeMethod(pane.get(), "moveSliderDown", Qt::QueuedConnection, Q_ARG(bool, true));
            if (static_cast<int>(burst.size()) >= count) ticker.stop();
        });
        ticker.start(tickMs);
        EXPECT_TRUE(pumpUntil([&] { return !ticker.isActive() && settled(); }));
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        return burst;
    }
};

TEST_F(PacedBurst, AViewAtItsEndShowsTheNewestWhenAPacedBurstEnds) {
    struct Case {
        const char* name;
        int history, count, perTick, tickMs;
    };
    // The view used to leave the end about 1.2 s into such a burst and not come back.
    for (const Case& c : {Case{"new chat, 13 every 10 ms", 0, 2000, 13, 10}, Case{"new chat, 1 every ms", 0, 1000, 1, 1},
                          Case{"long chat, 40 every 10 ms", 300, 1200, 40, 10}}) {
        SCOPED_TRACE(c.name);
        newPane(c.history);
        host.window.activateWindow();
        bar()->setValue(bar()->maximum());
        settle();
        const std::vector<Message*> burst = pace(c.count, c.perTick, c.tickMs);
        ASSERT_FALSE(pane->getMessageComponents().empty());
        MessageComponent* newest = pane->getMessageComponents().back();
        EXPECT_EQ(newest->getMessage(), burst.back());
        EXPECT_TRUE(pane->isMessageVisible(newest));
        EXPECT_EQ(bar()->value(), bar()->maximum());
        // Every message reached the list, in order, each once.
        scrollThroughToTop();
        expectWholeListInOrder();
    }
}

}  // namespace
