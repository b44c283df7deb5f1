// Receipts for many messages are wrapped on the work pool, chunk after chunk,
// and handed over in the order asked for, each once; through the client, the
// bodies are the ones a single receipt gets.

#include "client/ReceiptQueue.h"

#include "BodyCheck.h"
#include "RecordingClient.h"
#include "RecordingWorkerUI.h"
#include "Timeouts.h"
#include "TestKeys.h"
#include "client/MessageType.h"
#include "model/Chat.h"
#include "model/Message.h"
#include "model/Utils.h"
#include "model/WorkPool.h"
#include "security/Crypto.h"
#include "storage/ConfigManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace testutil;

namespace {

// Checks the receipt queue on its own and through the client that feeds it. The first test gives
// ReceiptQueue a wrap callback that blocks on its first id and throws on one other id. It then
// checks the queue's idle and busy answers, the order of bodies across batches, what gets dropped,
// and which thread runs the hand-over. The other two tests use a RecordingClient with forwarding
// on, so the real sending code runs and each captured frame is checked with expectBody against
// friendPair's private key. batchOf and idsOf only build inputs: idsOf("A", 3) gives A0, A1, A2.
ReceiptQueue::Batch batchOf(const std::string& friendHash, const std::vector<std::string>& ids) {
    ReceiptQueue::Batch b;
    b.friendHash = friendHash;
    b.messageIds = ids;
    return b;
}

// Ids are the tag followed by the index, so idsOf("C", 2) is {"C0", "C1"}; a count of zero or less
// gives an empty list.
std::vector<std::string> idsOf(const std::string& tag, int count) {
    std::vector<std::string> ids;
    for (int i = 0; i < count; ++i) ids.push_back(tag + std::to_string(i));
    return ids;
}

TEST(ReceiptQueue, HandsOverOffThePostingThreadInOrderEachOnceDroppingOnlyWhatDoesNotWrap) {
    // The expected order below is the posting order, whatever the pool does with its workers, so
    // any reordering would show up in handed.
    WorkPool pool(3);
    std::mutex mutex;
    std::condition_variable released;
    // Guarded by mutex and set only after every post, so the wrap of A0 holds the queue busy while
    // idle and postIfBusy are asked.
    bool open = false;
    std::vector<std::string> handed;
    // Holds the thread ids the hand-over callback ran on, so the last check can compare them with
    // the test thread.
    std::set<std::thread::id> threads;
    ReceiptQueue queue(
        pool,
        [&](const ReceiptQueue::Batch& batch, const std::string& id) {
            if (id == "A0") {  // the first wrap waits, so the queue is surely busy meanwhile
                std::unique_lock<std::mutex> lock(mutex);
                released.wait(lock, [&] { return open; });
            }
            // The expected list leaves out only a:A40, so a wrap that throws drops that one body
            // while the ids around it in the same batch still arrive.
            if (id == "A40") throw std::runtime_error("unusable key");
            // The body is the batch's friendHash, a colon and the id, so batch "c" with id C1
            // gives "c:C1" and the expected list can be rebuilt from ids.
            return batch.friendHash + ":" + id;
        },
        [&](const std::string& body, const std::string&) {
            // Takes the same mutex as the final read of handed and threads, because this callback
            // runs on pool threads.
            std::lock_guard<std::mutex> lock(mutex);
            handed.push_back(body);
            threads.insert(std::this_thread::get_id());
        });

    EXPECT_TRUE(queue.idle());
    // X0 never shows up in handed, so a false answer means the queue did not take the batch and
    // the caller has to send it itself.
    EXPECT_FALSE(queue.postIfBusy(batchOf("x", {"X0"}))) << "idle: the caller sends at once";
    // Three whole chunks and five more ids, so this one batch is split over several chunks that
    // must still come out in order.
    queue.post(batchOf("a", idsOf("A", 3 * static_cast<int>(ReceiptQueue::kChunk) + 5)));
    // An empty batch must add nothing and must not hold back c and d behind it.
    queue.post(batchOf("b", {}));  // nothing to send
    queue.post(batchOf("c", idsOf("C", 2)));
    // Still busy because the wrap of A0 is waiting for open.
    EXPECT_FALSE(queue.idle());
    EXPECT_TRUE(queue.postIfBusy(batchOf("d", {"D0"}))) << "busy: it goes behind the others";
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set under the mutex before notify_all, so the waiting predicate cannot miss the change.
        open = true;
    }
    released.notify_all();
    // Blocks until every posted batch is handed over, so handed is complete when it is compared
    // below.
    queue.waitIdle();
    EXPECT_TRUE(queue.idle());

    // Expected order: every a id except A40, then c's two, then d's one; b adds nothing and x was
    // never queued.
    std::vector<std::string> expected;
    for (const std::string& id : idsOf("A", 3 * static_cast<int>(ReceiptQueue::kChunk) + 5))
        if (id != "A40") expected.push_back("a:" + id);
    expected.push_back("c:C0");
    expected.push_back("c:C1");
    expected.push_back("d:D0");
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(handed, expected);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u) << "nothing is wrapped on the posting thread";
}

// Sends a whole chat's receipts in one call, then asks one more receipt afterwards, and checks the
// frames' count, order and bodies.
TEST(ReceiptQueue, TheClientsReceiptsForAWholeChatGoInOrderAndAReceiptAskedForAfterThemGoesAfter) {
    // Forwarding on, so sendReadReceipts runs the real client code and queueMessage captures the
    // frames.
    RecordingClient client(true);
    ConfigManager& config = *client.getConfigManager();
    config.login = "me";
    // This hash is the sender field that each receipt body must carry.
    config.loginHash = sha256Hex("me");
    {
        // The chats map is changed under the state lock because the client's pool reads it.
        auto lock = client.lockState();
        auto* chat = new Chat;
        chat->friendLogin = "bob";
        chat->friendPublicKey = friendPair().publicKey;
        client.chats()[sha256Hex("bob")] = chat;
    }
    // Three whole chunks plus one, so the batch ends on a chunk holding a single receipt.
    std::vector<Message> messages(3 * ReceiptQueue::kChunk + 1);
    std::vector<Message*> unread;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        messages[i].id = "{r" + std::to_string(i) + "}";
        unread.push_back(&messages[i]);
    }
    Message late;
    late.id = "{late}";
    client.sendReadReceipts("bob", unread);
    // The count check below is exact, so an unknown chat must produce no frame at all.
    client.sendReadReceipts("nobody", unread);  // no such chat: nothing
    client.sendReadReceipt("bob", &late);
    const std::size_t expected = messages.size() + 1;
    // Waits up to twenty seconds for the frames; the exact size check that follows then rules out
    // any extra frame.
    ASSERT_TRUE(waitUntil([&] { return client.frames().size() >= expected; }, std::chrono::milliseconds(20000)));
    const std::vector<net::Message> frames = client.frames();
    ASSERT_EQ(frames.size(), expected);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].id, toId(MessageType::ReadReceipt));
        // Frame i belongs to message i; the last frame must be the late receipt.
        const std::string id = i < messages.size() ? messages[i].id : late.id;
        // Each frame must decrypt with the friend's private key and hold the same fields a single
        // receipt has, with only the message id changing.
        expectBody(RecordingClient::textOf(frames[i]), friendPair().privateKey,
                   {P("RPL"), P(sha256Hex("bob")), P(sha256Hex("me")), K(), E(id)}, false);
    }
}

// A chat seen whole: the client finds, marks and reports its unread messages through the one
// named, on the pool under its lock, where the request stands among the receipts asked for;
// what changed meanwhile is what counts, and the save it asks for comes after the marks.
TEST(ReceiptQueue, TheClientReportsAChatThroughAMessageOnThePoolWhereItWasAskedFor) {
    // Gives names to the six messages of bob's chat: in0 and in3 are unread incoming, mine1 is
    // own, read2 is already read, newest is index 4 and after is index 5.
    struct Messages {
        Message* in0;
        Message* mine1;
        Message* read2;
        Message* in3;
        Message* newest;  // the one named
        Message* after;   // came after it
    };
    // Each case pairs a change, made while the request waits behind the state lock, with the bob
    // ids expected in the frames, oldest first.
    const struct Case {
        const char* name;
        std::function<void(RecordingClient&, Chat*, const Messages&)> meanwhile;  // under the lock
        std::vector<std::string> reported;
    } cases[] = {
        {"nothing", [](RecordingClient&, Chat*, const Messages&) {}, {"{0}", "{3}", "{4}"}},
        {"one reported another way", [](RecordingClient&, Chat*, const Messages& m) { m.in3->isRead = true; },
         {"{0}", "{4}"}},
        {"a receipt came back unsent", [](RecordingClient&, Chat*, const Messages& m) { m.read2->isRead = false; },
         {"{0}", "{2}", "{3}", "{4}"}},
        {"the chat removed", [](RecordingClient& c, Chat*, const Messages&) { c.chats().erase(sha256Hex("bob")); },
         {}},
        {"its history deleted", [](RecordingClient&, Chat* chat, const Messages&) { chat->messages.clear(); }, {}},
    };
    // A fresh client, UI and chats for each case, so nothing marked in one case carries into the
    // next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingClient client(true);
        RecordingWorkerUI ui;
        // The worker UI counts the profile saves that the final check compares.
        client.setWorkerUI(&ui);
        ConfigManager& config = *client.getConfigManager();
        config.login = "me";
        config.loginHash = sha256Hex("me");
        auto* chat = new Chat;
        auto* carol = new Chat;
        // The chats hold the messages only as raw pointers; owned frees them when the case ends.
        std::vector<std::unique_ptr<Message>> owned;
        // Also when an assertion ends the case early: the chats hold the messages without owning them.
        struct Cleanup {
            RecordingClient& client;
            Chat* chat;
            Chat* carol;
            ~Cleanup() {
                auto lock = client.lockState();
                chat->messages.clear();
                // Clears the map before the deletes, so the client holds no pointer to a freed
                // chat.
                client.chats().clear();
                delete chat;
                delete carol;
            }
        } cleanup{client, chat, carol};
        Messages m{};
        {
            auto lock = client.lockState();
            chat->friendLogin = "bob";
            chat->friendPublicKey = friendPair().publicKey;
            carol->friendLogin = "carol";
            carol->friendPublicKey = friendPair().publicKey;
            client.chats()[sha256Hex("bob")] = chat;
            client.chats()[sha256Hex("carol")] = carol;
            // Message 1 is own and read and message 2 is read, so with no change the report is
            // {0}, {3} and {4}; message 5 lies after the one named.
            for (int i = 0; i < 6; ++i) {
                owned.push_back(std::make_unique<Message>());
                owned.back()->id = "{" + std::to_string(i) + "}";
                owned.back()->isMine = i == 1;
                owned.back()->isRead = i == 1 || i == 2;
                chat->messages.push_back(owned.back().get());
            }
            m = Messages{owned[0].get(), owned[1].get(), owned[2].get(), owned[3].get(), owned[4].get(),
                         owned[5].get()};
        }
        Message early, late;
        early.id = "{early}";
        late.id = "{late}";
        // Queued before the request, so its frame must come first.
        client.sendReadReceipts("carol", {&early});
        std::uint64_t versionBefore = 0;
        {
            // Held, so the pool's marking waits for what happens meanwhile.
            auto lock = client.lockState();
            // The outcomes show the marking reads the chat only after meanwhile: in3 set read
            // elsewhere is skipped, read2 set unread is reported.
            client.sendReadReceiptsThrough(chat, m.newest);
            c.meanwhile(client, chat, m);
            // Taken after the change, so only the pool's marks can move the version afterwards.
            versionBefore = chat->historyVersion();
            // Reset so the count covers only the saves asked for after this point.
            ui.profileChanges = 0;
        }
        // Asked for after the lock is released, and expected as the last frame.
        client.sendReadReceipt("carol", &late);

        // Frame order: carol's early receipt, bob's reported ids in order, then carol's late
        // receipt.
        std::vector<std::pair<std::string, std::string>> expected{{"carol", early.id}};
        for (const std::string& id : c.reported) expected.emplace_back("bob", id);
        expected.emplace_back("carol", late.id);
        ASSERT_TRUE(waitUntil([&] { return client.frames().size() >= expected.size(); },
                              std::chrono::milliseconds(20000)));
        const std::vector<net::Message> frames = client.frames();
        ASSERT_EQ(frames.size(), expected.size());
        for (std::size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE(i);
            expectBody(RecordingClient::textOf(frames[i]), friendPair().privateKey,
                       {P("RPL"), P(sha256Hex(expected[i].first)), P(sha256Hex("me")), K(), E(expected[i].second)},
                       false);
        }
        auto lock = client.lockState();
        // Only reported messages are checked as read; mine1 and read2 start read anyway.
        for (const auto& message : owned) {
            const bool reported =
                std::find(c.reported.begin(), c.reported.end(), message->id) != c.reported.end();
            if (reported) {
                EXPECT_TRUE(message->isRead) << message->id;
            }
        }
        EXPECT_FALSE(m.after->isRead) << "it came after the one named";
        // The version moves exactly when something was reported; removing the chat or clearing its
        // history reports nothing and leaves it.
        EXPECT_EQ(chat->historyVersion() != versionBefore, !c.reported.empty());
        // The late receipt's, and the marks' when there are any.
        EXPECT_EQ(ui.profileChanges.load(), c.reported.empty() ? 1 : 2) << "a save holds the marks";
    }
}

}  // namespace
