#include "ui/conversation/ConversationTimeline.h"

#include <algorithm>
#include <utility>

std::size_t ConversationTimeline::rowsToFill(int viewHeight) {
    const std::size_t rows = viewHeight > 0 ? static_cast<std::size_t>(viewHeight / kMinRowHeight) + 1 : 1;
    return std::min(rows, kFirstBubbles);
}

bool ConversationTimeline::firstRowsFill(std::size_t rows, int height, int viewHeight) {
    return rows >= rowsToFill(viewHeight) || (rows > 0 && height >= viewHeight);
}

std::size_t ConversationTimeline::firstShown(std::size_t historySize, std::size_t rows) {
    return historySize > rows ? historySize - rows : 0;
}

std::size_t ConversationTimeline::batchWanted() const {
    if (rows_.size() >= kFirstBubbles) return 0;
    return std::min(kFirstBubbles - rows_.size(), above_.size());
}

ConversationTimeline::Opening ConversationTimeline::opening(bool firstShowing, bool fillsView, bool allBuilt) {
    // A view at the list's top is no sign of a first showing: the user may have left it there.
    const bool whole = firstShowing || (!fillsView && allBuilt);
    return Opening{whole, whole};
}

void ConversationTimeline::holdAbove(const std::vector<Message*>& older) {
    above_.insert(above_.begin(), older.begin(), older.end());
    held_.insert(older.begin(), older.end());
}

void ConversationTimeline::addStored(const MessageFacts& facts) {
    rows_.push_back(facts.message);
    built_.insert(facts.message);
    held_.insert(facts.message);
    if (unreadNow(facts)) unread_.push_back(facts.message);
}

ConversationTimeline::Arrived ConversationTimeline::arrive(const MessageFacts& facts, bool paneShown,
                                                           BuildBudget& budget) {
    arriving_.push_back(facts.message);
    held_.insert(facts.message);
    if (reportedAll_) unreported_.insert(facts.message);
    Arrived arrived;
    // The files it announced are here, whenever its row is made.
    if (facts.hasFiles && filesRow_) {
        filesRow_ = false;
        arrived.dropFilesRow = true;
    }
    if (!paneShown) return arrived;
    // The first arrivals of a turn at once, the rest once the turn has had its share of time.
    arrived.build = arriving_.size() == 1 && budget.left() ? Arrival::BuildNow : Arrival::Later;
    return arrived;
}

ConversationTimeline::Jump ConversationTimeline::jumpIfFar(
    bool isOpen, bool paneShown,
    const std::function<std::vector<MessageFacts>(const std::vector<Message*>&)>& factsOf) {
    Jump jump;
    // Far more than fill the view of the open chat at its end: the newest are built, the rest
    // wait above them like stored messages, so a burst costs what the view shows, not its length.
    // A hidden pane at its end is in the same place: it shows its newest when opened.
    // A pane never shown opens at its end too.
    const bool atEnd = followsEnd_ || !shownBefore_;
    if (!atEnd || !(isOpen || !paneShown) || arriving_.size() <= kFirstBubbles) return jump;
    jump.jumped = true;
    // The list stays one run ending at the newest message: what was built goes back above it too.
    jump.retired = std::move(rows_);
    rows_.clear();
    built_.clear();
    unread_.clear();  // their messages keep their state and are judged again when built
    above_.insert(above_.end(), jump.retired.begin(), jump.retired.end());
    jump.parkUnreadRow = unreadRowMade_;

    const auto skippedEnd = arriving_.end() - static_cast<std::ptrdiff_t>(kFirstBubbles);
    const std::vector<Message*> skipped(arriving_.begin(), skippedEnd);
    const std::vector<MessageFacts> facts = factsOf(skipped);
    const Message* firstUnseen = nullptr;
    // Rows no one judged go unseen, before the skipped arrivals.
    std::vector<MessageFacts> unseen = std::exchange(unjudged_, {});
    unseen.insert(unseen.end(), facts.begin(), facts.end());
    for (const MessageFacts& f : unseen) {
        // Never in view, so the first incoming one starts the unread ones, as a row out of view would.
        if (!firstUnseen && !unreadRowMade_ && !f.mine) firstUnseen = f.message;
    }
    above_.insert(above_.end(), skipped.begin(), skipped.end());
    arriving_.erase(arriving_.begin(), skippedEnd);
    if (firstUnseen) {
        unreadRowMade_ = true;
        unreadAbove_ = firstUnseen;
        jump.makeUnreadRow = true;
    }
    return jump;
}

bool ConversationTimeline::sliceGoesOn(std::size_t builtInSlice, std::size_t most, bool bounded,
                                       BuildBudget& budget) {
    // The first of a slice always goes: a slice that built nothing would come back forever.
    return builtInSlice < most && (builtInSlice == 0 || !bounded || budget.left());
}

Message* ConversationTimeline::nextArrival(std::size_t builtInSlice, std::size_t most, bool withinTurn,
                                           BuildBudget& budget) {
    if (arriving_.empty() || !sliceGoesOn(builtInSlice, most, withinTurn, budget)) return nullptr;
    Message* message = arriving_.front();
    arriving_.pop_front();
    rows_.push_back(message);
    built_.insert(message);
    budget.spend();
    return message;
}

void ConversationTimeline::arrivalBuilt(const MessageFacts& facts, bool judgeLater) {
    if (unreadNow(facts)) unread_.push_back(facts.message);
    if (judgeLater) unjudged_.push_back(facts);
}

ConversationTimeline::Verdict ConversationTimeline::judgeArrival(const MessageFacts& facts, bool visible,
                                                                 bool isOpen, bool looking, bool reporting) {
    Verdict verdict;
    // Above the first incoming message the user did not see come.
    if (!unreadRowMade_ && !facts.mine && (!isOpen || !visible || !looking)) {
        unreadRowMade_ = true;
        unreadAbove_ = facts.message;
        verdict.unreadRowAbove = true;
    }
    if (isOpen && reportable(reporting, facts.mine, facts.read, visible) && !reportedAll(facts.message)) {
        // Reported now, so no later pass reports it again.
        unread_.erase(std::remove(unread_.begin(), unread_.end(), facts.message), unread_.end());
        verdict.receipt = true;
    }
    return verdict;
}

std::size_t ConversationTimeline::rowsToTrim(bool isOpen, bool paneShown) const {
    if (!followsEnd_ || !isOpen || !paneShown || rows_.size() <= kMostRowsAtTheEnd) return 0;
    return rows_.size() - 2 * kFirstBubbles;
}

void ConversationTimeline::trimmed(std::size_t count) {
    count = std::min(count, rows_.size());
    const auto end = rows_.begin() + static_cast<std::ptrdiff_t>(count);
    const std::unordered_set<const Message*> gone(rows_.begin(), end);
    // Back above the list, in order; judged again when built again.
    above_.insert(above_.end(), rows_.begin(), end);
    rows_.erase(rows_.begin(), end);
    for (const Message* m : gone) built_.erase(m);
    unread_.erase(
        std::remove_if(unread_.begin(), unread_.end(), [&](const Message* m) { return gone.count(m) > 0; }),
        unread_.end());
    unjudged_.erase(std::remove_if(unjudged_.begin(), unjudged_.end(),
                                   [&](const MessageFacts& f) { return gone.count(f.message) > 0; }),
                    unjudged_.end());
}

std::vector<MessageFacts> ConversationTimeline::takeUnjudged() {
    return std::exchange(unjudged_, {});
}

ConversationTimeline::OlderWanted ConversationTimeline::olderWanted(bool fills, bool byScroll, int scrolled,
                                                                   int view) const {
    OlderWanted wanted;
    if (above_.empty()) return wanted;
    if (!fills) {
        wanted.build = wanted.whole = true;
        return wanted;
    }
    // A list that fills its view grows upwards only as the user goes there: a burst at the end
    // does not pay for rows it would trim again.
    if (!byScroll) return wanted;
    wanted.build = scrolled < kViewsAhead * view;
    wanted.again = scrolled < kViewsKept * view;
    return wanted;
}

Message* ConversationTimeline::nextOlder(std::size_t builtInSlice, std::size_t most, bool withinSlice,
                                         BuildBudget& budget) {
    if (above_.empty() || !sliceGoesOn(builtInSlice, most, withinSlice, budget)) return nullptr;
    Message* message = above_.back();
    above_.pop_back();
    budget.spend();
    return message;
}

int ConversationTimeline::olderBuilt(const std::vector<MessageFacts>& built) {
    int unreadRowAt = -1;
    std::vector<Message*> messages, unread;
    messages.reserve(built.size());
    for (std::size_t i = 0; i < built.size(); ++i) {
        const MessageFacts& f = built[i];
        if (unreadRowMade_ && !built_.count(unreadAbove_) && f.message == unreadAbove_)
            unreadRowAt = static_cast<int>(i);
        messages.push_back(f.message);
        if (unreadNow(f)) unread.push_back(f.message);
    }
    rows_.insert(rows_.begin(), messages.begin(), messages.end());
    built_.insert(messages.begin(), messages.end());
    unread_.insert(unread_.begin(), unread.begin(), unread.end());
    return unreadRowAt;
}

long ConversationTimeline::findAbove(const std::function<bool(const Message*)>& match) const {
    for (std::size_t i = above_.size(); i-- > 0;)
        if (match(above_[i])) return static_cast<long>(i);
    return -1;
}

long ConversationTimeline::findArriving(const std::function<bool(const Message*)>& match) const {
    for (std::size_t i = 0; i < arriving_.size(); ++i)
        if (match(arriving_[i])) return static_cast<long>(i);
    return -1;
}

std::vector<Message*> ConversationTimeline::takeSeen(const std::function<bool(const Message*)>& visible) {
    std::vector<Message*> seen, still;
    for (Message* m : unread_) (visible(m) ? seen : still).push_back(m);
    unread_ = std::move(still);
    return seen;
}

Message* ConversationTimeline::reportAll() {
    // The client marks and reports them from the model; a later arrival is not covered.
    unread_.clear();
    unreported_.clear();
    reportedAll_ = true;
    if (!arriving_.empty()) return arriving_.back();
    if (!rows_.empty()) return rows_.back();
    return above_.empty() ? nullptr : above_.back();
}

void ConversationTimeline::unreadAgain(const Message* message, bool mine) {
    if (mine || !built_.count(message)) return;
    if (reportedAll_) unreported_.insert(message);
    if (std::find(unread_.begin(), unread_.end(), message) == unread_.end())
        unread_.push_back(const_cast<Message*>(message));
}
