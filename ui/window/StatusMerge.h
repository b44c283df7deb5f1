#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>

// Friends' statuses on their way to the GUI thread, merged per friend: while
// the queued call that shows one friend's status has not run, a newer status
// of that friend takes the older one's place in it rather than queuing a call
// of its own. A flood of statuses then costs one call per friend and turn, and
// what shows is the newest.
//
// Invariants: a friend has at most one open slot; a slot is open from the put
// that made it until it is taken or close() is called; take gives the newest
// status put into the slot, and the slot takes none after that. Not
// thread-safe: the user serializes put, take and close with the calls it
// queues, so that a new slot's call is queued in the same step as put made it.
class StatusMerge {
public:
    struct Slot {
        std::string status;
    };
    using SlotPtr = std::shared_ptr<Slot>;

    // status for the friend of key. Answers a new slot, whose call the caller
    // queues now; null when that friend's open slot took the status instead.
    SlotPtr put(const std::string& key, std::string status);

    // The newest status put into slot (of the friend of key); the slot is closed.
    std::string take(const std::string& key, const SlotPtr& slot);

    // Statuses put from now on make new slots: a report queued meanwhile must
    // stay between the statuses before it and those after it.
    void close() { open_.clear(); }

    std::size_t openSlots() const { return open_.size(); }

private:
    std::unordered_map<std::string, SlotPtr> open_;
};
