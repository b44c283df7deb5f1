#include "ui/conversation/RowsNearView.h"

#include <algorithm>

namespace {

// The number of rows, from the list's start, whose tops all satisfy holds.
std::size_t countWhile(std::size_t count, const std::function<int(std::size_t)>& topOf,
                       const std::function<bool(int)>& holds) {
    std::size_t low = 0, high = count;
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (holds(topOf(middle))) low = middle + 1;
        else high = middle;
    }
    return low;
}

}  // namespace

RowSpan rowsNearView(std::size_t count, const std::function<int(std::size_t)>& topOf, int bandTop, int bandBottom) {
    if (count == 0) return {};
    // The row the band's top falls in starts at or above it; the rows it crosses start above its end.
    const std::size_t startingAbove = countWhile(count, topOf, [bandTop](int top) { return top <= bandTop; });
    const std::size_t crossed = countWhile(count, topOf, [bandBottom](int top) { return top < bandBottom; });
    RowSpan span;
    const std::size_t firstCrossed = startingAbove > 0 ? startingAbove - 1 : 0;
    span.first = firstCrossed > 0 ? firstCrossed - 1 : 0;
    span.last = std::min(count, std::max(crossed, firstCrossed + 1) + 1);
    return span;
}
