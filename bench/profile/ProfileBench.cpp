// Profile save and load of large chat lists: a save after one new message and
// the first save after a load, each against a save that rewrites every
// history, and a load against the one-core time of its RSA unwraps (two per
// chat: chat key and history key).

#include "tests/storage/ProfileTestUtil.h"

#include "TempDir.h"
#include "TestKeys.h"

#include <QtGlobal>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using namespace proftest;

void quietDebug(QtMsgType type, const QMessageLogContext&, const QString& msg) {
    if (type != QtDebugMsg) fprintf(stderr, "%s\n", qPrintable(msg));
}

CryptoPP::SecByteBlock freshKey() {
    CryptoPP::SecByteBlock k;
    generateAesKey(k);
    return k;
}

// A profile of `chats` chats with `messages` messages each, in a temporary folder.
struct Fixture {
    testutil::ScopedTempDir dir;
    CryptoPP::SecByteBlock account = freshKey();
    ProfileRun run{"alice", testutil::testKey(0).publicKey, testutil::testKey(0).privateKey, account};

    Fixture(int chats, int messages) {
        for (int i = 0; i < chats; ++i) {
            run.addChat("friend" + std::to_string(i), i, messages, testutil::testKey(1).publicKey);
        }
    }
};

// Milliseconds of one RSA-OAEP private-key operation on the profile's 3072-bit
// key, measured next to each load so that a busy machine skews both alike.
double rsaPrivateMs() {
    const auto& k = testutil::testKey(0);
    static const std::string wrapped = rsaEncrypt(k.publicKey, freshKey());
    constexpr int n = 20;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) benchmark::DoNotOptimize(rsaDecrypt(k.privateKey, wrapped));
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / n;
}

void BM_ProfileSave(benchmark::State& state) {
    Fixture f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) f.run.save();
    state.counters["chats"] = static_cast<double>(state.range(0));
    state.counters["messages"] = static_cast<double>(state.range(0) * state.range(1));
}

// A message appended to a chat, as a send or a receive does.
void addMessage(Chat& chat, int n) {
    auto* m = new Message;
    m->text = "new message " + std::to_string(n);
    m->time = "13:37";
    m->id = "{0000FFFF-0000-0000-0000-" + std::to_string(100000000000 + n) + "}";
    chat.messages.push_back(m);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// A save after one new message in one chat against a save after one new
// message in every chat (every history rewritten), measured in turn on the
// same profile; ratio is the median of the first over the median of the second.
void BM_SaveAfterOneMessage(benchmark::State& state) {
    Fixture f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    f.run.save();
    Chat* one = f.run.owner.chatMap.begin()->second;
    int n = 0;
    std::vector<double> full;
    std::vector<double> single;
    auto timedSave = [&] {
        const auto t0 = std::chrono::steady_clock::now();
        f.run.save();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    };
    for (auto _ : state) {
        for (auto& [hash, chat] : f.run.owner.chatMap) addMessage(*chat, n++);
        full.push_back(timedSave());
        addMessage(*one, n++);
        single.push_back(timedSave());
    }
    state.counters["full_ms"] = median(full);
    state.counters["one_ms"] = median(single);
    state.counters["ratio"] = median(single) / median(full);
}

double maxOf(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }
double p90(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[(v.size() * 9) / 10 == v.size() ? v.size() - 1 : (v.size() * 9) / 10];
}

// The part of a save its caller waits for (the snapshot under the client
// lock) against the whole save (snapshot, encryption and writes on the save
// thread), after one new message in one chat and after one in every chat;
// ratio is the median stall over the median whole save, and p90 and max are
// printed beside it.
void BM_SaveStall(benchmark::State& state) {
    Fixture f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const bool everyChat = state.range(2) != 0;
    f.run.save();
    Chat* one = f.run.owner.chatMap.begin()->second;
    int n = 0;
    std::vector<double> stall;
    std::vector<double> whole;
    for (auto _ : state) {
        if (everyChat) {
            for (auto& [hash, chat] : f.run.owner.chatMap) addMessage(*chat, n++);
        } else {
            addMessage(*one, n++);
        }
        const auto t0 = std::chrono::steady_clock::now();
        f.run.saveLater();
        const auto t1 = std::chrono::steady_clock::now();
        f.run.cm.waitForSaves();
        const auto t2 = std::chrono::steady_clock::now();
        stall.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        whole.push_back(std::chrono::duration<double, std::milli>(t2 - t0).count());
    }
    state.counters["stall_ms"] = median(stall);
    state.counters["save_ms"] = median(whole);
    state.counters["ratio"] = median(stall) / median(whole);
    std::printf("save_stall_%s stall p50 %.2f p90 %.2f max %.2f ms; whole save p50 %.2f p90 %.2f max %.2f ms\n",
                everyChat ? "every_chat" : "one_chat", median(stall), p90(stall), maxOf(stall), median(whole),
                p90(whole), maxOf(whole));
}

// The first save after a load (as at the close after a sign-in, with one
// message come in meanwhile) against a save after one new message in every
// chat, both on a profile just loaded; ratio is the median of the first over
// the median of the second.
void BM_FirstSaveAfterLoad(benchmark::State& state) {
    const int chats = static_cast<int>(state.range(0));
    Fixture f(chats, static_cast<int>(state.range(1)));
    f.run.save();
    int n = 0;
    std::vector<double> full;
    std::vector<double> first;
    auto loaded = [&] {
        auto next = std::make_unique<ProfileRun>("alice", testutil::testKey(0).publicKey,
                                                 testutil::testKey(0).privateKey, f.account);
        if (!next->load() || next->owner.chatMap.size() != static_cast<std::size_t>(chats))
            state.SkipWithError("load failed");
        return next;
    };
    auto timedSave = [](ProfileRun& run) {
        const auto t0 = std::chrono::steady_clock::now();
        run.save();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    };
    for (auto _ : state) {
        state.PauseTiming();
        auto a = loaded();
        addMessage(*a->owner.chatMap.begin()->second, n++);
        state.ResumeTiming();
        first.push_back(timedSave(*a));
        state.PauseTiming();
        a.reset();
        auto b = loaded();
        for (auto& [hash, chat] : b->owner.chatMap) addMessage(*chat, n++);
        state.ResumeTiming();
        full.push_back(timedSave(*b));
    }
    state.counters["full_ms"] = median(full);
    state.counters["first_ms"] = median(first);
    state.counters["ratio"] = median(first) / median(full);
    std::printf("first_save_after_load_over_full_save %.3f\n", median(first) / median(full));
}

// A load against the one-core time of its history and chat key unwraps (two
// per chat), measured next to each load so that a busy machine skews both
// alike; ratio is the load over that time.
void BM_ProfileLoad(benchmark::State& state) {
    const int chats = static_cast<int>(state.range(0));
    Fixture f(chats, static_cast<int>(state.range(1)));
    f.run.save();
    const double unwraps = 2.0 * chats;
    double total = 0;
    double bound = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bound += unwraps * rsaPrivateMs();
        auto next = std::make_unique<ProfileRun>("alice", testutil::testKey(0).publicKey,
                                                 testutil::testKey(0).privateKey, f.account);
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        if (!next->load()) state.SkipWithError("load failed");
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        state.PauseTiming();
        if (next->owner.chatMap.size() != static_cast<std::size_t>(chats)) state.SkipWithError("chats missing");
        next.reset();
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["unwraps"] = unwraps;
    state.counters["unwrap_ms"] = bound / n;
    state.counters["load_ms"] = total / n;
    state.counters["ratio"] = total / bound;
}

// One chat's history through the store, the part of a save or load besides the entry.
void BM_HistorySave(benchmark::State& state) {
    Fixture f(1, static_cast<int>(state.range(0)));
    Chat* chat = f.run.owner.chatMap.begin()->second;
    for (auto _ : state) f.run.db.saveMessages(f.run.owner.publicKey, "alice", chat->friendLogin, chat->messages);
}

void BM_HistoryLoad(benchmark::State& state) {
    Fixture f(1, static_cast<int>(state.range(0)));
    Chat* chat = f.run.owner.chatMap.begin()->second;
    f.run.db.saveMessages(f.run.owner.publicKey, "alice", chat->friendLogin, chat->messages);
    for (auto _ : state) {
        std::vector<Message*> loaded;
        f.run.db.loadMessages(f.run.owner.privateKey, "alice", chat->friendLogin, loaded);
        state.PauseTiming();
        for (Message* m : loaded) delete m;
        state.ResumeTiming();
    }
}

// What every save pays for every history before it knows which changed: the
// comparison with what the store holds, here with none changed.
void BM_CompareUnchangedHistories(benchmark::State& state) {
    Fixture f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    f.run.save();
    std::vector<Database::ChatHistory> histories;
    for (auto& [hash, chat] : f.run.owner.chatMap) histories.push_back({chat->friendLogin, &chat->messages, hash});
    for (auto _ : state) {
        if (!f.run.db.prepareHistories(f.run.owner.publicKey, "alice", histories).empty())
            state.SkipWithError("an unchanged history would be written");
    }
    state.counters["messages"] = static_cast<double>(state.range(0) * state.range(1));
}

void BM_RsaPrivate3072(benchmark::State& state) {
    const auto& k = testutil::testKey(0);
    const std::string wrapped = rsaEncrypt(k.publicKey, freshKey());
    for (auto _ : state) benchmark::DoNotOptimize(rsaDecrypt(k.privateKey, wrapped));
}

BENCHMARK(BM_ProfileSave)->Args({50, 200})->Args({200, 500})->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SaveAfterOneMessage)->Args({200, 500})->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SaveStall)->Args({200, 500, 0})->Args({200, 500, 1})->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_FirstSaveAfterLoad)->Args({200, 500})->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ProfileLoad)->Args({50, 200})->Args({200, 500})->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CompareUnchangedHistories)->Args({200, 500})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistorySave)->Arg(200)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistoryLoad)->Arg(200)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RsaPrivate3072)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("VESPERIN_SECRET_BACKEND", "file", 1);
    qInstallMessageHandler(quietDebug);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
