/*
 * Keeps the result login hashes in the order they became due, how many from the front are built,
 * each built card's width and their sum. next hands out the first unbuilt hash, and built records
 * its width.
 */
#include "ui/chats/ResultCards.h"

#include <algorithm>

void ResultCards::clear() {
    order_.clear();
    isReady_.clear();
    widths_.clear();
    built_ = 0;
    extent_ = 0;
}

bool ResultCards::ready(const std::string& loginHash) {
    // A hash already due returns false and keeps its first place.
    if (!isReady_.insert(loginHash).second) return false;
    order_.push_back(loginHash);
    return true;
}

bool ResultCards::remove(const std::string& loginHash) {
    if (isReady_.erase(loginHash) == 0) return false;
    const auto it = std::find(order_.begin(), order_.end(), loginHash);
    const auto at = static_cast<std::size_t>(it - order_.begin());
    // Only the first built_ entries have widths, so only their removal shrinks the extent.
    if (at < built_) {
        extent_ -= widths_[at];
        widths_.erase(widths_.begin() + static_cast<std::ptrdiff_t>(at));
        --built_;
    }
    order_.erase(it);
    return true;
}

int ResultCards::wantedExtent(int scrolled, int viewWidth) {
    const int view = std::max(viewWidth, kLeastView);
    // The strip should reach two views past the scrolled offset. For example, a 400 px view not
    // below kLeastView, scrolled 100, wants 900.
    return std::max(scrolled, 0) + 2 * view;
}

const std::string* ResultCards::next(int wanted, std::size_t builtInSlice, BuildBudget& budget) {
    if (!wantsMore(wanted)) return nullptr;
    // Below the least the budget is not asked: each slice makes progress.
    if (builtInSlice >= kLeastPerSlice && !budget.left()) return nullptr;
    budget.spend();
    // The caller builds this card and then calls built with its width, which moves built_ on to
    // the next hash.
    return &order_[built_];
}

void ResultCards::built(int width) {
    if (built_ >= order_.size()) return;
    // A negative width counts as zero, so the extent never shrinks when a card is built.
    widths_.push_back(std::max(width, 0));
    extent_ += widths_.back();
    ++built_;
}
