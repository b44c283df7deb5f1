// The delivery loop's look-ahead: messages shown early, once each and in order,
// while delivery keeps the order of arrival across messages and files.

#include "transport/ClientInterface.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Test client that records each look-ahead and each delivery as a text event, so the test can
// check how they interleave; processIncoming runs on its own delivery thread.
class LookingClient : public net::ClientInterface {
public:
    explicit LookingClient(std::size_t depth) : depth_(depth) {}
    // Stops the loop before joining the delivery thread; joinable() covers a client whose start()
    // was never called.
    ~LookingClient() override {
        shutdown();
        if (delivery_.joinable()) delivery_.join();
    }

    // The test queues its first batch before calling this, so the loop begins with the queues
    // already filled; maxMessages caps how many messages get delivered.
    void start(std::size_t maxMessages) {
        delivery_ = std::thread([this, maxMessages] { processIncoming(maxMessages); });
    }
    void pushMessage(uint32_t id) { incomingMessages.push_back(net::Message(id)); }
    void pushFile(const std::string& id) {
        net::File file;
        file.fileId = id;
        incomingFiles.push_back(file);
    }

    // Waits until `deliveries` messages and files have been delivered; every event so far.
    std::vector<std::string> eventsAfter(std::size_t deliveries) {
        std::unique_lock<std::mutex> lock(mutex_);
        // Waits at most ten seconds; on timeout the events so far are still returned, and the
        // later comparisons report what is missing.
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return delivered_ >= deliveries; });
        return events_;
    }

protected:
    void lookAhead(const net::Message& message) override {
        // Look-aheads are recorded with delivery false, so they never count toward the number
        // eventsAfter waits for.
        record("ahead:" + std::to_string(message.id), false);
    }
    std::size_t lookAheadDepth() const override { return depth_; }
    void onMessage(net::Message message) override { record("message:" + std::to_string(message.id), true); }
    void onFile(net::File file) override { record("file:" + file.fileId, true); }
    void onAllFilesSent() override {}
    void onFileSendProgress(const net::File&, unsigned) override {}
    void onFileReceiveProgress(const net::File&, unsigned) override {}
    void onFileReceiveError(std::error_code, std::optional<net::File>) override {}
    void onMessageSendError(std::error_code, net::Message) override {}
    void onFileSendError(std::error_code, net::File) override {}
    void onConnectionLost() override {}

private:
    // The event is appended and the count raised under the mutex; notification happens after the
    // lock is released so the waiting test thread can take it at once.
    void record(std::string event, bool delivery) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.push_back(std::move(event));
            delivered_ += delivery ? 1 : 0;
        }
        changed_.notify_all();
    }

    const std::size_t depth_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
    // Counts onMessage and onFile events only.
    std::size_t delivered_ = 0;
    std::thread delivery_;
};

TEST(DeliveryLookAhead, ShowsEachMessageOnceInOrderAndNeverChangesTheDeliveryOrder) {
    constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();
    struct Case {
        std::size_t depth;
        std::size_t maxMessages;
        std::vector<std::string> pushes;  // "m<id>" a message, "f<id>" a file, queued before the loop runs
        std::vector<std::string> late;    // queued once the first ones are delivered
    };
    // The cases cover depth 0 with no look-ahead, depths below and above the queue length, and a
    // limit of two messages.
    const std::vector<Case> cases = {
        {0, kNoLimit, {"m1", "f{A}", "m2", "m3"}, {"m4"}},
        {1, kNoLimit, {"m1", "m2", "f{A}", "m3"}, {"f{B}", "m4"}},
        {3,
         kNoLimit,
         {"f{A}", "m1", "m2", "f{B}", "m3", "m4", "m5", "m6", "f{C}", "m7"},
         {"m8", "f{D}", "m9"}},
        {16, kNoLimit, {"m1", "m2", "m3", "f{A}"}, {"m4", "m5"}},
        {3, 2, {"m1", "m2", "m3", "f{A}", "m4"}, {"f{B}", "m5"}},  // nothing past the limit is looked at
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("depth " + std::to_string(c.depth) + ", limit " + std::to_string(c.maxMessages));
        LookingClient client(c.depth);
        std::vector<std::string> expected;
        std::size_t messages = 0;
        // Builds the expected deliveries while queuing. The message counter runs across both
        // batches, so in the last case m1 and m2 are expected while m3, m4 and m5 are not; files
        // f{A} and f{B} are expected regardless of the limit.
        auto queue = [&](const std::vector<std::string>& pushes) {
            for (const std::string& p : pushes) {
                if (p[0] == 'm') {
                    const auto id = static_cast<uint32_t>(std::stoul(p.substr(1)));
                    client.pushMessage(id);
                    if (messages++ < c.maxMessages) expected.push_back("message:" + std::to_string(id));
                } else {
                    // The file id is everything after the 'f', braces included, e.g. "{A}".
                    client.pushFile(p.substr(1));
                    expected.push_back("file:" + p.substr(1));
                }
            }
        };
        queue(c.pushes);
        // The late batch is queued only after the first one is delivered, so it arrives while the
        // loop is already running.
        const std::size_t firstDeliveries = expected.size();
        client.start(c.maxMessages);
        client.eventsAfter(firstDeliveries);
        queue(c.late);
        const std::vector<std::string> events = client.eventsAfter(expected.size());

        std::vector<std::string> delivered;
        std::vector<std::string> lookedAt;
        std::size_t messagesDelivered = 0;
        for (const std::string& e : events) {
            if (e.rfind("ahead:", 0) == 0) {
                lookedAt.push_back("message:" + e.substr(6));
                // Looks may run at most depth + 1 messages past the delivered ones: with depth 3
                // and nothing delivered yet, m1 to m4 may already have been shown, but not m5.
                EXPECT_LE(lookedAt.size(), messagesDelivered + c.depth + 1)
                    << "looked too far ahead at " << e;
                continue;
            }
            delivered.push_back(e);
            if (e.rfind("message:", 0) != 0) continue;
            ++messagesDelivered;
            // With depth 0 nothing is looked at, so this check applies only when look-ahead is on.
            if (c.depth > 0) {
                EXPECT_GE(lookedAt.size(), messagesDelivered)
                    << e << " was delivered before it was looked at";
            }
        }
        // Delivery must keep arrival order across messages and files; in the second case f{A}
        // comes between m2 and m3.
        EXPECT_EQ(delivered, expected);
        std::vector<std::string> expectedLooks;
        for (const std::string& e : expected)
            if (c.depth > 0 && e.rfind("message:", 0) == 0) expectedLooks.push_back(e);
        // Every delivered message is looked at exactly once and in delivery order, messages past
        // the limit never, and with depth 0 nothing at all.
        EXPECT_EQ(lookedAt, expectedLooks);
    }
}

}  // namespace
