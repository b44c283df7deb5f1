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

TEST_F(WindowTest, EveryMessageGetsOneReadReceiptAcrossScrollsAndReopenings) {
    for (bool openedHidden : {false, true}) {
        SCOPED_TRACE(openedHidden ? "first seen in hidden mode" : "first seen visible");
        TearDown();
        SetUp();
        Chat* ann = addChat("ann_user", 0, 40, false);
        Chat* bob = addChat("bob_user", 1, 1, true);
        ChatsWidget* screen = openChatScreen(QSize(1000, 500));
        if (openedHidden) list()->getHideButton()->click();
        client->clear();
        screen->onSetChatMessagingArea(ann, entryOf("ann_user"));
        drain();
        MessagingAreaComponent* pane = screen->getCurrentMessagingAreaComponent();
        ASSERT_NE(pane, nullptr);
        QScrollBar* bar = pane->getScrollArea()->verticalScrollBar();
        if (openedHidden) {
            bar->setValue((bar->minimum() + bar->maximum()) / 2);
            drain();
            list()->getHideButton()->click();
            drain();
        }
        auto sweep = [&] {
            const int step = std::max(1, bar->pageStep() / 2);
            for (int v = bar->minimum(); v < bar->maximum(); v += step) {
                bar->setValue(v);
                drain();
            }
            bar->setValue(bar->maximum());
            drain();
        };
        sweep();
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

        std::map<const void*, int> receipts;
        for (const auto& c : client->calls())
            if (c.name == "sendReadReceipt") ++receipts[c.pointer];
        for (const auto& [message, count] : receipts) EXPECT_EQ(count, 1) << static_cast<const Message*>(message)->id;
        EXPECT_EQ(receipts.size(), 41u);
        for (const Message* m : ann->messages) EXPECT_TRUE(m->isRead) << m->id;
        EXPECT_TRUE(pane->getUnreadMessageComponents().empty());
    }
}

}  // namespace
}  // namespace windowtest
