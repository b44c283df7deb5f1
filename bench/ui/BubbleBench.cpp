// A pane of 50 text bubbles built and painted: messages a hostile friend can
// send (a letter under 100,000 combining accents, 100,000 x U+FDFD, a word of
// 100,000 letters, 100,000 line feeds) against 50 ordinary ones, as a ratio
// measured in the same run (goal at most 2 x).

#include "BenchSupport.h"

#include "model/Chat.h"
#include "model/Message.h"
#include "ui/common/MetaTypes.h"
#include "ui/conversation/MessagingAreaComponent.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QScrollArea>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kBubbles = 50;

std::string repeated(const std::string& unit, int times) {
    std::string out;
    out.reserve(unit.size() * static_cast<std::size_t>(times));
    for (int i = 0; i < times; ++i) out += unit;
    return out;
}

const std::vector<std::string>& hostileTexts() {
    static const std::vector<std::string> texts = {
        "a" + repeated("\u0301", 100000),
        repeated("\uFDFD", 100000),
        repeated("x", 100000),
        repeated("\n", 100000),
    };
    return texts;
}

std::string ordinaryText(int i) {
    return i % 3 == 0 ? "A somewhat longer message that wraps over more than one line in the bubble, number " +
                            std::to_string(i)
                      : "message " + std::to_string(i);
}

struct Figures {
    double ordinaryMs = 0, hostileMs = 0;
} figures;

// Builds a pane over kBubbles stored messages, lays it out and paints all of it; answers the milliseconds.
double buildAndPaint(benchsupport::Screen& screen, bool hostile) {
    Chat chat;
    chat.friendLogin = "bob";
    chat.friendName = "Bob";
    chat.friendLastSeen = "online";
    for (int i = 0; i < kBubbles; ++i) {
        auto* m = new Message;
        m->text = hostile ? hostileTexts()[static_cast<std::size_t>(i) % hostileTexts().size()] : ordinaryText(i);
        m->time = "12:34";
        m->id = "{" + std::to_string(i) + "}";
        m->isMine = i % 2 == 0;
        m->isRead = true;
        chat.messages.push_back(m);
    }
    QElapsedTimer clock;
    clock.start();
    {
        auto pane = std::make_unique<MessagingAreaComponent>(&screen.window, "Bob", Theme::DARK, &chat, &screen);
        screen.open = pane.get();
        pane->setTheme(Theme::DARK);
        pane->setGeometry(0, 0, 880, 800);
        pane->show();
        QCoreApplication::processEvents();
        QWidget* list = pane->getMessagesWidget();
        for (int top = 0; top < list->height(); top += 800) list->grab(QRect(0, top, list->width(), 800));
        pane->grab();
        QCoreApplication::processEvents();
        screen.open = nullptr;
    }
    const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    for (Message* m : chat.messages) delete m;
    chat.messages.clear();
    return ms;
}

void BM_PaneOfBubbles(benchmark::State& state) {
    const bool hostile = state.range(0) != 0;
    registerMetaTypes();
    benchsupport::Screen screen;
    screen.window.resize(900, 800);
    screen.window.show();
    buildAndPaint(screen, hostile);  // fonts and caches warm
    double total = 0;
    int runs = 0;
    for (auto _ : state) {
        total += buildAndPaint(screen, hostile);
        ++runs;
    }
    (hostile ? figures.hostileMs : figures.ordinaryMs) = total / runs;
    state.counters["pane_ms"] = total / runs;
}
BENCHMARK(BM_PaneOfBubbles)->Arg(0)->Arg(1)->ArgName("hostile")->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (figures.ordinaryMs > 0 && figures.hostileMs > 0)
        std::printf("pane of %d hostile bubbles built and painted: %.1f ms; of %d ordinary ones: %.1f ms; ratio %.2f "
                    "(goal at most 2)\n",
                    kBubbles, figures.hostileMs, kBubbles, figures.ordinaryMs, figures.hostileMs / figures.ordinaryMs);
    return 0;
}
