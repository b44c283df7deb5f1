#include "ui/chats/PendingEntries.h"

void PendingEntries::reset(const std::vector<Chat*>& topFirst) {
    clear();
    for (Chat* chat : topFirst)
        if (chat && waiting_.insert(chat).second) order_.push_back(chat);
}

void PendingEntries::clear() {
    order_.clear();
    waiting_.clear();
}

Chat* PendingEntries::next(std::size_t builtInSlice, std::size_t least, BuildBudget& budget) {
    // Below least the budget is not asked: each slice makes progress, and the first fills the screen.
    if (waiting_.empty() || (builtInSlice >= least && !budget.left())) return nullptr;
    while (!order_.empty()) {
        Chat* chat = order_.front();
        order_.pop_front();
        if (waiting_.erase(chat) == 0) continue;
        budget.spend();
        return chat;
    }
    return nullptr;
}

bool PendingEntries::take(const Chat* chat) { return waiting_.erase(chat) != 0; }
