#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace net {

template <typename T>
class SafeDeque;

// The wake-up side of one or more queues. Every push to a queue that uses it
// bumps the epoch, so one consumer can sleep on several queues at once:
// read epoch(), look at the queues, and if there is nothing, waitPast(epoch).
class QueueNotifier {
public:
    uint64_t epoch() {
        std::lock_guard<std::mutex> lock(mutex_);
        return epoch_;
    }

    // Sleeps until the epoch differs from seen (a push, or notify()).
    void waitPast(uint64_t seen) {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [&] { return epoch_ != seen; });
    }

    // Wakes the waiters without a push (used to stop a consumer).
    void notify() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++epoch_;
        cv_.notify_all();
    }

private:
    template <typename T>
    friend class SafeDeque;

    std::mutex mutex_;
    std::condition_variable cv_;
    uint64_t epoch_ = 0;
    std::atomic<uint64_t> nextSequence_{0};  // arrival order across every queue that shares this notifier
};

// A deque guarded by a mutex. Every push notifies the condition variable,
// so a consumer may sleep in waitFor. Queues built on a shared QueueNotifier
// wake the same sleeper, and each item carries a sequence number taken from
// it when pushed, so a consumer of several queues can take items in the order
// they arrived (frontSequence).
template <typename T>
class SafeDeque {
public:
    SafeDeque() : notifier_(&ownNotifier_) {}
    explicit SafeDeque(QueueNotifier& shared) : notifier_(&shared) {}
    SafeDeque(const SafeDeque&) = delete;
    SafeDeque& operator=(const SafeDeque&) = delete;

    virtual ~SafeDeque() {
        std::lock_guard<std::mutex> lock(queueMutex_);
        deque_.clear();
    }

    void push_back(const T& item) { push(T(item)); }
    void push_back(T&& item) { push(std::move(item)); }

    // The queue must not be empty.
    T pop_front() {
        std::lock_guard<std::mutex> lock(queueMutex_);
        T item = std::move(deque_.front().item);
        deque_.pop_front();
        count_.fetch_sub(1);
        return item;
    }

    // The arrival number of the front item; empty when the queue is.
    std::optional<uint64_t> frontSequence() {
        std::lock_guard<std::mutex> lock(queueMutex_);
        if (deque_.empty()) return std::nullopt;
        return deque_.front().sequence;
    }

    bool empty() {
        std::lock_guard<std::mutex> lock(queueMutex_);
        return deque_.empty();
    }

    T& front() {
        std::lock_guard<std::mutex> lock(queueMutex_);
        return deque_.front().item;
    }

    std::size_t size() {
        std::lock_guard<std::mutex> lock(queueMutex_);
        return deque_.size();
    }

    void clear() {
        std::lock_guard<std::mutex> lock(queueMutex_);
        deque_.clear();
        count_.store(0);
    }

    // Sleeps until an element is pushed or the timeout passes; true when not empty.
    template <typename Rep, typename Period>
    bool waitFor(const std::chrono::duration<Rep, Period>& timeout) {
        // Reads the atomic count, never the queue mutex: push takes queue then notify.
        std::unique_lock<std::mutex> notifyLock(notifier_->mutex_);
        return notifier_->cv_.wait_for(notifyLock, timeout, [this] { return count_.load() > 0; });
    }

private:
    struct Entry {
        T item;
        uint64_t sequence;
    };

    void push(T item) {
        std::lock_guard<std::mutex> lock(queueMutex_);
        // Taken under the queue mutex, so the numbers rise along each queue.
        deque_.push_back(Entry{std::move(item), notifier_->nextSequence_.fetch_add(1)});
        count_.fetch_add(1);
        // Lock order: queue mutex, then notify mutex; a waiter never takes the queue mutex.
        std::lock_guard<std::mutex> notifyLock(notifier_->mutex_);
        ++notifier_->epoch_;
        notifier_->cv_.notify_all();
    }

    std::mutex queueMutex_;
    std::deque<Entry> deque_;
    QueueNotifier ownNotifier_;
    QueueNotifier* notifier_;
    std::atomic<std::size_t> count_{0};
};

}  // namespace net
