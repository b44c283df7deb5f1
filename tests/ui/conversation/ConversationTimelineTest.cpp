// The list's bookkeeping without widgets: a small stand-in for the pane applies
// the timeline's answers as the pane does, with a view that shows the last rows
// of the list while it follows the end and nothing new while scrolled up, and a
// budget that counts bubbles per turn so that every run slices alike.

#include "model/Message.h"
#include "ui/conversation/ConversationTimeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

class Stand {
public:
    // How many rows at the list's end a view at its end shows.
    static constexpr std::size_t kViewRows = 10;

    // storedUnread: the history is the friend's, none of it reported read yet; everShown: the
    // pane was shown before.
    Stand(std::size_t perTurn, std::size_t history, bool storedUnread = false, bool everShown = true)
        : budget(perTurn) {
        if (everShown) timeline.shown();
        std::vector<MessageFacts> stored;
        for (std::size_t i = 0; i < history; ++i) stored.push_back(facts(make(!storedUnread)));
        const std::size_t first = ConversationTimeline::firstShown(stored.size());
        std::vector<Message*> above;
        for (std::size_t i = 0; i < first; ++i) above.push_back(stored[i].message);
        timeline.holdAbove(above);
        for (std::size_t i = first; i < stored.size(); ++i) timeline.addStored(stored[i]);
    }

    ConversationTimeline timeline;
    CountBudget budget;
    bool shown = true, open = true, looking = true, reporting = true;
    bool atEnd = true;            // where the view is; the timeline is told when the user moves it
    std::vector<Message*> chat;   // every message, in the chat's order
    std::vector<Message*> built;  // each row made, in the order made
    std::map<const Message*, int> receipts;
    std::vector<Message*> receiptOrder;  // every receipt, in the order sent
    std::vector<Message*> retired;

    void scrollUp() {
        atEnd = false;
        timeline.userScrolled(false);
    }
    void scrollToEnd() {
        atEnd = true;
        timeline.userScrolled(true);
    }

    // A friend's messages handed over in one turn, then turns until nothing waits.
    void burst(std::size_t count, bool mine = false) {
        bool later = false;
        for (std::size_t i = 0; i < count; ++i) {
            Message* m = make(mine);
            switch (timeline.arrive(facts(m), shown, budget).build) {
                case ConversationTimeline::Arrival::BuildNow:
                    slice(1, false, true);
                    break;
                case ConversationTimeline::Arrival::Later:
                    later = true;
                    break;
                case ConversationTimeline::Arrival::Wait:
                    break;
            }
        }
        if (timeline.hasUnjudged()) slice(0, false, false);  // the posted judging
        for (int guard = 0; later && shown && timeline.arrivingCount() > 0 && guard < 100000; ++guard) {
            budget.nextTurn();
            slice(timeline.arrivingCount(), true, false);
        }
    }

    // The pane shown again: what waits is built.
    void show() {
        shown = true;
        while (timeline.arrivingCount() > 0) {
            budget.nextTurn();
            slice(timeline.arrivingCount(), true, false);
        }
    }

    // Up to the top a batch at a time; every row passes through the view on the way.
    void scrollThroughToTop() {
        scrollUp();
        for (int guard = 0; timeline.aboveCount() > 0 && guard < 100000; ++guard) {
            budget.nextTurn();
            std::vector<MessageFacts> older;
            while (Message* m =
                       timeline.nextOlder(older.size(), ConversationTimeline::kBubbleBatch, true, budget))
                older.push_back(facts(m));
            std::reverse(older.begin(), older.end());
            for (const MessageFacts& f : older) built.push_back(f.message);
            const int at = timeline.olderBuilt(older);
            if (at >= 0) {
                EXPECT_EQ(older[static_cast<std::size_t>(at)].message, timeline.unreadRowAbove());
            }
        }
        if (reporting && looking) report(timeline.takeSeen([](const Message*) { return true; }));
    }

    // The chat is seen whole: the client reports every unread message through the newest held,
    // from the model, at once or, with later, when clientReports() runs.
    void reportAll(bool later = false) {
        through = timeline.reportAll();
        if (!later) clientReports();
    }
    void clientReports() {
        std::vector<Message*> unread;
        for (Message* m : chat) {
            if (!through) break;
            if (!mineOf[m] && !read.count(m)) unread.push_back(m);
            if (m == through) break;
        }
        through = nullptr;
        report(unread);
    }
    // The receipt came back unsent: the message is unread again, and its row waits again.
    void receiptReturned(Message* m) {
        read.erase(m);
        timeline.unreadAgain(m, mineOf[m]);
    }

    std::size_t indexOf(const Message* m) const {
        return static_cast<std::size_t>(std::find(chat.begin(), chat.end(), m) - chat.begin());
    }

private:
    std::vector<std::unique_ptr<Message>> store;
    std::set<const Message*> read;
    Message* through = nullptr;  // the client's report through it has not run yet
    std::map<const Message*, bool> mineOf;

    Message* make(bool mine) {
        store.push_back(std::make_unique<Message>());
        Message* m = store.back().get();
        m->id = "{" + std::to_string(store.size()) + "}";
        m->isMine = mine;
        mineOf[m] = mine;
        chat.push_back(m);
        return m;
    }
    MessageFacts facts(Message* m) { return MessageFacts{m, mineOf[m], read.count(m) > 0, false, false}; }
    void report(const std::vector<Message*>& seen) {
        for (Message* m : seen) {
            if (read.count(m)) continue;  // its receipt went another way
            read.insert(m);
            ++receipts[m];
            receiptOrder.push_back(m);
        }
    }

    void slice(std::size_t most, bool withinTurn, bool judgeLater) {
        const auto jump = timeline.jumpIfFar(open, shown, [this](const std::vector<Message*>& ms) {
            std::vector<MessageFacts> out;
            for (Message* m : ms) out.push_back(facts(m));
            return out;
        });
        if (jump.jumped) retired.insert(retired.end(), jump.retired.begin(), jump.retired.end());
        std::vector<MessageFacts> made;
        while (Message* m = timeline.nextArrival(made.size(), most, withinTurn, budget)) {
            made.push_back(facts(m));
            built.push_back(m);
            timeline.arrivalBuilt(made.back(), judgeLater);
        }
        if (judgeLater) return;
        std::vector<MessageFacts> judged = timeline.takeUnjudged();
        judged.insert(judged.end(), made.begin(), made.end());
        if (timeline.followsEnd()) atEnd = true;  // the pane keeps a following view at the end
        const std::vector<Message*>& rows = timeline.rows();
        std::vector<Message*> seen;
        for (const MessageFacts& f : judged) {
            const auto at =
                static_cast<std::size_t>(std::find(rows.begin(), rows.end(), f.message) - rows.begin());
            const bool visible = shown && atEnd && at + kViewRows >= rows.size();
            if (timeline.judgeArrival(f, visible, open, looking, reporting).receipt)
                seen.push_back(f.message);
        }
        report(seen);
        if (const std::size_t over = timeline.rowsToTrim(open, shown)) {
            const std::vector<Message*> gone(timeline.rows().begin(),
                                             timeline.rows().begin() + static_cast<std::ptrdiff_t>(over));
            retired.insert(retired.end(), gone.begin(), gone.end());
            timeline.trimmed(over);
        }
    }
};

struct Situation {
    const char* name;
    bool open, shown, scrolledUp;
};

const Situation kSituations[] = {
    {"open at its end", true, true, false},
    {"open, scrolled up", true, true, true},
    {"hidden at its end", false, false, false},
    {"hidden, scrolled up", false, false, true},
};

// Every message of the chat has one row, in the chat's order, and each incoming one one receipt.
void expectWholeAndInOrder(Stand& s) {
    EXPECT_EQ(s.timeline.aboveCount(), 0u);
    EXPECT_EQ(s.timeline.arrivingCount(), 0u);
    EXPECT_EQ(s.timeline.rows(), s.chat);
    for (Message* m : s.chat) {
        EXPECT_TRUE(s.timeline.holds(m));
        if (!m->isMine) {
            EXPECT_EQ(s.receipts[m], 1) << m->id;
        }
    }
    EXPECT_TRUE(s.timeline.unread().empty());
}

TEST(ConversationTimeline, BurstsInEverySituationAndBudgetEndWholeInOrderWithOneReceiptEach) {
    for (const std::size_t perTurn : {std::size_t{1}, std::size_t{7}, std::size_t{50}}) {
        for (const std::size_t count :
             {std::size_t{5}, std::size_t{60}, std::size_t{600}, std::size_t{2000}}) {
            for (const Situation& at : kSituations) {
                SCOPED_TRACE(std::string(at.name) + ", " + std::to_string(count) + " arrivals, " +
                             std::to_string(perTurn) + " bubbles a turn");
                Stand s(perTurn, 40);
                if (at.scrolledUp)
                    s.scrollUp();
                else
                    s.scrollToEnd();
                s.open = at.open;
                s.shown = at.shown;
                const std::size_t before = s.chat.size();
                s.burst(count);
                const std::vector<Message*> burst(s.chat.begin() + static_cast<std::ptrdiff_t>(before),
                                                  s.chat.end());

                // Built in the chat's order, each once.
                std::set<const Message*> once;
                std::size_t last = 0;
                for (Message* m : s.built) {
                    EXPECT_TRUE(once.insert(m).second ||
                                std::count(s.retired.begin(), s.retired.end(), m) > 0);
                    if (s.indexOf(m) < before) continue;
                    EXPECT_GE(s.indexOf(m), last);
                    last = s.indexOf(m);
                }
                if (!at.shown) {
                    // A hidden pane builds nothing, reports nothing, and shows its newest when opened at its
                    // end.
                    EXPECT_EQ(s.built.size(), 0u);
                    EXPECT_TRUE(s.receipts.empty());
                    s.open = true;
                    s.show();
                } else if (at.scrolledUp) {
                    // Nothing below the user's view was seen, and the unread row is above the burst's first.
                    EXPECT_TRUE(s.receipts.empty());
                    EXPECT_TRUE(s.timeline.unreadRowMade());
                    EXPECT_EQ(s.timeline.unreadRowAbove(), burst.front());
                    EXPECT_TRUE(s.retired.empty());
                }
                if (!at.scrolledUp) {
                    // The newest is in the list, and a long burst built only about what the view needs.
                    ASSERT_FALSE(s.timeline.rows().empty());
                    EXPECT_EQ(s.timeline.rows().back(), burst.back());
                    EXPECT_EQ(s.receipts.count(burst.back()), 1u);
                    if (count > ConversationTimeline::kFirstBubbles) {
                        EXPECT_LE(s.timeline.rows().size(), 2 * ConversationTimeline::kFirstBubbles);
                    }
                    // Nothing of the burst the view did not show was reported.
                    for (const auto& [m, n] : s.receipts) {
                        EXPECT_EQ(n, 1);
                        EXPECT_GE(s.indexOf(m) + Stand::kViewRows, before) << m->id;
                    }
                }
                // The unread row, once made, sits above the first incoming message without a receipt on
                // arrival.
                if (s.timeline.unreadRowMade()) {
                    const auto first = std::find_if(burst.begin(), burst.end(),
                                                    [&](Message* m) { return !s.receipts.count(m); });
                    ASSERT_NE(first, burst.end());
                    EXPECT_EQ(s.timeline.unreadRowAbove(), *first);
                }
                s.scrollThroughToTop();
                expectWholeAndInOrder(s);
            }
        }
    }
}

TEST(ConversationTimeline, ReceiptsFollowOneRuleOnEveryPath) {
    struct Case {
        const char* name;
        bool reporting, looking, open;
        bool receiptOnArrival, unreadRow;
    };
    const Case cases[] = {
        {"open, looked at", true, true, true, true, false},
        {"hidden mode", false, true, true, false, false},
        {"not looked at", false, false, true, false, true},
        {"another chat open", true, true, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stand s(50, 3);
        s.scrollToEnd();
        s.reporting = c.reporting;
        s.looking = c.looking;
        s.open = c.open;
        s.burst(1);
        Message* in = s.chat.back();
        EXPECT_EQ(s.receipts.count(in), c.receiptOnArrival ? 1u : 0u);
        EXPECT_EQ(s.timeline.unreadRowMade(), c.unreadRow);
        // Still unread, it is reported by the next pass that finds it in view while the user may be told.
        const std::vector<Message*> pass = s.timeline.takeSeen([](const Message*) { return true; });
        EXPECT_EQ(pass.size(), c.receiptOnArrival ? 0u : 1u);
    }
    // A chat opened at its top is seen whole; a receipt that came back unsent waits again.
    Stand s(50, 0);
    s.open = false;
    s.burst(3);
    s.reportAll();
    EXPECT_EQ(s.receipts.size(), 3u);
    EXPECT_TRUE(s.timeline.unread().empty());
    s.timeline.unreadAgain(s.chat[1], false);
    s.timeline.unreadAgain(s.chat[1], false);
    s.timeline.unreadAgain(s.chat[2], true);
    EXPECT_EQ(s.timeline.unread(), std::vector<Message*>{s.chat[1]});
}

TEST(ConversationTimeline, OnlyTheUserMovesTheViewAwayFromTheEnd) {
    ConversationTimeline t;
    EXPECT_FALSE(t.followsEnd()) << "a view never put anywhere shows the top";
    t.fitsView();
    EXPECT_TRUE(t.followsEnd());
    t.userScrolled(false);
    EXPECT_FALSE(t.followsEnd());
    t.jumpedToEnd();
    EXPECT_TRUE(t.followsEnd());
    struct Case {
        int value, maximum;
        bool atEnd;
    };
    for (const Case& c : {Case{0, 0, true}, Case{986, 1000, true}, Case{985, 1000, false},
                          Case{1014, 1000, true}, Case{1015, 1000, false}})
        EXPECT_EQ(ConversationTimeline::atEnd(c.value, c.maximum), c.atEnd) << c.value << " of " << c.maximum;
}

TEST(ConversationTimeline, OpeningSeesTheChatWholeOnlyAtItsFirstShowingOrWhenItFitsItsView) {
    // Only the newest get rows, read or not.
    for (const auto& [history, first] : {std::pair<std::size_t, std::size_t>{30, 0}, {50, 0}, {200, 150}})
        EXPECT_EQ(ConversationTimeline::firstShown(history), first) << history;
    struct Case {
        const char* name;
        bool firstShowing, fillsView, allBuilt;
        bool whole;  // to the end, every unread reported; else the view stays, what is in view reported
    };
    const Case cases[] = {
        {"first showing", true, true, true, true},
        {"first showing, short list", true, false, true, true},
        {"first showing, rows still to build", true, false, false, true},
        {"opened again, left anywhere, its top too", false, true, true, false},
        {"opened again, short list", false, false, true, true},
        {"opened again, short list, arrivals or older rows still to build", false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ConversationTimeline::Opening o = ConversationTimeline::opening(c.firstShowing, c.fillsView, c.allBuilt);
        EXPECT_EQ(o.toEnd, c.whole);
        EXPECT_EQ(o.reportAll, c.whole);
    }
}

// A pane is made with rows enough to fill its view whatever they hold, and no more; the rest of
// the first batch is built later, newest first, until the list holds kFirstBubbles or all there is.
TEST(ConversationTimeline, APaneIsMadeWithAScreenfulAndTopsUpToTheFirstBatchLater) {
    struct Fill {
        int viewHeight;
        std::size_t rows;
    };
    for (const Fill& f : {Fill{0, 1}, Fill{44, 1}, Fill{45, 2}, Fill{800, 18}, Fill{1080, 25}, Fill{100000, 50}})
        EXPECT_EQ(ConversationTimeline::rowsToFill(f.viewHeight), f.rows) << f.viewHeight;
    // Built newest first, rows stop once their heights reach the view or they are rowsToFill.
    struct Filled {
        std::size_t rows;
        int height, viewHeight;
        bool fills;
    };
    for (const Filled& f : {Filled{0, 0, 800, false}, Filled{0, 900, 800, false}, Filled{1, 716, 800, false},
                            Filled{2, 1432, 800, true}, Filled{1, 800, 800, true}, Filled{17, 799, 800, false},
                            Filled{18, 810, 800, true}, Filled{18, 0, 800, true}, Filled{1, 0, 0, true}})
        EXPECT_EQ(ConversationTimeline::firstRowsFill(f.rows, f.height, f.viewHeight), f.fills)
            << f.rows << " rows, " << f.height << " of " << f.viewHeight << " px";
    for (int h = 1; h < 2000; ++h) {
        const std::size_t rows = ConversationTimeline::rowsToFill(h);
        if (rows < ConversationTimeline::kFirstBubbles) {
            EXPECT_GT(static_cast<int>(rows) * ConversationTimeline::kMinRowHeight, h) << h;
        }
    }

    struct Case {
        std::size_t history, atOnce;
        std::size_t wanted;  // older rows still wanted once the pane is made
    };
    for (const Case& c : {Case{200, 18, 32}, Case{30, 18, 12}, Case{10, 18, 0}, Case{200, 50, 0}}) {
        SCOPED_TRACE(std::to_string(c.history) + " stored, " + std::to_string(c.atOnce) + " at once");
        std::vector<std::unique_ptr<Message>> store;
        std::vector<Message*> history;
        for (std::size_t i = 0; i < c.history; ++i) {
            store.push_back(std::make_unique<Message>());
            history.push_back(store.back().get());
        }
        ConversationTimeline t;
        const std::size_t first = ConversationTimeline::firstShown(history.size(), c.atOnce);
        t.holdAbove(std::vector<Message*>(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(first)));
        for (std::size_t i = first; i < history.size(); ++i) t.addStored(MessageFacts{history[i], true, true});
        EXPECT_EQ(t.rows().size(), std::min(c.history, c.atOnce));
        EXPECT_EQ(t.batchWanted(), c.wanted);

        // In slices of at most 5, as the pane builds them: newest first, each once, then nothing more.
        CountBudget slice(5);
        while (const std::size_t wanted = t.batchWanted()) {
            std::vector<MessageFacts> built;
            slice.nextTurn();
            while (Message* m = t.nextOlder(built.size(), wanted, true, slice)) built.push_back(MessageFacts{m, true, true});
            ASSERT_FALSE(built.empty());
            EXPECT_LE(built.size(), 5u);
            std::reverse(built.begin(), built.end());
            t.olderBuilt(built);
        }
        EXPECT_EQ(t.rows().size(), std::min(c.history, std::max(c.atOnce, ConversationTimeline::kFirstBubbles)));
        EXPECT_TRUE(std::equal(t.rows().begin(), t.rows().end(), history.end() - static_cast<std::ptrdiff_t>(t.rows().size())));
        EXPECT_EQ(t.rows().size() + t.aboveCount(), c.history);
    }
}

// Scrolling back half a view at a time through a long history, rows of one height, slices of a
// few rows as a loaded machine or a fast one builds them: the view never comes within a view of
// the list's top while older messages wait, a step whose slice covers it costs one slice, the list's
// growth alone builds nothing, and each message is built once, in order.
TEST(ConversationTimeline, ScrollingBackBuildsOlderRowsAheadOfTheView) {
    constexpr int kRow = 60, kView = 600;
    struct Case {
        std::size_t perTurn;
        std::size_t mostSlicesPerStep;
    };
    for (const Case& c : {Case{2, 100}, Case{5, 1}, Case{30, 1}}) {
        SCOPED_TRACE(std::to_string(c.perTurn) + " rows a slice");
        std::vector<std::unique_ptr<Message>> store;
        std::vector<Message*> history;
        for (int i = 0; i < 2000; ++i) {
            store.push_back(std::make_unique<Message>());
            history.push_back(store.back().get());
        }
        ConversationTimeline t;
        const std::size_t first = ConversationTimeline::firstShown(history.size());
        t.holdAbove(std::vector<Message*>(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(first)));
        for (std::size_t i = first; i < history.size(); ++i) t.addStored(MessageFacts{history[i], true, true});
        const auto listHeight = [&] { return static_cast<int>(t.rows().size()) * kRow; };
        CountBudget slice(c.perTurn);
        // Builds as the pane does for one request, a slice a turn; returns the slices it took.
        const auto build = [&](bool byScroll, int& scrolled) {
            std::size_t slices = 0;
            for (bool more = t.olderWanted(true, byScroll, scrolled, kView).build; more;) {
                slice.nextTurn();
                std::vector<MessageFacts> built;
                while (Message* m = t.nextOlder(built.size(), ConversationTimeline::kBubbleBatch, true, slice))
                    built.push_back(MessageFacts{m, true, true});
                std::reverse(built.begin(), built.end());
                t.olderBuilt(built);
                scrolled += static_cast<int>(built.size()) * kRow;  // the view stays on what it showed
                ++slices;
                more = t.olderWanted(true, byScroll, scrolled, kView).again;
            }
            return slices;
        };

        // Asked by the list's growth, not by a scroll: a list that fills its view builds nothing.
        int scrolled = listHeight() - kView;
        EXPECT_EQ(build(false, scrolled), 0u);
        for (int step = 0; step < 10000 && (scrolled > 0 || t.aboveCount() > 0); ++step) {
            scrolled = std::max(0, scrolled - kView / 2);
            if (t.aboveCount() > 0) {
                ASSERT_GE(scrolled, kView) << "step " << step << ", " << t.aboveCount() << " still above";
            }
            EXPECT_LE(build(true, scrolled), c.mostSlicesPerStep) << "step " << step;
        }
        EXPECT_EQ(t.aboveCount(), 0u);
        EXPECT_EQ(t.rows(), history);
    }

}

// Thousands of unread messages, stored or come before the pane was first shown: the first opening
// builds about a screenful, reports every one from the model once, and the rest is built as the
// list is scrolled up, in order, with the unread row above the first that came unseen.
TEST(ConversationTimeline, AFirstOpeningOfThousandsOfUnreadBuildsFewAndReportsEachOnce) {
    const std::size_t kUnread = 10000;
    for (const bool stored : {true, false}) {
        SCOPED_TRACE(stored ? "stored" : "arrived before the first showing");
        Stand s(50, stored ? kUnread : 40, stored, false);
        s.open = s.shown = false;
        if (!stored) s.burst(kUnread);
        const std::vector<Message*> unread(s.chat.end() - static_cast<std::ptrdiff_t>(kUnread), s.chat.end());
        EXPECT_TRUE(s.built.empty());

        s.open = true;
        s.show();
        s.timeline.shown();
        s.reportAll();
        EXPECT_LE(s.timeline.rows().size(), ConversationTimeline::kFirstBubbles);
        EXPECT_LE(s.built.size(), ConversationTimeline::kFirstBubbles);
        EXPECT_EQ(s.timeline.rows().back(), s.chat.back());
        EXPECT_EQ(s.receipts.size(), kUnread);
        for (Message* m : unread) EXPECT_EQ(s.receipts[m], 1) << m->id;
        // Stored rows bring no unread row; arrivals nobody saw come put it above the first of them.
        EXPECT_EQ(s.timeline.unreadRowMade(), !stored);
        if (!stored) {
            EXPECT_EQ(s.timeline.unreadRowAbove(), unread.front());
            EXPECT_FALSE(s.timeline.unreadRowPlaced()) << "its message has no row yet";
        }

        s.scrollThroughToTop();
        expectWholeAndInOrder(s);
        if (!stored) {
            EXPECT_TRUE(s.timeline.unreadRowPlaced());
        }
    }
}

// A chat seen whole is reported by the client, later, from the model: whatever the list builds
// and shows meanwhile, a message held at the request gets no receipt from its row, so each gets
// one, in the chat's order; what comes after it is the list's to report, as is a message whose
// receipt came back unsent.
TEST(ConversationTimeline, WhileTheClientReportsAChatSeenWholeNoRowReportsAMessageHeldThen) {
    const struct Case {
        const char* name;
        std::function<void(Stand&)> meanwhile;  // before the client marks them
    } cases[] = {
        {"nothing", [](Stand&) {}},
        {"the arrivals held then are built in view", [](Stand& s) { s.show(); }},
        {"every row above is built and seen", [](Stand& s) {
             s.show();
             s.scrollThroughToTop();
         }},
        {"a new arrival comes into view", [](Stand& s) {
             s.show();
             s.burst(1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stand s(50, 200, true, false);
        s.open = s.shown = false;
        s.burst(30);  // before the showing: they wait to be built
        const std::vector<Message*> held = s.chat;
        s.open = true;
        s.reportAll(true);
        c.meanwhile(s);
        for (Message* m : held) EXPECT_EQ(s.receipts.count(m), 0u) << m->id << " reported by its row";
        s.clientReports();
        s.show();
        s.scrollThroughToTop();
        expectWholeAndInOrder(s);
        std::vector<Message*> heldReceipts;
        for (Message* m : s.receiptOrder)
            if (std::find(held.begin(), held.end(), m) != held.end()) heldReceipts.push_back(m);
        std::vector<Message*> heldIncoming;
        for (Message* m : held)
            if (!m->isMine) heldIncoming.push_back(m);
        EXPECT_EQ(heldReceipts, heldIncoming) << "one each, in the chat's order";
    }

    // A receipt that came back unsent is sent again, also when its row was retired and built anew.
    Stand s(50, 200, true, true);
    s.scrollToEnd();
    s.reportAll();
    Message* returned = s.timeline.rows().back();
    s.receiptReturned(returned);
    s.burst(3 * ConversationTimeline::kFirstBubbles);  // a long burst at the end retires every row
    EXPECT_FALSE(s.timeline.hasRow(returned));
    s.scrollThroughToTop();
    EXPECT_EQ(s.receipts[returned], 2);
}

TEST(ConversationTimeline, TheFilesRowGoesWithTheFirstMessageThatBringsFilesAsItArrives) {
    // Built at once, in a later slice, skipped by a jump, or waiting in a hidden pane: the row
    // goes when the message is handed over, not when (or whether) its row is made.
    struct Case {
        const char* name;
        bool shown;
        std::size_t perTurn, count;
    };
    for (const Case& c :
         {Case{"built at once", true, 1000, 3}, Case{"in a later slice", true, 1, 3},
          Case{"among the skipped of a jump", true, 1000, 200}, Case{"hidden", false, 1000, 3}}) {
        SCOPED_TRACE(c.name);
        ConversationTimeline t;
        t.fitsView();
        t.filesRowAdded();
        CountBudget budget(c.perTurn);
        std::vector<std::unique_ptr<Message>> store;
        for (std::size_t i = 0; i < c.count; ++i) {
            store.push_back(std::make_unique<Message>());
            const bool files = i == 1;
            const auto arrived =
                t.arrive(MessageFacts{store.back().get(), false, false, false, files}, c.shown, budget);
            EXPECT_EQ(arrived.dropFilesRow, files) << i;
            EXPECT_EQ(t.hasFilesRow(), i == 0);
            if (i == 1) {
                EXPECT_EQ(arrived.build, c.shown ? (c.perTurn > 1 ? ConversationTimeline::Arrival::BuildNow
                                                                  : ConversationTimeline::Arrival::Later)
                                                 : ConversationTimeline::Arrival::Wait);
            }
            if (arrived.build == ConversationTimeline::Arrival::BuildNow)
                if (Message* m = t.nextArrival(0, 1, false, budget))
                    t.arrivalBuilt({m, false, false, false, files});
        }
        // A second announcement waits for the next message with files.
        t.filesRowAdded();
        store.push_back(std::make_unique<Message>());
        EXPECT_FALSE(t.arrive(MessageFacts{store.back().get(), false, false, false, false}, c.shown, budget)
                         .dropFilesRow);
        EXPECT_TRUE(t.hasFilesRow());
    }
}

}  // namespace
