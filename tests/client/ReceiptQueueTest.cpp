// Receipts for many messages are wrapped on the work pool, chunk after chunk,
// and handed over in the order asked for, each once; through the client, the
// bodies are the ones a single receipt gets.

#include "client/ReceiptQueue.h"

#include "BodyCheck.h"
#include "RecordingClient.h"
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

#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace testutil;

namespace {

ReceiptQueue::Batch batchOf(const std::string& friendHash, const std::vector<std::string>& ids) {
    ReceiptQueue::Batch b;
    b.friendHash = friendHash;
    b.messageIds = ids;
    return b;
}

std::vector<std::string> idsOf(const std::string& tag, int count) {
    std::vector<std::string> ids;
    for (int i = 0; i < count; ++i) ids.push_back(tag + std::to_string(i));
    return ids;
}

TEST(ReceiptQueue, HandsOverOffThePostingThreadInOrderEachOnceDroppingOnlyWhatDoesNotWrap) {
    WorkPool pool(3);
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    std::vector<std::string> handed;
    std::set<std::thread::id> threads;
    ReceiptQueue queue(
        pool,
        [&](const ReceiptQueue::Batch& batch, const std::string& id) {
            if (id == "A0") {  // the first wrap waits, so the queue is surely busy meanwhile
                std::unique_lock<std::mutex> lock(mutex);
                released.wait(lock, [&] { return open; });
            }
            if (id == "A40") throw std::runtime_error("unusable key");
            return batch.friendHash + ":" + id;
        },
        [&](const std::string& body, const std::string&) {
            std::lock_guard<std::mutex> lock(mutex);
            handed.push_back(body);
            threads.insert(std::this_thread::get_id());
        });

    EXPECT_TRUE(queue.idle());
    EXPECT_FALSE(queue.postIfBusy(batchOf("x", {"X0"}))) << "idle: the caller sends at once";
    queue.post(batchOf("a", idsOf("A", 3 * static_cast<int>(ReceiptQueue::kChunk) + 5)));
    queue.post(batchOf("b", {}));  // nothing to send
    queue.post(batchOf("c", idsOf("C", 2)));
    EXPECT_FALSE(queue.idle());
    EXPECT_TRUE(queue.postIfBusy(batchOf("d", {"D0"}))) << "busy: it goes behind the others";
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
    }
    released.notify_all();
    queue.waitIdle();
    EXPECT_TRUE(queue.idle());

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

TEST(ReceiptQueue, TheClientsReceiptsForAWholeChatGoInOrderAndAReceiptAskedForAfterThemGoesAfter) {
    RecordingClient client(true);
    ConfigManager& config = *client.getConfigManager();
    config.login = "me";
    config.loginHash = sha256Hex("me");
    {
        auto lock = client.lockState();
        auto* chat = new Chat;
        chat->friendLogin = "bob";
        chat->friendPublicKey = friendPair().publicKey;
        client.chats()[sha256Hex("bob")] = chat;
    }
    std::vector<Message> messages(3 * ReceiptQueue::kChunk + 1);
    std::vector<Message*> unread;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        messages[i].id = "{r" + std::to_string(i) + "}";
        unread.push_back(&messages[i]);
    }
    Message late;
    late.id = "{late}";
    client.sendReadReceipts("bob", unread);
    client.sendReadReceipts("nobody", unread);  // no such chat: nothing
    client.sendReadReceipt("bob", &late);
    const std::size_t expected = messages.size() + 1;
    ASSERT_TRUE(waitUntil([&] { return client.frames().size() >= expected; }, std::chrono::milliseconds(20000)));
    const std::vector<net::Message> frames = client.frames();
    ASSERT_EQ(frames.size(), expected);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].id, toId(MessageType::ReadReceipt));
        const std::string id = i < messages.size() ? messages[i].id : late.id;
        expectBody(RecordingClient::textOf(frames[i]), friendPair().privateKey,
                   {P("RPL"), P(sha256Hex("bob")), P(sha256Hex("me")), K(), E(id)}, false);
    }
}

}  // namespace
