// Messages into conversation panes as the bridge hands them over: queued calls
// from another thread, a burst of 10,000 into the open chat and into closed
// ones; and the closed-chat burst once more through the program's own bridge
// (WorkerQt) into a real chat screen, as the delivery thread reports them.
// Prints the event loop's longest stall, the time until all are shown (in the
// open chat: the newest painted in view, the rest reachable by scrolling up; in a
// closed one: its entry updated and its pane, if built, holding every message)
// against storing and decrypting them, the longest slice of building older
// bubbles when scrolling up, a pane's first opening (made, shown and opened until its newest bubble
// is painted), and the resident memory of a shown text bubble against its goal, with
// the heap it takes by stage (built, laid out, painted) and by part built alone.

#include "BenchSupport.h"
#include "TempDir.h"
#include "TestKeys.h"

#include "tests/client/RecordingClient.h"

#include "client/Client.h"
#include "model/Chat.h"
#include "model/Message.h"
#include "net/Message.h"
#include "security/AesCrypto.h"
#include "storage/ConfigManager.h"
#include "storage/Database.h"
#include "ui/chats/ChatComponent.h"
#include "ui/chats/ChatsListComponent.h"
#include "ui/chats/ChatsWidget.h"
#include "ui/common/MetaTypes.h"
#include "ui/common/ButtonIcon.h"
#include "ui/common/PlainText.h"
#include "ui/conversation/ConversationHost.h"
#include "ui/conversation/InnerComponent.h"
#include "ui/conversation/MessageComponent.h"
#include "ui/conversation/MessagingAreaComponent.h"
#include "ui/conversation/ShownText.h"
#include "ui/window/MainWindow.h"
#include "ui/window/WorkerQt.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QColor>
#include <QCursor>
#include <QElapsedTimer>
#include <QEvent>
#include <QFont>
#include <QLabel>
#include <QLayout>
#include <QObject>
#include <QPalette>
#include <QPoint>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <malloc.h>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <unistd.h>

namespace {

constexpr int kBurst = 10000;
constexpr int kClosedChats = 10;
constexpr const char* kDelimiter = "--8d45f2a1-3c7b-4e9d-a2f6-1b0c9e3d5a7f--";

struct Figures {
    double storeSeconds = 0;
    double openShownSeconds = 0, openStallMs = 0;
    double closedShownSeconds = 0, closedStallMs = 0;
    double bridgeShownSeconds = 0, bridgeStallMs = 0;
    double bridgeOpenShownSeconds = 0, bridgeOpenStallMs = 0;
    double olderFirstMs = 0, olderLateMs = 0;
    double bubbleBytes = 0;
} figures;

Message* makeMessage(int i, bool mine) {
    auto* m = new Message;
    m->text = i % 7 == 0 ? "A somewhat longer message that wraps over more than one line in the bubble, number " +
                               std::to_string(i)
                         : "message " + std::to_string(i);
    m->time = "12:34";
    m->id = "{" + std::to_string(i) + "}";
    m->isMine = mine;
    m->isRead = mine;
    return m;
}

using benchsupport::residentBytes;

using Screen = benchsupport::Screen;

struct Pane {
    Chat chat;
    std::unique_ptr<MessagingAreaComponent> pane;
    Pane(Screen& screen, int history, bool shown) {
        chat.friendLogin = "bob";
        chat.friendName = "Bob";
        chat.friendLastSeen = "online";
        for (int i = 0; i < history; ++i) chat.messages.push_back(makeMessage(1000000 + i, i % 2 == 0));
        pane = std::make_unique<MessagingAreaComponent>(&screen.window, "Bob", Theme::DARK, &chat, &screen);
        pane->setTheme(Theme::DARK);
        pane->setGeometry(0, 0, 880, 800);
        if (shown) pane->show();
        else pane->hide();
    }
    ~Pane() { pane.reset(); }  // the chat frees its messages
};

// Runs the event loop until done holds; answers the longest gap between ticks of a 1 ms timer.
double runMeasuringStalls(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed(), longest = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    tick.start();
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    longest = std::max(longest, clock.nsecsElapsed() - last);
    return static_cast<double>(longest) / 1e6;
}

// The bridge's share for a pane: addMessage, then a scroll down, both queued from its thread.
void deliver(std::vector<MessagingAreaComponent*> panes, int total, std::vector<Message*>& made) {
    made.reserve(static_cast<std::size_t>(total));
    for (int i = 0; i < total; ++i) made.push_back(makeMessage(i, false));
    std::thread([&] {
        for (int i = 0; i < total; ++i) {
            MessagingAreaComponent* pane = panes[static_cast<std::size_t>(i) % panes.size()];
            QMetaObject::invokeMethod(pane, "addMessage", Qt::QueuedConnection, Q_ARG(Message*, made[i]),
                                      Q_ARG(bool, false));
            QMetaObject::invokeMethod(pane, "moveSliderDown", Qt::QueuedConnection, Q_ARG(bool, true));
        }
    }).join();
}

void BM_StoreAndDecrypt(benchmark::State& state) {
    testutil::ScopedTempDir dir;
    const auto& keys = testutil::testKey(0);
    Database db{kDelimiter};
    std::ostringstream sink;
    std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
    db.open(sha256Hex("alice"));
    std::cout.rdbuf(old);
    double total = 0;
    for (auto _ : state) {
        std::vector<Message*> burst;
        for (int i = 0; i < kBurst; ++i) burst.push_back(makeMessage(i, false));
        const auto start = std::chrono::steady_clock::now();
        db.saveMessages(keys.publicKey, "alice", "bob", burst);
        std::vector<Message*> loaded;
        db.loadMessages(keys.privateKey, "alice", "bob", loaded);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        for (Message* m : burst) delete m;
        for (Message* m : loaded) delete m;
        state.ResumeTiming();
    }
    figures.storeSeconds = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_StoreAndDecrypt)->Unit(benchmark::kMillisecond)->Iterations(1);

// Notes when the bubble of one message is painted.
class PaintWatch : public QObject {
public:
    const Message* message = nullptr;
    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !painted)
            if (auto* bubble = qobject_cast<MessageComponent*>(watched))
                painted = bubble->getMessage() == message && bubble->isVisible();
        return false;
    }
};

// Shown: nothing waits, the newest message has its bubble, inside the view and painted, and every
// message is in the list or waits above it for scrolling up.
bool openBurstShown(MessagingAreaComponent* pane, const PaintWatch& watch, std::size_t total) {
    if (pane->getArrivingCount() != 0 || !watch.painted) return false;
    if (pane->getBuiltMessageCount() + pane->getUnbuiltMessageCount() != total) return false;
    const std::vector<MessageComponent*>& built = pane->getMessageComponents();  // nothing waits: builds nothing
    if (built.empty() || built.back()->getMessage() != watch.message) return false;
    QWidget* viewport = pane->getScrollArea()->viewport();
    const QRect box(built.back()->mapTo(viewport, QPoint(0, 0)), built.back()->size());
    return viewport->rect().contains(box);
}

void BM_BurstIntoOpenChat(benchmark::State& state) {
    registerMetaTypes();
    Screen screen;
    screen.window.resize(900, 800);
    screen.window.show();
    for (auto _ : state) {
        Pane bob(screen, 50, true);
        screen.open = bob.pane.get();
        QCoreApplication::processEvents();
        std::vector<Message*> made;
        const std::size_t before = bob.pane->getMessageComponents().size();
        PaintWatch watch;
        qApp->installEventFilter(&watch);
        QElapsedTimer clock;
        clock.start();
        deliver({bob.pane.get()}, kBurst, made);
        watch.message = made.back();
        figures.openStallMs = runMeasuringStalls([&] { return openBurstShown(bob.pane.get(), watch, before + kBurst); });
        figures.openShownSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        qApp->removeEventFilter(&watch);
        screen.open = nullptr;
        bob.pane.reset();
        for (Message* m : made) delete m;
    }
    state.counters["longest_stall_ms"] = figures.openStallMs;
}
BENCHMARK(BM_BurstIntoOpenChat)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_BurstIntoClosedChats(benchmark::State& state) {
    registerMetaTypes();
    Screen screen;
    screen.window.resize(900, 800);
    screen.window.show();
    for (auto _ : state) {
        std::vector<std::unique_ptr<Pane>> chats;
        std::vector<MessagingAreaComponent*> panes;
        for (int i = 0; i < kClosedChats; ++i) {
            chats.push_back(std::make_unique<Pane>(screen, 50, false));
            panes.push_back(chats.back()->pane.get());
        }
        QCoreApplication::processEvents();
        std::vector<Message*> made;
        QElapsedTimer clock;
        clock.start();
        deliver(panes, kBurst, made);
        // A hidden pane holds what came, to be built when shown.
        figures.closedStallMs = runMeasuringStalls([&] {
            for (std::size_t p = 0; p < panes.size(); ++p)
                if (!panes[p]->holdsMessage(made[static_cast<std::size_t>(kBurst) - panes.size() + p])) return false;
            return true;
        });
        figures.closedShownSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        chats.clear();
        for (Message* m : made) delete m;
    }
    state.counters["longest_stall_ms"] = figures.closedStallMs;
}
BENCHMARK(BM_BurstIntoClosedChats)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same bursts through WorkerQt into a chat screen of 50 chats, one of them open: into the
// open chat, or into ten closed ones, half of them opened earlier (their panes built, hidden),
// half never (no pane). A thread reports each message as the delivery thread does, after
// appending it to its chat, and then tells the bridge that the profile changed.
constexpr int kListedChats = 50;

void BM_BurstThroughBridge(benchmark::State& state) {
    const bool intoOpen = state.range(0) == 1;
    registerMetaTypes();
    for (auto _ : state) {
        testutil::RecordingClient client;
        client.getConfigManager()->login = "alice";
        client.isNewUser = false;
        auto* window = new MainWindow();
        window->setConfigManager(client.getConfigManager());
        window->setClient(&client);
        std::shared_ptr<WorkerQt> worker = window->createWorker();
        std::vector<Chat*> chats;
        for (int i = 0; i < kListedChats; ++i) {
            auto* chat = new Chat;
            chat->friendLogin = "friend" + std::to_string(i);
            chat->friendName = "Friend " + std::to_string(i);
            chat->friendLastSeen = "last seen: 01.01 10:00";
            chat->layoutIndex = i;
            for (int k = 0; k < 50; ++k) chat->messages.push_back(makeMessage(1000000 + k, k % 2 == 0));
            chats.push_back(chat);
            auto lock = client.lockState();
            client.chats()[sha256Hex(chat->friendLogin)] = chat;
        }
        window->setupChatsWidget();
        window->resize(1280, 800);
        window->show();
        ChatsWidget* screen = window->getChatsWidget();
        // The open chat is the last listed; it or the first ten get the burst.
        std::vector<Chat*> receiving = intoOpen ? std::vector<Chat*>{chats.back()}
                                                : std::vector<Chat*>(chats.begin(), chats.begin() + kClosedChats);
        if (!intoOpen)
            for (int i = 0; i < kClosedChats; i += 2) screen->ensureMessagingArea(receiving[static_cast<std::size_t>(i)]);
        screen->onSetChatMessagingArea(chats.back(), screen->getChatsListComponent()->findChatComponent(chats.back()));
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        MessagingAreaComponent* openPane = screen->findMessagingArea(chats.back()->friendLogin);
        const std::size_t openBefore = openPane->getMessageComponents().size();
        std::vector<Message*> made;
        for (int i = 0; i < kBurst; ++i) {
            made.push_back(makeMessage(i, false));
            if (i >= kBurst - static_cast<int>(receiving.size()))
                made.back()->text = "end " + std::to_string(static_cast<std::size_t>(i) % receiving.size());
        }
        PaintWatch watch;
        watch.message = made.back();
        if (intoOpen) qApp->installEventFilter(&watch);

        std::vector<std::string> hashes;
        for (Chat* chat : receiving) hashes.push_back(sha256Hex(chat->friendLogin));
        std::vector<QString> lastPreview(receiving.size());
        QElapsedTimer clock;
        clock.start();
        std::thread delivery([&] {
            for (int i = 0; i < kBurst; ++i) {
                const std::size_t c = static_cast<std::size_t>(i) % receiving.size();
                Message* m = made[static_cast<std::size_t>(i)];
                {
                    auto lock = client.lockState();
                    receiving[c]->messages.push_back(m);
                    receiving[c]->lastMessage = m->text;
                }
                worker->onMessageReceived(hashes[c], m);
                // As the client does after every message it handled.
                worker->profileChanged();
            }
        });
        for (std::size_t c = 0; c < receiving.size(); ++c)
            lastPreview[c] = ChatComponent::previewOf(QStringLiteral("end %1").arg(c));
        ChatsListComponent* list = screen->getChatsListComponent();
        double& stallMs = intoOpen ? figures.bridgeOpenStallMs : figures.bridgeStallMs;
        stallMs = runMeasuringStalls([&] {
            if (intoOpen) return openBurstShown(openPane, watch, openBefore + kBurst);
            for (std::size_t c = 0; c < receiving.size(); ++c) {
                ChatComponent* entry = list->findChatComponent(receiving[c]);
                if (!entry || entry->previewText() != lastPreview[c] || !entry->isUnreadDotShown()) return false;
                MessagingAreaComponent* pane = screen->findMessagingArea(receiving[c]->friendLogin);
                Message* last = nullptr;
                {
                    auto lock = client.lockState();
                    last = receiving[c]->messages.back();
                }
                if (pane && !pane->holdsMessage(last)) return false;
            }
            return true;
        });
        (intoOpen ? figures.bridgeOpenShownSeconds : figures.bridgeShownSeconds) =
            static_cast<double>(clock.nsecsElapsed()) / 1e9;
        if (intoOpen) qApp->removeEventFilter(&watch);
        delivery.join();
        worker->detach();
        delete window;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        client.setWorkerUI(nullptr);
    }
    state.counters["longest_stall_ms"] = intoOpen ? figures.bridgeOpenStallMs : figures.bridgeStallMs;
}
// 0: into closed chats, 1: into the open chat.
BENCHMARK(BM_BurstThroughBridge)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

// Scrolling up through 5,000 stored messages: the longest single build of older bubbles,
// in the first hundreds and after thousands.
void BM_ScrollUpSlices(benchmark::State& state) {
    registerMetaTypes();
    Screen screen;
    screen.window.resize(900, 800);
    screen.window.show();
    for (auto _ : state) {
        Pane bob(screen, 5000, true);
        QCoreApplication::processEvents();
        double first = 0, late = 0;
        int batches = 0;
        for (;;) {
            QElapsedTimer clock;
            clock.start();
            bob.pane->getScrollArea()->verticalScrollBar()->setValue(0);
            QCoreApplication::processEvents();  // the scroll asks for a slice, which runs
            QCoreApplication::processEvents();
            const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
            if (bob.pane->getUnbuiltMessageCount() == 0) break;
            (batches < 6 ? first : late) = std::max(batches < 6 ? first : late, ms);
            if (++batches > 5000) break;
        }
        figures.olderFirstMs = first;
        figures.olderLateMs = late;
    }
    state.counters["longest_slice_ms"] = std::max(figures.olderFirstMs, figures.olderLateMs);
}
BENCHMARK(BM_ScrollUpSlices)->Unit(benchmark::kMillisecond)->Iterations(1);

// A chat's first opening in the pane alone: made (as a click makes it), themed, shown and opened
// at its end, until its newest bubble is painted; chats of 200 and of 10,000 stored messages, half
// of them the friend's, each opened once in a fresh pane. Wall and GUI-thread processor time, and
// the bubbles built when the newest was painted; the rest of the first batch comes after.
class OpeningWatch : public QObject {
public:
    bool painted = false;
    QElapsedTimer clock;
    double ms = 0, cpuMs = 0, cpuStart = 0;
    std::size_t builtThen = 0;
    const MessagingAreaComponent* pane = nullptr;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !painted) {
            painted = true;
            ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
            cpuMs = benchsupport::threadCpuMs() - cpuStart;
            builtThen = pane ? pane->getBuiltMessageCount() : 0;
        }
        return false;
    }
};

struct PaneOpenings {
    std::vector<double> ms, cpuMs, built, openedMs;  // openedMs: the GUI thread's time in opened() alone
};
// By stored count and whether a client reports the unread ones.
std::map<std::pair<int, bool>, PaneOpenings> openings;

double nearestRank(std::vector<double> v, double share) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto rank = static_cast<std::size_t>(std::max(1.0, std::ceil(share * static_cast<double>(v.size()))));
    return v[std::min(rank, v.size()) - 1];
}

// A client that wraps receipts as the program does and counts what it would hand to the transport.
class CountingClient : public Client {
public:
    ~CountingClient() override { stopThreads(); }
    std::atomic<std::size_t> handed{0};

protected:
    void queueMessage(const net::Message&) override { ++handed; }
};

// The chat screen, with the counting client behind it when there is one.
class ClientScreen : public Screen {
public:
    Client* client = nullptr;
    Client* getClient() override { return client; }
};

// With `unread`, a client is behind the pane and every incoming message is unread, so the opening
// reports them all read.
void BM_FirstOpening(benchmark::State& state) {
    registerMetaTypes();
    const int stored = static_cast<int>(state.range(0));
    const bool unread = state.range(1) != 0;
    constexpr int kOpenings = 20;
    ClientScreen screen;
    CountingClient client;
    if (unread) {
        client.getConfigManager()->login = "alice";
        client.getConfigManager()->loginHash = sha256Hex("alice");
        screen.client = &client;
    }
    screen.window.resize(900, 800);
    screen.window.show();
    screen.window.activateWindow();
    QApplication::setActiveWindow(&screen.window);
    PaneOpenings& f = openings[{stored, unread}];
    for (auto _ : state) {
        for (int round = -1; round < kOpenings; ++round) {  // one first to warm fonts and caches
            Chat chat;
            chat.friendLogin = "bob";
            chat.friendName = "Bob";
            chat.friendLastSeen = "online";
            chat.friendPublicKey = testutil::friendPair().publicKey;
            for (int i = 0; i < stored; ++i) chat.messages.push_back(makeMessage(1000000 + i, i % 2 == 0));
            const std::size_t handedBefore = client.handed.load();
            if (unread) {
                auto lock = client.lockState();
                client.chats()[sha256Hex("bob")] = &chat;
            }
            QCoreApplication::processEvents();
            OpeningWatch watch;
            watch.cpuStart = benchsupport::threadCpuMs();
            watch.clock.start();
            auto pane = std::make_unique<MessagingAreaComponent>(&screen.window, "Bob", Theme::DARK, &chat, &screen);
            pane->setTheme(Theme::DARK);
            pane->setGeometry(0, 0, 880, 800);
            screen.open = pane.get();
            pane->show();
            const double openedStart = benchsupport::threadCpuMs();
            pane->opened(true);
            const double openedMs = benchsupport::threadCpuMs() - openedStart;
            const QString newest = QString::fromStdString(chat.messages.back()->id);
            MessageComponent* target = pane->builtMessageComponent(newest);
            if (!target) {
                state.SkipWithError("the newest bubble was not built at the opening");
                return;
            }
            watch.pane = pane.get();
            target->installEventFilter(&watch);
            QElapsedTimer limit;
            limit.start();
            while (!watch.painted && limit.elapsed() < 10000) QCoreApplication::processEvents();
            target->removeEventFilter(&watch);
            if (!watch.painted) {
                state.SkipWithError("the newest bubble was never painted");
                return;
            }
            if (unread) {
                // Every incoming message's receipt is out before the next opening.
                const std::size_t expected = handedBefore + static_cast<std::size_t>(stored / 2);
                limit.restart();
                while (client.handed.load() < expected && limit.elapsed() < 120000)
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                if (client.handed.load() != expected) {
                    state.SkipWithError("not every unread message got its receipt");
                    return;
                }
            }
            if (round >= 0) {
                f.ms.push_back(watch.ms);
                f.cpuMs.push_back(watch.cpuMs);
                f.built.push_back(static_cast<double>(watch.builtThen));
                f.openedMs.push_back(openedMs);
            }
            screen.open = nullptr;
            pane.reset();
            if (unread) {
                auto lock = client.lockState();
                client.chats().clear();
            }
            for (Message* m : chat.messages) delete m;
            chat.messages.clear();
        }
    }
    state.counters["p90_ms"] = nearestRank(f.ms, 0.9);
    state.counters["max_ms"] = nearestRank(f.ms, 1.0);
    state.counters["p90_cpu_ms"] = nearestRank(f.cpuMs, 0.9);
    state.counters["p90_opened_ms"] = nearestRank(f.openedMs, 0.9);
}
BENCHMARK(BM_FirstOpening)
    ->ArgNames({"stored", "unread"})
    ->Args({200, 0})
    ->Args({10000, 0})
    ->Args({200, 1})
    ->Args({10000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Switching away from a chat and back (the pane hidden, then shown until its view has painted)
// after the user scrolled back through all of it, built in the batches scrolling builds, against
// the same chat switched just after its opening (a screenful and a batch built). Hiding or
// showing a widget touches every widget under it that is shown.
struct SwitchFigures {
    std::vector<double> hideMs[2], showMs[2];  // [scrolled back]
    std::size_t built[2] = {};
} switching;

void BM_SwitchAwayAndBack(benchmark::State& state) {
    registerMetaTypes();
    const bool scrolledBack = state.range(0) != 0;
    constexpr int kStored = 10000, kSwitches = 20;
    Screen screen;
    screen.window.resize(900, 800);
    screen.window.show();
    for (auto _ : state) {
        Pane bob(screen, kStored, true);
        screen.open = bob.pane.get();
        bob.pane->opened(true);
        QElapsedTimer limit;
        limit.start();
        while (bob.pane->getTimeline().batchWanted() > 0 && limit.elapsed() < 10000) QCoreApplication::processEvents();
        QScrollBar* bar = bob.pane->getScrollArea()->verticalScrollBar();
        if (scrolledBack) {
            // As scrolling builds them: a batch at a time above a view at the top.
            while (bob.pane->getUnbuiltMessageCount() > 0) {
                bar->setValue(0);
                bob.pane->showOlderMessages(MessagingAreaComponent::kBubbleBatch);
                QCoreApplication::processEvents();
            }
            bar->setValue(0);
        } else {
            bar->setValue(bar->maximum());
        }
        QCoreApplication::processEvents();
        switching.built[scrolledBack] = bob.pane->getBuiltMessageCount();
        QWidget* viewport = bob.pane->getScrollArea()->viewport();
        for (int round = -1; round < kSwitches; ++round) {
            QElapsedTimer clock;
            clock.start();
            bob.pane->hide();
            const double hidden = static_cast<double>(clock.nsecsElapsed()) / 1e6;
            QCoreApplication::processEvents();
            clock.restart();
            bob.pane->show();
            viewport->repaint();  // the frame the click brings
            const double shown = static_cast<double>(clock.nsecsElapsed()) / 1e6;
            QCoreApplication::processEvents();
            if (round < 0) continue;  // a first round to warm caches
            switching.hideMs[scrolledBack].push_back(hidden);
            switching.showMs[scrolledBack].push_back(shown);
        }
        screen.open = nullptr;
    }
    state.counters["p90_show_ms"] = nearestRank(switching.showMs[scrolledBack], 0.9);
    state.counters["p90_hide_ms"] = nearestRank(switching.hideMs[scrolledBack], 0.9);
}
BENCHMARK(BM_SwitchAwayAndBack)->ArgName("scrolled_back")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

// Resident memory of shown text bubbles: one shown pane, a warm-up batch first so fonts, style
// sheets and caches are in the baseline, then many more; each batch is built, shown, laid out and
// painted once before the reading.
constexpr int kWarmUpBubbles = 500;
constexpr int kMeasuredBubbles = 4000;

// Builds every waiting bubble, lets the layout place them and paints each once, scrolling
// through the list a view at a time (rows far from the view are hidden); false when one is not
// placed or, once in view, not shown.
bool settle(MessagingAreaComponent* pane) {
    QElapsedTimer clock;
    clock.start();
    while (pane->getArrivingCount() != 0 && clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    pane->buildWaiting();
    std::vector<MessageComponent*>& built = pane->getMessageComponents();
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    pane->getMessagesWidget()->layout()->activate();
    int lastBottom = -1;
    for (MessageComponent* component : built) {
        const QRect box = component->geometry();
        if (box.height() <= 0 || box.top() < lastBottom) return false;
        lastBottom = box.bottom();
    }
    QScrollArea* area = pane->getScrollArea();
    QScrollBar* bar = area->verticalScrollBar();
    QWidget* viewport = area->viewport();
    std::size_t next = 0;  // the first row not yet seen in view
    for (int value = 0;; value += viewport->height()) {
        bar->setValue(value);
        QCoreApplication::processEvents();
        viewport->repaint();
        for (; next < built.size(); ++next) {
            MessageComponent* row = built[next];
            if (row->mapTo(viewport, QPoint(0, 0)).y() >= viewport->height()) break;
            if (!row->isVisible()) return false;
        }
        if (value >= bar->maximum()) break;
    }
    pane->grab();
    QCoreApplication::processEvents();
    return next == built.size();
}

long trimmedResidentBytes() {
    malloc_trim(0);
    return residentBytes();
}

// A shown pane holding the warm-up bubbles, and the messages the memory
// benchmarks then add to it and measure.
struct WarmPane {
    std::vector<Message*> made;
    std::unique_ptr<Pane> bob;

    explicit WarmPane(Screen& screen) : bob(std::make_unique<Pane>(screen, 0, true)) {
        for (int i = 0; i < kWarmUpBubbles + kMeasuredBubbles; ++i) made.push_back(makeMessage(i, i % 2 == 0));
        for (int i = 0; i < kWarmUpBubbles; ++i) pane()->addMessage(made[i], false);
    }
    ~WarmPane() {
        bob.reset();
        for (Message* m : made) delete m;
    }
    MessagingAreaComponent* pane() const { return bob->pane.get(); }
    bool warm() const { return settle(pane()); }
    void addMeasured() const {
        for (int i = kWarmUpBubbles; i < kWarmUpBubbles + kMeasuredBubbles; ++i) pane()->addMessage(made[i], false);
    }
    bool allShown() const { return settle(pane()) && pane()->getMessageComponents().size() == made.size(); }
};

void BM_TextBubbleMemory(benchmark::State& state) {
    registerMetaTypes();
    Screen screen;
    screen.window.resize(900, 800);
    screen.window.show();
    for (auto _ : state) {
        const WarmPane bubbles(screen);
        if (!bubbles.warm()) {
            state.SkipWithError("warm-up bubbles not all shown and placed");
            return;
        }
        const long before = trimmedResidentBytes();
        bubbles.addMeasured();
        if (!bubbles.allShown()) {
            state.SkipWithError("measured bubbles not all shown and placed");
            return;
        }
        const long after = trimmedResidentBytes();
        figures.bubbleBytes = static_cast<double>(after - before) / kMeasuredBubbles;
    }
    state.counters["bytes_per_bubble"] = figures.bubbleBytes;
}
BENCHMARK(BM_TextBubbleMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

// The heap that shown text bubbles take, by stage in a shown pane and by part built alone:
// mallinfo2's bytes in use, the program's own allocations without what the allocator keeps free.
// The parts are built under a shown widget, shown, and sized as the pane would (a text's height
// for a width).
long heapBytes() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<long>(m.uordblks + m.hblkhd);
}

constexpr int kPartCount = 2000;

struct HeapFigures {
    std::vector<std::pair<std::string, double>> stages, parts;
} heap;

void BM_BubbleHeap(benchmark::State& state) {
    registerMetaTypes();
    Screen screen;
    screen.window.resize(900, 800);
    screen.window.show();
    for (auto _ : state) {
        heap = {};
        const auto per = [](long from, long to, int n) { return static_cast<double>(to - from) / n; };
        {
            const WarmPane bubbles(screen);
            if (!bubbles.warm()) {
                state.SkipWithError("warm-up bubbles not all shown and placed");
                return;
            }
            const long start = heapBytes();
            bubbles.addMeasured();
            bubbles.pane()->buildWaiting();
            const long built = heapBytes();
            for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
            bubbles.pane()->getMessagesWidget()->layout()->activate();
            const long placed = heapBytes();
            if (!bubbles.allShown()) {
                state.SkipWithError("measured bubbles not all shown and placed");
                return;
            }
            const long painted = heapBytes();
            heap.stages = {{"built", per(start, built, kMeasuredBubbles)},
                           {"then laid out", per(built, placed, kMeasuredBubbles)},
                           {"then painted", per(placed, painted, kMeasuredBubbles)},
                           {"in all", per(start, painted, kMeasuredBubbles)}};
        }

        // Under the pointer, a bubble is made selectable as it shows; these are idle ones.
        QWidget parent(&screen.window);
        parent.setGeometry(0, 0, 880, 800);
        parent.show();
        const QPoint pointer = parent.mapFromGlobal(QCursor::pos());
        const auto place = [&](QWidget* w) {
            w->move(pointer.x() < 440 ? 460 : 0, pointer.y() < 400 ? 420 : 0);
            w->show();
        };
        const auto part = [&](const std::string& what, const std::function<void(int)>& make) {
            const long before = heapBytes();
            for (int i = 0; i < kPartCount; ++i) make(i);
            QCoreApplication::processEvents();
            heap.parts.emplace_back(what, per(before, heapBytes(), kPartCount));
            qDeleteAll(parent.findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
        };
        const auto text = [](int i) {
            return ShownText(QString::fromStdString(i % 7 == 0 ? "A somewhat longer message that wraps over more "
                                                                 "than one line in the bubble, number " +
                                                                     std::to_string(i)
                                                               : "message " + std::to_string(i)));
        };
        part("QWidget", [&](int) { place(new QWidget(&parent)); });
        part("QLabel with its own font and palette", [&](int) {
            QLabel* label = plaintext::label("12:34", &parent);
            QFont font("Segoe UI");
            font.setPixelSize(13);
            label->setFont(font);
            QPalette palette = label->palette();
            palette.setColor(QPalette::WindowText, QColor(153, 153, 153));
            label->setPalette(palette);
            place(label);
            label->sizeHint();
        });
        part("ButtonIcon", [&](int) { place(new ButtonIcon(&parent, 30, 30)); });
        // Qt gives a text label that takes focus a text document of its own when it is polished.
        part("QLabel with a focus policy", [&](int i) {
            auto* label = new QLabel(text(i).text(), &parent);
            label->setFocusPolicy(Qt::StrongFocus);
            place(label);
        });
        part("BubbleText built", [&](int i) { place(new BubbleText(text(i), &parent)); });
        part("BubbleText laid out", [&](int i) {
            auto* t = new BubbleText(text(i), &parent);
            place(t);
            t->resize(t->sizeHint().width(), t->heightForWidth(t->sizeHint().width()));
        });
        part("InnerComponent laid out", [&](int i) {
            auto* c = new InnerComponent(&parent, "12:34", text(i), Theme::DARK, i % 2 == 0);
            place(c);
            const int w = c->sizeHint().width();
            c->resize(w, c->heightForWidth(w));
        });
    }
}
BENCHMARK(BM_BubbleHeap)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("store and decrypt %d messages: %.0f ms\n", kBurst, figures.storeSeconds * 1e3);
    if (figures.storeSeconds > 0) {
        std::printf("burst of %d into the open chat: shown after %.0f ms (%.2f x storing, goal at most 2 x), "
                    "longest stall %.1f ms (goal at most 50 ms)\n",
                    kBurst, figures.openShownSeconds * 1e3, figures.openShownSeconds / figures.storeSeconds,
                    figures.openStallMs);
        std::printf("burst of %d into %d closed chats: all shown after %.0f ms (%.2f x storing), longest stall %.1f ms\n",
                    kBurst, kClosedChats, figures.closedShownSeconds * 1e3,
                    figures.closedShownSeconds / figures.storeSeconds, figures.closedStallMs);
        std::printf("burst of %d into %d closed chats through the bridge (%d listed, half the panes built): all "
                    "shown after %.0f ms (%.2f x storing), longest stall %.1f ms\n",
                    kBurst, kClosedChats, kListedChats, figures.bridgeShownSeconds * 1e3,
                    figures.bridgeShownSeconds / figures.storeSeconds, figures.bridgeStallMs);
        std::printf("burst of %d into the open chat through the bridge: shown after %.0f ms (%.2f x storing, goal at "
                    "most 2 x), longest stall %.1f ms (goal at most 50 ms)\n",
                    kBurst, figures.bridgeOpenShownSeconds * 1e3, figures.bridgeOpenShownSeconds / figures.storeSeconds,
                    figures.bridgeOpenStallMs);
    }
    std::printf("scrolling up 5000: longest build of older bubbles %.1f ms in the first batches, %.1f ms later "
                "(goal at most 16 ms)\n",
                figures.olderFirstMs, figures.olderLateMs);
    for (const auto& [what, f] : openings)
        std::printf("first opening of a pane of %d stored messages%s, click to the newest painted (%zu openings): p90 "
                    "%.1f ms, max %.1f ms; GUI-thread processor time p90 %.1f ms, max %.1f ms, of it in opened() p90 %.2f "
                    "ms, max %.2f ms; bubbles built then: max %.0f\n",
                    what.first, what.second ? ", the incoming ones unread" : "", f.ms.size(), nearestRank(f.ms, 0.9), nearestRank(f.ms, 1.0), nearestRank(f.cpuMs, 0.9),
                    nearestRank(f.cpuMs, 1.0), nearestRank(f.openedMs, 0.9), nearestRank(f.openedMs, 1.0),
                    nearestRank(f.built, 1.0));
    if (!switching.showMs[0].empty() && !switching.showMs[1].empty()) {
        const double reference = nearestRank(switching.hideMs[0], 0.9) + nearestRank(switching.showMs[0], 0.9);
        const double back = nearestRank(switching.hideMs[1], 0.9) + nearestRank(switching.showMs[1], 0.9);
        std::printf("switching away from a chat of 10000 and back, hidden then shown and painted: scrolled back "
                    "through all of it (%zu bubbles) hide p90 %.1f ms, max %.1f ms, show p90 %.1f ms, max %.1f ms; "
                    "just opened (%zu bubbles) hide p90 %.1f ms, show p90 %.1f ms; ratio %.2f (goal at most 2)\n",
                    switching.built[1], nearestRank(switching.hideMs[1], 0.9), nearestRank(switching.hideMs[1], 1.0),
                    nearestRank(switching.showMs[1], 0.9), nearestRank(switching.showMs[1], 1.0), switching.built[0],
                    nearestRank(switching.hideMs[0], 0.9), nearestRank(switching.showMs[0], 0.9),
                    reference > 0 ? back / reference : 0.0);
    }
    std::printf("resident memory of a shown text bubble: %.0f bytes (%.1f KB, goal at most 16 KB; %d bubbles over a "
                "baseline of %d)\n",
                figures.bubbleBytes, figures.bubbleBytes / 1024, kMeasuredBubbles, kWarmUpBubbles);
    if (!heap.stages.empty()) {
        std::printf("heap of a shown text bubble in a pane (mallinfo2, bytes in use):");
        for (const auto& [what, bytes] : heap.stages) std::printf(" %s %.0f;", what.c_str(), bytes);
        std::printf("\nheap of each part built alone, shown and sized:");
        for (const auto& [what, bytes] : heap.parts) std::printf(" %s %.0f;", what.c_str(), bytes);
        std::printf("\n");
    }
    return 0;
}
