/*
 * Wraps and hands over posted read receipts on the work pool's workers, with at most one chunk
 * task queued or running at a time. post and postCollect append an Entry under the mutex, and only
 * the poster that finds the queue idle submits the task, after releasing the lock. runChunk
 * handles the front entry in one of two ways: it runs the entry's collect and stores the batch it
 * makes, or it takes up to kChunk ids from the front batch, with nextInFront_ marking where it
 * stopped. It then wraps and hands each id outside the lock, and either resubmits itself or clears
 * running_ and wakes waitIdle.
 */
#include "client/ReceiptQueue.h"

#include "model/WorkPool.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <utility>

ReceiptQueue::ReceiptQueue(WorkPool& pool, Wrap wrap, Hand hand)
    : pool_(pool), wrap_(std::move(wrap)), hand_(std::move(hand)) {}

ReceiptQueue::~ReceiptQueue() { waitIdle(); }

bool ReceiptQueue::pushLocked(Entry entry) {
    batches_.push_back(std::move(entry));
    // std::exchange returns the old running_, so only the push that finds no task running returns
    // true; later pushes just append.
    return !std::exchange(running_, true);
}

void ReceiptQueue::start() {
    // Outside the lock: a stopped pool runs the task on this thread. For the workers only: a
    // collect takes the client's state lock, which a thread waiting on the pool may hold.
    pool_.submitToWorkers([this] { runChunk(); });
}

void ReceiptQueue::post(Batch batch) {
    if (batch.messageIds.empty()) return;
    bool starts = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        starts = pushLocked(Entry{std::move(batch), nullptr});
    }
    if (starts) start();
}

void ReceiptQueue::postCollect(Collect collect) {
    if (!collect) return;
    bool starts = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        starts = pushLocked(Entry{Batch{}, std::move(collect)});
    }
    if (starts) start();
}

bool ReceiptQueue::postIfBusy(Batch batch) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The check and the push share one lock, so the task cannot go idle between them and leave
    // this batch unsent.
    if (!running_) return false;
    if (!batch.messageIds.empty()) pushLocked(Entry{std::move(batch), nullptr});
    return true;
}

bool ReceiptQueue::idle() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !running_;
}

void ReceiptQueue::waitIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    idleChanged_.wait(lock, [this] { return !running_; });
}

void ReceiptQueue::runChunk() {
    Collect collect;
    Batch chunk;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // batches_ is non-empty here, because running_ stays set until runChunk itself sees the
        // deque empty.
        Entry& entry = batches_.front();
        // The collect is moved out so it runs once, outside the lock.
        if (entry.collect) collect = std::exchange(entry.collect, nullptr);
    }
    if (collect) {
        // Alone on the pool, so the batch it makes keeps its place in the queue.
        Batch made;
        try {
            made = collect();
        } catch (const std::exception& e) {
            std::cerr << "Read receipts not sent: " << e.what() << "\n";
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // An empty made batch, including one left empty by a throw, drops the entry. Otherwise the
        // made batch stays at the front with nextInFront_ still 0, and the next task chunks it.
        if (made.messageIds.empty()) batches_.pop_front();
        else batches_.front().batch = std::move(made);
    } else {
        std::lock_guard<std::mutex> lock(mutex_);
        Batch& front = batches_.front().batch;
        chunk.friendKey = front.friendKey;
        chunk.loginHash = front.loginHash;
        chunk.friendHash = front.friendHash;
        // Example: a 70-id batch takes three tasks covering 0–32, 32–64 and 64–70; after the last
        // one the batch is popped and nextInFront_ returns to 0.
        const std::size_t end = std::min(nextInFront_ + kChunk, front.messageIds.size());
        chunk.messageIds.assign(front.messageIds.begin() + static_cast<std::ptrdiff_t>(nextInFront_),
                                front.messageIds.begin() + static_cast<std::ptrdiff_t>(end));
        nextInFront_ = end;
        if (nextInFront_ == front.messageIds.size()) {
            batches_.pop_front();
            nextInFront_ = 0;
        }
    }
    for (const std::string& id : chunk.messageIds) {
        // A try around each id, so a failed wrap drops only that receipt.
        try {
            hand_(wrap_(chunk, id), id);
        } catch (const std::exception& e) {
            std::cerr << "Read receipt not sent: " << e.what() << "\n";
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A post racing with this check either lands before it, so the task resubmits, or sees
        // running_ false and starts a new task.
        if (batches_.empty()) {
            running_ = false;
            idleChanged_.notify_all();
            return;
        }
    }
    // Behind whatever else waits on the pool, so a long batch shares the workers.
    start();
}
