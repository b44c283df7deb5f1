#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace net {

// A deque guarded by a mutex. Every push notifies the condition variable,
// so a consumer may sleep in waitFor instead of spinning.
template <typename T>
class SafeDeque {
public:
    SafeDeque() = default;
    SafeDeque(const SafeDeque&) = delete;
    SafeDeque& operator=(const SafeDeque&) = delete;

    virtual ~SafeDeque() {
        std::lock_guard<std::mutex> lock(queueMutex_);
        deque_.clear();
    }

    void push_back(const T& item) {
        std::lock_guard<std::mutex> lock(queueMutex_);
        deque_.push_back(item);
        count_.fetch_add(1);
        std::lock_guard<std::mutex> notifyLock(notifyMutex_);
        cv_.notify_one();
    }

    // The queue must not be empty.
    T pop_front() {
        std::lock_guard<std::mutex> lock(queueMutex_);
        T item = std::move(deque_.front());
        deque_.pop_front();
        count_.fetch_sub(1);
        return item;
    }

    bool empty() {
        std::lock_guard<std::mutex> lock(queueMutex_);
        return deque_.empty();
    }

    T& front() {
        std::lock_guard<std::mutex> lock(queueMutex_);
        return deque_.front();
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
        std::unique_lock<std::mutex> notifyLock(notifyMutex_);
        return cv_.wait_for(notifyLock, timeout, [this] { return count_.load() > 0; });
    }

private:
    std::mutex queueMutex_;
    std::deque<T> deque_;
    std::condition_variable cv_;
    std::mutex notifyMutex_;
    std::atomic<std::size_t> count_{0};
};

}  // namespace net
