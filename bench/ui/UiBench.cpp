// Opening a long chat: building its conversation pane with one bubble per
// message, against loading and decrypting the same history from the store.
// Prints the ratio of the two and the resident memory each bubble costs.

#include "BenchSupport.h"
#include "TempDir.h"
#include "TestKeys.h"

#include "model/Chat.h"
#include "model/Message.h"
#include "security/AesCrypto.h"
#include "storage/Database.h"
#include "ui/common/MetaTypes.h"
#include "ui/conversation/ConversationHost.h"
#include "ui/conversation/MessagingAreaComponent.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace {

// Both the store run and the pane runs use this many messages, so their times compare the same
// history.
constexpr int kMessages = 5000;
constexpr const char* kDelimiter = "--8d45f2a1-3c7b-4e9d-a2f6-1b0c9e3d5a7f--";

// Figures filled in by the benchmarks and printed by main; a value left at zero means its
// benchmark did not run.
double loadSeconds = 0, openSeconds = 0;
double rssPerBubble = 0, batchSeconds = 0;
// openGrew is the largest growth of resident memory over a single opening, and builtAtOpen is the
// number of bubbles the pane holds once opened, which can be fewer than kMessages.
long openGrew = 0;
std::size_t builtAtOpen = 0;

// Every seventh message (0, 7, 14, ...) is long enough to wrap, even indices are marked as the
// user's own, and every fiftieth carries one file, so 100 of the 5000 have a file; the caller owns
// the returned messages.
std::vector<Message*> makeHistory(int n) {
    std::vector<Message*> out;
    for (int i = 0; i < n; ++i) {
        auto* m = new Message;
        m->text = i % 7 == 0 ? "A somewhat longer message that wraps over more than one line in the bubble, number " +
                                   std::to_string(i)
                             : "message " + std::to_string(i);
        m->time = "12:34";
        m->id = "{" + std::to_string(i) + "}";
        m->isMine = i % 2 == 0;
        m->isRead = true;
        if (i % 50 == 0) {
            net::File f;
            f.fileName = "report-" + std::to_string(i) + ".pdf";
            f.fileId = "{F" + std::to_string(i) + "}";
            f.fileSize = "123456";
            m->files.emplace_back(false, f);
        }
        out.push_back(m);
    }
    return out;
}

using benchsupport::residentBytes;

using NoScreen = benchsupport::Screen;

void BM_LoadHistoryFromStore(benchmark::State& state) {
    testutil::ScopedTempDir dir;
    const auto& keys = testutil::testKey(0);
    Database db{kDelimiter};
    std::ostringstream sink;
    // std::cout is pointed at a string buffer while the store opens, so its output is left out of
    // the benchmark report, and it is restored right after.
    std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
    db.open(sha256Hex("alice"));
    std::cout.rdbuf(old);
    std::vector<Message*> history = makeHistory(kMessages);
    db.saveMessages(keys.publicKey, "alice", "bob", history);
    // The saved copies are freed here; each iteration then loads its own messages from the store.
    for (Message* m : history) delete m;
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<Message*> loaded;
        db.loadMessages(keys.privateKey, "alice", "bob", loaded);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // A short load marks the run as failed instead of timing a partial history.
        if (loaded.size() != static_cast<std::size_t>(kMessages)) state.SkipWithError("history did not load whole");
        // The loaded messages are freed outside the timing, so only loading and decrypting are
        // measured.
        state.PauseTiming();
        for (Message* m : loaded) delete m;
        state.ResumeTiming();
    }
    loadSeconds = total / static_cast<double>(state.iterations());
}
// MinTime lets the library choose the number of iterations, which is why the mean divides by
// state.iterations().
BENCHMARK(BM_LoadHistoryFromStore)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// A shown window and a chat with Bob holding the whole history.
struct BobsChat {
    NoScreen screen;
    Chat chat;
    // The window is sized to 900x800 and shown, so a pane built inside it gets laid out and
    // painted like a pane on screen.
    BobsChat() {
        registerMetaTypes();
        screen.window.resize(900, 800);
        screen.window.show();
        chat.friendLogin = "bob";
        chat.friendName = "Bob";
        chat.friendLastSeen = "online";
        chat.messages = makeHistory(kMessages);
    }
};

void BM_OpenChatPane(benchmark::State& state) {
    BobsChat bob;
    NoScreen& screen = bob.screen;
    Chat& chat = bob.chat;
    double total = 0;
    long grew = 0;
    for (auto _ : state) {
        const long before = residentBytes();
        const auto start = std::chrono::steady_clock::now();
        // The pane is built inside the same 900x800 window for every opening, and processEvents
        // below lets its layout and painting fall within the timed span.
        auto* pane = new MessagingAreaComponent(&screen.window, "Bob", Theme::DARK, &chat, &screen);
        pane->setTheme(Theme::DARK);
        pane->setGeometry(0, 0, 900, 800);
        pane->show();
        QCoreApplication::processEvents();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        grew = std::max(grew, residentBytes() - before);  // the first build: later ones reuse freed memory
        // Overwritten on each iteration, so the count from the last opening is the one kept.
        builtAtOpen = pane->getMessageComponents().size();
        state.PauseTiming();
        // Deleting the pane and handling its leftover events stays outside the timing, so the next
        // opening starts clean.
        delete pane;
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    openSeconds = total / static_cast<double>(state.iterations());
    openGrew = grew;
    state.counters["bubbles_built"] = static_cast<double>(builtAtOpen);
}
BENCHMARK(BM_OpenChatPane)->Unit(benchmark::kMillisecond)->Iterations(3);

// Scrolling all the way up: every bubble of the history gets built, batch by batch.
void BM_ScrollThroughWholeHistory(benchmark::State& state) {
    BobsChat bob;
    NoScreen& screen = bob.screen;
    Chat& chat = bob.chat;
    double total = 0, batches = 0;
    long grew = 0;
    for (auto _ : state) {
        // The opening itself is untimed here; the memory and bubble baselines are taken after it,
        // so only bubbles added by scrolling count.
        state.PauseTiming();
        auto* pane = new MessagingAreaComponent(&screen.window, "Bob", Theme::DARK, &chat, &screen);
        pane->setTheme(Theme::DARK);
        pane->setGeometry(0, 0, 900, 800);
        pane->show();
        QCoreApplication::processEvents();
        const long before = residentBytes();
        const std::size_t builtBefore = pane->getMessageComponents().size();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        while (pane->showOlderMessages(MessagingAreaComponent::kBubbleBatch) > 0) batches += 1;
        QCoreApplication::processEvents();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        const std::size_t added = pane->getMessageComponents().size() - builtBefore;
        // Memory growth per added bubble, keeping the largest value over the iterations; it is
        // skipped when no bubble was added, which also avoids dividing by zero.
        if (added > 0) grew = std::max(grew, (residentBytes() - before) / static_cast<long>(added));
        delete pane;
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    // Mean time per batch across all iterations, or zero when no batch was ever built.
    batchSeconds = batches > 0 ? total / batches : 0;
    rssPerBubble = static_cast<double>(grew);
    state.counters["rss_per_bubble_bytes"] = rssPerBubble;
}
BENCHMARK(BM_ScrollThroughWholeHistory)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
    // Offscreen only when no platform is set already, and set before the QApplication is created.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The scrolling figures are printed inside this check as well, so they appear only when the
    // store run and the opening run both produced a time.
    if (loadSeconds > 0 && openSeconds > 0) {
        std::printf("open chat of %d messages: %.1f ms; load and decrypt from the store: %.1f ms; ratio %.2f\n",
                    kMessages, openSeconds * 1e3, loadSeconds * 1e3, openSeconds / loadSeconds);
        std::printf("bubbles built on opening: %zu of %d; resident memory of the opened pane: %ld KB\n", builtAtOpen,
                    kMessages, openGrew / 1024);
        std::printf("scrolling up: %.1f ms per batch of %zu older bubbles; resident memory per bubble: %.0f bytes\n",
                    batchSeconds * 1e3, MessagingAreaComponent::kBubbleBatch, rssPerBubble);
    }
    return 0;
}
