// The context menu of a bubble's text runs a nested event loop: whatever that
// loop runs may take the bubble away (a burst into the open chat retires the
// built bubbles, the chat is deleted, the screen replaced). The menu then goes
// with its bubble and nothing touches what is gone.

#include "ConversationTestSupport.h"
#include "Timeouts.h"

#include "ui/conversation/InnerComponent.h"
#include "ui/conversation/MessageComponent.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QMenu>
#include <QMetaObject>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <functional>
#include <string>

namespace {

class BubbleMenu : public convtest::ConversationTest {
protected:
    // A received message at the end of a short history, in the open pane.
    QLabel* receivedBubbleText() {
        for (int i = 0; i < 40; ++i)
            chat->messages.push_back(newMessage("old " + std::to_string(i), i % 2 == 0, "{H" + std::to_string(i) + "}"));
        Message* friendSays = newMessage("right-click me", false, "{R}");
        chat->messages.push_back(friendSays);
        makePane(Theme::DARK, QSize(500, 700));
        host.current = pane.get();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        for (MessageComponent* c : pane->getMessageComponents()) {
            if (c->getMessage() != friendSays) continue;
            InnerComponent* bubble = c->getInnerComponent();
            QEnterEvent pointer(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
            QCoreApplication::sendEvent(bubble, &pointer);
            return bubble->getTextLabel();
        }
        return nullptr;
    }

    void queueBurst(int count) {
        for (int i = 0; i < count; ++i) {
            Message* m = newMessage("burst " + std::to_string(i), false, "{B" + std::to_string(i) + "}");
            chat->messages.push_back(m);
            QMetaObject::invokeMethod(pane.get(), "addMessage", Qt::QueuedConnection, Q_ARG(Message*, m),
                                      Q_ARG(bool, false));
        }
    }

    // Opens the label's context menu from a timer (so this loop stays in charge), runs
    // whileOpen inside the menu's loop once it shows, and answers once the menu's exec returned.
    void openMenuAndRun(QLabel* label, const std::function<void()>& whileOpen) {
        bool returned = false;
        bool menuShown = false;
        QPointer<QLabel> target(label);
        QTimer::singleShot(0, [&] {
            if (!target) return;
            const QPoint at(target->width() / 2, target->height() / 2);
            QContextMenuEvent event(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
            QCoreApplication::sendEvent(target.data(), &event);
            returned = true;
        });
        // Inside the menu's loop: wait for the menu, then do what takes the bubble away.
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (menuShown) return;
            if (!qobject_cast<QMenu*>(QApplication::activePopupWidget())) return;
            menuShown = true;
            whileOpen();
            // Still open: this loop is the menu's, so close it here, or nothing would.
            if (QWidget* popup = QApplication::activePopupWidget()) {
                ADD_FAILURE() << "the menu stayed open" << (target ? " (its bubble is still there)" : "");
                popup->close();
            }
        });
        poll.start();
        const bool done = testutil::waitUntil(
            [&] {
                QCoreApplication::processEvents();
                return returned;
            },
            std::chrono::milliseconds(20000));
        poll.stop();
        EXPECT_TRUE(menuShown) << "the menu never opened";
        EXPECT_TRUE(done) << "the menu's exec did not return";
    }
};

TEST_F(BubbleMenu, ABurstThatRetiresTheBubbleWhileItsMenuIsOpenClosesTheMenu) {
    QLabel* label = receivedBubbleText();
    ASSERT_NE(label, nullptr);
    QPointer<QLabel> text(label);
    QScrollBar* bar = pane->getScrollArea()->verticalScrollBar();
    bar->setValue(bar->maximum());
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    openMenuAndRun(label, [&] {
        // Far more than the view shows, into the open chat at its end: the list keeps only the
        // newest and retires every other row, this one too; retiring deletes it, still inside the
        // menu's loop.
        queueBurst(3 * static_cast<int>(MessagingAreaComponent::kFirstBubbles));
        testutil::waitUntil(
            [&] {
                QCoreApplication::processEvents();
                return text.isNull() && pane->getArrivingCount() == 0;
            },
            std::chrono::milliseconds(20000));
        QCoreApplication::processEvents();
    });
    EXPECT_TRUE(text.isNull());
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    // The pane goes on: the newest message of the burst is built.
    ASSERT_FALSE(pane->getMessageComponents().empty());
    EXPECT_EQ(pane->getMessageComponents().back()->getMessage(), chat->messages.back());
}

TEST_F(BubbleMenu, ThePaneGoingWhileTheMenuIsOpenClosesTheMenu) {
    QLabel* label = receivedBubbleText();
    ASSERT_NE(label, nullptr);
    QPointer<QLabel> text(label);
    openMenuAndRun(label, [&] {
        // As when the chat is deleted or the screen replaced.
        host.current = nullptr;
        pane.reset();
    });
    EXPECT_TRUE(text.isNull());
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

}  // namespace
