// Chats, search, messages both ways with receipts and typing notices, statuses,
// hidden mode, a sender without a chat, and name and login changes.

#include "E2ETest.h"

#include "model/FriendInfo.h"
#include "storage/ConfigManager.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace e2e {
namespace {

using testutil::testKey;

TEST_F(E2ETest, SearchAndChatCreation) {
    ClientHost& alice = registered("alice", 0);
    registered("bob", 1);

    // The prefix "bo" matches bob alone. The FriendInfo objects from the UI call are owned and
    // deleted through found.
    alice.run([](HostedClient& c) { c.findUser("bo"); });
    ASSERT_TRUE(alice.ui.waitFor("supplyNewFriendsList", 1, kWait));
    std::vector<std::unique_ptr<FriendInfo>> found;
    for (FriendInfo* f : alice.ui.last("supplyNewFriendsList").friends) found.emplace_back(f);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->getLogin(), "bob");
    EXPECT_EQ(found[0]->getLoginHash(), hashOf("bob"));
    EXPECT_EQ(found[0]->getName(), "Bob");
    EXPECT_FALSE(found[0]->getHasAvatar());
    EXPECT_TRUE(sameKey(found[0]->getPublicKey(), testKey(1).publicKey));

    // A search with no match still answers, with an empty list.
    alice.run([](HostedClient& c) { c.findUser("nobody-like-this"); });
    ASSERT_TRUE(alice.ui.waitFor("supplyNewFriendsList", 2, kWait));
    EXPECT_TRUE(alice.ui.last("supplyNewFriendsList").friends.empty());

    // The add dialog is flagged instead of a chat being made.
    alice.run([](HostedClient& c) { c.createChat("carol"); });  // no such user
    ASSERT_TRUE(alice.ui.waitFor("setRedBorderToChatAddDialog", 1, kWait));

    alice.run([](HostedClient& c) { c.createChat("bob"); });
    // The chat passed to onChatCreated is the one the client stores, with bob's name, bob's key
    // and the placeholder last message. As the only chat, it sits at layout index 0.
    ASSERT_TRUE(alice.ui.waitFor("onChatCreated", 1, kWait));
    auto lock = alice.client().lockState();
    Chat* chat = chatWith(alice, "bob");
    ASSERT_NE(chat, nullptr);
    EXPECT_EQ(alice.ui.last("onChatCreated").pointer, chat);
    EXPECT_EQ(chat->friendLogin, "bob");
    EXPECT_EQ(chat->friendName, "Bob");
    EXPECT_EQ(chat->lastMessage, "no messages yet");
    EXPECT_EQ(chat->layoutIndex, 0);
    EXPECT_TRUE(sameKey(chat->friendPublicKey, testKey(1).publicKey));
}

// The orderly close of a receiver ends its session: what the server handed over
// before is read and saved, what comes after waits at the server. After its next
// sign-in the receiver holds every message the sender shows as sent, each once.
TEST_F(E2ETest, AReceiverClosedWhileAFriendSendsHoldsEverythingSentAfterItsNextSignIn) {
    ClientHost& alice = registered("alice", 0);
    ClientHost* bob = &registered("bob", 1);
    befriend(alice, "alice", *bob, "bob");

    // Thirty texts, 10 ms apart, sent from a second thread, so bob closes while some are still on
    // their way.
    constexpr int kBurst = 30;
    // Written only by the burst thread and read only after join.
    std::vector<Message*> texts;
    std::thread burst([&] {
        for (int i = 0; i < kBurst; ++i) {
            texts.push_back(say(alice, "bob", "burst " + std::to_string(i)));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    // Closing starts once five texts have arrived, while the rest are still being sent.
    ASSERT_TRUE(bob->ui.waitFor("onMessageReceived", 5, kWait));
    // As the window closes: the session ends, then the last save.
    bob->client().finishSending(std::chrono::milliseconds(1000));
    // The save runs on the client with the state lock held, so chats and database are read in one
    // consistent state.
    bob->run([](HostedClient& c) {
        auto lock = c.lockState();
        c.getConfigManager()->save(c.getPublicKey(), c.getPrivateKey(), c.getConfigKeyString(), c.chats(),
                                   c.isHidden(), c.database());
    });
    // After join the vector is complete and the test thread may read it.
    burst.join();
    // A file too, once the close is over but before the program has gone.
    std::unique_ptr<Message> files = filesMessage(alice, "alice", "bob", {{"late.txt", "sent at the close"}}, "");
    alice.run([&](HostedClient& c) { c.sendFiles(files.get()); });
    // The button comes back when the upload is over, so the file reached the server after bob's
    // session ended.
    ASSERT_TRUE(alice.ui.waitFor("activateProfileButton", 1, kWait));
    // A text counts as done once it is no longer sending, whether it was acknowledged or marked
    // for retry.
    waitUntil(
        [&] {
            auto lock = alice.client().lockState();
            return std::none_of(texts.begin(), texts.end(), [](const Message* m) { return m->isSending; });
        },
        "every text acknowledged");
    quit(*bob, "bob");

    bob = &signedInAgain("bob");
    // A files message arrives as one group, so its id should be held exactly once.
    const std::size_t group = 1;
    auto held = [&](const std::string& id) {
        auto lock = bob->client().lockState();
        Chat* chat = chatWith(*bob, "alice");
        // Until the sign-in restores the chat, a missing chat counts as zero, so the wait keeps
        // polling.
        if (!chat) return std::size_t{0};
        return static_cast<std::size_t>(
            std::count_if(chat->messages.begin(), chat->messages.end(), [&](const Message* m) { return m->id == id; }));
    };
    // Texts and files come on connections of their own: neither waits for the other.
    const auto shownSent = [&] {
        auto lock = alice.client().lockState();
        std::vector<std::string> ids;
        for (const Message* m : texts)
            if (!m->needsRetry) ids.push_back(m->id);  // the rest is shown as not sent
        return ids;
    }();
    waitUntil(
        [&] {
            return held(files->id) >= group &&
                   std::all_of(shownSent.begin(), shownSent.end(), [&](const std::string& id) { return held(id) >= 1; });
        },
        "the file's group and every text shown sent, after the sign-in");
    // Alice's lock is held because needsRetry and id belong to messages owned by her client.
    auto lock = alice.client().lockState();
    for (const Message* m : texts) {
        if (m->needsRetry) continue;  // shown as not sent
        // Exactly once: no text is duplicated by a delivery after the sign-in.
        EXPECT_EQ(held(m->id), 1u) << m->text;
    }
    EXPECT_EQ(held(files->id), 1u);
}

TEST_F(E2ETest, MessagesReceiptsAndTypingBothWays) {
    ClientHost& alice = registered("alice", 0);
    ClientHost& bob = registered("bob", 1);
    // Only alice creates a chat, so bob gets the first message without having one.
    alice.run([](HostedClient& c) { c.createChat("bob"); });
    ASSERT_TRUE(alice.ui.waitFor("onChatCreated", 1, kWait));

    // Bob has no chat with alice: it appears once her details have arrived (7, then 32).
    Message* first = say(alice, "bob", "hello bob");
    // Bob answers with updateChatInfo, not onMessageReceived. His chat is made from alice's
    // details with the message already in it, unread.
    ASSERT_TRUE(bob.ui.waitFor("updateChatInfo", 1, kWait));
    EXPECT_EQ(bob.ui.count("onMessageReceived"), 0u);
    std::string firstId;
    {
        auto lock = bob.client().lockState();
        Chat* chat = chatWith(bob, "alice");
        ASSERT_NE(chat, nullptr);
        EXPECT_EQ(bob.ui.last("updateChatInfo").pointer, chat);
        EXPECT_EQ(chat->friendLogin, "alice");
        EXPECT_EQ(chat->friendName, "Alice");
        EXPECT_TRUE(sameKey(chat->friendPublicKey, testKey(0).publicKey));
        EXPECT_EQ(chat->lastMessage, "hello bob");
        ASSERT_EQ(chat->messages.size(), 1u);
        EXPECT_EQ(chat->messages[0]->text, "hello bob");
        EXPECT_EQ(chat->messages[0]->time, "12:34");
        EXPECT_FALSE(chat->messages[0]->isMine);
        EXPECT_FALSE(chat->messages[0]->isRead);
        firstId = chat->messages[0]->id;
    }
    // The receiver keeps the sender's message id, and the read receipt below refers back to it.
    EXPECT_EQ(firstId, first->id);

    say(bob, "alice", "hi alice");
    ASSERT_TRUE(alice.ui.waitFor("onMessageReceived", 1, kWait));
    const auto received = alice.ui.last("onMessageReceived");
    EXPECT_EQ(received.args, std::vector<std::string>{hashOf("bob")});
    {
        auto lock = alice.client().lockState();
        EXPECT_EQ(static_cast<const Message*>(received.pointer)->text, "hi alice");
        EXPECT_EQ(chatWith(alice, "bob")->lastMessage, "hi alice");
    }

    // The message is marked read under the lock, and the receipt is sent after the lock is
    // released.
    bob.run([&](HostedClient& c) {
        Message* m = nullptr;
        {
            auto lock = c.lockState();
            m = chatWith(bob, "alice")->messages[0];
            m->isRead = true;
        }
        c.sendReadReceipt("alice", m);
    });
    ASSERT_TRUE(alice.ui.waitFor("setIsRead", 1, kWait));
    // The receipt is reported with bob's login and the id of alice's first message, and that
    // message is then marked read.
    EXPECT_EQ(alice.ui.last("setIsRead").args, (std::vector<std::string>{"bob", first->id}));
    {
        auto lock = alice.client().lockState();
        EXPECT_TRUE(first->isRead);
    }

    // Typing start and typing stop each reach alice with bob's login.
    bob.run([](HostedClient& c) { c.sendTyping("alice", true); });
    ASSERT_TRUE(alice.ui.waitFor("startTypingIndicator", 1, kWait));
    EXPECT_EQ(alice.ui.last("startTypingIndicator").args, std::vector<std::string>{"bob"});
    bob.run([](HostedClient& c) { c.sendTyping("alice", false); });
    ASSERT_TRUE(alice.ui.waitFor("stopTypingIndicator", 1, kWait));
    EXPECT_EQ(alice.ui.last("stopTypingIndicator").args, std::vector<std::string>{"bob"});
}

// Statuses come as request 12 from a partner, and as the answer to 9 after the
// server asks for a refresh (40); a hidden user answers that with no "online".
TEST_F(E2ETest, StatusesAndHiddenMode) {
    ClientHost& alice = registered("alice", 0);
    ClientHost& bob = registered("bob", 1);
    befriend(alice, "alice", bob, "bob");

    const std::string away = "last seen: 2024-05-01 10:00:00";
    // The status text passes through unchanged: bob reports it with alice's hash and stores it as
    // her last seen.
    alice.run([&](HostedClient& c) { c.broadcastStatus(away); });
    ASSERT_TRUE(bob.ui.waitFor("setFriendStatus", 1, kWait));
    EXPECT_EQ(bob.ui.last("setFriendStatus").args, (std::vector<std::string>{hashOf("alice"), away}));
    {
        auto lock = bob.client().lockState();
        EXPECT_EQ(chatWith(bob, "alice")->friendLastSeen, away);
    }

    // After the refresh request alice reports bob online, and bob receives "online" for alice.
    ASSERT_TRUE(server->injectFrame(hashOf("alice"), 40, framed("")));
    ASSERT_TRUE(alice.ui.waitFor("updateChatStatuses", 1, kWait));
    EXPECT_EQ(alice.ui.last("updateChatStatuses").args, (std::vector<std::string>{hashOf("bob"), "online"}));
    ASSERT_TRUE(bob.ui.waitFor("setFriendStatus", 2, kWait));
    EXPECT_EQ(bob.ui.last("setFriendStatus").args, (std::vector<std::string>{hashOf("alice"), "online"}));

    // Hidden is set directly on the client, and then the refresh is requested again.
    alice.client().setHidden(true);
    ASSERT_TRUE(server->injectFrame(hashOf("alice"), 40, framed("")));
    ASSERT_TRUE(alice.ui.waitFor("updateChatStatuses", 2, kWait));
    // Anything alice sends after that answer reaches bob after the status would have.
    alice.run([](HostedClient& c) { c.sendTyping("bob", true); });
    ASSERT_TRUE(bob.ui.waitFor("startTypingIndicator", 1, kWait));
    EXPECT_EQ(bob.ui.count("setFriendStatus"), 2u);
}

TEST_F(E2ETest, NameAndLoginChangesReachThePartner) {
    ClientHost& alice = registered("alice", 0);
    ClientHost& bob = registered("bob", 1);
    befriend(alice, "alice", bob, "bob");

    // The name change reaches bob as updateChatInfo on the same chat.
    alice.run([](HostedClient& c) { c.changeName("Alice Liddell"); });
    ASSERT_TRUE(bob.ui.waitFor("updateChatInfo", 1, kWait));
    {
        auto lock = bob.client().lockState();
        EXPECT_EQ(chatWith(bob, "alice")->friendName, "Alice Liddell");
    }

    alice.run([](HostedClient& c) { c.checkLogin("alice"); });  // her own: taken, asked anyway
    ASSERT_TRUE(alice.ui.waitFor("showLoginAlreadyTaken", 1, kWait));
    alice.run([](HostedClient& c) { c.checkLogin("wonderland"); });
    // The free login closes the editor and updates both the login and its hash in alice's config.
    ASSERT_TRUE(alice.ui.waitFor("closeProfileEditor", 1, kWait));
    {
        auto lock = alice.client().lockState();
        EXPECT_EQ(alice.config().login, "wonderland");
        EXPECT_EQ(alice.config().loginHash, hashOf("wonderland"));
    }
    // Bob's chat moves to the new login: the old lookup finds nothing, and the moved chat keeps
    // the changed name.
    ASSERT_TRUE(bob.ui.waitFor("updateChatInfo", 2, kWait));
    {
        auto lock = bob.client().lockState();
        EXPECT_EQ(chatWith(bob, "alice"), nullptr);
        Chat* moved = chatWith(bob, "wonderland");
        ASSERT_NE(moved, nullptr);
        EXPECT_EQ(bob.ui.last("updateChatInfo").pointer, moved);
        EXPECT_EQ(moved->friendLogin, "wonderland");
        EXPECT_EQ(moved->friendName, "Alice Liddell");
    }

    // Bob writes to the new login, and alice receives the message.
    say(bob, "wonderland", "found you");
    ASSERT_TRUE(alice.ui.waitFor("onMessageReceived", 1, kWait));
    auto lock = alice.client().lockState();
    EXPECT_EQ(static_cast<const Message*>(alice.ui.last("onMessageReceived").pointer)->text, "found you");
}

TEST_F(E2ETest, RetriedMessageThatHadArrivedIsShownOnce) {
    ClientHost& alice = registered("alice", 0);
    ClientHost& bob = registered("bob", 1);
    befriend(alice, "alice", bob, "bob");

    // A message handed back mid-write may have reached the server; its retry carries the same id.
    Message* sent = say(bob, "alice", "hello");
    // Resends the same Message object with the same id, using bob's copy of alice's key read under
    // the lock.
    bob.run([&](HostedClient& c) {
        CryptoPP::RSAFunction key;
        {
            auto lock = c.lockState();
            key = chatWith(bob, "alice")->friendPublicKey;
        }
        c.sendChatMessage(key, "alice", sent);
    });
    say(bob, "alice", "and then");
    // Two deliveries are expected, "hello" and "and then". The last one being "and then", with the
    // chat holding two messages, shows the resent copy added no second entry.
    ASSERT_TRUE(alice.ui.waitFor("onMessageReceived", 2, kWait));
    auto lock = alice.client().lockState();
    EXPECT_EQ(static_cast<const Message*>(alice.ui.last("onMessageReceived").pointer)->text, "and then");
    Chat* chat = chatWith(alice, "bob");
    ASSERT_EQ(chat->messages.size(), 2u);
    EXPECT_EQ(chat->messages[0]->text, "hello");
}

}  // namespace
}  // namespace e2e
