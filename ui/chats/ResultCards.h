#pragma once

#include "ui/conversation/BuildBudget.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

// Which search results have cards in the strip. A reply may hold thousands of
// users, each card a widget and perhaps a picture to decode: cards are built
// from the left, in the order their results became ready (at once, or when
// their picture arrived), only as far as the strip is scrolled plus one more
// view's width, and as the user scrolls on, a slice a turn. Every result is so
// reachable, and what the GUI thread does in a turn stays bounded.
//
// Invariants: a result is ready at most once; the built cards are the first
// builtCount() ready results; extent() is their width as last laid out plus
// the guessed widths of those built since.
class ResultCards {
public:
    static constexpr int kLeastView = 1000;  // px a strip not laid out yet counts as wide
    static constexpr std::size_t kLeastPerSlice = 4;

    void clear();
    // The result is ready for a card, after those ready before it. False if it already was.
    bool ready(const std::string& loginHash);
    // The result leaves (its card, if built, is taken away by the caller): true if it was ready.
    bool remove(const std::string& loginHash);

    // How far the built cards should reach: the view's right edge and one view's width more.
    static int wantedExtent(int scrolled, int viewWidth);
    // The result whose card a slice that built builtInSlice cards goes on with
    // (the budget spent), or null when the cards reach far enough, all are
    // built, or the slice ends.
    const std::string* next(int wanted, std::size_t builtInSlice, BuildBudget& budget);
    // The card of the result next() gave was built, width px wide with its spacing (a guess).
    void built(int width);
    // The built cards were laid out extent px wide: that replaces the sum of the guesses.
    void measured(int extent) { extent_ = std::max(extent, 0); }
    // More cards are wanted than are built (a slice in a later turn).
    bool wantsMore(int wanted) const { return built_ < order_.size() && extent_ < wanted; }

    std::size_t readyCount() const { return order_.size(); }
    std::size_t builtCount() const { return built_; }
    int extent() const { return extent_; }

private:
    std::vector<std::string> order_;  // ready results; the first built_ have cards
    std::unordered_set<std::string> isReady_;
    std::vector<int> widths_;         // of the built cards
    std::size_t built_ = 0;
    int extent_ = 0;
};
