#include "ConversationTestSupport.h"
#include "Timeouts.h"

#include "ui/common/ButtonIcon.h"
#include "ui/common/OverlayWidget.h"
#include "ui/conversation/ConversationTimeline.h"
#include "ui/conversation/ChatPropertiesComponent.h"
#include "ui/conversation/DelimiterComponent.h"
#include "ui/conversation/FriendProfileComponent.h"
#include "ui/conversation/ImageGridItem.h"
#include "ui/conversation/InnerComponent.h"
#include "ui/conversation/MessageComponent.h"
#include "ui/conversation/MyTextEdit.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <random>
#include <unordered_map>
#include <functional>
#include <string>
#include <tuple>

namespace {

using convtest::ConversationTest;

class Pane : public ConversationTest {
protected:
    std::vector<testutil::RecordingClient::Call> callsNamed(const std::string& name) {
        std::vector<testutil::RecordingClient::Call> out;
        for (const auto& c : client.calls())
            if (c.name == name) out.push_back(c);
        return out;
    }
    // The typing and message senders in call order, as "typing 1", "typing 0", "message".
    std::vector<std::string> sequence() {
        std::vector<std::string> out;
        for (const auto& c : client.calls()) {
            if (c.name == "sendTyping") out.push_back("typing " + c.args[1]);
            if (c.name == "sendChatMessage") out.push_back("message");
        }
        return out;
    }
    void fillHistory(int count, bool mine = true) {
        for (int i = 0; i < count; ++i) chat->messages.push_back(newMessage("line " + std::to_string(i), mine,
                                                                           "{H" + std::to_string(i) + "}"));
    }
    void settle() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    QScrollBar* bar() { return pane->getScrollArea()->verticalScrollBar(); }
    // The chat owns what arrives, as the client does.
    Message* arrived(Message* m) {
        chat->messages.push_back(m);
        return m;
    }
};

TEST_F(Pane, SendTable) {
    struct Case {
        const char* typed;
        bool sent;
        const char* text;
    };
    // The pane sends what the composer's rules make of the input (their cases are in ComposerTextTest).
    const std::vector<Case> cases = {
        {"     ", false, ""},
        {"  one two three four five  ", true, "one two three four five\n"},
    };
    makePane();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        client.clear();
        host.sent.clear();
        pane->getTextEdit()->setPlainText(c.typed);
        client.clear();
        pane->onSendMessageClicked();
        const auto typing = callsNamed("sendTyping");
        ASSERT_FALSE(typing.empty());
        EXPECT_EQ(typing.front().args[1], "0");  // ends typing whatever happens
        ASSERT_EQ(host.sent.size(), c.sent ? 1u : 0u);
        if (!c.sent) continue;
        EXPECT_EQ(host.sent[0]->text, c.text);
        EXPECT_TRUE(host.sent[0]->isMine);
        EXPECT_EQ(host.sent[0]->id.size(), 38u);
        EXPECT_TRUE(pane->getTextEdit()->toPlainText().isEmpty());
        pane->buildWaiting();  // a slow turn leaves it for a later slice
        EXPECT_EQ(pane->getMessageComponents().back()->getMessage(), host.sent[0]);
    }
}

TEST_F(Pane, SendingMovesTheChatToTheTopAndSetsThePreview) {
    chat->layoutIndex = 3;
    makePane();
    pane->getTextEdit()->setPlainText("hey");
    pane->onSendMessageClicked();
    ASSERT_EQ(host.poppedUp.size(), 1u);
    EXPECT_EQ(chat->layoutIndex, 0);
    ASSERT_FALSE(host.previews.empty());
    EXPECT_EQ(host.previews.back(), "hey");
    EXPECT_EQ(chat->lastMessage, "hey");
    pane->getTextEdit()->setPlainText("again");
    pane->onSendMessageClicked();
    EXPECT_EQ(host.poppedUp.size(), 1u);  // already first
}

TEST_F(Pane, TypingSequence) {
    // Sending ends the notice and emptying the input starts none; the next real key does.
    struct Case {
        const char* name;
        bool byEnter;
    };
    for (const Case& c : {Case{"button", false}, Case{"Enter", true}}) {
        SCOPED_TRACE(c.name);
        pane.reset();
        host.sent.clear();
        client.clear();
        makePane();
        MyTextEdit* input = pane->getTextEdit();
        input->setFocus();
        QTest::keyClicks(input, "hi");
        EXPECT_EQ(sequence(), (std::vector<std::string>{"typing 1"}));
        client.clear();
        if (c.byEnter) QTest::keyClick(input, Qt::Key_Return);
        else pane->getSendButton()->clicked();
        EXPECT_EQ(sequence(), (std::vector<std::string>{"typing 0"}));
        EXPECT_EQ(host.sent.size(), 1u);
        EXPECT_TRUE(input->toPlainText().isEmpty());

        client.clear();
        QTest::keyClicks(input, "x");
        EXPECT_EQ(sequence(), (std::vector<std::string>{"typing 1"}));
    }
}

TEST_F(Pane, TypingTimeoutEndsTheNotice) {
    makePane();
    QTest::keyClicks(pane->getTextEdit(), "abc");
    ASSERT_EQ(sequence(), (std::vector<std::string>{"typing 1"}));
    auto* timer = pane->findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 2200);
    QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
    EXPECT_EQ(sequence(), (std::vector<std::string>{"typing 1", "typing 0"}));
    QTest::keyClicks(pane->getTextEdit(), "d");
    EXPECT_EQ(sequence().back(), "typing 1");  // the next burst starts a new cycle
}

TEST_F(Pane, ScrollDownButtonThreshold) {
    fillHistory(60);
    makePane(Theme::DARK, QSize(500, 500));
    settle();
    const int max = bar()->maximum();
    ASSERT_GT(max, 500);
    const std::vector<std::pair<int, bool>> cases = {{max - 401, true}, {max - 400, false}, {0, true}, {max, false}};
    for (const auto& [value, shown] : cases) {
        bar()->setValue(value);
        EXPECT_EQ(pane->getScrollDownButton()->isVisible(), shown) << value;
    }
}

// The list paints its own view (so that a new row repaints it alone): in the pane's colour,
// in either theme and after a switch, as the pane shows around it.
TEST_F(Pane, TheListsViewShowsThePanesColourInEitherTheme) {
    struct Row {
        const char* name;
        Theme made;
        Theme shown;
    };
    const std::vector<Row> rows = {{"dark", Theme::DARK, Theme::DARK},
                                   {"light", Theme::LIGHT, Theme::LIGHT},
                                   {"dark, then light", Theme::DARK, Theme::LIGHT},
                                   {"light, then dark", Theme::LIGHT, Theme::DARK}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fillHistory(2);  // short: the top of the view is empty
        makePane(row.made);
        pane->setTheme(row.shown);
        settle();
        const QImage shot = pane->grab().toImage();
        const QRect area = pane->getScrollArea()->geometry();
        ASSERT_EQ(bar()->maximum(), 0);
        const QPoint inView =
            pane->getScrollArea()->viewport()->mapTo(pane.get(), QPoint(area.width() / 2, 4));
        const QPoint besideView(area.right() + 3, area.center().y());
        ASSERT_LT(besideView.x(), pane->width()) << "no margin beside the view";
        const QColor paneColour = shot.pixelColor(besideView);
        EXPECT_EQ(paneColour, isLightTheme(row.shown) ? QColor(255, 255, 255) : QColor(27, 27, 27));
        EXPECT_EQ(shot.pixelColor(inView), paneColour);
        pane.reset();
        for (Message* m : chat->messages) delete m;
        chat->messages.clear();
    }
}

TEST_F(Pane, VisibilityJustBelowTheViewport) {
    fillHistory(30);
    makePane(Theme::DARK, QSize(500, 500));
    settle();
    QWidget* viewport = pane->getScrollArea()->viewport();
    // A row lower than the margin, so that "just below" means entirely below.
    MessageComponent* row = pane->getMessageComponents()[10];
    row->setFixedHeight(30);
    settle();
    // A row built after the pane was made may sit in a block of older rows: its place is its parent's.
    const std::vector<std::pair<int, bool>> cases = {{49, true}, {50, false}, {0, true}};
    for (const auto& [below, visible] : cases) {
        const int rowBottom = row->parentWidget()->mapTo(viewport, row->frameGeometry().bottomLeft()).y();
        // Puts the row's bottom `below` px under the viewport's bottom (row entirely below the view).
        const int shift = rowBottom - (viewport->rect().bottom() + below);
        const int current = bar()->value();
        bar()->setValue(current + shift);
        ASSERT_EQ(bar()->value(), current + shift);
        const int now = row->parentWidget()->mapTo(viewport, row->frameGeometry().bottomLeft()).y();
        ASSERT_EQ(now - viewport->rect().bottom(), below);
        if (below > 0) {
            ASSERT_GT(row->parentWidget()->mapTo(viewport, row->frameGeometry().topLeft()).y(),
                      viewport->rect().bottom());
        }
        EXPECT_EQ(pane->isMessageVisible(row), visible) << below;
    }
}

TEST_F(Pane, UnreadDelimiterOnceForAPaneNotOpen) {
    makePane();
    for (int i = 0; i < 3; ++i) pane->addMessage(arrived(newMessage("in", false, "{U" + std::to_string(i) + "}")), false);
    pane->buildWaiting();  // builds what a slow turn left for a later slice
    auto delimiters = pane->getMessagesWidget()->findChildren<DelimiterComponent*>();
    ASSERT_EQ(delimiters.size(), 1);
    EXPECT_EQ(delimiters[0]->getText(), "unread messages");
    EXPECT_EQ(pane->getUnreadMessageComponents().size(), 3u);
    EXPECT_EQ(client.count("sendReadReceipt"), 0u);
}

class OpenPane : public Pane {};

TEST_F(OpenPane, NewMessageScrolledOutOfViewIsNotReported) {
    fillHistory(40);
    makePane(Theme::DARK, QSize(500, 500));
    host.current = pane.get();
    settle();
    bar()->setValue(0);  // scrolled up to the oldest messages
    settle();
    client.clear();
    pane->addMessage(arrived(newMessage("new", false, "{N}")), false);
    pane->buildWaiting();  // builds what a slow turn left for a later slice
    // Judged where the layout put it: at the bottom, far out of view.
    EXPECT_EQ(client.count("sendReadReceipt"), 0u);
    EXPECT_EQ(pane->getMessagesWidget()->findChildren<DelimiterComponent*>().size(), 1);
    EXPECT_EQ(pane->getUnreadMessageComponents().size(), 1u);
}

TEST_F(OpenPane, VisibleMessageIsReportedOnceAndLeavesTheUnreadList) {
    makePane(Theme::DARK, QSize(500, 700));
    host.current = pane.get();
    settle();
    Message* in = arrived(newMessage("hello", false, "{V}"));
    pane->addMessage(in, false);
    pane->buildWaiting();  // builds what a slow turn left for a later slice
    ASSERT_EQ(client.count("sendReadReceipt"), 1u);
    EXPECT_EQ(pane->getMessagesWidget()->findChildren<DelimiterComponent*>().size(), 0);
    EXPECT_TRUE(in->isRead);
    EXPECT_TRUE(pane->getUnreadMessageComponents().empty());
    // Later passes and scrolls find nothing left to report.
    pane->sendReadReceiptsForVisible();
    bar()->setValue(bar()->maximum());
    EXPECT_EQ(client.count("sendReadReceipt"), 1u);
}

// A save passes over a chat whose history version did not change, so each
// change the pane makes to a stored field of a message counts one.
TEST_F(OpenPane, EveryStoredFieldThePaneChangesCountsAChange) {
    makePane(Theme::DARK, QSize(500, 700));
    host.current = pane.get();
    settle();
    const struct {
        const char* name;
        std::function<Message*()> change;  // the message changed
        std::function<bool(const Message&)> changed;
    } cases[] = {
        {"a visible message reported read",
         [&] {
             Message* in = arrived(newMessage("hello", false, "{V}"));
             const std::uint64_t before = chat->historyVersion();
             pane->addMessage(in, false);
             pane->buildWaiting();
             return chat->historyVersion() != before ? in : nullptr;
         },
         [](const Message& m) { return m.isRead; }},
        {"every unread message reported at once",
         [&] {
             Message* in = arrived(newMessage("later", false, "{W}"));
             pane->addMessage(in, true);  // waits behind the others
             {
                 auto lock = client.lockState();
                 in->isRead = false;
             }
             const std::uint64_t before = chat->historyVersion();
             pane->reportAllUnread();
             return chat->historyVersion() != before ? in : nullptr;
         },
         [](const Message& m) { return m.isRead; }},
        {"a failed message sent again",
         [&] {
             Message* mine = arrived(newMessage("again", true, "{R}"));
             mine->needsRetry = true;
             const std::uint64_t before = chat->historyVersion();
             EXPECT_TRUE(pane->resend(mine));
             return chat->historyVersion() != before ? mine : nullptr;
         },
         [](const Message& m) { return !m.needsRetry; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settle();
        client.clear();
        Message* counted = c.change();
        ASSERT_NE(counted, nullptr) << "the chat's history version stayed";
        EXPECT_TRUE(c.changed(*counted));
    }
}

TEST_F(OpenPane, HiddenModeSendsNoReceiptFromEitherPath) {
    client.setHidden(true);
    makePane(Theme::DARK, QSize(500, 700));
    host.current = pane.get();
    settle();
    Message* in = arrived(newMessage("quiet", false, "{Q}"));
    pane->addMessage(in, false);
    pane->sendReadReceiptsForVisible();
    bar()->setValue(bar()->maximum());
    EXPECT_EQ(client.count("sendReadReceipt"), 0u);
    EXPECT_FALSE(in->isRead);
    EXPECT_EQ(pane->getUnreadMessageComponents().size(), 1u);
    // Once visible again the pass reports it.
    client.setHidden(false);
    pane->sendReadReceiptsForVisible();
    EXPECT_EQ(client.count("sendReadReceipt"), 1u);
}

TEST_F(Pane, HiddenModeDisablesInputAttachAndDelete) {
    client.setHidden(true);
    makePane();
    EXPECT_FALSE(pane->getTextEdit()->isEnabled());
    EXPECT_FALSE(pane->getAttachButton()->isEnabled());
    EXPECT_FALSE(pane->getChatPropertiesComponent()->getDeleteButton()->isEnabled());
    pane.reset();
    client.setHidden(false);
    makePane();
    EXPECT_TRUE(pane->getAttachButton()->isEnabled());
    EXPECT_TRUE(pane->getTextEdit()->isEnabled());
}

TEST_F(Pane, IncomingFilesDelimiterGoesWithTheNextFilesMessage) {
    makePane();
    pane->addDelimiterComponentIncomingFilesLoading();
    ASSERT_NE(pane->getIncomingFilesDelimiter(), nullptr);
    EXPECT_EQ(pane->getIncomingFilesDelimiter()->getText(), "Files arriving securely... ");
    pane->addMessage(arrived(newMessage("text only", true, "{T}")), false);
    EXPECT_NE(pane->getIncomingFilesDelimiter(), nullptr);
    Message* files = arrived(newMessage("", true, "{F}"));
    files->files.emplace_back(false, net::File{});
    pane->addMessage(files, false);
    EXPECT_EQ(pane->getIncomingFilesDelimiter(), nullptr);
}

TEST_F(Pane, PopUpsGoBackToThePaneWhenClosed) {
    makePane();
    host.window.show();
    for (int round = 0; round < 2; ++round) {
        pane->openFriendProfile();
        QDialog* dialog = pane->getFriendProfileDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(pane->getFriendProfileComponent()->parentWidget(), dialog);
        pane->openFriendProfile();  // only shown again
        EXPECT_EQ(pane->getFriendProfileDialog(), dialog);
        pane->closeFriendProfile();
        EXPECT_EQ(pane->getFriendProfileDialog(), nullptr);
        EXPECT_EQ(pane->getFriendProfileComponent()->parentWidget(), pane->getScrollArea()->viewport());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(convtest::overlaysOver(host.window) == 0);
    }
    pane->openChatPropertiesDialog();
    ASSERT_NE(pane->getChatPropertiesDialog(), nullptr);
    pane->getChatPropertiesComponent()->getCloseButton()->clicked();
    EXPECT_EQ(pane->getChatPropertiesDialog(), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(convtest::overlaysOver(host.window) == 0);
    EXPECT_EQ(pane->getChatPropertiesComponent()->parentWidget(), pane->getScrollArea()->viewport());
}

TEST_F(Pane, DeletingThePaneWithOpenPopUpsLeavesNothingOverTheWindow) {
    makePane();
    host.window.show();
    pane->openFriendProfile();
    pane->openChatPropertiesDialog();
    ASSERT_EQ(convtest::overlaysOver(host.window), 2);
    pane.reset();
    EXPECT_TRUE(convtest::overlaysOver(host.window) == 0);
    EXPECT_TRUE(host.window.findChildren<QDialog*>().isEmpty());
}

// Answers the next modal dialog by clicking its button with the given text.
void answerNextDialog(const QString& buttonText) {
    QTimer::singleShot(0, [buttonText] {
        QWidget* modal = QApplication::activeModalWidget();
        ASSERT_NE(modal, nullptr);
        for (QPushButton* b : modal->findChildren<QPushButton*>())
            if (b->text() == buttonText) {
                b->click();
                return;
            }
        FAIL() << "no button " << buttonText.toStdString();
    });
}

TEST_F(Pane, DeleteConfirmationReachesTheHostAfterThePopUpsClose) {
    makePane();
    host.window.show();
    pane->openChatPropertiesDialog();
    bool popUpsGoneFirst = false;
    host.onDelete = [&] {
        popUpsGoneFirst = pane->getChatPropertiesDialog() == nullptr &&
                          convtest::overlaysOver(host.window) == 0;
        pane.reset();  // the host takes the pane away before its chat
    };
    answerNextDialog("cancel");
    pane->getChatPropertiesComponent()->getDeleteButton()->click();
    EXPECT_TRUE(host.deleted.empty());
    answerNextDialog("yes");
    pane->getChatPropertiesComponent()->getDeleteButton()->click();
    ASSERT_EQ(host.deleted.size(), 1u);
    EXPECT_EQ(host.deleted[0], "alice");
    EXPECT_TRUE(popUpsGoneFirst);
    EXPECT_EQ(pane, nullptr);
}

TEST_F(Pane, ClientFailuresLeaveThePaneUsable) {
    class ThrowingClient : public testutil::RecordingClient {
    public:
        ~ThrowingClient() override { stopThreads(); }
        void sendTyping(const std::string&, bool) override { throw std::runtime_error("no key"); }
        void sendReadReceipt(const std::string&, Message*) override { throw std::runtime_error("no key"); }
    } failing;
    host.client = &failing;
    failing.chats()[sha256Hex("alice")] = chat;
    makePane();
    host.current = pane.get();
    QTest::keyClicks(pane->getTextEdit(), "still works");
    pane->onSendMessageClicked();
    pane->addMessage(arrived(newMessage("in", false, "{X}")), false);
    pane->sendReadReceiptsForVisible();
    EXPECT_EQ(host.sent.size(), 1u);
    pane.reset();
    failing.chats().clear();
}

TEST_F(Pane, StoredHistoryIsShownWithRetryMarks) {
    fillHistory(3);
    chat->messages[1]->needsRetry = true;
    chat->messages.push_back(newMessage("unread", false, "{U}"));
    makePane();
    ASSERT_EQ(pane->getMessageComponents().size(), 4u);
    EXPECT_FALSE(pane->getMessageComponents()[0]->hasRetryButton());
    EXPECT_TRUE(pane->getMessageComponents()[1]->hasRetryButton());
    EXPECT_EQ(pane->getUnreadMessageComponents().size(), 1u);
    EXPECT_EQ(pane->getMessagesWidget()->findChildren<DelimiterComponent*>().size(), 0);
}

TEST_F(Pane, PicturesBesideATallOneStayInsideANarrowPaneAndKeepTheirSizeInAWideOne) {
    Message* pictures = newMessage("caption", true, "{P}");
    for (auto [name, w, h] : {std::tuple{"tall.png", 100, 400}, {"a.png", 800, 600}, {"b.png", 600, 800}}) {
        net::File f;
        f.fileId = name;
        f.fileName = name;
        f.filePath = picture(name, w, h);
        f.fileSize = "1000";
        pictures->files.emplace_back(true, f);
    }
    chat->messages = {newMessage("hello", false, "{1}"), pictures};
    for (int width : {330, 900}) {
        makePane(Theme::DARK, QSize(width, 900));
        settle();
        QWidget* viewport = pane->getScrollArea()->viewport();
        for (MessageComponent* row : pane->getMessageComponents()) {
            const int right = row->mapTo(viewport, QPoint(row->width(), 0)).x();
            EXPECT_LE(right, viewport->width()) << width << " " << row->getMessageId().toStdString();
        }
        if (width == 900) {
            // Room enough: the tiles are the sizes the grid gave them (tall one 208 x 834 beside two rows).
            std::vector<QSize> sizes;
            for (ImageGridItem* tile : pane->getMessagesWidget()->findChildren<ImageGridItem*>()) sizes.push_back(tile->size());
            EXPECT_EQ(std::count(sizes.begin(), sizes.end(), QSize(208, 834)), 1) << sizes.size();
            EXPECT_EQ(sizes.size(), 3u);
        }
    }
}

// ---- a long history gets its bubbles lazily

class LongChat : public Pane {
protected:
    static constexpr int kHistory = 180;
    // Ids of the bubbles in the order the list lays them out.
    std::vector<std::string> laidOutIds() {
        std::vector<std::pair<int, std::string>> rows;
        for (MessageComponent* c : pane->getMessageComponents())
            rows.emplace_back(c->mapTo(pane->getMessagesWidget(), QPoint(0, 0)).y(), c->getMessageId().toStdString());
        std::sort(rows.begin(), rows.end());
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r.second);
        return out;
    }
    std::vector<std::string> historyIds(std::size_t from) {
        std::vector<std::string> out;
        for (std::size_t i = from; i < chat->messages.size(); ++i) out.push_back(chat->messages[i]->id);
        return out;
    }
    // Older bubbles are built in time slices, fewer per turn on a loaded machine.
    void scrollToTopUntilBuilt() {
        testutil::waitUntil(
            [&] {
                bar()->setValue(0);
                settle();
                return pane->getUnbuiltMessageCount() == 0;
            },
            std::chrono::seconds(20), std::chrono::milliseconds(0));
    }
};

TEST_F(LongChat, OlderBubblesAppearInOrderWhenScrolledUpAndTheViewStays) {
    fillHistory(kHistory);
    makePane(Theme::DARK, QSize(500, 500));
    settle();
    bar()->setValue(bar()->maximum());
    settle();
    const std::size_t built = pane->getMessageComponents().size();
    ASSERT_LT(built, static_cast<std::size_t>(kHistory));
    EXPECT_EQ(built + pane->getUnbuiltMessageCount(), static_cast<std::size_t>(kHistory));
    EXPECT_EQ(laidOutIds(), historyIds(kHistory - built));

    // The oldest bubble built so far stays where the user sees it while older ones arrive above.
    MessageComponent* top = pane->getMessageComponents().front();
    bar()->setValue(0);
    const int before = top->mapTo(pane->getScrollArea()->viewport(), QPoint(0, 0)).y();
    settle();
    EXPECT_GT(pane->getMessageComponents().size(), built);
    EXPECT_EQ(top->mapTo(pane->getScrollArea()->viewport(), QPoint(0, 0)).y(), before);

    scrollToTopUntilBuilt();
    EXPECT_EQ(pane->getUnbuiltMessageCount(), 0u);
    EXPECT_EQ(laidOutIds(), historyIds(0));
    std::vector<std::string> listed;
    for (MessageComponent* c : pane->getMessageComponents()) listed.push_back(c->getMessageId().toStdString());
    EXPECT_EQ(listed, historyIds(0));
}

// Going up half a view at a time, as a wheel does: older rows are built ahead of the view, so
// while older messages wait it never comes within a view of the list's top, the row at its top
// stays where it is as rows are inserted above, and the list ends whole and in order.
TEST_F(LongChat, ScrollingBackBuildsAheadOfTheViewAndKeepsItSteady) {
    fillHistory(kHistory);
    makePane(Theme::DARK, QSize(500, 500));
    ASSERT_TRUE(testutil::waitUntil(
        [&] {
            QCoreApplication::processEvents();
            return pane->getTimeline().batchWanted() == 0;
        },
        std::chrono::seconds(20)));
    bar()->setValue(bar()->maximum());
    settle();
    QWidget* viewport = pane->getScrollArea()->viewport();
    const int view = viewport->height();
    const auto yInView = [&](QWidget* row) { return row->mapTo(viewport, QPoint(0, 0)).y(); };
    for (int step = 0; step < 1000 && (bar()->value() > 0 || pane->getUnbuiltMessageCount() > 0); ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        bar()->setValue(std::max(0, bar()->value() - view / 2));
        if (pane->getUnbuiltMessageCount() > 0) {
            ASSERT_GE(bar()->value(), view) << pane->getUnbuiltMessageCount() << " still above";
        }
        MessageComponent* top = nullptr;
        for (MessageComponent* row : pane->getMessageComponents())
            if (yInView(row) + row->height() > 0) {
                top = row;
                break;
            }
        ASSERT_NE(top, nullptr);
        const int topAt = yInView(top);
        // Slices come a turn each, on timers, fewer rows each on a loaded machine.
        ASSERT_TRUE(testutil::waitUntil(
            [&] {
                QCoreApplication::processEvents();
                return pane->getUnbuiltMessageCount() == 0 ||
                       bar()->value() >= ConversationTimeline::kViewsKept * view;
            },
            std::chrono::seconds(10)));
        settle();
        EXPECT_EQ(yInView(top), topAt);
    }
    EXPECT_EQ(pane->getUnbuiltMessageCount(), 0u);
    EXPECT_EQ(laidOutIds(), historyIds(0));
}

TEST_F(LongChat, HiddenPaneBuildsOnlyTheNewestAndATallOneFillsItsView) {
    fillHistory(kHistory);
    pane.reset(new MessagingAreaComponent(&host.window, "Alice", Theme::DARK, chat, &host));
    settle();
    // A screenful, and nothing more while it is not shown.
    EXPECT_LT(pane->getMessageComponents().size(), MessagingAreaComponent::kFirstBubbles);
    EXPECT_EQ(pane->getMessageComponents().back()->getMessage(), chat->messages.back());
    // Shown far taller than the newest bubbles reach: older ones fill it without any scrolling.
    makePane(Theme::DARK, QSize(500, 4000));
    settle();
    EXPECT_GT(bar()->maximum(), 0);
    EXPECT_GT(pane->getMessageComponents().size(), MessagingAreaComponent::kFirstBubbles);
}

// Hiding or showing a widget touches every shown widget under it: a list scrolled back through
// all of its history keeps only the rows near its view shown. Generated steps (scrolls, resizes,
// arrivals, the pane hidden and shown again) over a history of twelve batches; after each, every
// row in view is shown and laid out at its width, and the rows shown are those near the view,
// whatever the history; hiding the pane hides no more than them.
TEST_F(LongChat, AListScrolledBackWholeShowsOnlyTheRowsNearItsView) {
    constexpr int kLong = 600;
    fillHistory(kLong);
    makePane(Theme::DARK, QSize(500, 500));
    settle();
    scrollToTopUntilBuilt();
    ASSERT_EQ(pane->getUnbuiltMessageCount(), 0u);
    QWidget* viewport = pane->getScrollArea()->viewport();
    const auto yInView = [&](QWidget* row) { return row->mapTo(viewport, QPoint(0, 0)).y(); };
    const auto within = [&](QWidget* row, int views) {
        const int view = viewport->height();
        return yInView(row) + row->height() > -views * view && yInView(row) < (views + 1) * view;
    };
    struct HideCount : QObject {
        int hidden = 0;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Hide && qobject_cast<MessageComponent*>(watched)) ++hidden;
            return false;
        }
    } hides;
    const auto check = [&](const std::string& when) {
        SCOPED_TRACE(when);
        std::size_t shown = 0, near = 0;
        for (MessageComponent* row : pane->getMessageComponents()) {
            if (within(row, 2)) ++near;
            if (row->isVisible()) ++shown;
            if (!within(row, 0)) continue;
            ASSERT_TRUE(row->isVisible()) << row->getMessageId().toStdString() << " is in view";
            ASSERT_TRUE(row->rect().contains(row->getInnerComponent()->geometry())) << row->getMessageId().toStdString();
        }
        // Rows within two views of it, and the batches at the edges.
        EXPECT_LE(shown, near + 3 * MessagingAreaComponent::kBubbleBatch);
        QCoreApplication::instance()->installEventFilter(&hides);
        hides.hidden = 0;
        pane->hide();
        QCoreApplication::instance()->removeEventFilter(&hides);
        EXPECT_EQ(static_cast<std::size_t>(hides.hidden), shown);
        pane->show();
        settle();
    };
    check("scrolled back to the top");
    for (unsigned seed : {1u, 2u, 3u}) {
        std::mt19937 random(seed);
        for (int step = 0; step < 25; ++step) {
            const std::string when = "seed " + std::to_string(seed) + ", step " + std::to_string(step);
            switch (random() % 4) {
            case 0:
            case 1:
                bar()->setValue(static_cast<int>(random() % static_cast<unsigned>(bar()->maximum() + 1)));
                break;
            case 2:
                pane->resize(300 + static_cast<int>(random() % 1200), 300 + static_cast<int>(random() % 600));
                break;
            case 3: {
                Message* m = arrived(newMessage("more " + std::to_string(step), step % 2 == 0,
                                                "{M" + std::to_string(seed) + "-" + std::to_string(step) + "}"));
                pane->addMessage(m, false);
                break;
            }
            }
            settle();
            check(when);
            if (HasFailure()) return;
        }
    }
    EXPECT_EQ(laidOutIds(), historyIds(0));
}

// A text with the keyboard focus keeps it, and the view stays where the user scrolls, however far
// from the focused row: a row hidden with the focus in it would hand the focus on, and the scroll
// area would bring the new focus into view.
TEST_F(LongChat, TheFocusedRowStaysShownAndTheViewWhereItIsScrolled) {
    fillHistory(600);
    makePane(Theme::DARK, QSize(500, 500));
    host.window.activateWindow();
    QApplication::setActiveWindow(&host.window);
    settle();
    scrollToTopUntilBuilt();
    const int view = pane->getScrollArea()->viewport()->height();
    for (const int rowAt : {0, 5, 100, 300}) {
        SCOPED_TRACE("row " + std::to_string(rowAt));
        MessageComponent* row = pane->getMessageComponents()[static_cast<std::size_t>(rowAt)];
        bar()->setValue(row->mapTo(pane->getMessagesWidget(), QPoint(0, 0)).y());
        settle();
        QWidget* text = row->getInnerComponent()->getTextLabel();
        text->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(text->hasFocus());
        for (const int away : {5 * view, -3 * view, 40 * view}) {
            const int to = std::clamp(bar()->value() + away, 0, bar()->maximum());
            bar()->setValue(to);
            settle();
            EXPECT_EQ(bar()->value(), to) << "moved " << away;
            EXPECT_TRUE(text->hasFocus()) << "moved " << away;
        }
    }
}

// Tab goes from each message's text to the next one's all the way down, through rows taller than
// the view and rows hidden for being far from it.
TEST_F(LongChat, TabGoesFromRowToRowThroughTheWholeList) {
    std::string tall;
    for (int i = 0; i < 40; ++i) tall += "a line of the tall one\n";
    for (int i = 0; i < 160; ++i)
        chat->messages.push_back(newMessage(i % 9 == 4 ? tall : "line " + std::to_string(i), i % 2 == 0,
                                            "{T" + std::to_string(i) + "}"));
    makePane(Theme::DARK, QSize(500, 300));
    host.window.activateWindow();
    QApplication::setActiveWindow(&host.window);
    settle();
    scrollToTopUntilBuilt();
    const std::vector<MessageComponent*> rows = pane->getMessageComponents();
    ASSERT_EQ(rows.size(), 160u);
    ASSERT_GT(rows.back()->mapTo(pane->getMessagesWidget(), QPoint(0, 0)).y(), 10 * pane->height());
    std::unordered_map<const QWidget*, std::size_t> place;
    for (std::size_t i = 0; i < rows.size(); ++i) place[rows[i]->getInnerComponent()->getTextLabel()] = i;
    rows.front()->getInnerComponent()->getTextLabel()->setFocus(Qt::TabFocusReason);
    for (std::size_t i = 1; i < rows.size(); ++i) {
        SCOPED_TRACE("to row " + std::to_string(i));
        for (int press = 0; press < 10; ++press) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            if (place.count(QApplication::focusWidget()) > 0) break;
        }
        const auto it = place.find(QApplication::focusWidget());
        ASSERT_NE(it, place.end()) << "Tab left the list";
        ASSERT_EQ(it->second, i);
    }
}

// Watches what a pane holds when its view first paints.
class FirstPaint : public QObject {
public:
    // The list is opaque: where it covers the view, it is what paints.
    FirstPaint(MessagingAreaComponent* pane) : pane(pane) {
        pane->getScrollArea()->viewport()->installEventFilter(this);
        pane->getScrollArea()->widget()->installEventFilter(this);
    }
    MessagingAreaComponent* pane;
    long builtThen = -1;
    bool newestInView = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && builtThen < 0) {
            builtThen = static_cast<long>(pane->getBuiltMessageCount());
            newestInView = pane->isMessageVisible(pane->getMessageComponents().back());
        }
        return false;
    }
};

// The click that opens a chat builds a screenful: the view is filled and painted with the newest
// message in it before the rest of the first batch is built, in later turns, above it and in order.
// A screenful of tall messages is a few rows, not one for each row the shortest messages would need.
TEST_F(LongChat, AFirstOpeningPaintsAScreenfulBeforeTheRestOfItsBatchIsBuilt) {
    struct Case {
        int history;
        QSize size;
        Theme theme;
        int linesEach;  // 0: a line each
    };
    std::string tall;
    for (int i = 0; i < 60; ++i) tall += "line " + std::to_string(i) + "\n";
    for (const Case& c : {Case{kHistory, QSize(500, 500), Theme::DARK, 0}, Case{10000, QSize(600, 800), Theme::LIGHT, 0},
                          Case{kHistory, QSize(900, 800), Theme::DARK, 60}}) {
        SCOPED_TRACE(::testing::Message() << c.history << " messages of " << c.linesEach << " lines");
        host.current = nullptr;
        pane.reset();
        for (Message* m : chat->messages) delete m;
        chat->messages.clear();
        fillHistory(c.history, false);
        if (c.linesEach > 0)
            for (Message* m : chat->messages) m->text = tall;
        host.window.resize(c.size);
        pane.reset(new MessagingAreaComponent(&host.window, "Alice", c.theme, chat, &host));
        const std::size_t atOnce = pane->getBuiltMessageCount();
        const int tallest = std::max(host.window.height(), pane->screen()->availableGeometry().height());
        EXPECT_LE(atOnce, ConversationTimeline::rowsToFill(tallest));
        EXPECT_LT(atOnce, MessagingAreaComponent::kFirstBubbles);
        // Built newest first until they fill: without the oldest of them they would not.
        int withoutOldest = 0;
        for (std::size_t i = 1; i < atOnce; ++i)
            withoutOldest += pane->getMessageComponents()[i]->heightForWidth(host.window.width());
        EXPECT_LT(withoutOldest, tallest);
        if (c.linesEach > 0) {
            EXPECT_LE(atOnce, 3u) << "tall rows fill the view by a few";
        }
        FirstPaint paint(pane.get());

        // The opening turn, as the chat screen does it.
        host.current = pane.get();
        pane->setTheme(c.theme);
        pane->setGeometry(QRect(QPoint(0, 0), c.size));
        pane->show();
        host.window.show();
        pane->opened(true);
        EXPECT_EQ(pane->getBuiltMessageCount(), atOnce);
        EXPECT_GT(bar()->maximum(), 0) << "a screenful fills the view";

        ASSERT_TRUE(testutil::waitUntil(
            [&] {
                QCoreApplication::processEvents();
                return pane->getBuiltMessageCount() >= MessagingAreaComponent::kFirstBubbles;
            },
            std::chrono::milliseconds(20000)));
        EXPECT_EQ(paint.builtThen, static_cast<long>(atOnce));
        EXPECT_TRUE(paint.newestInView);
        settle();
        EXPECT_EQ(pane->getBuiltMessageCount(), MessagingAreaComponent::kFirstBubbles);
        EXPECT_EQ(laidOutIds(), historyIds(c.history - MessagingAreaComponent::kFirstBubbles));
        std::vector<std::string> listed;
        for (MessageComponent* m : pane->getMessageComponents()) listed.push_back(m->getMessageId().toStdString());
        EXPECT_EQ(listed, historyIds(c.history - MessagingAreaComponent::kFirstBubbles));
        EXPECT_EQ(bar()->value(), bar()->maximum()) << "the view stays at the newest";
        EXPECT_TRUE(pane->isMessageVisible(pane->getMessageComponents().back()));
    }
}

// What happens to a message before its bubble exists is kept in the message and shown when it is built.
TEST_F(LongChat, EventsForUnbuiltMessagesShowWhenTheBubbleIsBuilt) {
    fillHistory(kHistory);
    makePane(Theme::DARK, QSize(500, 500));
    settle();
    bar()->setValue(bar()->maximum());
    settle();
    ASSERT_GT(pane->getUnbuiltMessageCount(), 20u);
    // As the reply handlers leave them: a receipt arrived for one, a send failed for another.
    chat->messages[3]->isRead = true;
    chat->messages[5]->needsRetry = true;
    EXPECT_EQ(pane->findMessageComponent("{nothing}"), nullptr);

    struct Case {
        int index;
        bool read, retry;
    };
    for (const Case& c : {Case{5, false, true}, Case{3, true, false}, Case{4, false, false}}) {
        const QString id = QString::fromStdString(chat->messages[c.index]->id);
        MessageComponent* bubble = pane->findMessageComponent(id);
        ASSERT_NE(bubble, nullptr) << c.index;
        EXPECT_EQ(bubble->getMessageId(), id);
        EXPECT_EQ(bubble->getIsRead(), c.read) << c.index;
        EXPECT_EQ(bubble->hasRetryButton(), c.retry) << c.index;
    }
    // Built on demand together with everything newer, so the list stays whole and in order.
    EXPECT_EQ(pane->getUnbuiltMessageCount(), 3u);
    settle();
    EXPECT_EQ(laidOutIds(), historyIds(3));
}

TEST_F(LongChat, OldUnreadMessagesGetNoBubbleAtOnceAndReceiptsOnlyWhenInView) {
    fillHistory(kHistory);
    auto* oldUnread = newMessage("from long ago", false, "{OLD}");
    chat->messages.insert(chat->messages.begin() + 10, oldUnread);
    makePane(Theme::DARK, QSize(500, 500));
    host.current = pane.get();
    // Only the newest get bubbles: opening reports the old unread one from the model, not from a bubble.
    EXPECT_LE(pane->getBuiltMessageCount(), MessagingAreaComponent::kFirstBubbles);
    EXPECT_EQ(pane->getUnbuiltMessageCount(), chat->messages.size() - pane->getBuiltMessageCount());
    EXPECT_TRUE(pane->getUnreadMessageComponents().empty());
    settle();
    bar()->setValue(bar()->maximum());
    settle();
    pane->sendReadReceiptsForVisible();
    EXPECT_EQ(client.count("sendReadReceipt"), 0u);
    EXPECT_FALSE(oldUnread->isRead);
    scrollToTopUntilBuilt();
    pane->getMessageComponents()[10]->setFixedHeight(60);
    pane->getScrollArea()->ensureWidgetVisible(pane->getMessageComponents()[10]);
    settle();
    pane->sendReadReceiptsForVisible();
    EXPECT_EQ(client.count("sendReadReceipt"), 1u);
    EXPECT_TRUE(oldUnread->isRead);
}

}  // namespace
