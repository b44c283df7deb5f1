#pragma once

#include "ui/conversation/BuildBudget.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <unordered_set>
#include <vector>

class Message;

// What the list needs to know of a message, copied under the client's lock.
struct MessageFacts {
    Message* message = nullptr;
    bool mine = false;
    bool read = false;
    bool needsRetry = false;
    bool hasFiles = false;
};

// The bookkeeping of one conversation's message list, without widgets: which
// messages wait above the list, which have rows and in what order, which arrived
// and wait for their slice, which rows are unread, where the "unread messages"
// row sits, whether the "files arriving" row is there, and whether the view
// follows the list's end. The pane asks it what to do and applies the answer;
// every decision of what to build, where, what to report read and when to jump
// is made here.
//
// Invariants:
// - above, rows and arriving are disjoint; together they hold each message handed
//   over exactly once, in the chat's order: above (oldest first), then rows, then
//   arriving. held() is their union.
// - unread is the rows whose message is incoming and not reported read, in list
//   order but for those put back by unreadAgain, which come last; a message leaves
//   it when it is reported, or when the rows are retired.
// - The unread row is made at most once; once made it sits above delimiterAbove(),
//   and shows exactly while that message has a row (else it is parked).
// - unjudged rows are rows built and not yet judged, in list order; a jump retires
//   them unjudged, and the first incoming one of them then starts the unread ones.
// - followsEnd changes only by what the user does (userScrolled), a jump to the
//   end (jumpedToEnd) or a list that fits its view (fitsView); the pane's own
//   scrolling and the list's growth never clear it. A view never put anywhere
//   does not follow: it shows the list's top. Arrivals before the first showing
//   are built from their end, as a burst into a view at its end is, since a chat
//   opens on its newest messages.
// - Opening reports nothing from rows alone: a chat seen whole reports every
//   unread incoming message it holds, with a row or not, by one request to the
//   client through the newest it holds (reportAll). Until the next such report,
//   a message held then is the client's to report: its row never joins unread
//   nor gets a receipt of its own, but for one put back by unreadAgain. So each
//   gets one receipt, in the chat's order, however the client's marking and the
//   rows' building interleave.
class ConversationTimeline {
public:
    // Rows made when the pane opens, and rows kept when a long burst jumps to its end.
    static constexpr std::size_t kFirstBubbles = 50;
    // Rows made at a time as the list is scrolled towards its top.
    static constexpr std::size_t kBubbleBatch = 50;

    // No row is shorter: a text bubble's least height and its row's margins.
    static constexpr int kMinRowHeight = 45;

    // ---- opening
    // Rows enough to fill a view of viewHeight pixels whatever they hold (at least one, at most
    // kFirstBubbles): what a pane builds when it is made, so the click that opens it pays for a
    // screenful and the rest of the first batch comes in later turns (batchWanted).
    static std::size_t rowsToFill(int viewHeight);
    // Whether the newest `rows` rows, `height` pixels together, fill such a view: they reach its
    // height, or they are rowsToFill of them. Built newest first until they do, a chat of tall
    // messages opens with the few that fill its view, not a screenful of them each.
    static bool firstRowsFill(std::size_t rows, int height, int viewHeight);
    // Index of the first message of history (oldest first) that gets a row at once: the
    // newest `rows`, read or not (opening reports the unread ones from the model).
    static std::size_t firstShown(std::size_t historySize, std::size_t rows = kFirstBubbles);
    // Older rows still to build after a first showing, so that the list holds kFirstBubbles
    // (or all there is): scrolling up then finds rows already built.
    std::size_t batchWanted() const;
    // The pane was shown (after building what waited for it).
    void shown() { shownBefore_ = true; }
    bool shownBefore() const { return shownBefore_; }
    // What opening the chat does. A first showing, or a list that does not fill its view with
    // every message it holds built (allBuilt), is seen whole: the view goes to the end and every
    // unread message is reported. A chat opened again keeps its view where the user left it and
    // reports what is in view; so does a short list whose arrivals or older messages still wait
    // for their rows, which may fill the view once they are in.
    struct Opening {
        bool toEnd = false;
        bool reportAll = false;
    };
    static Opening opening(bool firstShowing, bool fillsView, bool allBuilt);
    // Every message held has a row: none arriving, none above.
    bool allBuilt() const { return arriving_.empty() && above_.empty(); }
    // Messages that wait above the list, oldest first, before any row is made.
    void holdAbove(const std::vector<Message*>& older);
    // A stored message gets a row at the list's end at once.
    void addStored(const MessageFacts& facts);

    // ---- arrivals
    enum class Arrival {
        Wait,      // the pane is not shown: built when it is shown or looked up
        BuildNow,  // the first of this turn, with time left: build it at once
        Later,     // with the next slice
    };
    struct Arrived {
        Arrival build = Arrival::Wait;
        bool dropFilesRow = false;  // it brings files: the "files arriving" row goes, built or not
    };
    Arrived arrive(const MessageFacts& facts, bool paneShown, BuildBudget& budget);
    std::size_t arrivingCount() const { return arriving_.size(); }

    // A long burst into a view at its end (open, or hidden and so opened at its end later), or
    // into a pane never shown yet, keeps only its newest arrivals: every row and the rest of the
    // burst wait above.
    struct Jump {
        bool jumped = false;
        bool parkUnreadRow = false;     // the unread row leaves the list until its message has a row
        bool makeUnreadRow = false;     // a new, parked unread row above unreadRowAbove
        std::vector<Message*> retired;  // every row, in list order
    };
    Jump jumpIfFar(bool isOpen, bool paneShown,
                   const std::function<std::vector<MessageFacts>(const std::vector<Message*>&)>& factsOf);

    // The next arrival to build in this slice, or null when the slice is over: at most `most`,
    // and with withinTurn only while the budget lasts (the first of a slice always goes).
    Message* nextArrival(std::size_t builtInSlice, std::size_t most, bool withinTurn, BuildBudget& budget);
    // Its row was made from facts read now. judgeLater: it waits to be judged (takeUnjudged)
    // until the turn's other arrivals are in.
    void arrivalBuilt(const MessageFacts& facts, bool judgeLater = false);
    std::vector<MessageFacts> takeUnjudged();
    bool hasUnjudged() const { return !unjudged_.empty(); }

    // What a built arrival gets, judged where the layout placed it.
    struct Verdict {
        bool unreadRowAbove = false;  // the unread row is made, above this message
        bool receipt = false;         // reported read now
    };
    Verdict judgeArrival(const MessageFacts& facts, bool visible, bool isOpen, bool looking, bool reporting);

    // The open chat's long list whose view follows its end keeps about its newest rows, as a jump
    // does: how many rows to take off its top, or 0; trimmed(n) then says how many went (whole
    // items of the list).
    static constexpr std::size_t kMostRowsAtTheEnd = 3 * kFirstBubbles;
    std::size_t rowsToTrim(bool isOpen, bool paneShown) const;
    void trimmed(std::size_t count);

    // ---- older messages
    // While older messages wait, a view going up gets a slice of older rows when fewer than
    // kViewsAhead views of rows are built above it, and more slices, a turn each, while fewer than
    // kViewsKept: scrolling up finds rows built, and a step of it mostly costs one short slice.
    static constexpr int kViewsAhead = 3;
    static constexpr int kViewsKept = 2;
    // What to build above the list, for a view `scrolled` pixels below the list's top and `view`
    // high. byScroll: asked by a move of the view towards the top, else by a list that may not fill.
    struct OlderWanted {
        bool build = false;
        bool whole = false;  // a whole batch at once: the view is empty room
        bool again = false;  // another slice in the next turn, when this one is not enough
    };
    OlderWanted olderWanted(bool fills, bool byScroll, int scrolled, int view) const;
    // The next stored message above the list to build (newest first), or null when done.
    Message* nextOlder(std::size_t builtInSlice, std::size_t most, bool withinSlice, BuildBudget& budget);
    // Rows were made for these messages above the list, oldest first; returns the index among
    // them above which the parked unread row goes back, or -1.
    int olderBuilt(const std::vector<MessageFacts>& built);
    std::size_t aboveCount() const { return above_.size(); }
    // Index in above (oldest first) of the newest message matching, or -1.
    long findAbove(const std::function<bool(const Message*)>& match) const;
    long findArriving(const std::function<bool(const Message*)>& match) const;

    // ---- read receipts: one rule. A row is reported read when the user may be told (not hidden,
    // looking at the window), the message is incoming and not read, and it is in view.
    static bool reportable(bool reporting, bool mine, bool read, bool visible) {
        return reporting && !mine && !read && visible;
    }
    // The unread rows in view (by visible), taken out of unread, in order.
    std::vector<Message*> takeSeen(const std::function<bool(const Message*)>& visible);
    // A chat seen whole: every unread incoming message held, with a row or not, is the client's
    // to report, from the model. Returns the newest message held (null when none), through which
    // the client reports; the rows leave unread. Touches only the rows' unread ones.
    Message* reportAll();
    // Whether the last reportAll covers the message: it was held then and not put back since.
    bool reportedAll(const Message* message) const {
        return reportedAll_ && unreported_.count(message) == 0;
    }
    // A received message whose receipt came back unsent waits for a receipt again, if it has a row.
    void unreadAgain(const Message* message, bool mine);
    const std::vector<Message*>& unread() const { return unread_; }

    // ---- the view
    // How far from the list's end, in pixels, the view still counts as at it.
    static constexpr int kEndSlack = 15;
    static bool atEnd(int value, int maximum) {
        return maximum - value < kEndSlack && value - maximum < kEndSlack;
    }
    bool followsEnd() const { return followsEnd_; }
    void userScrolled(bool atEnd) { followsEnd_ = atEnd; }
    void jumpedToEnd() { followsEnd_ = true; }
    // The whole list is in view, so the view is at its end.
    void fitsView() { followsEnd_ = true; }

    // ---- rows between messages
    bool unreadRowMade() const { return unreadRowMade_; }
    const Message* unreadRowAbove() const { return unreadAbove_; }
    // The unread row's message has a row, so the unread row shows.
    bool unreadRowPlaced() const { return unreadRowMade_ && built_.count(unreadAbove_) > 0; }
    bool hasFilesRow() const { return filesRow_; }
    void filesRowAdded() { filesRow_ = true; }

    // ---- what is held
    const std::vector<Message*>& rows() const { return rows_; }
    bool hasRow(const Message* message) const { return built_.count(message) > 0; }
    bool holds(const Message* message) const { return held_.count(message) > 0; }

private:
    // Whether a slice that built builtInSlice rows may build one more.
    static bool sliceGoesOn(std::size_t builtInSlice, std::size_t most, bool bounded, BuildBudget& budget);
    // An incoming message not read, by facts read from the model, that no report-all covers.
    bool unreadNow(const MessageFacts& facts) const {
        return !facts.mine && !facts.read && !reportedAll(facts.message);
    }

    std::vector<Message*> above_;  // oldest first; the last sits just above the first row
    std::vector<Message*> rows_;
    std::deque<Message*> arriving_;
    std::vector<Message*> unread_;
    std::vector<MessageFacts> unjudged_;
    std::unordered_set<const Message*> built_;  // rows_ as a set
    std::unordered_set<const Message*> held_;   // above_, rows_ and arriving_
    // Handed over after the last reportAll, or put back by unreadAgain since: not covered by it.
    std::unordered_set<const Message*> unreported_;
    const Message* unreadAbove_ = nullptr;
    bool reportedAll_ = false;
    bool unreadRowMade_ = false;
    bool filesRow_ = false;
    bool followsEnd_ = false;
    bool shownBefore_ = false;
};
