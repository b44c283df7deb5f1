// A friend's burst arriving live into the open chat of the real program: the
// test server on loopback, the friend a plain client library instance sending
// 10,000 text messages, the user the whole program (client, WorkerQt bridge,
// MainWindow and chat screen, offscreen, 1280x800, the active window) with the
// friend's chat open at its end.
//
// First, paced bursts: the friend's sends spread over a minute (one every 6 ms,
// as a busy chat that lasts long enough for profile saves to fall inside it).
// From the first send to the last arrival: every GUI-thread event timed (p90,
// max, the longest named), the gaps between turns of the event loop (a 1 ms
// probe), the GUI thread's processor time over the burst's (the probe's
// included) and its time in events (the probe's left out), and the saves.
//
// Then bursts as fast as the library sends them. On the GUI thread: the longest
// gap between turns of its event loop from the first send until a settle after
// the last arrival, the time until the newest bubble is built and in view with
// the scroll bar at its maximum, and whether it is in view at the end of the
// settle (if not, how far below). In the same run, before or after it by turns
// (the load of a shared machine drifts), another plain client receives the
// same burst alone: the ratio is the program's time to the newest bubble over
// the library's time to the last message in its chat. The friend stays online,
// so the read receipts of the open chat reach it and are unwrapped on this
// machine as well; each run prints how many.
//
// Then, in the last run's window: scrolling from the end of the burst's chat
// to its top by half a view, each step's build and paint timed (and scaled to
// 50 bubbles painted, for steps that paint fewer or more; the slowest named with
// what they built and painted); and the first opening of chats that friends
// filled while they were closed, from the click on the entry until the newest
// bubble is painted: chats of --stored messages,
// then of --full-stored, every other one unread; beside each, the GUI thread's processor time over
// the same span (the writers stay online, so their clients unwrap the receipts of an unread opening
// on this machine, on the same cores, also while the next chat opens).
//
// With --writers-cpu C the openings are measured twice, the second time with new writers whose
// clients run on CPU C alone: their own threads pinned there (pthread_setaffinity_np on the thread
// that makes each client, inherited by its network and delivery threads) and their unwraps on a work
// pool of their own, made there, instead of the process's shared pool. The writers are other people's
// programs on other machines; run on the program's cores, their unwrapping of the receipts of earlier
// openings is the bench's artefact, not the program's time. The first figures (the writers on the
// program's cores, as without the flag) are printed as before; the server stays where it was.
//
// ui_live_burst_bench [--bursts N] [--messages N] [--openings N] [--stored N]
//                     [--paced N] [--pace-seconds S] [--full-openings N] [--full-stored N]
//                     [--writers-cpu C]
// (or LIVE_BURST_RUNS=N for the bursts; --paced 0 and --full-openings 0 leave those out; --bursts 0
// leaves out the fast bursts and everything after them, so only the paced ones run).
// It prints figures; it fails only when it could not run.

#include "BenchSupport.h"
#include "ClientHost.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "TestKeys.h"
#include "TestServer.h"

#include "model/Chat.h"
#include "model/Message.h"
#include "model/Utils.h"
#include "ui/chats/ChatComponent.h"
#include "ui/chats/ChatsListComponent.h"
#include "ui/chats/ChatsWidget.h"
#include "ui/common/MetaTypes.h"
#include "ui/conversation/MessageComponent.h"
#include "ui/conversation/MessagingAreaComponent.h"
#include "ui/window/MainWindow.h"
#include "ui/window/ProfileSaver.h"
#include "ui/window/WorkerQt.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <sched.h>
#include <unistd.h>

namespace {

using e2e::ClientHost;
using e2e::HostedClient;
using Clock = std::chrono::steady_clock;

constexpr int kFriendKey = 0;
constexpr int kLibraryKey = 1;
constexpr int kProgramKey = 2;
// After the last arrival: what the user then sees counts.
constexpr auto kSettle = std::chrono::milliseconds(500);
// How long after the last arrival the newest bubble is still waited for.
constexpr auto kNewestWait = std::chrono::seconds(3);
constexpr auto kStepLimit = std::chrono::seconds(2);
constexpr auto kStepQuiet = std::chrono::milliseconds(10);
constexpr auto kScrollLimit = std::chrono::seconds(120);
// A turn of the event loop longer than a frame at 60 or at 30 frames a second.
constexpr double kFrameMs = 1000.0 / 60, kTwoFramesMs = 1000.0 / 30;

struct Options {
    int bursts = 3;
    int messages = 10000;
    int openings = 20;
    int stored = 200;
    int paced = 1;         // bursts sent at a pace, before the others
    int paceSeconds = 60;  // how long each of them lasts
    int fullOpenings = 4;  // first openings of chats that hold fullStored messages
    int fullStored = 10000;
    int writersCpu = -1;   // where the openings' writers run, again, after a run on the program's cores
};

benchsupport::TimedApp* timedApp = nullptr;

double msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Nearest rank: the smallest figure with at least that share of them at or below it.
double percentile(std::vector<double> v, double share) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto rank =
        static_cast<std::size_t>(std::max(1.0, std::ceil(share * static_cast<double>(v.size()))));
    return v[std::min(rank, v.size()) - 1];
}

std::string burstText(int i) {
    return i % 7 == 0
               ? "A somewhat longer message that wraps over more than one line in the bubble, number " +
                     std::to_string(i)
               : "message " + std::to_string(i);
}

// Polls without running the GUI thread's events.
void waitUntil(const std::function<bool()>& done, const std::string& what, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline) throw std::runtime_error("never came about: " + what);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Runs the GUI thread's events until done holds.
void pumpUntil(const std::function<bool()>& done, const std::string& what, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline) throw std::runtime_error("never came about: " + what);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Runs the GUI thread's events for a while.
void pumpFor(std::chrono::milliseconds span) {
    const auto end = Clock::now() + span;
    while (Clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::size_t messageCount(Client& client, Chat* chat) {
    auto lock = client.lockState();
    return chat->messages.size();
}

Chat* chatOf(Client& client, const std::string& friendLogin) {
    const std::optional<Chat*> chat = client.findChat(sha256Hex(friendLogin));
    return chat ? *chat : nullptr;
}

// The test server on loopback and the clients' folders, under the working directory (the run's
// temporary one); HOME is relative, so each client has its own.
class Network {
public:
    Network() : dir_(std::filesystem::current_path() / "clients") {
        std::filesystem::create_directories(dir_);
        testserver::ServerOptions o;
        const auto& serverKey = testutil::testKey(testutil::kKey2048);
        o.serverKey = testserver::KeyPair{serverKey.privateKey, serverKey.publicKey};
        o.verbose = false;
        // A first opening of thousands of unread messages sends as many receipts to a writer who leaves.
        o.maxQueuedPerUser = 100000;
        server_ = std::make_unique<testserver::TestServer>(o);
        port_ = server_->start();
    }

    // Registered, with its files connection up; with a cpu, all its threads on that CPU alone.
    std::unique_ptr<ClientHost> join(const std::string& login, int key, int cpu = -1) {
        return e2e::joinHost(dir_, login, key, *server_, port_, cpu);
    }
    // Connected in the folder a join made, not signed in.
    std::unique_ptr<ClientHost> reconnect(const std::string& login, int key) {
        auto h = std::make_unique<ClientHost>(dir_ / login, -1, key);
        h->connect(port_);
        return h;
    }
    void signOut(std::unique_ptr<ClientHost>& host, const std::string& login) {
        host.reset();
        signedOut(login);
    }
    void signedOut(const std::string& login) {
        waitUntil([&] { return !e2e::accountOf(*server_, login).online; }, login + "'s sign-out",
                  std::chrono::seconds(30));
    }

private:
    std::filesystem::path dir_;
    testutil::ScopedEnv home_{"HOME", "home"};
    std::unique_ptr<testserver::TestServer> server_;
    uint16_t port_ = 0;
};

// A chat of `from` with each of the others, made by `from`.
void openChats(ClientHost& from, const std::vector<std::string>& others) {
    for (const std::string& other : others) {
        const std::size_t made = from.ui.count("onChatCreated");
        from.run([&](HostedClient& c) { c.createChat(other); });
        if (!from.ui.waitFor("onChatCreated", made + 1, std::chrono::seconds(30)))
            throw std::runtime_error("no chat with " + other);
    }
}

// The friend's messages to one user, as fast as the library sends them, from a thread of their own.
class Burst {
public:
    // Paced: the sends spread evenly over `span`; otherwise as fast as the library sends them.
    Burst(ClientHost& from, std::string to, int count, std::chrono::milliseconds span = {}) {
        started_ = Clock::now();
        thread_ = std::thread([this, &from, to = std::move(to), count, span] {
            try {
                from.run([&](HostedClient& c) { send(c, to, count, "12:34", started_, span); });
            } catch (const std::exception& e) {
                std::fprintf(stderr, "the friend's burst broke off: %s\n", e.what());
            }
            sent_ = Clock::now();
        });
    }
    // As fast as the library takes them, on the sender's own thread.
    static void send(HostedClient& c, const std::string& to, int count, const std::string& time,
                     Clock::time_point from = {}, std::chrono::milliseconds span = {}) {
        CryptoPP::RSAFunction key;
        {
            auto lock = c.lockState();
            key = (*c.findChat(sha256Hex(to)))->friendPublicKey;
        }
        for (int i = 0; i < count; ++i) {
            if (span.count() > 0) std::this_thread::sleep_until(from + span * i / count);
            e2e::sendChatMessage(c, key, to, burstText(i), time);
        }
    }
    ~Burst() { join(); }
    Clock::time_point started() const { return started_; }
    // The sends handed to the library: from the first to the last, once they are.
    double sendingMs() {
        join();
        return msBetween(started_, sent_);
    }

private:
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    Clock::time_point started_, sent_;
    std::thread thread_;
};

// The main window, each profile save timed.
class TimedWindow : public MainWindow {
public:
    struct Save {
        Clock::time_point at;
        double ms;
    };
    std::vector<Save> saves;

protected:
    void writeProfile() override {
        const auto start = Clock::now();
        MainWindow::writeProfile();
        saves.push_back({start, msBetween(start, Clock::now())});
    }
};

// The whole program signed in as a user whose profile a join made: window, bridge and chat screen.
class Program {
public:
    Program(Network& network, const std::string& login) : host_(network.reconnect(login, kProgramKey)) {
        HostedClient& client = host_->client();
        window = new TimedWindow();
        window->setConfigManager(client.getConfigManager());
        window->setClient(&client);
        worker_ = window->createWorker();
        try {
            signIn(login);
        } catch (...) {
            close();
            throw;
        }
    }
    ~Program() { close(); }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    HostedClient& client() { return host_->client(); }
    ChatsWidget* screen() { return window->getChatsWidget(); }

    ChatComponent* entryOf(Chat* chat) {
        ChatsListComponent* list = screen()->getChatsListComponent();
        return list ? list->findChatComponent(chat) : nullptr;
    }

    // Opens the chat by a click on its entry, at its end, once its entry is listed.
    MessagingAreaComponent* open(Chat* chat) {
        pumpUntil([&] { return entryOf(chat) != nullptr; }, "the chat's entry", std::chrono::seconds(30));
        QTest::mouseClick(entryOf(chat), Qt::LeftButton);
        MessagingAreaComponent* pane = screen()->getCurrentMessagingAreaComponent();
        if (!pane || pane->getChat() != chat) throw std::runtime_error("the chat did not open");
        pumpFor(std::chrono::milliseconds(200));
        QScrollBar* bar = pane->getScrollArea()->verticalScrollBar();
        if (bar->value() != bar->maximum()) throw std::runtime_error("the chat did not open at its end");
        return pane;
    }

    // No save waits: one that the set-up started would fall into the measurements.
    void waitSaved() {
        pumpUntil([&] { return !window->getProfileSaver()->pending(); }, "the profile save",
                  std::chrono::seconds(ProfileSaver::kMaxDelayMs / 1000 + 10));
    }

    TimedWindow* window = nullptr;

private:
    // As the sign-in screen does: the window shown, then the login sent; the chat screen comes from the
    // bridge.
    void signIn(const std::string& login) {
        window->setupLoginWidget();
        window->resize(1280, 800);
        window->show();
        if (!QTest::qWaitForWindowExposed(window)) throw std::runtime_error("the window was never exposed");
        host_->run([&](HostedClient& c) { c.authorize(sha256Hex(login), sha256Hex("pw")); });
        pumpUntil([&] { return window->getChatsWidget() != nullptr; }, login + "'s chat screen",
                  std::chrono::seconds(60));
        window->activateWindow();
        QApplication::setActiveWindow(window);
        if (!QTest::qWaitForWindowActive(window)) std::fprintf(stderr, "the window never became active\n");
    }
    // The window goes first, then the client, which signs out.
    void close() {
        worker_->detach();
        delete window;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        host_->client().setWorkerUI(nullptr);
        host_.reset();
    }

    std::unique_ptr<ClientHost> host_;
    std::shared_ptr<WorkerQt> worker_;
};

struct BurstFigures {
    double libraryMs = 0;
    double arrivedMs = 0;      // the last message in the program's chat
    double sendingMs = 0;      // the friend's sends into the program's chat
    std::size_t receipts = 0;  // read receipts that reached the friend in that burst
    double newestMs = -1;      // the newest bubble built and in view, the bar at its maximum; -1: never
    double stallMs = 0;
    double longestEventMs = 0;
    QByteArray longestEvent;
    bool inViewAtEnd = false;
    bool newestBuilt = false;
    int newestBelowPx = 0;    // its top under the view's bottom, when built
    int barFromMaximum = 0;   // the scroll bar's distance to its maximum
    double lastAtEndMs = -1;  // the last moment the view was at the list's end
    int saves = 0;
    double longestSaveMs = 0;
    bool libraryFirst = false;
    bool active = false;  // the window was the active one at the end: the user counted as looking
    // From the first send to the last arrival:
    std::vector<double> gapsMs;                         // between turns of the event loop
    std::vector<benchsupport::TimedApp::Event> events;  // the GUI thread's, but the probe's
    double cpuShare = 0;        // the GUI thread's processor time over the span, the probe's included
    double eventCpuShare = 0;   // the events' processor time over the span, the probe's left out
    double eventWallShare = 0;  // the events' time on the clock (a shared machine preempts them)
};

// The newest bubble: built, in view by the pane's own judgement, and the bar at its maximum.
struct NewestView {
    bool built = false;
    bool shown = false;
    int belowPx = 0;
};

NewestView viewOfNewest(MessagingAreaComponent* pane, const QString& id) {
    NewestView v;
    MessageComponent* bubble = pane->builtMessageComponent(id);
    if (!bubble) return v;
    v.built = true;
    QWidget* viewport = pane->getScrollArea()->viewport();
    v.belowPx = bubble->mapTo(viewport, QPoint(0, 0)).y() - viewport->height();
    const QScrollBar* bar = pane->getScrollArea()->verticalScrollBar();
    v.shown = pane->isMessageVisible(bubble) && bar->value() == bar->maximum();
    return v;
}

// The burst into the program's open chat, measured on the GUI thread.
using benchsupport::threadCpuMs;

void burstIntoProgram(Program& program, ClientHost& friendHost, const std::string& login, Chat* chat,
                      MessagingAreaComponent* pane, int count, std::chrono::milliseconds span,
                      BurstFigures& f) {
    HostedClient& client = program.client();
    const std::size_t target = messageCount(client, chat) + static_cast<std::size_t>(count);
    QScrollBar* bar = pane->getScrollArea()->verticalScrollBar();
    const std::size_t savesBefore = program.window->saves.size();

    QElapsedTimer clock;
    qint64 lastTick = 0, longest = 0;
    std::optional<Clock::time_point> arrived, newestAt, lastAtEnd;
    QString newestId;
    Clock::time_point lastProbe;
    std::size_t builtAtProbe = 0;
    bool settled = false, finished = false;
    double cpuAtStart = 0, cpuAtArrival = 0;
    std::size_t eventsAtArrival = 0;

    auto probe = [&](Clock::time_point now) {
        if (bar->value() >= bar->maximum() - MessagingAreaComponent::kEndSlack) lastAtEnd = now;
        if (!arrived) {
            if (messageCount(client, chat) < target) return;
            arrived = now;
            cpuAtArrival = threadCpuMs();
            eventsAtArrival = f.events.size();
            auto lock = client.lockState();
            newestId = QString::fromStdString(chat->messages.back()->id);
        }
        // A search of the built bubbles: only when they changed or now and then.
        const std::size_t built = pane->getBuiltMessageCount();
        if (!newestAt && (built != builtAtProbe || now - lastProbe > std::chrono::milliseconds(10))) {
            builtAtProbe = built;
            lastProbe = now;
            if (viewOfNewest(pane, newestId).shown) newestAt = now;
        }
        if (!settled && now >= *arrived + kSettle) {
            settled = true;
            const NewestView v = viewOfNewest(pane, newestId);
            f.inViewAtEnd = v.shown;
            f.newestBuilt = v.built;
            f.newestBelowPx = v.belowPx;
            f.barFromMaximum = bar->maximum() - bar->value();
            timedApp->timing = false;
        }
        finished = settled && (newestAt || now >= *arrived + kNewestWait);
    };

    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 t = clock.nsecsElapsed();
        if (!settled) longest = std::max(longest, t - lastTick);
        if (!arrived) f.gapsMs.push_back(static_cast<double>(t - lastTick) / 1e6);
        lastTick = t;
        probe(Clock::now());
    });

    f.events.reserve(static_cast<std::size_t>(count) * 8);
    timedApp->events = &f.events;
    timedApp->unrecorded = &tick;
    timedApp->startTiming();
    cpuAtStart = threadCpuMs();
    clock.start();
    tick.start();
    std::optional<Burst> burst;
    burst.emplace(friendHost, login, count, span);
    const auto deadline =
        burst->started() + std::chrono::seconds(180) + std::chrono::duration_cast<std::chrono::seconds>(span);
    while (!finished) {
        if (Clock::now() > deadline) throw std::runtime_error("the burst never reached the program");
        // Waits for events (the tick is one) instead of spinning: a spin would take a core from the client.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    tick.stop();
    timedApp->timing = false;
    timedApp->events = nullptr;
    timedApp->unrecorded = nullptr;
    f.events.resize(eventsAtArrival);
    const Clock::time_point start = burst->started();
    f.sendingMs = burst->sendingMs();
    burst.reset();

    f.active = program.window->isActiveWindow();
    f.stallMs = static_cast<double>(longest) / 1e6;
    f.longestEventMs = timedApp->longestMs;
    f.longestEvent = timedApp->longest;
    f.arrivedMs = msBetween(start, *arrived);
    f.newestMs = newestAt ? msBetween(start, *newestAt) : -1;
    f.lastAtEndMs = lastAtEnd ? msBetween(start, *lastAtEnd) : -1;
    if (f.arrivedMs > 0) {
        f.cpuShare = (cpuAtArrival - cpuAtStart) / f.arrivedMs;
        double wall = 0, cpu = 0;
        for (const auto& e : f.events) {
            wall += e.ms;
            cpu += e.cpuMs;
        }
        f.eventWallShare = wall / f.arrivedMs;
        f.eventCpuShare = cpu / f.arrivedMs;
    }
    for (std::size_t i = savesBefore; i < program.window->saves.size(); ++i) {
        if (program.window->saves[i].at > *arrived + kSettle) continue;
        ++f.saves;
        f.longestSaveMs = std::max(f.longestSaveMs, program.window->saves[i].ms);
    }
}

// The same burst into the client library alone: until the last message is in its chat.
double burstIntoLibrary(ClientHost& friendHost, ClientHost& library, const std::string& login,
                        const std::string& friendLogin, int count) {
    Chat* chat = chatOf(library.client(), friendLogin);
    if (!chat) throw std::runtime_error("the library user has no chat with the friend");
    const std::size_t target = messageCount(library.client(), chat) + static_cast<std::size_t>(count);
    Burst burst(friendHost, login, count);
    waitUntil([&] { return messageCount(library.client(), chat) >= target; },
              "the burst in the library alone", std::chrono::seconds(180));
    return msBetween(burst.started(), Clock::now());
}

// Median, p90 and maximum, and how many; ratios (no unit) with two decimals.
void printSpread(const char* what, const std::vector<double>& v, const char* unit) {
    const int digits = *unit ? 1 : 2;
    std::printf("%s: median %.*f%s, p90 %.*f%s, max %.*f%s (%zu)\n", what, digits, percentile(v, 0.5), unit,
                digits, percentile(v, 0.9), unit, digits, percentile(v, 1.0), unit, v.size());
}

void printBurst(int run, int count, const BurstFigures& f) {
    std::printf("burst %d (%s first): library alone %.0f ms; program: last arrival %.0f ms, newest in view ",
                run + 1, f.libraryFirst ? "library" : "program", f.libraryMs, f.arrivedMs);
    if (f.newestMs >= 0)
        std::printf("after %.0f ms (ratio %.2f)", f.newestMs, f.newestMs / f.libraryMs);
    else
        std::printf("never within %lld ms of the last arrival",
                    static_cast<long long>(std::chrono::milliseconds(kNewestWait).count()));
    std::printf("; longest GUI stall %.1f ms (longest event %.1f ms, %s)\n", f.stallMs, f.longestEventMs,
                f.longestEvent.constData());
    std::printf("  at the end (last arrival + %lld ms): ", static_cast<long long>(kSettle.count()));
    if (f.inViewAtEnd)
        std::printf("the newest in view");
    else if (f.newestBuilt)
        std::printf("NOT in view: the newest built %d px below the view, the bar %d px from its maximum",
                    f.newestBelowPx, f.barFromMaximum);
    else
        std::printf("NOT in view: the newest not built, the bar %d px from its maximum", f.barFromMaximum);
    if (!f.inViewAtEnd && f.lastAtEndMs >= 0)
        std::printf("; the view was last at the list's end %.0f ms into the burst", f.lastAtEndMs);
    std::printf("; profile saves in the burst %d (longest %.0f ms)\n", f.saves, f.longestSaveMs);
    std::printf("  the friend's %d sends took %.0f ms; read receipts back to the friend %zu; window %s\n",
                count, f.sendingMs, f.receipts, f.active ? "active" : "NOT active");
    std::fflush(stdout);
}

// The GUI thread through a paced burst, from the first send to the last arrival.
void printPaced(int run, const Options& o, const BurstFigures& f) {
    std::printf(
        "paced burst %d: %d messages over %d s; the friend's sends took %.0f ms, the last arrived after "
        "%.0f ms; newest in view %s\n",
        run + 1, o.messages, o.paceSeconds, f.sendingMs, f.arrivedMs,
        f.inViewAtEnd ? "at the end" : "NOT at the end");
    std::vector<double> ms;
    ms.reserve(f.events.size());
    for (const auto& e : f.events) ms.push_back(e.ms);
    printSpread("  GUI-thread events (goal every one under 50 ms)", ms, " ms");
    std::printf("    over 16.7 ms: %td, over 33.3 ms: %td, over 50 ms: %td\n",
                std::count_if(ms.begin(), ms.end(), [](double v) { return v > kFrameMs; }),
                std::count_if(ms.begin(), ms.end(), [](double v) { return v > kTwoFramesMs; }),
                std::count_if(ms.begin(), ms.end(), [](double v) { return v > 50; }));
    std::vector<benchsupport::TimedApp::Event> longest = f.events;
    const std::size_t shown = std::min<std::size_t>(5, longest.size());
    std::partial_sort(longest.begin(), longest.begin() + static_cast<std::ptrdiff_t>(shown), longest.end(),
                      [](const auto& a, const auto& b) { return a.ms > b.ms; });
    std::printf("    longest:");
    for (std::size_t i = 0; i < shown; ++i)
        std::printf("%s %.1f ms (%s event %d)", i ? "," : "", longest[i].ms, longest[i].receiver.constData(),
                    longest[i].type);
    std::printf("\n");
    printSpread("  gaps between turns of the event loop (a 1 ms probe)", f.gapsMs, " ms");
    std::printf(
        "  GUI thread busy over the burst's time (goal at most 25 %%): processor time %.1f %%, the probe's "
        "included; in events %.1f %% of processor time, %.1f %% on the clock, the probe's left out\n",
        f.cpuShare * 100, f.eventCpuShare * 100, f.eventWallShare * 100);
    std::printf(
        "  profile saves in the burst %d (longest %.0f ms); read receipts back to the friend %zu; window "
        "%s\n",
        f.saves, f.longestSaveMs, f.receipts, f.active ? "active" : "NOT active");
    std::fflush(stdout);
}

// One burst with fresh users: a friend, the user in the program and a user of the library alone.
// The last run hands its program over, the burst's chat open.
// A paced one has no library user: the pace, not the library, sets its length.
BurstFigures runBurst(Network& network, const Options& o, int run, bool paced, std::unique_ptr<Program>* keep,
                      std::unique_ptr<ClientHost>* keepFriend) {
    const std::string n = (paced ? "paced_" : "") + std::to_string(run + 1);
    const std::string friendLogin = "friend_" + n, user = "user_" + n, library = "library_" + n;
    auto friendHost = network.join(friendLogin, kFriendKey);
    auto libraryHost = network.join(library, kLibraryKey);
    auto userHost = network.join(user, kProgramKey);
    openChats(*friendHost, {user, library});
    openChats(*libraryHost, {friendLogin});
    openChats(*userHost, {friendLogin});  // saves the user's profile with the chat
    network.signOut(userHost, user);

    auto program = std::make_unique<Program>(network, user);
    Chat* chat = chatOf(program->client(), friendLogin);
    if (!chat) throw std::runtime_error("the user's profile has no chat with the friend");
    MessagingAreaComponent* pane = program->open(chat);
    program->waitSaved();
    const std::size_t receiptsBefore = friendHost->ui.count("setIsRead");

    BurstFigures f;
    f.libraryFirst = !paced && run % 2 == 1;
    if (f.libraryFirst)
        f.libraryMs = burstIntoLibrary(*friendHost, *libraryHost, library, friendLogin, o.messages);
    burstIntoProgram(*program, *friendHost, user, chat, pane, o.messages,
                     paced ? std::chrono::milliseconds(o.paceSeconds * 1000LL) : std::chrono::milliseconds(0),
                     f);
    if (!f.libraryFirst && !paced)
        f.libraryMs = burstIntoLibrary(*friendHost, *libraryHost, library, friendLogin, o.messages);
    pumpFor(std::chrono::milliseconds(300));  // receipts still on their way
    f.receipts = friendHost->ui.count("setIsRead") - receiptsBefore;
    if (paced)
        printPaced(run, o, f);
    else
        printBurst(run, o.messages, f);

    network.signOut(libraryHost, library);
    if (keep) {
        *keep = std::move(program);
        *keepFriend = std::move(friendHost);
        return f;
    }
    program.reset();
    network.signedOut(user);
    network.signOut(friendHost, friendLogin);
    return f;
}

// Paints of what the scroll area of a pane shows, and of one widget.
class PaintCount : public QObject {
public:
    explicit PaintCount(QWidget* viewport) : viewport_(viewport) { qApp->installEventFilter(this); }
    ~PaintCount() override { qApp->removeEventFilter(this); }
    void reset() {
        paints = 0;
        bubbles.clear();
    }
    int paints = 0;
    std::unordered_set<QObject*> bubbles;
    QObject* target = nullptr;
    bool targetPainted = false;
    // When the target was first painted, by the clock and by the GUI thread's processor time, and
    // how many bubbles the pane (when set) had built then: one turn of the event loop may go on to
    // run timers after the paint.
    Clock::time_point targetPaintedAt;
    double targetPaintedCpuMs = 0;
    const MessagingAreaComponent* pane = nullptr;
    std::size_t builtAtPaint = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || !watched->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (viewport_ && (widget == viewport_ || viewport_->isAncestorOf(widget))) {
            ++paints;
            if (qobject_cast<MessageComponent*>(widget)) bubbles.insert(widget);
        }
        if (watched == target && !targetPainted) {
            targetPainted = true;
            targetPaintedAt = Clock::now();
            targetPaintedCpuMs = benchsupport::threadCpuMs();
            if (pane) builtAtPaint = pane->getBuiltMessageCount();
        }
        return false;
    }

private:
    QWidget* viewport_;
};

struct ScrollFigures {
    std::vector<double> stepMs, per50Ms;
    std::vector<double> painted, built;
    bool reachedTop = false;
    std::size_t unbuiltLeft = 0;
};

// From the end of the chat to its top by half a view; each step until what came into view is built and
// painted.
ScrollFigures scrollBack(MessagingAreaComponent* pane) {
    ScrollFigures s;
    QScrollBar* bar = pane->getScrollArea()->verticalScrollBar();
    QWidget* viewport = pane->getScrollArea()->viewport();
    bar->setValue(bar->maximum());
    pumpFor(std::chrono::milliseconds(300));
    PaintCount count(viewport);
    const auto deadline = Clock::now() + kScrollLimit;
    while (Clock::now() < deadline) {
        if (bar->value() == 0 && pane->getUnbuiltMessageCount() == 0) {
            s.reachedTop = true;
            break;
        }
        count.reset();
        const std::size_t unbuiltBefore = pane->getUnbuiltMessageCount();
        const auto start = Clock::now();
        bar->setValue(std::max(0, bar->value() - viewport->height() / 2));
        // Done once neither a build nor a paint came for a while; the step ends with the last of them.
        auto lastActivity = start;
        std::size_t unbuilt = pane->getUnbuiltMessageCount();
        while (Clock::now() - lastActivity < kStepQuiet && Clock::now() - start < kStepLimit) {
            const int paints = count.paints;
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            const std::size_t nowUnbuilt = pane->getUnbuiltMessageCount();
            if (count.paints != paints || nowUnbuilt != unbuilt) lastActivity = Clock::now();
            unbuilt = nowUnbuilt;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const double ms = msBetween(start, lastActivity);
        const auto bubbles = static_cast<double>(count.bubbles.size());
        s.stepMs.push_back(ms);
        s.painted.push_back(bubbles);
        s.built.push_back(static_cast<double>(unbuiltBefore) -
                          static_cast<double>(pane->getUnbuiltMessageCount()));
        if (bubbles > 0) s.per50Ms.push_back(ms * 50 / bubbles);
    }
    s.unbuiltLeft = pane->getUnbuiltMessageCount();
    return s;
}

struct OpeningFigures {
    std::vector<double> unread, read;
    // The GUI thread's processor time over the same span: on a loaded machine the wall time
    // also holds the time other threads (the writers' own clients among them) held its core.
    std::vector<double> unreadCpu, readCpu;
    std::vector<double> built;  // bubbles built when the newest was painted
};

// `openings` friends fill chats of `stored` messages the user never opened; then each is opened by a
// click on its entry. Every other chat opens with its messages unread, as they came (the opening sends
// their receipts), the rest as a profile that stored them read would have them.
OpeningFigures firstOpenings(Network& network, Program& program, int openings, int stored,
                             const std::string& user, const std::string& prefix, int writersCpu) {
    std::vector<std::unique_ptr<ClientHost>> friends;
    std::vector<std::string> logins;
    for (int i = 0; i < openings; ++i) {
        logins.push_back(prefix + std::to_string(i + 1));
        friends.push_back(network.join(logins.back(), kFriendKey, writersCpu));
        openChats(*friends.back(), {user});
        friends.back()->run([&](HostedClient& c) { Burst::send(c, user, stored, "11:00"); });
        QCoreApplication::processEvents();
    }
    std::vector<Chat*> chats(logins.size(), nullptr);
    pumpUntil(
        [&] {
            for (std::size_t i = 0; i < logins.size(); ++i) {
                if (!chats[i]) chats[i] = chatOf(program.client(), logins[i]);
                if (!chats[i] ||
                    messageCount(program.client(), chats[i]) < static_cast<std::size_t>(stored) ||
                    !program.entryOf(chats[i]))
                    return false;
            }
            return true;
        },
        "the writers' messages in the program", std::chrono::seconds(120 + 30LL * openings * stored / 10000));
    program.waitSaved();
    pumpFor(std::chrono::milliseconds(300));

    OpeningFigures f;
    PaintCount count(nullptr);
    for (std::size_t i = 0; i < chats.size(); ++i) {
        Chat* chat = chats[i];
        const bool read = i % 2 == 1;
        if (read) {
            auto lock = program.client().lockState();
            for (Message* m : chat->messages) m->isRead = true;
        }
        if (program.screen()->findMessagingArea(chat->friendLogin))
            throw std::runtime_error("a writer's chat was opened before its first opening");
        QString newest;
        {
            auto lock = program.client().lockState();
            newest = QString::fromStdString(chat->messages.back()->id);
        }
        pumpFor(std::chrono::milliseconds(100));
        count.target = nullptr;
        count.targetPainted = false;
        const double cpuStart = benchsupport::threadCpuMs();
        const auto start = Clock::now();
        QTest::mouseClick(program.entryOf(chat), Qt::LeftButton);
        MessagingAreaComponent* pane = program.screen()->getCurrentMessagingAreaComponent();
        if (!pane || pane->getChat() != chat) throw std::runtime_error("a writer's chat did not open");
        count.target = pane->builtMessageComponent(newest);
        count.pane = pane;
        if (!count.target) throw std::runtime_error("the newest bubble of a chat opened was not built");
        const auto deadline = start + std::chrono::seconds(10);
        while (!count.targetPainted) {
            if (Clock::now() > deadline) throw std::runtime_error("a chat opened was never painted");
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
        (read ? f.read : f.unread).push_back(msBetween(start, count.targetPaintedAt));
        (read ? f.readCpu : f.unreadCpu).push_back(count.targetPaintedCpuMs - cpuStart);
        f.built.push_back(static_cast<double>(count.builtAtPaint));
    }
    pumpFor(std::chrono::milliseconds(100));
    for (std::size_t i = 0; i < friends.size(); ++i) network.signOut(friends[i], logins[i]);
    return f;
}

void run(const Options& o) {
    registerMetaTypes();
    Network network;
    std::vector<BurstFigures> bursts;
    std::unique_ptr<Program> program;
    std::unique_ptr<ClientHost> lastFriend;
    std::vector<BurstFigures> paced;
    for (int r = 0; r < o.paced; ++r) paced.push_back(runBurst(network, o, r, true, nullptr, nullptr));
    if (o.paced > 1) {
        std::vector<double> longest, gapP90, gapMax, cpu;
        for (const BurstFigures& f : paced) {
            double m = 0;
            for (const auto& e : f.events) m = std::max(m, e.ms);
            longest.push_back(m);
            gapP90.push_back(percentile(f.gapsMs, 0.9));
            gapMax.push_back(percentile(f.gapsMs, 1.0));
            cpu.push_back(f.cpuShare * 100);
        }
        std::printf("\nsummary of %d paced bursts:\n", o.paced);
        printSpread("longest GUI-thread event over runs", longest, " ms");
        printSpread("event-loop gap p90 over runs", gapP90, " ms");
        printSpread("event-loop gap max over runs", gapMax, " ms");
        printSpread("GUI thread busy over runs", cpu, " %");
    }
    paced.clear();
    // The scrolling and the openings happen in the last burst's window: none without a burst.
    if (o.bursts == 0) return;
    for (int r = 0; r < o.bursts; ++r) {
        const bool last = r + 1 == o.bursts;
        bursts.push_back(
            runBurst(network, o, r, false, last ? &program : nullptr, last ? &lastFriend : nullptr));
    }

    int inView = 0, never = 0;
    std::vector<double> stalls, newest, ratios, library, arrivalRatios;
    for (const BurstFigures& f : bursts) library.push_back(f.libraryMs);
    // The load of a shared machine drifts within a run: the median library time is a steadier reference.
    const double libraryMedian = percentile(library, 0.5);
    std::vector<double> medianRatios;
    for (const BurstFigures& f : bursts) {
        inView += f.inViewAtEnd ? 1 : 0;
        stalls.push_back(f.stallMs);
        arrivalRatios.push_back(f.arrivedMs / f.libraryMs);
        if (f.newestMs < 0) {
            ++never;
            continue;
        }
        newest.push_back(f.newestMs);
        ratios.push_back(f.newestMs / f.libraryMs);
        medianRatios.push_back(f.newestMs / libraryMedian);
    }
    std::printf("\nsummary of %d bursts of %d messages into the open chat:\n", o.bursts, o.messages);
    std::printf("newest in view at the end: %d of %d runs; newest never in view: %d\n", inView, o.bursts,
                never);
    printSpread("longest GUI stall over runs", stalls, " ms");
    printSpread("library alone", library, " ms");
    printSpread("program's last arrival over the library alone", arrivalRatios, "");
    if (!newest.empty()) {
        printSpread("time to the newest in view", newest, " ms");
        printSpread("its ratio to the library alone of the same run (goal at most 2)", ratios, "");
        printSpread("its ratio to the median library alone", medianRatios, "");
    }
    std::fflush(stdout);

    const std::string user = "user_" + std::to_string(o.bursts);
    Chat* chat = chatOf(program->client(), "friend_" + std::to_string(o.bursts));
    MessagingAreaComponent* pane = program->screen()->findMessagingArea(chat->friendLogin);
    const ScrollFigures s = scrollBack(pane);
    std::printf("\nscrolling back through %zu messages by half a view: %zu steps, %s",
                messageCount(program->client(), chat), s.stepMs.size(),
                s.reachedTop ? "reached the top" : "stopped before the top");
    if (!s.reachedTop) std::printf(" (%zu not built)", s.unbuiltLeft);
    std::printf("\n");
    printSpread("  per 50 bubbles painted", s.per50Ms, " ms");
    printSpread("  per step", s.stepMs, " ms");
    printSpread("  bubbles painted per step", s.painted, " bubbles");
    printSpread("  older bubbles built per step", s.built, " bubbles");
    // What the slowest steps did.
    std::vector<std::size_t> order(s.stepMs.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&s](std::size_t a, std::size_t b) { return s.stepMs[a] > s.stepMs[b]; });
    std::printf("  slowest steps:");
    for (std::size_t k = 0; k < std::min<std::size_t>(3, order.size()); ++k)
        std::printf("%s %.1f ms (%.0f built, %.0f painted)", k ? "," : "", s.stepMs[order[k]], s.built[order[k]],
                    s.painted[order[k]]);
    std::printf("\n");
    std::fflush(stdout);

    network.signOut(lastFriend, "friend_" + std::to_string(o.bursts));
    struct Sizes {
        int openings, stored, writersCpu;
    };
    std::vector<Sizes> sets;
    for (const auto& [openings, stored] : {std::pair{o.openings, o.stored}, std::pair{o.fullOpenings, o.fullStored}}) {
        if (openings == 0) continue;
        sets.push_back({openings, stored, -1});
        if (o.writersCpu >= 0) sets.push_back({openings, stored, o.writersCpu});
    }
    for (const auto& [openings, stored, writersCpu] : sets) {
        const OpeningFigures open =
            firstOpenings(network, *program, openings, stored, user,
                          "writer_" + std::to_string(stored) + (writersCpu >= 0 ? "_apart_" : "_"), writersCpu);
        std::printf(
            "\nfirst opening of %d chats of %d messages (click to the newest bubble painted; goal p90 "
            "at most 33.3 ms)",
            openings, stored);
        if (writersCpu >= 0)
            std::printf(", the writers on CPU %d:\n", writersCpu);
        else
            std::printf(":\n");
        std::vector<double> all = open.unread, allCpu = open.unreadCpu;
        all.insert(all.end(), open.read.begin(), open.read.end());
        allCpu.insert(allCpu.end(), open.readCpu.begin(), open.readCpu.end());
        struct Row {
            const char* what;
            const std::vector<double>* ms;
            const std::vector<double>* cpu;
        };
        for (const Row& r : {Row{"  all", &all, &allCpu}, Row{"  unread, as they came", &open.unread, &open.unreadCpu},
                             Row{"  stored read", &open.read, &open.readCpu}}) {
            if (r.ms->empty()) continue;
            printSpread(r.what, *r.ms, " ms");
            const auto over = [v = r.ms](double limit) {
                return std::count_if(v->begin(), v->end(), [limit](double ms) { return ms > limit; });
            };
            std::printf("    over 16.7 ms: %td, over 33.3 ms: %td\n", over(kFrameMs), over(kTwoFramesMs));
            printSpread("    its GUI-thread processor time", *r.cpu, " ms");
        }
        printSpread("  bubbles built when the newest was painted", open.built, " bubbles");
        std::fflush(stdout);
    }
    program.reset();
    std::fflush(stdout);
}

Options parse(int argc, char** argv) {
    Options o;
    if (const char* runs = std::getenv("LIVE_BURST_RUNS")) o.bursts = std::atoi(runs);
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (flag == "--bursts")
            o.bursts = value;
        else if (flag == "--messages")
            o.messages = value;
        else if (flag == "--openings")
            o.openings = value;
        else if (flag == "--stored")
            o.stored = value;
        else if (flag == "--paced")
            o.paced = value;
        else if (flag == "--pace-seconds")
            o.paceSeconds = value;
        else if (flag == "--writers-cpu")
            o.writersCpu = value;
        else if (flag == "--full-openings")
            o.fullOpenings = value;
        else if (flag == "--full-stored")
            o.fullStored = value;
        else
            throw std::invalid_argument("unknown flag " + flag);
    }
    if (argc % 2 == 0) throw std::invalid_argument(std::string("no value for ") + argv[argc - 1]);
    if (o.bursts < 0 || o.messages < 1 || o.openings < 0 || o.stored < 1 || o.paced < 0 ||
        o.paceSeconds < 1 || o.fullOpenings < 0 || o.fullStored < 1)
        throw std::invalid_argument(
            "every count must be at least 1 (--bursts, --openings, --paced and --full-openings at least 0)");
    if (o.writersCpu < -1 || o.writersCpu >= CPU_SETSIZE) throw std::invalid_argument("no such CPU for --writers-cpu");
    return o;
}

class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
};

// Ends a run that hangs: every wait is bounded, this is the last resort.
class Watchdog {
public:
    Watchdog(std::chrono::seconds limit, std::filesystem::path dir) {
        thread_ = std::thread([this, limit, dir = std::move(dir)] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (cv_.wait_for(lock, limit, [this] { return done_; })) return;
            std::fprintf(stderr, "the benchmark ran out of time\n");
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
            _exit(3);
        });
    }
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        options = parse(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr,
                     "%s\nusage: %s [--bursts N] [--messages N] [--openings N] [--stored N] [--paced N] "
                     "[--pace-seconds S] [--full-openings N] [--full-stored N] [--writers-cpu C]\n",
                     e.what(), argv[0]);
        return 2;
    }
    setenv("VESPERIN_SECRET_BACKEND", "file", 1);
    testutil::ScopedTempDir dir;
    benchsupport::useFullHdScreen();
    qInstallMessageHandler(benchsupport::quietDebug);
    benchsupport::TimedApp app(argc, argv);
    timedApp = &app;
    Watchdog watchdog(
        std::chrono::seconds(240 + 60LL * (options.bursts + options.paced) * options.messages / 10000 +
                             (options.paceSeconds + 30LL) * options.paced +
                             60LL * options.fullOpenings * options.fullStored / 10000 *
                                 (options.writersCpu >= 0 ? 2 : 1)),
        dir.path());
    std::printf(
        "live burst: %d paced bursts over %d s and %d bursts of %d messages, %d first openings of %d "
        "messages and %d of %d; load %s",
        options.paced, options.paceSeconds, options.bursts, options.messages, options.openings,
        options.stored, options.fullOpenings, options.fullStored, [] {
            static char line[128] = "?\n";
            if (FILE* f = std::fopen("/proc/loadavg", "r")) {
                if (!std::fgets(line, sizeof line, f)) line[0] = 0;
                std::fclose(f);
            }
            return line;
        }());
    // The library's own notes go to std::cout; the figures go to stdout through stdio.
    NullBuffer sink;
    std::streambuf* const old = std::cout.rdbuf(&sink);
    struct Restore {
        std::streambuf* old;
        ~Restore() { std::cout.rdbuf(old); }
    } restore{old};
    try {
        run(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "could not run: %s\n", e.what());
        return 1;
    }
    return 0;
}
