#pragma once

#include <cryptopp/rsa.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class WorkPool;

// Read receipts for many messages at once (a chat seen whole) are wrapped off the
// thread that asks for them, on the work pool, a small chunk at a time and one
// chunk after another: the GUI thread never wraps them, and a thread that waits on
// the pool and picks a chunk up spends little on it.
//
// Invariants:
// - receipts are handed over in the order they were posted, each once, batch
//   after batch; a receipt whose wrap fails is logged and dropped, the rest go on;
// - at most one chunk is wrapped at any time;
// - the queue's lock is never held while wrapping, handing over or collecting. A
//   collect takes the client's state lock, so chunks run on the pool's workers only
//   (WorkPool::submitToWorkers): a thread that holds that lock and waits on the pool
//   never runs one in the middle of what it holds the lock for, and runs the other
//   queued tasks itself while a worker waits for the lock. waitIdle is never called
//   while holding a lock a collect takes;
// - a collected batch goes where its collect was posted: after everything posted
//   before it, before everything posted after;
// - idle() is true exactly when nothing posted is still to be handed over.
class ReceiptQueue {
public:
    struct Batch {
        CryptoPP::RSAFunction friendKey;
        std::string loginHash;
        std::string friendHash;
        std::vector<std::string> messageIds;  // oldest first
    };
    // One receipt's body; throws when the key is unusable.
    using Wrap = std::function<std::string(const Batch& batch, const std::string& messageId)>;
    // Queues a built body for the transport.
    using Hand = std::function<void(const std::string& body, const std::string& messageId)>;

    // Receipts wrapped by one pool task (an RSA wrap each).
    static constexpr std::size_t kChunk = 32;

    ReceiptQueue(WorkPool& pool, Wrap wrap, Hand hand);
    ~ReceiptQueue();  // waits until idle
    ReceiptQueue(const ReceiptQueue&) = delete;
    ReceiptQueue& operator=(const ReceiptQueue&) = delete;

    // Makes a batch when its turn comes, on the pool (which receipts to send is decided then).
    using Collect = std::function<Batch()>;

    void post(Batch batch);
    // A batch made by collect once everything posted before it is handed over; a collect that
    // throws is logged and sends nothing.
    void postCollect(Collect collect);
    // Posts behind what is still to be handed over and returns true; when idle, posts nothing
    // and returns false, so that the caller may send at once without overtaking anything.
    bool postIfBusy(Batch batch);
    bool idle() const;
    // Returns once everything posted before is handed over.
    void waitIdle();

private:
    struct Entry {
        Batch batch;
        Collect collect;  // set until it has run
    };
    // True when the caller is to start the chunk tasks (after releasing the lock).
    bool pushLocked(Entry entry);
    void start();
    void runChunk();

    WorkPool& pool_;
    Wrap wrap_;
    Hand hand_;
    mutable std::mutex mutex_;
    std::condition_variable idleChanged_;
    std::deque<Entry> batches_;
    std::size_t nextInFront_ = 0;  // the first id of batches_.front() not yet taken
    bool running_ = false;         // a chunk task is queued or running
};
