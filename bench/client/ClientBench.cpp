// Incoming chat messages handled per second on the delivery thread, through the
// test server with real clients. Each message needs one RSA private-key unwrap
// on the receiving side; BM_RsaUnwrapAlone gives the rate of one core.
//
// BM_SignInBacklog: a user signs in to messages the server kept while it was
// offline. Its "ratio" is the rate at which they are handled, from the sign-in
// to the last one on screen, over the one-core unwrap rate measured just before
// and just after in the same repetition. Run it alone with --benchmark_filter=Backlog.
//
// BM_IdChecksByHistory: the check of an arriving message's id against its
// chat, and the lookup of a message by id (receipts, transfer ends, retry
// marks), in a 100,000-message chat and in a 100-message one, in the same
// repetition. Its ratios are the times per check in the long chat over those in
// the short one: near 1 when the check does not grow with the history.

#include "ClientHost.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "TestKeys.h"
#include "TestServer.h"
#include "model/Chat.h"
#include "model/Message.h"
#include "model/Utils.h"
#include "security/Crypto.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using e2e::ClientHost;
using e2e::HostedClient;

// One server and two signed-in clients with a chat each way, made once.
class TwoClients {
public:
    TwoClients() {
        testserver::ServerOptions o;
        const auto& serverKey = testutil::testKey(testutil::kKey2048);
        o.serverKey = testserver::KeyPair{serverKey.privateKey, serverKey.publicKey};
        o.verbose = false;
        server_ = std::make_unique<testserver::TestServer>(o);
        const uint16_t port = server_->start();
        sender = join("sender", 0, port);
        receiver = join("receiver", 1, port);
        e2e::befriend(*sender, "receiver");
        e2e::befriend(*receiver, "sender");
        sender->run([&](HostedClient& c) {
            auto lock = c.lockState();
            friendKey_ = (*c.findChat(sha256Hex("receiver")))->friendPublicKey;
        });
    }

    // Sends count messages and returns once the receiver has handled all of them.
    void exchange(int count) {
        const std::size_t before = receiver->ui.count("onMessageReceived");
        sender->run([&](HostedClient& c) {
            for (int i = 0; i < count; ++i)
                e2e::sendChatMessage(c, friendKey_, "receiver", "message " + std::to_string(i), "12:00");
        });
        if (!receiver->ui.waitFor("onMessageReceived", before + static_cast<std::size_t>(count),
                                  std::chrono::seconds(120)))
            throw std::runtime_error("messages did not arrive");
    }

private:
    std::unique_ptr<ClientHost> join(const std::string& login, int key, uint16_t port) {
        auto host = e2e::registerHost(dir_.path(), login, key, port);
        host->uiReady();
        return host;
    }

    // Declared in the order they are needed, so they go away in the reverse one.
    testutil::ScopedTempDir dir_;
    testutil::ScopedEnv home_{"HOME", "home"};  // relative: each client's own folder
    testutil::ScopedEnv secrets_{"VESPERIN_SECRET_BACKEND", "file"};
    std::unique_ptr<testserver::TestServer> server_;
    CryptoPP::RSAFunction friendKey_;

public:
    std::unique_ptr<ClientHost> sender;
    std::unique_ptr<ClientHost> receiver;
};

TwoClients& clients() {
    static TwoClients instance;
    return instance;
}

void BM_IncomingChatMessages(benchmark::State& state) {
    TwoClients& two = clients();
    const int batch = static_cast<int>(state.range(0));
    two.exchange(4);  // warm up the connections
    for (auto _ : state) two.exchange(batch);
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_IncomingChatMessages)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// A sender and a receiver with a chat each way; the receiver signed out, so
// that what the sender says waits at the server.
class OfflineReceiver {
public:
    explicit OfflineReceiver(std::size_t queueLimit) {
        testserver::ServerOptions o;
        const auto& serverKey = testutil::testKey(testutil::kKey2048);
        o.serverKey = testserver::KeyPair{serverKey.privateKey, serverKey.publicKey};
        o.verbose = false;
        o.maxQueuedPerUser = queueLimit;
        server_ = std::make_unique<testserver::TestServer>(o);
        port_ = server_->start();
        sender_ = join("sender", 0);
        auto receiver = join("receiver", kReceiverKey);
        e2e::befriend(*sender_, "receiver");
        e2e::befriend(*receiver, "sender");  // saves the receiver's profile with the chat
        receiver.reset();
        waitUntil([&] { return !account("receiver").online; }, "the receiver's sign-out");
        sender_->run([&](HostedClient& c) {
            auto lock = c.lockState();
            friendKey_ = (*c.findChat(sha256Hex("receiver")))->friendPublicKey;
        });
    }

    static constexpr int kReceiverKey = 1;

    void queue(int count) {
        sender_->run([&](HostedClient& c) {
            for (int i = 0; i < count; ++i)
                e2e::sendChatMessage(c, friendKey_, "receiver", "waiting message " + std::to_string(i), "07:00");
        });
        waitUntil([&] { return account("receiver").queued == static_cast<std::size_t>(count); },
                  "the messages queued at the server");
    }

    // Signs the receiver in from its saved profile; seconds until the last of
    // count messages has reached its chat screen.
    double signInAndDrain(int count) {
        auto host = std::make_unique<ClientHost>(dir_.path() / "receiver", -1, kReceiverKey);
        host->connect(port_);
        const auto start = std::chrono::steady_clock::now();
        host->run([](HostedClient& c) { c.authorize(sha256Hex("receiver"), sha256Hex("pw")); });
        if (!host->ui.waitFor("setupChatsWidget", 1, std::chrono::seconds(60)))
            throw std::runtime_error("the receiver did not sign in");
        host->uiReady();
        // Polled: a wait that counted on every report would hold the recorder's lock against the handler.
        waitUntil([&] { return host->ui.count("onMessageReceived") >= static_cast<std::size_t>(count); },
                  "every waiting message handled", std::chrono::seconds(600), std::chrono::milliseconds(2));
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        host.reset();
        waitUntil([&] { return !account("receiver").online; }, "the receiver's sign-out");
        return took.count();
    }

private:
    std::unique_ptr<ClientHost> join(const std::string& login, int key) {
        return e2e::joinHost(dir_.path(), login, key, *server_, port_);
    }

    testserver::AccountView account(const std::string& login) { return e2e::accountOf(*server_, login); }

    static void waitUntil(const std::function<bool()>& done, const std::string& what,
                          std::chrono::seconds limit = std::chrono::seconds(120),
                          std::chrono::milliseconds poll = std::chrono::milliseconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("never came about: " + what);
            std::this_thread::sleep_for(poll);
        }
    }

    testutil::ScopedTempDir dir_;
    testutil::ScopedEnv home_{"HOME", "home"};
    testutil::ScopedEnv secrets_{"VESPERIN_SECRET_BACKEND", "file"};
    std::unique_ptr<testserver::TestServer> server_;
    uint16_t port_ = 0;
    CryptoPP::RSAFunction friendKey_;
    std::unique_ptr<ClientHost> sender_;
};

// Unwraps per second of one thread with the receiver's key.
double oneCoreUnwrapRate(int count) {
    const auto& k = testutil::testKey(OfflineReceiver::kReceiverKey);
    CryptoPP::SecByteBlock aes;
    generateAesKey(aes);
    const std::string wrapped = rsaEncrypt(k.publicKey, aes);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) benchmark::DoNotOptimize(rsaDecrypt(k.privateKey, wrapped));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return count / took.count();
}

void BM_SignInBacklog(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    static OfflineReceiver setting(static_cast<std::size_t>(count) + 100);
    double ratio = 0, drainRate = 0, unwrapRate = 0;
    for (auto _ : state) {
        setting.queue(count);
        // Before and after the drain, since the load of a shared machine drifts.
        const double before = oneCoreUnwrapRate(300);
        const double seconds = setting.signInAndDrain(count);
        unwrapRate = (before + oneCoreUnwrapRate(300)) / 2;
        state.SetIterationTime(seconds);
        drainRate = count / seconds;
        ratio = drainRate / unwrapRate;
    }
    state.counters["handled_per_s"] = drainRate;
    state.counters["one_core_unwraps_per_s"] = unwrapRate;
    state.counters["ratio"] = ratio;
}
BENCHMARK(BM_SignInBacklog)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3);

// The one private-key operation each incoming message needs.
void BM_RsaUnwrapAlone(benchmark::State& state) {
    const auto& k = testutil::testKey(1);
    CryptoPP::SecByteBlock aes;
    generateAesKey(aes);
    const std::string wrapped = rsaEncrypt(k.publicKey, aes);
    for (auto _ : state) benchmark::DoNotOptimize(rsaDecrypt(k.privateKey, wrapped));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RsaUnwrapAlone)->Unit(benchmark::kMillisecond);

// A chat of count received messages with fresh ids.
std::unique_ptr<Chat> historyOf(std::size_t count) {
    auto chat = std::make_unique<Chat>();
    for (std::size_t i = 0; i < count; ++i) {
        auto* m = new Message;
        m->id = generateGuid();
        m->text = "message " + std::to_string(i);
        m->time = "12:00";
        chat->messages.push_back(m);
    }
    return chat;
}

struct IdCheckTimes {
    double arrival = 0;  // seconds per new id checked and appended, as a message arrives
    double lookup = 0;   // seconds per lookup of an id the chat holds
};

IdCheckTimes idCheckTimes(std::size_t historySize, int rounds) {
    constexpr int kArrivals = 50;
    constexpr std::size_t kLookups = 50;
    const std::unique_ptr<Chat> chat = historyOf(historySize);
    std::vector<std::string> held;
    for (std::size_t i = 0; i < kLookups; ++i) held.push_back(chat->messages[i * historySize / kLookups]->id);
    std::vector<std::string> fresh;
    for (int i = 0; i < kArrivals; ++i) fresh.push_back(generateGuid());
    benchmark::DoNotOptimize(chat->firstMessageWithId(fresh[0]));
    std::chrono::duration<double> arriving{0}, looking{0};
    for (int r = 0; r < rounds; ++r) {
        auto start = std::chrono::steady_clock::now();
        for (const std::string& id : fresh) {
            if (chat->firstMessageWithId(id)) throw std::logic_error("a fresh id was found");
            auto* m = new Message;
            m->id = id;
            chat->messages.push_back(m);
        }
        arriving += std::chrono::steady_clock::now() - start;
        start = std::chrono::steady_clock::now();
        for (const std::string& id : held) benchmark::DoNotOptimize(chat->firstMessageWithId(id));
        looking += std::chrono::steady_clock::now() - start;
        // Back to the history's size, outside the timing.
        for (int i = 0; i < kArrivals; ++i) {
            delete chat->messages.back();
            chat->messages.pop_back();
        }
        benchmark::DoNotOptimize(chat->firstMessageWithId(fresh[0]));
    }
    return {arriving.count() / (rounds * kArrivals), looking.count() / (rounds * kLookups)};
}

void BM_IdChecksByHistory(benchmark::State& state) {
    IdCheckTimes shortChat, longChat;
    for (auto _ : state) {
        shortChat = idCheckTimes(100, 2000);
        longChat = idCheckTimes(100000, 20);
        state.SetIterationTime(longChat.arrival * 50 + longChat.lookup * 50);
    }
    state.counters["arrival_ns_100"] = shortChat.arrival * 1e9;
    state.counters["arrival_ns_100000"] = longChat.arrival * 1e9;
    state.counters["arrival_ratio"] = longChat.arrival / shortChat.arrival;
    state.counters["lookup_ns_100"] = shortChat.lookup * 1e9;
    state.counters["lookup_ns_100000"] = longChat.lookup * 1e9;
    state.counters["lookup_ratio"] = longChat.lookup / shortChat.lookup;
}
BENCHMARK(BM_IdChecksByHistory)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(1)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
