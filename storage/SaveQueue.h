#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// One thread that runs the profile's writes in the order they were handed
// over, so that no write overtakes an earlier one.
//
// Invariants:
// - Jobs run one at a time, in the order of their generations (1, 2, ...).
// - A replaceable job still waiting when a later replaceable job arrives
//   right behind it is dropped (called with false) instead of run: the later
//   one must write everything the earlier would have. A job that is not
//   replaceable (an edit in place: a chat's deletion, a friend's or the
//   user's new login, the password hash's removal) is never dropped and
//   never jumped over: it runs after every job handed over before it, so no
//   earlier snapshot's write undoes it, and before every later one, so a
//   snapshot taken after it was handed over never sees the store without it.
// - waitFor(g) returns once job g and every earlier one ran or was dropped.
// - The thread starts with the first job and is joined by the destructor,
//   after every job handed over has run.
class SaveQueue {
public:
    using Job = std::function<void(bool run)>;

    SaveQueue() = default;
    ~SaveQueue();
    SaveQueue(const SaveQueue&) = delete;
    SaveQueue& operator=(const SaveQueue&) = delete;

    // The job's generation.
    std::uint64_t post(Job job, bool replaceable);
    void waitFor(std::uint64_t generation);
    // Until every job handed over so far is done.
    void drain();
    // Whether the caller is the queue's thread (which must not wait for itself).
    bool onQueueThread() const;

private:
    struct Entry {
        std::uint64_t generation;
        Job job;
        bool replaceable;
    };

    void run();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Entry> entries_;
    std::uint64_t posted_ = 0;
    std::uint64_t done_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};
