// Messages handed over in one turn of the event loop: built in slices, in the
// order they came, each once, with one receipt each for those in view.

#include "ConversationTestSupport.h"
#include "Timeouts.h"

#include "ui/conversation/MessageComponent.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QScrollArea>
#include <QScrollBar>

#include <set>
#include <string>

namespace {

class Burst : public convtest::ConversationTest {};

TEST_F(Burst, QueuedBurstIsShownInOrderEachOnceWithOneReceiptEach) {
    makePane();
    host.current = pane.get();
    std::vector<Message*> burst;
    for (int i = 0; i < 600; ++i) {
        burst.push_back(newMessage("burst " + std::to_string(i), false, "{B" + std::to_string(i) + "}"));
        chat->messages.push_back(burst.back());
    }
    for (Message* m : burst)
        QMetaObject::invokeMethod(pane.get(), "addMessage", Qt::QueuedConnection, Q_ARG(Message*, m), Q_ARG(bool, false));
    ASSERT_TRUE(testutil::waitUntil(
        [&] {
            QCoreApplication::processEvents();
            return pane->getBuiltMessageCount() == burst.size() && pane->getArrivingCount() == 0;
        },
        std::chrono::milliseconds(60000)));
    const auto& rows = pane->getMessageComponents();
    ASSERT_EQ(rows.size(), burst.size());
    int lastY = -1;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i]->getMessage(), burst[i]);
        const int y = rows[i]->mapTo(pane->getMessagesWidget(), QPoint(0, 0)).y();
        EXPECT_GT(y, lastY);
        lastY = y;
    }
    std::multiset<const void*> receipts;
    for (const auto& call : client.calls())
        if (call.name == "sendReadReceipt") receipts.insert(call.pointer);
    EXPECT_FALSE(receipts.empty());  // the ones in view
    for (const void* m : receipts) EXPECT_EQ(receipts.count(m), 1u);
}

TEST_F(Burst, EveryMessageOfALongChatIsReachableByScrollingToTheTop) {
    for (int i = 0; i < 400; ++i) chat->messages.push_back(newMessage("old " + std::to_string(i), i % 2, std::to_string(i)));
    makePane();
    Message* late = newMessage("late", false, "{late}");
    chat->messages.push_back(late);
    pane->addMessage(late, false);  // arrives while older bubbles are still to be built
    ASSERT_TRUE(testutil::waitUntil(
        [&] {
            pane->getScrollArea()->verticalScrollBar()->setValue(0);
            QCoreApplication::processEvents();
            return pane->getUnbuiltMessageCount() == 0;
        },
        std::chrono::milliseconds(60000)));
    const auto& rows = pane->getMessageComponents();
    ASSERT_EQ(rows.size(), chat->messages.size());
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i]->getMessage(), chat->messages[i]);
}

}  // namespace
