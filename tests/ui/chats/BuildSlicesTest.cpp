// What the chat list and the search strip build in a turn, decided without
// widgets: entries after sign-in a slice a turn, in order; search cards only as
// far as the strip's view reaches, every result reachable by scrolling.

#include "model/Chat.h"
#include "ui/chats/PendingEntries.h"
#include "ui/chats/ResultCards.h"
#include "ui/conversation/BuildBudget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// ---- entries after sign-in

struct EntryRun {
    std::vector<std::size_t> slices;  // entries built in each turn
    std::vector<int> order;           // chats in the order built, by number
};

// Builds every slice as the chat screen does: the first with the screenful, the rest with one.
EntryRun runEntries(std::deque<Chat>& chats, const std::vector<Chat*>& given, std::size_t perTurn,
                    const std::vector<std::pair<std::size_t, int>>& takenBeforeSlice = {}) {
    PendingEntries pending;
    pending.reset(given);
    CountBudget budget(perTurn);
    EntryRun run;
    std::map<const Chat*, int> number;
    for (std::size_t i = 0; i < chats.size(); ++i) number[&chats[i]] = static_cast<int>(i);
    for (std::size_t slice = 0; slice < 10000; ++slice) {
        for (const auto& [when, which] : takenBeforeSlice) {
            if (when == slice) {
                EXPECT_TRUE(pending.take(&chats[static_cast<std::size_t>(which)]));
            }
        }
        if (pending.empty()) break;
        std::size_t built = 0;
        const std::size_t least = slice == 0 ? PendingEntries::kFirstSlice : PendingEntries::kLeastPerSlice;
        while (Chat* chat = pending.next(built, least, budget)) {
            run.order.push_back(number.at(chat));
            ++built;
        }
        run.slices.push_back(built);
        budget.nextTurn();
    }
    return run;
}

std::vector<int> upTo(int n, int without = -1) {
    std::vector<int> out;
    for (int i = 0; i < n; ++i)
        if (i != without) out.push_back(i);
    return out;
}

TEST(PendingEntriesTest, SlicesKeepTheOrderAndBuildEachChatOnce) {
    struct Case {
        const char* name;
        int chats;
        std::size_t perTurn;
        std::vector<std::pair<std::size_t, int>> taken;  // before which slice, which chat
        std::vector<std::size_t> slices;
        std::vector<int> order;
    };
    const Case cases[] = {
        {"fewer than a screenful: all at once", 5, 0, {}, {5}, upTo(5)},
        {"a budget spent: a screenful, then one a turn", 27, 0, {}, {24, 1, 1, 1}, upTo(27)},
        {"a budget of ten a turn", 50, 10, {}, {24, 10, 10, 6}, upTo(50)},
        {"a chat built out of turn is not built again", 50, 10, {{1, 30}}, {24, 10, 10, 5}, upTo(50, 30)},
        {"the last chat built out of turn", 25, 0, {{1, 24}}, {24}, upTo(24)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::deque<Chat> chats(static_cast<std::size_t>(c.chats));
        std::vector<Chat*> given;
        for (Chat& chat : chats) given.push_back(&chat);
        const EntryRun run = runEntries(chats, given, c.perTurn, c.taken);
        EXPECT_EQ(run.slices, c.slices);
        EXPECT_EQ(run.order, c.order);
    }
}

TEST(PendingEntriesTest, AChatGivenTwiceOrTakenTwiceWaitsOnce) {
    std::deque<Chat> chats(3);
    PendingEntries pending;
    pending.reset({&chats[0], &chats[1], nullptr, &chats[0], &chats[2]});
    EXPECT_EQ(pending.size(), 3u);
    EXPECT_TRUE(pending.take(&chats[1]));
    EXPECT_FALSE(pending.take(&chats[1]));
    EXPECT_FALSE(pending.contains(&chats[1]));
    CountBudget budget(100);
    EXPECT_EQ(pending.next(0, 1, budget), &chats[0]);
    EXPECT_EQ(pending.next(1, 1, budget), &chats[2]);
    EXPECT_EQ(pending.next(2, 1, budget), nullptr);
    EXPECT_TRUE(pending.empty());
}

// ---- search cards

struct Strip {
    ResultCards cards;
    std::vector<std::string> built;  // in the order built
    // One turn of the strip scrolled to scrolled with a view of view px; every card cardWidth px.
    std::size_t turn(int scrolled, int view, int cardWidth, CountBudget& budget) {
        const int wanted = ResultCards::wantedExtent(scrolled, view);
        std::size_t n = 0;
        while (const std::string* next = cards.next(wanted, n, budget)) {
            built.push_back(*next);
            cards.built(cardWidth);
            ++n;
        }
        budget.nextTurn();
        return n;
    }
};

std::string hash(int i) { return "user-" + std::to_string(i); }

TEST(ResultCardsTest, CardsReachOneViewPastTheViewAndFollowTheScroll) {
    struct Case {
        const char* name;
        int results;
        int scrolled, view;
        std::size_t perTurn;
        std::size_t builtAfterTurns;  // once nothing more is wanted
        std::size_t firstTurn;
    };
    // Cards 110 px wide; a view under 1000 px counts as 1000.
    const Case cases[] = {
        {"three results: all", 3, 0, 800, 100, 3, 3},
        {"thousands, strip not laid out", 3000, 0, 0, 100, 19, 19},
        {"thousands, a wide view", 3000, 0, 1500, 100, 28, 28},
        {"thousands, scrolled far", 3000, 50000, 1000, 100, 473, 100},
        {"thousands, a spent budget: four a turn", 3000, 0, 1000, 0, 19, 4},
        {"scrolled past the end: all, and no more", 40, 100000, 1000, 100, 40, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Strip strip;
        for (int i = 0; i < c.results; ++i) EXPECT_TRUE(strip.cards.ready(hash(i)));
        CountBudget budget(c.perTurn);
        EXPECT_EQ(strip.turn(c.scrolled, c.view, 110, budget), c.firstTurn);
        for (int t = 0; t < 1000 && strip.cards.wantsMore(ResultCards::wantedExtent(c.scrolled, c.view)); ++t)
            strip.turn(c.scrolled, c.view, 110, budget);
        EXPECT_EQ(strip.cards.builtCount(), c.builtAfterTurns);
        EXPECT_EQ(strip.cards.extent(), static_cast<int>(c.builtAfterTurns) * 110);
        for (std::size_t i = 0; i < strip.built.size(); ++i) EXPECT_EQ(strip.built[i], hash(static_cast<int>(i)));
    }
}

TEST(ResultCardsTest, ScrollingOnReachesEveryResult) {
    Strip strip;
    for (int i = 0; i < 3000; ++i) strip.cards.ready(hash(i));
    CountBudget budget(10);
    // The user keeps the strip at its end: the built part grows until every result has its card.
    int turns = 0;
    while (strip.cards.builtCount() < 3000 && turns < 100000) {
        const int end = std::max(0, strip.cards.extent() - 1000);
        EXPECT_LE(strip.turn(end, 1000, 110, budget), 10u);
        ++turns;
    }
    EXPECT_EQ(strip.cards.builtCount(), 3000u);
    EXPECT_EQ(strip.built.size(), 3000u);
    EXPECT_FALSE(strip.cards.wantsMore(1 << 30));
}

TEST(ResultCardsTest, ALeavingResultTakesItsWidthAndTheRestKeepTheirOrder) {
    Strip strip;
    for (int i = 0; i < 5; ++i) strip.cards.ready(hash(i));
    EXPECT_FALSE(strip.cards.ready(hash(2))) << "ready twice";
    CountBudget budget(100);
    const int wanted = ResultCards::wantedExtent(0, 1000);
    // Three built, widths 100, 120, 140.
    for (int width : {100, 120, 140}) {
        ASSERT_NE(strip.cards.next(wanted, 0, budget), nullptr);
        strip.cards.built(width);
    }
    EXPECT_TRUE(strip.cards.remove(hash(1)));  // built: its width goes
    EXPECT_EQ(strip.cards.builtCount(), 2u);
    EXPECT_EQ(strip.cards.extent(), 240);
    EXPECT_TRUE(strip.cards.remove(hash(4)));  // not built yet
    EXPECT_FALSE(strip.cards.remove(hash(4)));
    EXPECT_FALSE(strip.cards.remove(hash(9)));
    // A second picture for a result: it leaves and is ready again, after the others.
    EXPECT_TRUE(strip.cards.remove(hash(0)));
    EXPECT_TRUE(strip.cards.ready(hash(0)));
    EXPECT_EQ(strip.cards.readyCount(), 3u);
    const std::string* next = strip.cards.next(wanted, 0, budget);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(*next, hash(3));
    strip.cards.built(100);
    next = strip.cards.next(wanted, 1, budget);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(*next, hash(0));
    strip.cards.built(100);
    EXPECT_EQ(strip.cards.next(wanted, 2, budget), nullptr);
    // Laid out narrower than guessed: the cards go on to where the view wants them.
    for (int i = 10; i < 40; ++i) strip.cards.ready(hash(i));
    strip.cards.measured(1000);
    for (std::size_t n = 0; strip.cards.next(wanted, n, budget); ++n) strip.cards.built(100);
    EXPECT_EQ(strip.cards.extent(), 2000);
    EXPECT_EQ(strip.cards.builtCount(), 13u);
    strip.cards.clear();
    EXPECT_EQ(strip.cards.readyCount(), 0u);
    EXPECT_EQ(strip.cards.extent(), 0);
}

}  // namespace
