#pragma once

#include <cstddef>
#include <functional>

// Which rows of a long list stay shown. Hiding or showing a widget touches every shown widget
// under it, so a list whose far rows are hidden costs the rows near its view to hide or show,
// whatever its history.
//
// Invariants:
// - The span holds every row a band of the list crosses, where each row reaches down to the
//   next one's top and the last one below the band's end, and one more row on either side: Tab
//   from a row in view always finds the row next to it shown.
// - first <= last <= count; an empty list gives an empty span.
struct RowSpan {
    std::size_t first = 0;  // the first row kept shown
    std::size_t last = 0;   // one past the last
    bool holds(std::size_t row) const { return row >= first && row < last; }
};

// topOf(i): the top of row i; tops do not decrease down the list. The band runs from bandTop
// to bandBottom, in the same coordinates.
RowSpan rowsNearView(std::size_t count, const std::function<int(std::size_t)>& topOf, int bandTop, int bandBottom);
