// Text bubbles a hostile friend can send (a letter under 100,000 combining
// accents, 100,000 x U+FDFD, a word of 100,000 letters, 100,000 line feeds)
// against ordinary ones, as ratios measured in the same run:
// - the opening: a pane made over 50 stored messages and its first frame
//   painted, what the click that opens a chat costs (goal at most 2 x);
// - the whole pane: all 50 built and each painted once, what a bubble costs.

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

enum class Measure { Opening, Whole };

struct Figures {
    double ms[2][2] = {};  // [measure][hostile]
} figures;

std::unique_ptr<MessagingAreaComponent> openPane(benchsupport::Screen& screen, Chat& chat) {
    auto pane = std::make_unique<MessagingAreaComponent>(&screen.window, "Bob", Theme::DARK, &chat, &screen);
    screen.open = pane.get();
    pane->setTheme(Theme::DARK);
    pane->setGeometry(0, 0, 880, 800);
    pane->show();
    QCoreApplication::processEvents();
    return pane;
}

// Makes a pane over kBubbles stored messages and measures it; answers the milliseconds.
double measure(benchsupport::Screen& screen, bool hostile, Measure what) {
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
        auto pane = openPane(screen, chat);
        if (what == Measure::Opening) {
            pane->grab();  // the first frame: what the view shows
        } else {
            // Every message built at once (the pane itself builds them in slices, between
            // frames), then the whole list painted in strips of the view's height.
            pane->showOlderMessages(pane->getTimeline().aboveCount());
            QCoreApplication::processEvents();
            QWidget* list = pane->getMessagesWidget();
            for (int top = 0; top < list->height(); top += 800) list->grab(QRect(0, top, list->width(), 800));
        }
        screen.open = nullptr;
    }
    const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    for (Message* m : chat.messages) delete m;
    chat.messages.clear();
    return ms;
}

void BM_Pane(benchmark::State& state) {
    const auto what = static_cast<Measure>(state.range(0));
    const bool hostile = state.range(1) != 0;
    registerMetaTypes();
    benchsupport::Screen screen;
    screen.window.resize(900, 800);
    screen.window.show();
    measure(screen, hostile, what);  // fonts and caches warm
    double total = 0;
    int runs = 0;
    for (auto _ : state) {
        total += measure(screen, hostile, what);
        ++runs;
    }
    figures.ms[static_cast<int>(what)][hostile ? 1 : 0] = total / runs;
    state.counters["pane_ms"] = total / runs;
}
BENCHMARK(BM_Pane)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"whole", "hostile"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const char* names[2] = {"opening of a pane of %d (first frame)", "pane of %d built whole and painted"};
    for (int what = 0; what < 2; ++what) {
        const double ordinary = figures.ms[what][0], hostile = figures.ms[what][1];
        if (ordinary <= 0 || hostile <= 0) continue;
        std::printf(names[what], kBubbles);
        std::printf(": hostile %.1f ms, ordinary %.1f ms, ratio %.2f%s\n", hostile, ordinary, hostile / ordinary,
                    what == 0 ? " (goal at most 2)" : "");
    }
    return 0;
}
