// The backlog at sign-in in the real program: a sender queues 5,000 messages at
// the test server for a user who is offline; the user signs in and the program
// (client, WorkerQt bridge, MainWindow and chat screen, offscreen on a
// 1920x1080 screen) drains them. In the same run, just before and just after
// (the load of a shared machine drifts), two more users with the same setting
// and an equal backlog sign in through the client library alone. The ratio is
// the program's rate over the library's mean one (time from the sign-in until
// the last message is in the chat list entry, against until the client has
// handled it); with it the GUI thread's longest stall while draining and the
// longest single event then.

#include "BenchSupport.h"
#include "ClientHost.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "TestKeys.h"
#include "TestServer.h"

#include "model/Chat.h"
#include "model/Message.h"
#include "model/Utils.h"
#include "storage/ConfigManager.h"
#include "ui/chats/ChatComponent.h"
#include "ui/chats/ChatsListComponent.h"
#include "ui/chats/ChatsWidget.h"
#include "ui/common/MetaTypes.h"
#include "ui/window/MainWindow.h"
#include "ui/window/WorkerQt.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <unistd.h>

namespace {

using e2e::ClientHost;
using e2e::HostedClient;

constexpr int kBacklog = 5000;
const std::string kLastText = "end of the backlog";

using benchsupport::TimedApp;
TimedApp* timedApp = nullptr;
void timeEvents(bool on);
double longestEventMs();
QByteArray longestEvent();

struct Figures {
    double librarySeconds = 0, programSeconds = 0, libraryBefore = 0, libraryAfter = 0;
    double stallMs = 0, stallWithScreenMs = 0;
    int toasts = 0;
    double longestEventMs = 0;
    QByteArray longestEvent;
    bool active = false;
} figures;

void waitUntil(const std::function<bool()>& done, const std::string& what,
               std::chrono::seconds limit = std::chrono::seconds(300),
               std::chrono::milliseconds poll = std::chrono::milliseconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("never came about: " + what);
        std::this_thread::sleep_for(poll);
    }
}

// A sender and two users with a chat each way with it, both signed out; keys 1 and 2 are alike.
class Setting {
public:
    Setting() {
        testserver::ServerOptions o;
        const auto& serverKey = testutil::testKey(testutil::kKey2048);
        o.serverKey = testserver::KeyPair{serverKey.privateKey, serverKey.publicKey};
        o.verbose = false;
        o.maxQueuedPerUser = kBacklog + 100;
        server_ = std::make_unique<testserver::TestServer>(o);
        port_ = server_->start();
        sender_ = join("sender", 0);
        std::size_t chats = 0;
        for (const auto& [login, key] : users()) {
            auto user = join(login, key);
            sender_->run([&, name = login](HostedClient& c) { c.createChat(name); });
            if (!sender_->ui.waitFor("onChatCreated", ++chats, std::chrono::seconds(30)))
                throw std::runtime_error("no chat with " + login);
            e2e::befriend(*user, "sender");  // saves the user's profile with the chat
            user.reset();
            signedOut(login);
        }
    }

    static inline const std::string kLibraryBefore = "library_before";
    static inline const std::string kLibraryAfter = "library_after";
    static inline const std::string kProgramUser = "program_user";
    static constexpr int kLibraryKey = 1;
    static constexpr int kProgramKey = 2;
    static std::vector<std::pair<std::string, int>> users() {
        return {{kLibraryBefore, kLibraryKey}, {kLibraryAfter, kLibraryKey}, {kProgramUser, kProgramKey}};
    }

    void queue(const std::string& login, int count) {
        sender_->run([&](HostedClient& c) {
            CryptoPP::RSAFunction key;
            {
                auto lock = c.lockState();
                key = (*c.findChat(sha256Hex(login)))->friendPublicKey;
            }
            for (int i = 0; i < count; ++i)
                e2e::sendChatMessage(c, key, login, i + 1 == count ? kLastText : "waiting message " + std::to_string(i),
                                     "07:00");
        });
        waitUntil([&] { return account(login).queued == static_cast<std::size_t>(count); },
                  "the messages queued at the server");
    }

    std::unique_ptr<ClientHost> host(const std::string& login, int key) {
        auto h = std::make_unique<ClientHost>(dir_.path() / login, -1, key);
        h->connect(port_);
        return h;
    }

    void signedOut(const std::string& login) {
        waitUntil([&] { return !account(login).online; }, login + "'s sign-out");
    }

private:
    std::unique_ptr<ClientHost> join(const std::string& login, int key) {
        return e2e::joinHost(dir_.path(), login, key, *server_, port_);
    }

    testserver::AccountView account(const std::string& login) { return e2e::accountOf(*server_, login); }

    testutil::ScopedTempDir dir_;
    testutil::ScopedEnv home_{"HOME", "home"};  // relative: each client's own folder
    std::unique_ptr<testserver::TestServer> server_;
    uint16_t port_ = 0;
    std::unique_ptr<ClientHost> sender_;
};

// The client library alone: seconds from the sign-in until it has handled count messages.
double drainInLibrary(Setting& setting, const std::string& login, int count) {
    auto h = setting.host(login, Setting::kLibraryKey);
    const auto start = std::chrono::steady_clock::now();
    h->run([&](HostedClient& c) { c.authorize(sha256Hex(login), sha256Hex("pw")); });
    if (!h->ui.waitFor("setupChatsWidget", 1, std::chrono::seconds(60)))
        throw std::runtime_error("the library user did not sign in");
    h->uiReady();
    // Polled: a wait that counted on every report would hold the recorder's lock against the handler.
    waitUntil([&] { return h->ui.count("onMessageReceived") >= static_cast<std::size_t>(count); },
              "every waiting message handled", std::chrono::seconds(600), std::chrono::milliseconds(2));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    h.reset();
    setting.signedOut(login);
    return took.count();
}

// Longest gap between ticks of a 1 ms timer while the event loop runs until done holds;
// from the moment started holds, when given.
double runMeasuringStalls(const std::function<bool()>& done, const std::function<bool()>& started,
                          double& withBefore) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed(), longest = 0, longestAll = 0;
    bool counting = false;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longestAll = std::max(longestAll, now - last);
        if (counting) longest = std::max(longest, now - last);
        counting = counting || started();
        last = now;
    });
    tick.start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(600);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the backlog was never shown");
        // Waits for events (the tick is one) instead of spinning: a spin would take a core from the client.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    longest = std::max(longest, clock.nsecsElapsed() - last);
    withBefore = static_cast<double>(std::max(longestAll, longest)) / 1e6;
    return static_cast<double>(longest) / 1e6;
}

// The program: seconds from the sign-in until the last message is in its chat's entry.
double drainInProgram(Setting& setting) {
    auto h = setting.host(Setting::kProgramUser, Setting::kProgramKey);
    HostedClient& client = h->client();
    auto* window = new MainWindow();
    window->setConfigManager(client.getConfigManager());
    window->setClient(&client);
    std::shared_ptr<WorkerQt> worker = window->createWorker();
    window->setupLoginWidget();
    window->showMaximized();
    if (!QTest::qWaitForWindowExposed(window)) std::fprintf(stderr, "window never exposed\n");
    const QString last = ChatComponent::previewOf(QString::fromStdString(kLastText));
    auto entryShowsLast = [&] {
        ChatsWidget* screen = window->getChatsWidget();
        if (!screen || !screen->getChatsListComponent()) return false;
        for (ChatComponent* entry : screen->getChatsListComponent()->getChatComponents())
            if (entry->previewText() == last) return true;
        return false;
    };
    const auto start = std::chrono::steady_clock::now();
    h->run([](HostedClient& c) { c.authorize(sha256Hex(Setting::kProgramUser), sha256Hex("pw")); });
    bool screenBuilt = false;
    figures.stallMs = runMeasuringStalls(entryShowsLast,
                                         [&] {
                                             if (!screenBuilt && window->getChatsWidget()) {
                                                 screenBuilt = true;
                                                 timeEvents(true);
                                             }
                                             return screenBuilt;
                                         },
                                         figures.stallWithScreenMs);
    timeEvents(false);
    figures.longestEventMs = longestEventMs();
    figures.longestEvent = longestEvent();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    figures.toasts = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) figures.toasts += w->inherits("NotificationWidget") ? 1 : 0;
    figures.active = window->isActiveWindow();
    worker->detach();
    delete window;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    client.setWorkerUI(nullptr);
    h.reset();
    setting.signedOut(Setting::kProgramUser);
    return took.count();
}

void BM_SignInBacklogInProgram(benchmark::State& state) {
    registerMetaTypes();
    Setting setting;
    for (auto _ : state) {
        // Queued before any of them signs in, so the sender's work overlaps none of the drains.
        for (const auto& [login, key] : Setting::users()) setting.queue(login, kBacklog);
        const double before = drainInLibrary(setting, Setting::kLibraryBefore, kBacklog);
        figures.programSeconds = drainInProgram(setting);
        const double after = drainInLibrary(setting, Setting::kLibraryAfter, kBacklog);
        figures.librarySeconds = (before + after) / 2;
        figures.libraryBefore = before;
        figures.libraryAfter = after;
        state.SetIterationTime(figures.programSeconds);
    }
    state.counters["library_per_s"] = kBacklog / figures.librarySeconds;
    state.counters["program_per_s"] = kBacklog / figures.programSeconds;
    state.counters["ratio"] = figures.librarySeconds / figures.programSeconds;
    state.counters["longest_stall_ms"] = figures.stallMs;
}
BENCHMARK(BM_SignInBacklogInProgram)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void timeEvents(bool on) { timedApp->timing = on; }
double longestEventMs() { return timedApp->longestMs; }
QByteArray longestEvent() { return timedApp->longest; }

}  // namespace

int main(int argc, char** argv) {
    setenv("VESPERIN_SECRET_BACKEND", "file", 1);
    testutil::ScopedTempDir dir;
    benchsupport::useFullHdScreen();
    qInstallMessageHandler(benchsupport::quietDebug);
    TimedApp app(argc, argv);
    timedApp = &app;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (figures.programSeconds > 0)
        std::printf("backlog of %d at sign-in: program %.0f ms (%.0f/s), client library alone %.0f ms (%.0f/s); "
                    "ratio %.2f (goal at least 0.8); longest GUI stall while draining %.1f ms (%.1f ms with the "
                    "chat screen's set-up)\n",
                    kBacklog, figures.programSeconds * 1e3, kBacklog / figures.programSeconds,
                    figures.librarySeconds * 1e3, kBacklog / figures.librarySeconds,
                    figures.librarySeconds / figures.programSeconds, figures.stallMs, figures.stallWithScreenMs);
    std::printf("client library alone just before %.0f ms, just after %.0f ms\n", figures.libraryBefore * 1e3,
                figures.libraryAfter * 1e3);
    std::printf("longest single event while draining: %.1f ms (%s)\n", figures.longestEventMs,
                figures.longestEvent.constData());
    std::printf("window %s; notifications open at the end: %d\n", figures.active ? "active" : "in the background",
                figures.toasts);
    return 0;
}
