// Conversation panes are built when their chat is first opened; until then a
// chat's messages live in the chat, and its list entry alone shows them.
// Selecting a chat restyles only the entries whose state changes.

#include "UiTestUtil.h"
#include "WindowFixture.h"

#include "ui/common/IconCache.h"
#include "ui/conversation/MessageComponent.h"
#include "ui/conversation/MessagingAreaComponent.h"
#include "ui/conversation/MyTextEdit.h"
#include "ui/common/ButtonIcon.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QScrollArea>
#include <QTest>

#include <map>
#include <set>
#include <thread>

namespace windowtest {
namespace {

Message* incoming(const std::string& text, int n) {
    auto* m = new Message;
    m->text = text;
    m->time = "11:0" + std::to_string(n % 10);
    m->id = "{44444444-0000-0000-0000-" + std::to_string(100000000000 + n) + "}";
    m->isMine = false;
    m->isRead = false;
    return m;
}

// The messages a pane shows, in list order.
std::vector<const Message*> shown(MessagingAreaComponent* pane) {
    std::vector<const Message*> out;
    for (MessageComponent* c : pane->getMessageComponents()) out.push_back(c->getMessage());
    return out;
}

// Counts the changes of look (style, palette or font) of every label of every entry, by entry.
class StyleChanges : public QObject {
public:
    explicit StyleChanges(const std::vector<ChatComponent*>& entries) {
        for (ChatComponent* e : entries)
            for (QLabel* label : e->findChildren<QLabel*>()) {
                owner[label] = e;
                label->installEventFilter(this);
            }
    }
    std::set<ChatComponent*> restyled() const {
        std::set<ChatComponent*> out;
        for (const auto& [entry, n] : counts)
            if (n > 0) out.insert(entry);
        return out;
    }
    void reset() { counts.clear(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type == QEvent::StyleChange || type == QEvent::PaletteChange || type == QEvent::FontChange)
            ++counts[owner[watched]];
        return false;
    }

private:
    std::map<QObject*, ChatComponent*> owner;
    std::map<ChatComponent*, int> counts;
};

TEST_F(WindowTest, SignInBuildsNoPaneAndOpeningAChatBuildsOnlyItsOwnOnce) {
    Chat* ann = addChat("ann_user", 0, 30);
    addChat("bob_user", 1, 30);
    addChat("cid_user", 2, 30);
    ChatsWidget* screen = openChatScreen();
    drain();
    EXPECT_EQ(screen->getMessagingAreaComponents().size(), 0u);
    EXPECT_TRUE(screen->findChildren<MessagingAreaComponent*>().isEmpty());
    EXPECT_TRUE(screen->findChildren<MessageComponent*>().isEmpty()) << "no bubble before a chat is opened";

    QTest::mouseClick(entryOf("ann_user"), Qt::LeftButton);
    drain();
    ASSERT_EQ(screen->getMessagingAreaComponents().size(), 1u);
    MessagingAreaComponent* pane = screen->getCurrentMessagingAreaComponent();
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->getChat(), ann);

    // Back and forth: each chat keeps the one pane it got.
    QTest::mouseClick(entryOf("bob_user"), Qt::LeftButton);
    drain();
    QTest::mouseClick(entryOf("ann_user"), Qt::LeftButton);
    drain();
    EXPECT_EQ(screen->getMessagingAreaComponents().size(), 2u);
    EXPECT_EQ(screen->getCurrentMessagingAreaComponent(), pane);
}

TEST_F(WindowTest, MessagesForAChatWithoutAPaneShowInItsEntryAndOnceInOrderWhenItIsOpened) {
    Chat* ann = addChat("ann_user", 2, 3, true);
    Chat* bob = addChat("bob_user", 0, 1, true);
    addChat("cid_user", 1, 1, true);
    ChatsWidget* screen = openChatScreen();
    screen->onSetChatMessagingArea(bob, entryOf("bob_user"));
    drain();
    client->clear();

    std::vector<Message*> arrived;
    for (int i = 0; i < 5; ++i) {
        Message* m = incoming("news " + std::to_string(i), i);
        {
            auto lock = client->lockState();
            ann->messages.push_back(m);
        }
        arrived.push_back(m);
        std::thread([&] { worker->onMessageReceived(sha256Hex("ann_user"), m); }).join();
    }
    drain();

    // Before opening: no pane, but the entry is on top, marked unread, with the last preview.
    EXPECT_EQ(screen->findMessagingArea("ann_user"), nullptr);
    EXPECT_EQ(namesInListOrder().front(), "ann_user");
    ChatComponent* entry = entryOf("ann_user");
    EXPECT_TRUE(entry->isUnreadDotShown());
    EXPECT_EQ(entry->previewText(), ChatComponent::previewOf("news 4"));
    EXPECT_EQ(client->count("sendReadReceipt"), 0u) << "nothing is read before the pane shows it";

    QTest::mouseClick(entry, Qt::LeftButton);
    drain();
    MessagingAreaComponent* pane = screen->getCurrentMessagingAreaComponent();
    ASSERT_NE(pane, nullptr);
    ASSERT_EQ(pane->getChat(), ann);
    const std::vector<const Message*> expected(ann->messages.begin(), ann->messages.end());
    EXPECT_EQ(shown(pane), expected) << "history and arrivals, each once, oldest first";

    std::map<const void*, int> receipts;
    for (const auto& c : client->calls())
        if (c.name == "sendReadReceipt") ++receipts[c.pointer];
    EXPECT_EQ(receipts.size(), arrived.size());
    for (Message* m : arrived) EXPECT_EQ(receipts[m], 1) << m->id;

    // Reopening sends nothing more.
    screen->onSetChatMessagingArea(bob, entryOf("bob_user"));
    drain();
    QTest::mouseClick(entryOf("ann_user"), Qt::LeftButton);
    drain();
    EXPECT_EQ(client->count("sendReadReceipt"), arrived.size());
}

TEST_F(WindowTest, AMessageReportedBeforeItsPaneWasBuiltIsShownOnce) {
    Chat* ann = addChat("ann_user", 0, 2, true);
    addChat("bob_user", 1);
    ChatsWidget* screen = openChatScreen();
    Message* m = incoming("just in", 1);
    {
        auto lock = client->lockState();
        ann->messages.push_back(m);
    }
    // The report is queued; the chat is opened before the GUI thread gets to it.
    std::thread([&] { worker->onMessageReceived(sha256Hex("ann_user"), m); }).join();
    screen->onSetChatMessagingArea(ann, entryOf("ann_user"));
    drain();
    MessagingAreaComponent* pane = screen->findMessagingArea("ann_user");
    ASSERT_NE(pane, nullptr);
    const std::vector<const Message*> expected(ann->messages.begin(), ann->messages.end());
    EXPECT_EQ(shown(pane), expected);
}

TEST_F(WindowTest, APaneFirstBuiltInHiddenModeIsLocked) {
    Chat* ann = addChat("ann_user", 0, 1);
    ChatsWidget* screen = openChatScreen();
    list()->getHideButton()->click();
    drain();
    screen->onSetChatMessagingArea(ann, entryOf("ann_user"));
    drain();
    MessagingAreaComponent* pane = screen->getCurrentMessagingAreaComponent();
    ASSERT_NE(pane, nullptr);
    EXPECT_FALSE(pane->getTextEdit()->isEnabled());
    EXPECT_FALSE(pane->getAttachButton()->isEnabled());
    EXPECT_TRUE(pane->getSendButton()->isHidden());
}

TEST_F(WindowTest, SelectingAChatRestylesOnlyTheEntryItLeavesAndTheOneItSelects) {
    for (int i = 0; i < 8; ++i) addChat("user_" + std::to_string(i), i, 2);
    ChatsWidget* screen = openChatScreen();
    drain();
    ChatComponent* a = entryOf("user_2");
    ChatComponent* b = entryOf("user_5");
    StyleChanges changes(list()->getChatComponents());

    QTest::mouseClick(a, Qt::LeftButton);
    drain();
    EXPECT_EQ(changes.restyled(), std::set<ChatComponent*>{a});
    EXPECT_TRUE(a->selected());

    changes.reset();
    QTest::mouseClick(b, Qt::LeftButton);
    drain();
    EXPECT_EQ(changes.restyled(), (std::set<ChatComponent*>{a, b}));
    EXPECT_FALSE(a->selected());
    EXPECT_TRUE(b->selected());
    for (ChatComponent* e : list()->getChatComponents()) EXPECT_EQ(e->selected(), e == b);
    EXPECT_EQ(screen->getCurrentMessagingAreaComponent()->getChat(), b->getChat());
}

// Counts the resizes of every bubble and every list entry.
class Resizes : public QObject {
public:
    Resizes() { qApp->installEventFilter(this); }
    ~Resizes() override { qApp->removeEventFilter(this); }
    std::map<QObject*, int> counts;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize &&
            (qobject_cast<MessageComponent*>(watched) || qobject_cast<ChatComponent*>(watched)))
            ++counts[watched];
        return false;
    }
};

// Laying a bubble out again is most of an opening's cost: the pane gets its place before it is
// shown, with its scroll bar, and the list keeps its width while one pane replaces another.
TEST_F(WindowTest, OpeningAChatLaysEachBubbleOutOnceAndTheListNotAtAll) {
    addChat("ann_user", 0, 200);
    addChat("bob_user", 1, 200);
    addChat("cid_user", 2, 200, false);
    ChatsWidget* screen = openChatScreen(QSize(700, 700));
    drain();
    const struct {
        const char* what;
        const char* login;
        QSize window;
        int layoutsOfABubble;  // each bubble of the pane, old or new
        bool listKeepsWidth;   // the narrow screen hides the list when a chat opens
    } cases[] = {
        {"the first chat, on a narrow screen showing the list alone", "ann_user", {700, 700}, 1, false},
        {"another, in place of a pane beside the list", "bob_user", {1200, 700}, 1, true},
        {"a third, unread", "cid_user", {1200, 700}, 1, true},
        {"the second again, at the width it was laid out at", "bob_user", {1200, 700}, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        window->resize(c.window);
        drain();
        Resizes resizes;
        QTest::mouseClick(entryOf(c.login), Qt::LeftButton);
        drain();
        MessagingAreaComponent* pane = screen->getCurrentMessagingAreaComponent();
        ASSERT_NE(pane, nullptr);
        ASSERT_EQ(pane->getChat()->friendLogin, c.login);
        ASSERT_GE(pane->getMessageComponents().size(), 10u);
        for (MessageComponent* bubble : pane->getMessageComponents())
            ASSERT_EQ(resizes.counts[bubble], c.layoutsOfABubble) << bubble->getMessage()->text;
        if (c.listKeepsWidth) {
            for (ChatComponent* entry : list()->getChatComponents()) EXPECT_EQ(resizes.counts[entry], 0);
        }
        const QScrollBar* bar = pane->getScrollArea()->verticalScrollBar();
        EXPECT_TRUE(bar->isVisible());
        EXPECT_EQ(bar->value(), bar->maximum());
    }
}

// A style sheet on any row, or on anything above the list, hands every row to the
// style-sheet style, which parses and polishes each of them at sign-in.
TEST_F(WindowTest, ListEntriesAreDrawnByThePlainStyle) {
    for (int i = 0; i < 4; ++i) addChat("plain_" + std::to_string(i), i, 2);
    openChatScreen();
    drain();
    QTest::mouseClick(entryOf("plain_1"), Qt::LeftButton);
    drain();
    ASSERT_EQ(list()->getChatComponents().size(), 4u);
    for (ChatComponent* entry : list()->getChatComponents()) {
        EXPECT_EQ(entry->style(), QApplication::style());
        for (QWidget* part : entry->findChildren<QWidget*>()) {
            SCOPED_TRACE(part->metaObject()->className());
            EXPECT_EQ(part->style(), QApplication::style());
        }
    }
}

TEST_F(WindowTest, TheProgramsPicturesAreDecodedOncePerProcess) {
    for (int i = 0; i < 3; ++i) addChat("first_" + std::to_string(i), i, 1);
    ChatsWidget* screen = openChatScreen();
    screen->onSetChatMessagingArea(client->chats()[sha256Hex("first_0")], entryOf("first_0"));
    drain();
    const int decoded = icons::decodedCount();
    EXPECT_GT(decoded, 0);
    // More entries and another pane need no picture decoded again.
    for (int i = 0; i < 5; ++i) {
        Chat* chat = addChat("more_" + std::to_string(i), 3 + i, 1);
        list()->addChatComponent(Theme::DARK, chat, false);
    }
    screen->onSetChatMessagingArea(client->chats()[sha256Hex("first_1")], entryOf("first_1"));
    drain();
    EXPECT_EQ(icons::decodedCount(), decoded);
}

}  // namespace
}  // namespace windowtest
