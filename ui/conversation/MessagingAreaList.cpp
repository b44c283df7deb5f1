#include "ui/conversation/MessagingAreaComponent.h"

#include "client/Client.h"
#include "model/Chat.h"
#include "ui/common/Attention.h"
#include "ui/common/ButtonIcon.h"
#include "ui/common/IconCache.h"
#include "ui/conversation/ChatPropertiesComponent.h"
#include "ui/conversation/ClientLock.h"
#include "ui/conversation/ConversationHost.h"
#include "ui/conversation/DelimiterComponent.h"
#include "ui/conversation/MessageComponent.h"
#include "ui/conversation/MessageListLayout.h"
#include "ui/conversation/MessageSnapshot.h"
#include "ui/conversation/RowsNearView.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QMargins>
#include <QPointer>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QSizePolicy>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <exception>
#include <unordered_set>
#include <string>
#include <utility>
#include <vector>

// The pane's message list: the timeline decides what it holds, builds, reports
// read and where the view goes; what follows applies that to the widgets.

namespace {

// Runs work after ms, once however often it is asked for meanwhile; scheduled is
// true until it runs (so work may ask again), and nothing runs once context is gone.
template <class Work>
void runOnce(QObject* context, bool& scheduled, int ms, Work work) {
    if (scheduled) return;
    scheduled = true;
    QTimer::singleShot(ms, context, [&scheduled, work = std::move(work)] {
        scheduled = false;
        work();
    });
}

// A row the list hides when it is far from the view: a bubble or a block of older ones, not the
// rows between them, which come and go by what the list holds.
bool hidesWhenFar(QWidget* row) { return row && !qobject_cast<DelimiterComponent*>(row); }

void keepRoomWhenHidden(QWidget* row) {
    QSizePolicy policy = row->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    row->setSizePolicy(policy);
}

// Tab goes through widgets in the order they were made, and rows are made newest first: the
// rows' stops are put back in the list's order, just before the first stop of `next` (the row
// after them), or where the first of them stands. Moving a stop, Qt looks back from it past every
// widget that takes no focus, and the rows of earlier batches lie there once their stops are
// moved: `fence`, made just before the rows, stands as a stop meanwhile, so the look ends there.
bool isTabStop(const QWidget* w) { return (w->focusPolicy() & Qt::TabFocus) != 0; }

void orderTabStops(const std::vector<MessageComponent*>& rows, const QWidget* next, QWidget* fence = nullptr) {
    std::vector<QWidget*> stops;
    std::unordered_set<const QWidget*> moved;
    for (MessageComponent* row : rows)
        for (QWidget* w : row->findChildren<QWidget*>())
            if (isTabStop(w)) {
                stops.push_back(w);
                moved.insert(w);
            }
    if (stops.empty()) return;
    QWidget* after = nullptr;
    if (next) {
        for (QWidget* w : next->findChildren<QWidget*>())
            if (isTabStop(w)) {
                after = w;
                break;
            }
        // Back past the pane's own widgets that take no focus: a few, whatever the history.
        for (QWidget* first = after; after;) {
            after = after->previousInFocusChain();
            if (after == first) after = nullptr;
            else if (isTabStop(after) && moved.count(after) == 0) break;
        }
    }
    const Qt::FocusPolicy fencePolicy = fence ? fence->focusPolicy() : Qt::NoFocus;
    if (fence) fence->setFocusPolicy(Qt::TabFocus);
    if (after) QWidget::setTabOrder(after, stops.front());
    for (std::size_t i = 1; i < stops.size(); ++i) QWidget::setTabOrder(stops[i - 1], stops[i]);
    if (fence) fence->setFocusPolicy(fencePolicy);
}

}  // namespace

BuildBudget& MessagingAreaComponent::budget() {
    if (host)
        if (BuildBudget* shared = host->buildBudget()) return *shared;
    return ownBudget;
}

void MessagingAreaComponent::placeNewRows() {
    // A pane not shown lays nothing out; it places its rows when it is shown.
    if (!isVisible()) {
        rowsUnplaced = true;
        return;
    }
    rowsUnplaced = false;
    // The list's new size may move the view: that is no scroll of the user's.
    const bool wasAdjusting = std::exchange(adjustingView, true);
    // The scroll area sizes its content on a layout request: let it place the new row now.
    QEvent request(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(scrollArea, &request);
    messagesLayout->activate();
    if (scrollArea->verticalScrollBar()->maximum() == 0) timeline.fitsView();
    adjustingView = wasAdjusting;
}

void MessagingAreaComponent::moveViewTo(int value) {
    const bool wasAdjusting = std::exchange(adjustingView, true);
    scrollArea->verticalScrollBar()->setValue(value);
    adjustingView = wasAdjusting;
}

void MessagingAreaComponent::keepAtEnd() { moveViewTo(scrollArea->verticalScrollBar()->maximum()); }

// A bubble shows what the message holds now: read mark and retry mark come from
// the model, which the reply handlers keep up to date for messages without a bubble.
MessageComponent* MessagingAreaComponent::makeBubble(const MessageFacts& facts, QWidget* parent, bool stored) {
    auto* component = new MessageComponent(parent, this, facts.message, theme);
    keepRoomWhenHidden(component);
    if (facts.mine) component->setIsRead(facts.read);
    if (stored && facts.needsRetry) component->setRetry();
    bubbles[facts.message] = component;
    return component;
}

void MessagingAreaComponent::noteRowsBetween() {
    isUnreadDelimiterShown = timeline.unreadRowMade();
    isIncomingFilesDelimiterShown = timeline.hasFilesRow();
}

void MessagingAreaComponent::buildFirstRows(Client* client, const std::vector<Message*>& history) {
    // The newest messages that fill the view get rows now, read or not; the rest waits above the
    // list, and the rest of the first batch is built in slices once the pane has painted
    // (scheduleBatch). The view is at most as tall as the window or the screen it is on, and the
    // list at most as wide as the window: a row is measured no taller than it will be.
    int tallest = window()->height();
    if (const QScreen* shownOn = screen()) tallest = std::max(tallest, shownOn->availableGeometry().height());
    const int widest = std::max(1, window()->width());
    const auto from = static_cast<std::ptrdiff_t>(
        ConversationTimeline::firstShown(history.size(), ConversationTimeline::rowsToFill(tallest)));
    const std::vector<MessageFacts> newest =
        snapshot::factsOf(client, std::vector<Message*>(history.begin() + from, history.end()));
    std::vector<MessageComponent*> made;  // newest first
    int madeHeight = 0;
    for (auto it = newest.rbegin();
         it != newest.rend() && !ConversationTimeline::firstRowsFill(made.size(), madeHeight, tallest); ++it) {
        made.push_back(makeBubble(*it, messagesWidget, true));
        madeHeight += made.back()->heightForWidth(widest);
    }
    std::reverse(made.begin(), made.end());
    orderTabStops(made, nullptr);
    timeline.holdAbove(std::vector<Message*>(history.begin(), history.end() - static_cast<std::ptrdiff_t>(made.size())));
    for (std::size_t i = 0; i < made.size(); ++i) appendStoredRow(made[i], newest[newest.size() - made.size() + i]);
}

void MessagingAreaComponent::addStoredRow(const MessageFacts& facts) {
    appendStoredRow(makeBubble(facts, messagesWidget, true), facts);
}

void MessagingAreaComponent::appendStoredRow(MessageComponent* row, const MessageFacts& facts) {
    timeline.addStored(facts);
    messageComponents.push_back(row);
    messagesLayout->addWidget(row);
    addedNearView(row);
}

std::size_t MessagingAreaComponent::showOlderMessages(std::size_t count, bool withinSlice, qint64 sliceMs) {
    count = std::min(count, timeline.aboveCount());
    if (count == 0) return 0;
    // What the user looks at stays in place: the first row keeps its place in the view,
    // whatever else changed size since the list was last placed.
    QWidget* viewport = scrollArea->viewport();
    QWidget* anchor = messagesLayout->count() > 0 ? messagesLayout->itemAt(0)->widget() : nullptr;
    const int anchorY = anchor ? anchor->mapTo(viewport, QPoint(0, 0)).y() : 0;
    // Each batch is a block of its own: the list lays out one item per batch, and a block
    // keeps its height, so a long history costs no more per batch than a short one.
    auto* block = new QWidget(messagesWidget);
    keepRoomWhenHidden(block);
    auto* blockLayout = new QVBoxLayout(block);
    blockLayout->setContentsMargins(0, 0, 0, 0);
    blockLayout->setSpacing(messagesLayout->spacing());
    // Shown empty, so that each row's showing falls within the slice; neither layout runs until
    // the slice is over, else each row shown would lay out the rows before it again.
    blockLayout->setEnabled(false);
    messagesLayout->setEnabled(false);
    messagesLayout->insertWidget(0, block);
    addedNearView(block);
    if (isVisible()) block->show();
    std::vector<MessageFacts> facts;
    std::vector<MessageComponent*> built;
    facts.reserve(count);
    built.reserve(count);
    // Newest first, and no longer than a slice: the rest comes with the next one.
    SliceBudget slice(sliceMs);
    Client* client = getClient();
    // Shown at the width its row will have: the layouts, once on, only move it, and its text
    // is laid out once.
    const QMargins margins = messagesLayout->contentsMargins();
    const int rowWidth = messagesWidget->width() - margins.left() - margins.right();
    while (Message* message = timeline.nextOlder(built.size(), count, withinSlice, slice)) {
        facts.push_back(snapshot::factsOf(client, message));
        MessageComponent* bubble = makeBubble(facts.back(), block, true);
        built.push_back(bubble);
        blockLayout->insertWidget(0, bubble);
        if (rowWidth > 0) bubble->resize(rowWidth, bubble->heightForWidth(rowWidth));
        bubble->show();
    }
    std::reverse(facts.begin(), facts.end());
    std::reverse(built.begin(), built.end());
    const int unreadRowAt = timeline.olderBuilt(facts);
    if (unreadRowAt >= 0) {
        blockLayout->insertWidget(unreadRowAt, unreadDelimiter);
        unreadDelimiter->show();  // hidden while parked
    }
    orderTabStops(built, messageComponents.empty() ? nullptr : messageComponents.front(), block);
    messageComponents.insert(messageComponents.begin(), built.begin(), built.end());
    blockLayout->setEnabled(true);
    messagesLayout->setEnabled(true);
    placeNewRows();
    // Its rows in place before the next paint: the block was sized while its layout waited.
    blockLayout->activate();
    if (timeline.followsEnd()) {
        keepAtEnd();
    } else if (anchor) {
        moveViewTo(scrollArea->verticalScrollBar()->value() + anchor->mapTo(viewport, QPoint(0, 0)).y() - anchorY);
    }
    keepNearRowsShown();
    return built.size();
}

void MessagingAreaComponent::scheduleOlderMessages(bool byScroll) {
    // A hidden pane builds nothing: its list has no size to fill yet.
    if (timeline.aboveCount() == 0 || !isVisible()) return;
    // Asked for again while it waits: a scroll towards the top is not lost to an earlier request
    // that only fills the view.
    olderByScroll = olderByScroll || byScroll;
    runOnce(this, olderMessagesScheduled, olderAgain ? 1 : 0, [this] {
        const bool byScroll = std::exchange(olderByScroll, false);
        olderAgain = false;
        if (!isVisible()) return;
        QScrollBar* bar = scrollArea->verticalScrollBar();
        const int view = scrollArea->viewport()->height();
        const ConversationTimeline::OlderWanted wanted =
            timeline.olderWanted(bar->maximum() > 0, byScroll, bar->value(), view);
        if (!wanted.build) return;
        // An unfilled view is empty room: its batch is built whole; scrolling up goes by short slices.
        showOlderMessages(kBubbleBatch, !wanted.whole, kOlderSliceMs);
        if (bar->maximum() == 0) {
            scheduleOlderMessages(false);
        } else if (byScroll && timeline.olderWanted(true, true, bar->value(), view).again) {
            olderAgain = true;  // the next slice after a frame: a timer, not a posted call
            scheduleOlderMessages(true);
        }
    });
}

void MessagingAreaComponent::scheduleBatch() {
    // A timer, not a posted call: input and the next frame go between slices.
    runOnce(this, batchScheduled, 1, [this] {
        if (!isVisible()) return;  // the next paint asks again
        if (const std::size_t wanted = timeline.batchWanted(); wanted > 0) showOlderMessages(wanted, true);
        if (timeline.batchWanted() > 0)
            scheduleBatch();
        else if (scrollArea->verticalScrollBar()->value() < scrollArea->viewport()->height())
            scheduleOlderMessages(true);  // the user went up meanwhile
    });
}

MessageComponent* MessagingAreaComponent::findMessageComponent(const QString& messageId) {
    const std::string id = messageId.toStdString();
    const auto hasId = [&id](const Message* m) { return m->id == id; };
    long waiting = -1;
    {
        auto lock = lockOf(getClient());
        waiting = timeline.findArriving(hasId);
    }
    // Still waiting for its slice: it and those before it are built now.
    if (waiting >= 0) buildArriving(static_cast<std::size_t>(waiting) + 1);
    if (MessageComponent* built = builtMessageComponent(messageId)) return built;
    long index = -1;
    {
        auto lock = lockOf(getClient());
        index = timeline.findAbove(hasId);
    }
    if (index < 0) return nullptr;
    showOlderMessages(timeline.aboveCount() - static_cast<std::size_t>(index));
    return messageComponents.front();
}

MessageComponent* MessagingAreaComponent::builtMessageComponent(const QString& messageId) const {
    // Newest first: a message with news is most often a recent one.
    for (auto it = messageComponents.rbegin(); it != messageComponents.rend(); ++it)
        if ((*it)->getMessageId() == messageId) return *it;
    return nullptr;
}

void MessagingAreaComponent::buildWaiting() { buildArriving(timeline.arrivingCount()); }

void MessagingAreaComponent::addMessage(Message* message, bool isRecoveringMessages) {
    if (isRecoveringMessages) {
        addStoredRow(snapshot::factsOf(getClient(), message));
        return;
    }
    // A burst is built in slices between turns of the event loop, in the order it came.
    const ConversationTimeline::Arrived arrived =
        timeline.arrive(snapshot::factsOf(getClient(), message), isVisible(), budget());
    if (arrived.dropFilesRow) dropFilesRow();
    switch (arrived.build) {
    case ConversationTimeline::Arrival::Wait:
        break;  // built when the pane is shown or the message looked up
    case ConversationTimeline::Arrival::BuildNow:
        buildArriving(1, false, true);
        break;
    case ConversationTimeline::Arrival::Later:
        scheduleArriving();
        break;
    }
}

void MessagingAreaComponent::addArrivals(const std::vector<Message*>& messages) {
    // Those handed over together are built and placed together: one layout, one paint.
    bool buildNow = false;
    for (Message* message : messages) {
        const ConversationTimeline::Arrived arrived =
            timeline.arrive(snapshot::factsOf(getClient(), message), isVisible(), budget());
        if (arrived.dropFilesRow) dropFilesRow();
        buildNow = buildNow || arrived.build == ConversationTimeline::Arrival::BuildNow;
    }
    if (!isVisible()) return;  // built when the pane is shown or a message looked up
    if (buildNow) buildArriving(timeline.arrivingCount(), true, true);
    if (timeline.arrivingCount() > 0) scheduleArriving();
}

void MessagingAreaComponent::addOwnMessage(Message* message) {
    // The chat may hold arrivals whose report to this pane is still queued: they came before
    // this message, and the history appends it after them, so the pane shows them first too.
    std::vector<Message*> earlier;
    {
        auto lock = lockOf(getClient());
        for (auto it = chat->messages.rbegin(); it != chat->messages.rend() && !holdsMessage(*it); ++it)
            earlier.push_back(*it);
    }
    for (auto it = earlier.rbegin(); it != earlier.rend(); ++it) addMessage(*it, false);
    addMessage(message, false);
}

std::unordered_set<const Message*> MessagingAreaComponent::heldOf(
    const std::unordered_set<const Message*>& messages) const {
    std::unordered_set<const Message*> held;
    for (const Message* m : messages)
        if (timeline.holds(m)) held.insert(m);
    return held;
}

void MessagingAreaComponent::scheduleArriving() {
    // A timer, not a posted call: the event loop paints and takes input in between.
    runOnce(this, arrivingScheduled, 1, [this] {
        if (!isVisible()) return;  // hidden meanwhile: the show goes on
        if (budget().left()) buildArriving(timeline.arrivingCount(), true);
        if (timeline.arrivingCount() > 0) scheduleArriving();
    });
}

void MessagingAreaComponent::applyJump(bool parkUnreadRow, bool makeUnreadRow) {
    if (unreadDelimiter && unreadDelimiter->parentWidget() != messagesWidget) {
        // Inside a block of older bubbles: out of it before the block goes.
        unreadDelimiter->parentWidget()->layout()->removeWidget(unreadDelimiter);
        unreadDelimiter->setParent(messagesWidget);
    }
    for (QLayoutItem* item : messagesLayout->takeAll()) {
        QWidget* row = item->widget();
        delete item;
        if (row && row != unreadDelimiter && row != incomingFilesDelimiter) retire(row);
    }
    messageComponents.clear();
    bubbles.clear();
    nearRows.clear();
    if (parkUnreadRow && unreadDelimiter) unreadDelimiter->hide();
    if (incomingFilesDelimiter) messagesLayout->addWidget(incomingFilesDelimiter);
    if (makeUnreadRow) {
        unreadDelimiter = new DelimiterComponent(tr("unread messages"), messagesWidget, theme);
        unreadDelimiter->hide();
    }
}

std::size_t MessagingAreaComponent::trimTop(std::size_t rows) {
    std::size_t taken = 0;
    while (taken < rows && messagesLayout->count() > 0) {
        QWidget* item = messagesLayout->itemAt(0)->widget();
        if (!item || item == incomingFilesDelimiter) break;
        if (item == unreadDelimiter) {
            // It sits above its message, which is the next row: it goes with it, or both stay.
            delete messagesLayout->takeAt(0);
            unreadDelimiter->hide();
            continue;
        }
        std::size_t inItem = 1;
        if (!qobject_cast<MessageComponent*>(item)) {
            // A block of older bubbles, the unread row perhaps among them.
            inItem = 0;
            for (QObject* child : item->children())
                if (qobject_cast<MessageComponent*>(child)) ++inItem;
            if (unreadDelimiter && unreadDelimiter->parentWidget() == item) {
                item->layout()->removeWidget(unreadDelimiter);
                unreadDelimiter->setParent(messagesWidget);
                unreadDelimiter->hide();
            }
        }
        delete messagesLayout->takeAt(0);
        retire(item);
        taken += inItem;
    }
    taken = std::min(taken, messageComponents.size());
    for (std::size_t i = 0; i < taken; ++i) bubbles.erase(messageComponents[i]->getMessage());
    messageComponents.erase(messageComponents.begin(), messageComponents.begin() + static_cast<std::ptrdiff_t>(taken));
    timeline.trimmed(taken);
    return taken;
}

void MessagingAreaComponent::keepNearRowsShown() {
    if (!isVisible()) return;  // shown again, the pane asks
    const int view = scrollArea->viewport()->height();
    const int top = -messagesWidget->y();
    const RowSpan span = messagesLayout->rowsNear(top - view, top + 2 * view);
    // The row with the window's focus stays shown wherever it is: hidden, it would hand the focus
    // on, and the scroll area would bring the new focus into view, away from where the user went.
    const QWidget* focused = window()->focusWidget();
    // Each row shown or hidden keeps its place: nothing to lay out until all are done.
    const bool wasEnabled = messagesLayout->isEnabled();
    messagesLayout->setEnabled(false);
    std::vector<QPointer<QWidget>> kept;
    for (const QPointer<QWidget>& row : nearRows) {
        if (!row || row->isHidden()) continue;
        const int index = messagesLayout->indexOf(row);
        if (index < 0 || span.holds(static_cast<std::size_t>(index))) continue;
        if (focused && row->isAncestorOf(focused)) kept.push_back(row);
        else row->hide();
    }
    nearRows = std::move(kept);
    for (std::size_t i = span.first; i < span.last; ++i) {
        QWidget* row = messagesLayout->itemAt(static_cast<int>(i))->widget();
        if (!hidesWhenFar(row)) continue;
        if (row->isHidden()) row->show();
        nearRows.emplace_back(row);
    }
    messagesLayout->setEnabled(wasEnabled);
}

void MessagingAreaComponent::retire(QWidget* row) {
    row->hide();
    retired.push_back(row);
    scheduleRetiring();
}

void MessagingAreaComponent::scheduleRetiring() {
    runOnce(this, retiringScheduled, 1, [this] {
        QElapsedTimer slice;
        slice.start();
        while (!retired.empty() && slice.elapsed() < kSliceMs) {
            delete retired.back();
            retired.pop_back();
        }
        if (!retired.empty()) scheduleRetiring();
    });
}

void MessagingAreaComponent::dropFilesRow() {
    if (!incomingFilesDelimiter) return;
    messagesLayout->removeWidget(incomingFilesDelimiter);
    delete incomingFilesDelimiter;
    incomingFilesDelimiter = nullptr;
}

void MessagingAreaComponent::buildArriving(std::size_t most, bool withinTurn, bool judgeLater) {
    Client* client = getClient();
    const bool isOpen = host && host->getCurrentMessagingAreaComponent() == this;
    const ConversationTimeline::Jump jump = timeline.jumpIfFar(
        isOpen, isVisible(), [client](const std::vector<Message*>& messages) { return snapshot::factsOf(client, messages); });
    if (jump.jumped) applyJump(jump.parkUnreadRow, jump.makeUnreadRow);
    std::vector<MessageFacts> built;
    BuildBudget& turn = budget();
    // Rows placed once for the slice, not once for each row shown.
    messagesLayout->setEnabled(false);
    while (Message* message = timeline.nextArrival(built.size(), most, withinTurn, turn)) {
        // Built from what the message holds now: a receipt may have come while it waited.
        const MessageFacts facts = snapshot::factsOf(client, message);
        MessageComponent* component = makeBubble(facts, messagesWidget, false);
        messageComponents.push_back(component);
        timeline.arrivalBuilt(facts, judgeLater);
        if (scrollDownButton->isVisible()) {
            if (isLightTheme(theme))
                scrollDownButton->setOverrideIcons(icons::icon(":/resources/ChatsWidget/arrowDownLightNewMessage.png"),
                                                   icons::icon(":/resources/ChatsWidget/arrowDownLightHoverNewMessage.png"));
            else
                scrollDownButton->setOverrideIcons(icons::icon(":/resources/ChatsWidget/arrowDownDarkNewMessage.png"),
                                                   icons::icon(":/resources/ChatsWidget/arrowDownDarkHoverNewMessage.png"));
        }
        messagesLayout->addWidget(component);
        addedNearView(component);
        if (isVisible()) component->show();
        built.push_back(facts);
    }
    messagesLayout->setEnabled(true);
    noteRowsBetween();
    if (judgeLater) {
        // The rest of this turn's arrivals may still come and make a jump that takes these
        // rows away again: they are judged once the turn's arrivals are in.
        placeNewRows();
        keepNearRowsShown();
        scheduleJudging();
        return;
    }
    std::vector<MessageFacts> judged = timeline.takeUnjudged();
    judged.insert(judged.end(), built.begin(), built.end());
    if (judged.empty() && !jump.jumped) return;

    // One placing for the slice; each message is judged where the layout puts it, after a
    // view at the end has followed it there.
    placeNewRows();
    if (timeline.followsEnd() && isVisible()) {
        keepAtEnd();
        // A view taller than the newest gets older ones.
        if (timeline.arrivingCount() == 0) scheduleOlderMessages(false);
    }
    const bool reporting = mayReportRead();
    const bool looking = attention::userIsLooking(this);
    std::vector<Message*> seen;
    for (const MessageFacts& facts : judged) {
        MessageComponent* component = bubbles[facts.message];
        const bool visible = isVisible() && isMessageVisible(component);
        const ConversationTimeline::Verdict verdict = timeline.judgeArrival(facts, visible, isOpen, looking, reporting);
        if (verdict.unreadRowAbove) {
            unreadDelimiter = new DelimiterComponent(tr("unread messages"), this, theme);
            messagesLayout->insertWidget(messagesLayout->indexOf(component), unreadDelimiter);
            if (isVisible()) unreadDelimiter->show();
            placeNewRows();
            if (timeline.followsEnd() && isVisible()) keepAtEnd();
        }
        if (verdict.receipt) seen.push_back(facts.message);
    }
    noteRowsBetween();
    sendReceipts(seen);
    // A view that follows a long burst keeps about the newest rows; the rest waits above.
    if (const std::size_t over = timeline.rowsToTrim(isOpen, isVisible()); over > 0 && trimTop(over) > 0) {
        placeNewRows();
        keepAtEnd();
    }
    keepNearRowsShown();
}

void MessagingAreaComponent::scheduleJudging() {
    // Posted after this turn's arrivals, which are posted calls too.
    runOnce(this, judgingScheduled, 0, [this] {
        if (timeline.hasUnjudged()) buildArriving(0);
    });
}

void MessagingAreaComponent::sendReceipts(const std::vector<Message*>& messages) {
    Client* client = getClient();
    if (!client || messages.empty()) return;
    std::vector<Message*> unread;
    std::string login;
    {
        auto lock = client->lockState();
        for (Message* message : messages) {
            if (message->isRead) continue;  // its receipt went another way
            message->isRead = true;
            unread.push_back(message);
        }
        if (!unread.empty()) chat->historyEdited();
        login = chat->friendLogin;
    }
    // Wrapped off this thread, in order, behind any still being wrapped: an RSA wrap each.
    try {
        client->sendReadReceipts(login, unread);
    } catch (const std::exception& e) {
        qWarning() << "Read receipt failed:" << e.what();
    }
}

bool MessagingAreaComponent::isMessageVisible(MessageComponent* component) const {
    if (!component || !scrollArea || !scrollArea->viewport() || messageComponents.empty()) return false;
    const QWidget* viewport = scrollArea->viewport();
    const QRect frame = component->frameGeometry();
    const QWidget* parent = component->parentWidget();  // the list, or a block of older bubbles in it
    // Hidden far from the view: a block hidden keeps the places its rows had at its last showing.
    if (component->isHidden() || parent->isHidden()) return false;
    const QPoint topLeft = parent->mapTo(viewport, frame.topLeft());
    const QPoint bottomRight = parent->mapTo(viewport, frame.bottomRight());
    const QRect mapped(topLeft, bottomRight);
    const QRect view = viewport->rect();
    if (mapped.intersects(view)) return true;
    const int below = mapped.bottom() - view.bottom();
    return view.bottom() < mapped.bottom() && below < 50;
}

void MessagingAreaComponent::addDelimiterComponentIncomingFilesLoading() {
    buildWaiting();  // the row goes under every message that came before it
    incomingFilesDelimiter = new DelimiterComponent(tr("Files arriving securely... "), this, theme);
    messagesLayout->addWidget(incomingFilesDelimiter);
    timeline.filesRowAdded();
    noteRowsBetween();
}

void MessagingAreaComponent::onScrollValueChanged(int value) {
    keepNearRowsShown();  // before anything asks what is in view
    QScrollBar* bar = scrollArea->verticalScrollBar();
    if (!adjustingView) timeline.userScrolled(ConversationTimeline::atEnd(value, bar->maximum()));
    // While the first batch is still coming, it brings the older rows: a list of a screenful or two
    // is near its top even at its end.
    // Rows above are kept built ahead of a user going up; the pane's own moves only ask when the
    // view has less than a view left above it.
    const int ahead = scrollArea->viewport()->height() * (adjustingView ? 1 : ConversationTimeline::kViewsAhead);
    if (value < ahead && timeline.batchWanted() == 0) scheduleOlderMessages(true);
    const int threshold = bar->maximum() - 400;
    scrollDownButton->setVisible(value < threshold);
    if (value >= threshold) scrollDownButton->setTheme(theme);
    readReceiptPass();
}

std::vector<MessageComponent*>& MessagingAreaComponent::getUnreadMessageComponents() {
    unreadMessageComponents.clear();
    for (const Message* m : timeline.unread())
        if (auto it = bubbles.find(m); it != bubbles.end()) unreadMessageComponents.push_back(it->second);
    return unreadMessageComponents;
}

void MessagingAreaComponent::markUnreadAgain(const QString& messageId) {
    MessageComponent* component = findMessageComponent(messageId);
    if (component) timeline.unreadAgain(component->getMessage(), component->getIsMine());
}

void MessagingAreaComponent::sendReadReceiptsForVisible() { readReceiptPass(); }

bool MessagingAreaComponent::mayReportRead() const {
    Client* client = getClient();
    // Hidden mode reads without telling the friend, whoever asks; a window the user is not
    // looking at shows nothing to anyone.
    return client && !client->isHidden() && attention::userIsLooking(this);
}

void MessagingAreaComponent::readReceiptPass() {
    if (!mayReportRead()) return;
    sendReceipts(timeline.takeSeen([this](const Message* m) {
        const auto it = bubbles.find(m);
        return it != bubbles.end() && isMessageVisible(it->second);
    }));
}

void MessagingAreaComponent::reportAllUnread() {
    Client* client = getClient();
    if (!client) return;
    // One request, whatever their number: the client finds, marks and reports them from the
    // model, off this thread and in order; until then no row reports one of them itself.
    if (Message* newest = timeline.reportAll()) client->sendReadReceiptsThrough(chat, newest);
}

void MessagingAreaComponent::opened(bool firstShowing) {
    QScrollBar* bar = scrollArea->verticalScrollBar();
    const ConversationTimeline::Opening opening =
        ConversationTimeline::opening(firstShowing, bar->maximum() > bar->minimum(), timeline.allBuilt());
    const bool reporting = mayReportRead();  // else they wait for the user's return
    // Reported by the client from the model, before the view moves: the move's own pass would
    // report those in view here, one at a time.
    if (reporting && opening.reportAll) reportAllUnread();
    if (opening.toEnd) bar->setValue(bar->maximum());
    if (reporting) sendReadReceiptsForVisible();
}

void MessagingAreaComponent::scrollToLastMessage() {
    // A burst scrolls once.
    runOnce(this, scrollDownScheduled, 0, [this] {
        if (messagesLayout->count() == 0) return;
        placeNewRows();
        // The list ends with the last message: its bottom, with its time and tick, comes into
        // view also when it is taller than the view.
        QScrollBar* bar = scrollArea->verticalScrollBar();
        bar->setValue(bar->maximum());
        timeline.jumpedToEnd();
    });
}

void MessagingAreaComponent::moveSliderDown(bool) {
    // The list is placed where it grows, so there is nothing to wait for: the scroll is queued.
    scrollToLastMessage();
}

void MessagingAreaComponent::positionScrollDownButton() {
    scrollDownButton->move((width() - scrollDownButton->width()) / 2, height() - 90 - scrollDownButton->height());
}

void MessagingAreaComponent::resizeEvent(QResizeEvent* event) {
    positionScrollDownButton();
    scheduleOlderMessages(false);  // a taller pane may show more than was built
    QWidget::resizeEvent(event);
    keepNearRowsShown();
    if (chatPropertiesComponent)
        chatPropertiesComponent->setGeometry(width() - chatPropertiesComponent->width() - 37, 0,
                                             chatPropertiesComponent->width(), chatPropertiesComponent->height());
}

void MessagingAreaComponent::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (scrollArea->verticalScrollBarPolicy() != Qt::ScrollBarAsNeeded)
        scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    if (timeline.arrivingCount() > 0) {
        buildArriving(timeline.arrivingCount(), true);
        if (timeline.arrivingCount() > 0) scheduleArriving();
    }
    if (rowsUnplaced) {
        placeNewRows();
        if (timeline.followsEnd()) keepAtEnd();  // what came while hidden is what it opens on
    }
    keepNearRowsShown();
    timeline.shown();
    scheduleOlderMessages(false);
}

bool MessagingAreaComponent::eventFilter(QObject* watched, QEvent* event) {
    // The opening's frame is painted before the rest of the first batch is built.
    if ((watched == scrollArea->viewport() || watched == messagesWidget) && event->type() == QEvent::Paint &&
        timeline.batchWanted() > 0)
        scheduleBatch();
    // Rows that changed size move those below them: a far row may have come near the view.
    if (watched == messagesWidget && event->type() == QEvent::Resize)
        runOnce(this, nearRowsScheduled, 0, [this] { keepNearRowsShown(); });
    // At the very top a wheel turn moves nothing, so the scroll bar cannot ask for older bubbles.
    if (watched == scrollArea->viewport() && event->type() == QEvent::Wheel &&
        static_cast<QWheelEvent*>(event)->angleDelta().y() > 0 && scrollArea->verticalScrollBar()->value() == 0)
        scheduleOlderMessages(true);
    return QWidget::eventFilter(watched, event);
}
