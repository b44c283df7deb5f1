// Save and load of one chat's history: serialize, encrypt and write one row;
// read it, decrypt and parse every message. And the delimiter escaping alone.

#include "tests/storage/StoreTestUtil.h"

#include "TempDir.h"
#include "TestKeys.h"

#include "security/AesCrypto.h"
#include "model/MessageSerializer.h"
#include "storage/Database.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <iostream>
#include <sstream>

namespace {

using namespace storetest;

// A store in a fresh folder, opened for one user, with its open lines kept off the output.
struct Store {
    testutil::ScopedTempDir dir;
    Database db{kDelimiter};
    Store() {
        std::ostringstream sink;
        std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
        db.open(sha256Hex("alice"));
        std::cout.rdbuf(old);
    }
};

void BM_SaveHistory(benchmark::State& state) {
    const auto& keys = testutil::testKey(0);
    Store store;
    MessageList chat;
    fill(chat, static_cast<int>(state.range(0)));
    for (auto _ : state) store.db.saveMessages(keys.publicKey, "alice", "bob", chat.items);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SaveHistory)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_LoadHistory(benchmark::State& state) {
    const auto& keys = testutil::testKey(0);
    Store store;
    MessageList chat;
    fill(chat, static_cast<int>(state.range(0)));
    store.db.saveMessages(keys.publicKey, "alice", "bob", chat.items);
    for (auto _ : state) {
        MessageList loaded;
        store.db.loadMessages(keys.privateKey, "alice", "bob", loaded.items);
        if (loaded.items.size() != chat.items.size()) state.SkipWithError("history did not load whole");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadHistory)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// One message holding the delimiter many times over: the escaping should grow
// linearly with the number of copies.
void BM_EscapeDelimiter(benchmark::State& state) {
    std::string text;
    for (int64_t i = 0; i < state.range(0); ++i) text += kDelimiter + "x";
    const MessageSerializer serializer;
    for (auto _ : state) benchmark::DoNotOptimize(serializer.escapeDelimiter(text, kDelimiter));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_EscapeDelimiter)->Arg(8000)->Arg(16000)->Arg(25000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
