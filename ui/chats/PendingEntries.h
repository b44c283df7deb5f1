#pragma once

#include "ui/conversation/BuildBudget.h"

#include <cstddef>
#include <deque>
#include <unordered_set>
#include <vector>

class Chat;

// The chats whose list entries are still to be built after sign-in, top first.
// A profile may hold thousands of chats: their entries are built a slice a
// turn, so the chat screen shows at once and the GUI thread is never held for
// long. A slice builds at least `least` entries (the first one a screenful, so
// the list never shows empty), then goes on while the turn's budget lasts.
//
// Invariants: a chat waits at most once; chats come out in the order they were
// given, less those taken out of turn (built early, or gone).
class PendingEntries {
public:
    static constexpr std::size_t kFirstSlice = 24;  // entries of the tallest screen
    static constexpr std::size_t kLeastPerSlice = 1;

    // Replaces what waits by chats, top first; a chat given twice waits once, at its first place.
    void reset(const std::vector<Chat*>& topFirst);
    void clear();
    bool empty() const { return waiting_.empty(); }
    std::size_t size() const { return waiting_.size(); }
    bool contains(const Chat* chat) const { return waiting_.count(chat) != 0; }

    // The next chat of a slice that has built builtInSlice entries so far, taken
    // out (and the budget spent); null when nothing waits or the slice ends.
    Chat* next(std::size_t builtInSlice, std::size_t least, BuildBudget& budget);
    // Takes chat out of turn: true when it was waiting.
    bool take(const Chat* chat);

private:
    std::deque<Chat*> order_;  // may still hold chats taken out of turn; they are skipped
    std::unordered_set<const Chat*> waiting_;
};
