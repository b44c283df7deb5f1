#include "ui/conversation/RowsNearView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

RowSpan spanOf(const std::vector<int>& tops, int bandTop, int bandBottom) {
    return rowsNearView(tops.size(), [&tops](std::size_t i) { return tops[i]; }, bandTop, bandBottom);
}

std::string describe(const std::vector<int>& tops, int bandTop, int bandBottom) {
    std::string out = "tops";
    for (int top : tops) out += " " + std::to_string(top);
    return out + ", band " + std::to_string(bandTop) + " to " + std::to_string(bandBottom);
}

TEST(RowsNearView, TheRowsABandCrossesAndOneMoreEitherSide) {
    const std::vector<int> even = {0, 100, 200, 300, 400, 500, 600, 700, 800, 900};
    struct Case {
        std::vector<int> tops;
        int bandTop, bandBottom;
        std::size_t first, last;
    };
    const Case cases[] = {
        {{}, 0, 1000, 0, 0},
        {even, 250, 450, 1, 6},     // rows 2 to 4 crossed
        {even, 300, 400, 2, 5},     // row 3 alone, from its top to the next one's
        {even, 0, 50, 0, 2},        // the first row
        {even, 950, 2000, 8, 10},   // the last reaches below the band's end
        {even, -500, -100, 0, 2},   // above the list: its first rows
        {even, -5000, 5000, 0, 10}, // all of it
        {{0, 100, 100, 200}, 100, 150, 1, 4},       // a row that takes no room shares its top
        {{0, 100, 5000, 5100}, 1000, 1500, 0, 3},   // inside a tall row: the row after it too
    };
    for (const Case& c : cases) {
        const RowSpan span = spanOf(c.tops, c.bandTop, c.bandBottom);
        EXPECT_EQ(span.first, c.first) << describe(c.tops, c.bandTop, c.bandBottom);
        EXPECT_EQ(span.last, c.last) << describe(c.tops, c.bandTop, c.bandBottom);
    }
}

// Against counting row by row: rows of any height (none too), bands anywhere.
TEST(RowsNearView, GeneratedListsAgreeWithCountingRowByRow) {
    std::mt19937 random(20261218);
    for (int round = 0; round < 5000; ++round) {
        std::vector<int> tops(random() % 40);
        int y = static_cast<int>(random() % 200) - 100;
        for (int& top : tops) {
            top = y;
            y += random() % 4 == 0 ? 0 : static_cast<int>(random() % 300);
        }
        const int bandTop = static_cast<int>(random() % 4000) - 500;
        const int bandBottom = bandTop + 1 + static_cast<int>(random() % 1500);
        std::size_t first = tops.size(), last = 0;
        for (std::size_t i = 0; i < tops.size(); ++i) {
            const bool lastRow = i + 1 == tops.size();
            const bool startsBeforeEnd = tops[i] < bandBottom;
            const bool reachesPastTop = lastRow || tops[i + 1] > bandTop;
            if (startsBeforeEnd && reachesPastTop) {
                first = std::min(first, i);
                last = i + 1;
            }
        }
        if (!tops.empty() && last == 0) {
            // Clear of every row: the row it lies in or beside.
            first = tops.front() >= bandBottom ? 0 : tops.size() - 1;
            last = first + 1;
        }
        if (!tops.empty()) {
            first = first > 0 ? first - 1 : 0;
            last = std::min(tops.size(), last + 1);
        } else {
            first = 0;
        }
        const RowSpan span = spanOf(tops, bandTop, bandBottom);
        ASSERT_EQ(span.first, first) << describe(tops, bandTop, bandBottom);
        ASSERT_EQ(span.last, last) << describe(tops, bandTop, bandBottom);
    }
}

}  // namespace
