// Signing in with a saved profile of 200 chats of 500 messages each, on a
// 1920x1080 offscreen screen: the profile load, then the sign-in's UI work
// (the chat screen built and painted), timed from the start of that load; the
// ratio is their sum over the load alone, with the resident memory once the
// screen is painted. Then, in the same process: the resident memory of one chat
// entry, a click between two chats (and how many entries it restyles), and the
// first opening of a chat of 5000 messages against loading and decrypting its
// history from the store.
//
// The profile is made in a child process, so its making leaves nothing in this one.
// STARTUP_BENCH_ALL_PANES=1 builds every chat's pane at sign-in, for comparison.

#include "BenchSupport.h"
#include "TempDir.h"
#include "TestKeys.h"
#include "tests/client/RecordingClient.h"
#include "tests/storage/ProfileTestUtil.h"

#include "model/Chat.h"
#include "model/Message.h"
#include "storage/ConfigManager.h"
#include "storage/Database.h"
#include "ui/chats/ChatComponent.h"
#include "ui/chats/ChatsListComponent.h"
#include "ui/chats/ChatsWidget.h"
#include "ui/common/MetaTypes.h"
#include "ui/conversation/MessagingAreaComponent.h"
#include "ui/window/MainWindow.h"
#include "ui/window/WorkerQt.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QScreen>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kChats = 200;
constexpr int kMessagesPerChat = 500;
constexpr int kLongChat = 5000;
constexpr int kExtraEntries = 300;
const std::string kLogin = "alice";
const std::string kLongFriend = "long_friend";

CryptoPP::SecByteBlock accountKey() {
    CryptoPP::SecByteBlock key(32);
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<CryptoPP::byte>(i * 7 + 1);
    return key;
}

using benchsupport::residentBytes;

double msSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// In the working directory: the profile, its histories, and a long history the profile does not list.
void makeProfile() {
    const auto& own = testutil::testKey(0);
    proftest::ProfileRun run(kLogin, own.publicKey, own.privateKey, accountKey());
    for (int i = 0; i < kChats; ++i)
        run.addChat("friend" + std::to_string(i), i, kMessagesPerChat, testutil::testKey(1).publicKey);
    run.save();
    std::vector<Message*> history;
    for (int i = 0; i < kLongChat; ++i) {
        auto* m = new Message;
        m->text = i % 7 == 0 ? "A somewhat longer message that wraps over more than one line, number " + std::to_string(i)
                             : "message " + std::to_string(i);
        m->time = "12:34";
        m->id = "{LONG0000-0000-0000-0000-" + std::to_string(100000000000 + i) + "}";
        m->isMine = i % 2 == 0;
        m->isRead = true;
        history.push_back(m);
    }
    run.db.saveMessages(own.publicKey, kLogin, kLongFriend, history);
    for (Message* m : history) delete m;
}

// Waits until widget has been painted at least once after this call.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget* w) : widget(w) { w->installEventFilter(this); }
    ~PaintWatch() override {
        if (widget) widget->removeEventFilter(this);
    }
    bool wait(int timeoutMs = 30000) {
        QElapsedTimer t;
        t.start();
        while (!painted && t.elapsed() < timeoutMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return painted;
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) painted = true;
        return false;
    }

private:
    QPointer<QWidget> widget;
    bool painted = false;
};

// Changes of look (style, palette or font) of the entries' labels, by entry.
class StyleChanges : public QObject {
public:
    explicit StyleChanges(const std::vector<ChatComponent*>& entries) {
        for (ChatComponent* e : entries)
            for (QLabel* label : e->findChildren<QLabel*>()) {
                owner[label] = e;
                label->installEventFilter(this);
            }
    }
    std::set<ChatComponent*> entries;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type == QEvent::StyleChange || type == QEvent::PaletteChange || type == QEvent::FontChange)
            entries.insert(owner[watched]);
        return false;
    }

private:
    std::map<QObject*, ChatComponent*> owner;
};

struct Figures {
    double loadMs = 0, uiMs = 0;
    long residentAtScreen = 0;
    int panesAtSignIn = -1;
    double entryBytes = 0;
    double clickMs = 0;
    double restyledPerClick = 0;
    double historyLoadMs = 0, openLongMs = 0;
} figures;

// The signed-in program: a client with the profile, its window and bridge.
struct SignedIn {
    testutil::RecordingClient client;
    MainWindow* window = nullptr;
    std::shared_ptr<WorkerQt> worker;

    SignedIn() {
        registerMetaTypes();
        auto cm = client.getConfigManager();
        cm->login = kLogin;
        cm->loginHash = sha256Hex(kLogin);
        cm->passwordHash = sha256Hex("password of " + kLogin);
        client.setServerKeyString(proftest::kServerKeyString);
        client.setAccountKey(accountKey());
        client.isNewUser = false;
        window = new MainWindow();
        window->setConfigManager(cm);
        window->setClient(&client);
        worker = window->createWorker();
        // The sign-in screen stands maximized when the login succeeds.
        window->showMaximized();
        if (!QTest::qWaitForWindowExposed(window)) std::fprintf(stderr, "window never exposed\n");
    }
    ~SignedIn() {
        worker->detach();
        delete window;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        client.setWorkerUI(nullptr);
    }
    ChatsWidget* screen() { return window->getChatsWidget(); }
};

std::unique_ptr<SignedIn> program;

void BM_SignInToPaintedChatScreen(benchmark::State& state) {
    for (auto _ : state) {
        program = std::make_unique<SignedIn>();
        auto cm = program->client.getConfigManager();
        const auto t0 = std::chrono::steady_clock::now();
        program->client.openDatabase(cm->loginHash);
        bool loaded = false;
        {
            auto lock = program->client.lockState();
            loaded = cm->load(cm->loginHash + ".json", program->client.getConfigKeyString(), program->client.database());
        }
        figures.loadMs = msSince(t0);
        if (!loaded) {
            state.SkipWithError("profile did not load");
            return;
        }
        // The login success reports the chat screen; the GUI thread builds and paints it.
        const auto t1 = std::chrono::steady_clock::now();
        program->window->setupChatsWidget();
        // For comparison: every pane built at sign-in, as the chat screen once did.
        if (std::getenv("STARTUP_BENCH_ALL_PANES")) {
            std::vector<Chat*> chats;
            {
                auto lock = program->client.lockState();
                for (const auto& [hash, chat] : program->client.chats()) chats.push_back(chat);
            }
            for (Chat* chat : chats)
                if (MessagingAreaComponent* pane = program->screen()->ensureMessagingArea(chat))
                    pane->setTheme(program->screen()->getTheme());
        }
        PaintWatch watch(program->screen());
        if (!watch.wait()) state.SkipWithError("chat screen never painted");
        figures.uiMs = msSince(t1);
        figures.residentAtScreen = residentBytes();
        figures.panesAtSignIn = static_cast<int>(program->screen()->getMessagingAreaComponents().size());
    }
    state.counters["load_ms"] = figures.loadMs;
    state.counters["ui_ms"] = figures.uiMs;
    state.counters["ratio"] = (figures.loadMs + figures.uiMs) / figures.loadMs;
    state.counters["resident_MiB"] = figures.residentAtScreen / 1048576.0;
}
BENCHMARK(BM_SignInToPaintedChatScreen)->Unit(benchmark::kMillisecond)->Iterations(1);

// Entries added to the shown list, as chats created in this run add them.
void BM_ChatEntryMemory(benchmark::State& state) {
    if (!program || !program->screen()) {
        state.SkipWithError("no chat screen");
        return;
    }
    ChatsListComponent* list = program->screen()->getChatsListComponent();
    std::vector<Chat*> chats;
    for (int i = 0; i < kExtraEntries; ++i) {
        auto* chat = new Chat;
        chat->friendLogin = "extra" + std::to_string(i);
        chat->friendName = "Extra friend " + std::to_string(i);
        chat->friendLastSeen = "last seen: 2024-01-02 03:04:05";
        chat->layoutIndex = kChats + i;
        chats.push_back(chat);
    }
    {
        auto lock = program->client.lockState();
        for (Chat* chat : chats) program->client.chats()[sha256Hex(chat->friendLogin)] = chat;
    }
    for (auto _ : state) {
        QCoreApplication::processEvents();
        const long before = residentBytes();
        for (Chat* chat : chats) list->addChatComponent(Theme::DARK, chat, false);
        // Laid out, polished and painted as a user scrolling the list would see them.
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        program->window->grab();
        figures.entryBytes = static_cast<double>(residentBytes() - before) / kExtraEntries;
    }
    state.counters["entry_KB"] = figures.entryBytes / 1024;
}
BENCHMARK(BM_ChatEntryMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

// Clicks between two chats opened before (their panes exist), as a user goes back and forth.
void BM_SelectChat(benchmark::State& state) {
    if (!program || !program->screen()) {
        state.SkipWithError("no chat screen");
        return;
    }
    ChatsListComponent* list = program->screen()->getChatsListComponent();
    std::vector<ChatComponent*> entries = list->entriesInListOrder();
    ChatComponent* a = entries.at(3);
    ChatComponent* b = entries.at(7);
    QTest::mouseClick(a, Qt::LeftButton);
    QTest::mouseClick(b, Qt::LeftButton);
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    double total = 0, restyled = 0;
    int clicks = 0;
    for (auto _ : state) {
        ChatComponent* target = clicks % 2 == 0 ? a : b;
        StyleChanges changes(list->getChatComponents());
        const auto t0 = std::chrono::steady_clock::now();
        QTest::mouseClick(target, Qt::LeftButton);
        QCoreApplication::processEvents();
        total += msSince(t0);
        restyled += static_cast<double>(changes.entries.size());
        ++clicks;
    }
    figures.clickMs = total / clicks;
    figures.restyledPerClick = restyled / clicks;
    state.counters["click_ms"] = figures.clickMs;
    state.counters["entries_restyled"] = figures.restyledPerClick;
}
BENCHMARK(BM_SelectChat)->Unit(benchmark::kMillisecond)->Iterations(20);

// The first opening of a long chat through the chat screen, against loading and decrypting its history.
void BM_OpenLongChat(benchmark::State& state) {
    if (!program || !program->screen()) {
        state.SkipWithError("no chat screen");
        return;
    }
    Client& client = program->client;
    const auto& own = testutil::testKey(0);
    for (auto _ : state) {
        std::vector<Message*> history;
        const auto t0 = std::chrono::steady_clock::now();
        client.database().loadMessages(own.privateKey, kLogin, kLongFriend, history);
        figures.historyLoadMs = msSince(t0);
        if (history.size() != static_cast<std::size_t>(kLongChat)) {
            state.SkipWithError("long history did not load");
            return;
        }
        auto* chat = new Chat;
        chat->friendLogin = kLongFriend;
        chat->friendName = "Long friend";
        chat->friendLastSeen = "online";
        chat->layoutIndex = 0;
        chat->messages = std::move(history);
        {
            auto lock = client.lockState();
            client.chats()[sha256Hex(kLongFriend)] = chat;
        }
        ChatsWidget* screen = program->screen();
        screen->getChatsListComponent()->addChatComponent(Theme::DARK, chat, false);
        ChatComponent* entry = screen->getChatsListComponent()->findChatComponent(chat);
        QCoreApplication::processEvents();
        const auto t1 = std::chrono::steady_clock::now();
        QTest::mouseClick(entry, Qt::LeftButton);
        MessagingAreaComponent* pane = screen->getCurrentMessagingAreaComponent();
        if (!pane || pane->getChat() != chat) {
            state.SkipWithError("long chat did not open");
            return;
        }
        PaintWatch watch(pane);
        watch.wait();
        figures.openLongMs = msSince(t1);
    }
    state.counters["history_load_ms"] = figures.historyLoadMs;
    state.counters["open_ms"] = figures.openLongMs;
    state.counters["ratio"] = figures.openLongMs / figures.historyLoadMs;
}
BENCHMARK(BM_OpenLongChat)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    setenv("VESPERIN_SECRET_BACKEND", "file", 1);
    testutil::ScopedTempDir dir;
    benchsupport::useFullHdScreen();

    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        qInstallMessageHandler(benchsupport::quietDebug);
        makeProfile();
        _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the profile could not be made\n");
        return 1;
    }

    qInstallMessageHandler(benchsupport::quietDebug);
    QApplication app(argc, argv);
    const QSize screen = QGuiApplication::primaryScreen()->size();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("screen %dx%d; profile of %d chats x %d messages\n", screen.width(), screen.height(), kChats,
                kMessagesPerChat);
    if (figures.loadMs > 0) {
        std::printf("sign-in (from the start of its profile load) to the chat screen painted: %.0f ms = load %.0f ms + "
                    "UI %.0f ms; ratio to the load alone %.2f; resident then %.0f MiB; panes built %d\n",
                    figures.loadMs + figures.uiMs, figures.loadMs, figures.uiMs,
                    (figures.loadMs + figures.uiMs) / figures.loadMs, figures.residentAtScreen / 1048576.0,
                    figures.panesAtSignIn);
    }
    if (figures.entryBytes > 0) std::printf("resident memory per chat entry: %.1f KB\n", figures.entryBytes / 1024);
    if (figures.clickMs > 0)
        std::printf("click between two opened chats: %.2f ms; entries restyled per click: %.1f\n", figures.clickMs,
                    figures.restyledPerClick);
    if (figures.historyLoadMs > 0)
        std::printf("first opening of a chat of %d messages: %.1f ms; loading and decrypting its history: %.1f ms; "
                    "ratio %.2f\n",
                    kLongChat, figures.openLongMs, figures.historyLoadMs, figures.openLongMs / figures.historyLoadMs);
    program.reset();
    return 0;
}
