// Incoming chat messages handled per second on the delivery thread, through the
// test server with two real clients. Each message needs one RSA private-key
// unwrap on the receiving side, so BM_RsaUnwrapAlone gives the bound.

#include "ClientHost.h"
#include "TempDir.h"
#include "TestKeys.h"
#include "TestServer.h"
#include "model/Chat.h"
#include "model/Message.h"
#include "model/Utils.h"
#include "security/Crypto.h"
#include "ScopedEnv.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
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
        befriend(*sender, "receiver");
        befriend(*receiver, "sender");
        sender->run([&](HostedClient& c) {
            auto lock = c.lockState();
            friendKey_ = (*c.findChat(sha256Hex("receiver")))->friendPublicKey;
        });
    }

    // Sends count messages and returns once the receiver has handled all of them.
    void exchange(int count) {
        const std::size_t before = receiver->ui.count("onMessageReceived");
        sender->run([&](HostedClient& c) {
            for (int i = 0; i < count; ++i) {
                auto* m = new Message;
                m->text = "message " + std::to_string(i);
                m->time = "12:00";
                m->id = generateGuid();
                m->isMine = true;
                {
                    auto lock = c.lockState();
                    (*c.findChat(sha256Hex("receiver")))->messages.push_back(m);
                }
                c.sendChatMessage(friendKey_, "receiver", m);
            }
        });
        if (!receiver->ui.waitFor("onMessageReceived", before + static_cast<std::size_t>(count),
                                  std::chrono::seconds(120)))
            throw std::runtime_error("messages did not arrive");
    }

private:
    std::unique_ptr<ClientHost> join(const std::string& login, int key, uint16_t port) {
        auto host = std::make_unique<ClientHost>(dir_.path() / login, key, key);
        host->connect(port);
        host->run([&](HostedClient& c) { c.registerUser(login, "pw", login); });
        if (!host->ui.waitFor("setupGreetWidget", 1, std::chrono::seconds(30)))
            throw std::runtime_error(login + " did not register");
        host->uiReady();
        return host;
    }

    void befriend(ClientHost& host, const std::string& other) {
        host.run([&](HostedClient& c) { c.createChat(other); });
        if (!host.ui.waitFor("onChatCreated", 1, std::chrono::seconds(30)))
            throw std::runtime_error("no chat with " + other);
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

}  // namespace

BENCHMARK_MAIN();
