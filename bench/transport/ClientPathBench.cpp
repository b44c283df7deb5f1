// Client to client through the test server on loopback: a large file (encrypted
// and as a plain avatar) and one chat message's latency, each next to the
// cryptography it cannot avoid, measured in the same run. Every benchmark runs
// three iterations; the ratios printed at the end compare their medians. The
// machine's load average is printed beside them: for the loaded figure, run
// it with two busy processes per core beside it.

#include "ClientHost.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "TestKeys.h"
#include "TestServer.h"
#include "model/Chat.h"
#include "model/Message.h"
#include "model/Utils.h"
#include "security/AesCrypto.h"
#include "security/Crypto.h"
#include "security/RsaCrypto.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using e2e::ClientHost;
using e2e::HostedClient;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFileSize = 64u << 20;
constexpr int kRuns = 3;

std::map<std::string, std::vector<double>>& seconds() {
    static std::map<std::string, std::vector<double>> all;
    return all;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <typename Work>
void timed(benchmark::State& state, const std::string& name, Work&& work) {
    const auto start = Clock::now();
    work();
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(s);
    seconds()[name].push_back(s);
}

std::string patternBytes(std::size_t size) {
    std::string bytes(size, '\0');
    uint32_t x = 0x9e3779b9u;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return bytes;
}

// One server and two signed-in clients with a chat each way, made once.
class TwoClients {
public:
    TwoClients() {
        testserver::ServerOptions o;
        const auto& serverKey = testutil::testKey(testutil::kKey2048);
        o.serverKey = testserver::KeyPair{serverKey.privateKey, serverKey.publicKey};
        o.verbose = false;
        o.maxFileBytes = kFileSize;
        o.maxAvatarBytes = kFileSize;
        o.liveForwardMaxBytes = kFileSize;  // forwarded at once, not stored and announced
        server_ = std::make_unique<testserver::TestServer>(o);
        const uint16_t port = server_->start();
        sender = join("sender", 0, port);
        receiver = join("receiver", 1, port);
        e2e::befriend(*sender, "receiver");
        e2e::befriend(*receiver, "sender");
        sender->run([&](HostedClient& c) {
            auto lock = c.lockState();
            friendKey = (*c.findChat(sha256Hex("receiver")))->friendPublicKey;
        });
    }

    // Sends one chat message and returns once the receiver's handler has it.
    void chatMessage() {
        const std::size_t before = receiver->ui.count("onMessageReceived");
        sender->run([&](HostedClient& c) {
            e2e::sendChatMessage(c, friendKey, "receiver", "are we still on for tonight?", "12:00");
        });
        if (!receiver->ui.waitFor("onMessageReceived", before + 1, std::chrono::seconds(60)))
            throw std::runtime_error("the message did not arrive");
    }

    // Sends the staged file as one files message; returns once the receiver has the message.
    void encryptedFile(const fs::path& staged) {
        const std::size_t before = receiver->ui.count("onMessageReceived");
        auto message = std::make_unique<Message>();
        message->id = generateGuid();
        message->isMine = true;
        message->time = "09:05";
        net::File f;
        f.messageId = message->id;
        f.senderLoginHash = sha256Hex("sender");
        f.receiverLoginHash = sha256Hex("receiver");
        f.filePath = staged.string();
        f.fileName = "big-" + std::to_string(before) + ".bin";
        f.fileId = generateGuid();
        f.time = message->time;
        f.fileSize = std::to_string(fs::file_size(staged));
        f.filesCount = "1";
        message->files.emplace_back(false, f);
        sender->run([&](HostedClient& c) { c.sendFiles(message.get()); });
        if (!receiver->ui.waitFor("onMessageReceived", before + 1, std::chrono::seconds(120)))
            throw std::runtime_error("the file did not arrive");
        sentMessages_.push_back(std::move(message));
    }

    // Removes the receiver's copy of the avatar, so that plainAvatar can see the next one arrive.
    void clearAvatar() {
        avatarsShown_ = receiver->ui.count("setFriendAvatar");
        std::error_code ignored;
        fs::remove(storedAvatar(), ignored);
    }

    // Uploads the staged bytes as the sender's avatar; returns once the receiver has stored them.
    // Its client then loads the picture, which is not the transport's work: finishAvatar waits for that.
    void plainAvatar(const fs::path& staged) {
        const fs::path stored = storedAvatar();
        net::File f;
        f.senderLoginHash = sha256Hex("sender");
        f.filePath = staged.string();
        f.fileSize = std::to_string(fs::file_size(staged));
        f.isAvatar = true;
        f.recipients = "VEC_BEGIN\n" + sha256Hex("receiver") + "\nVEC_END\n";
        sender->run([&](HostedClient& c) { c.sendFile(f); });
        const auto deadline = Clock::now() + std::chrono::seconds(120);
        for (;;) {
            std::error_code e;
            if (fs::file_size(stored, e) == kFileSize && !e) return;
            if (Clock::now() > deadline) throw std::runtime_error("the avatar did not arrive");
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    void finishAvatar() {
        if (!receiver->ui.waitFor("setFriendAvatar", avatarsShown_ + 1, std::chrono::seconds(120)))
            throw std::runtime_error("the avatar was not shown");
    }

    fs::path stage(const std::string& name, const std::string& bytes) {
        const fs::path path = fs::absolute(dir_.path() / name);
        testutil::writeFile(path.string(), bytes);
        return path;
    }

    CryptoPP::RSAFunction friendKey;
    std::unique_ptr<ClientHost> sender;
    std::unique_ptr<ClientHost> receiver;

private:
    fs::path storedAvatar() { return receiverDataFolder() / (sha256Hex("sender") + ".qmr"); }

    fs::path receiverDataFolder() {
        const fs::path data = receiver->run([](HostedClient&) { return getDataFolder(); });
        return data.is_absolute() ? data : receiver->folder() / data;
    }

    std::unique_ptr<ClientHost> join(const std::string& login, int key, uint16_t port) {
        return e2e::joinHost(dir_.path(), login, key, *server_, port);
    }

    // Declared in the order they are needed, so they go away in the reverse one.
    testutil::ScopedTempDir dir_;
    testutil::ScopedEnv home_{"HOME", "home"};  // relative: each client's own folder
    testutil::ScopedEnv secrets_{"VESPERIN_SECRET_BACKEND", "file"};
    std::unique_ptr<testserver::TestServer> server_;
    std::vector<std::unique_ptr<Message>> sentMessages_;
    std::size_t avatarsShown_ = 0;  // the clients may still point at them
};

std::unique_ptr<TwoClients>& shared() {
    static std::unique_ptr<TwoClients> instance;
    return instance;
}

TwoClients& clients() {
    if (!shared()) shared() = std::make_unique<TwoClients>();
    return *shared();
}

// The file's cryptography as the sender does it: 8 KiB chunks, a fresh random pool each.
void BM_ChunkEncryptFreshPool(benchmark::State& state) {
    CryptoPP::SecByteBlock key;
    generateAesKey(key);
    ChunkPlain block{};
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<CryptoPP::byte>(i * 7);
    for (auto _ : state) {
        timed(state, "encrypt", [&] {
            for (std::size_t done = 0; done < kFileSize; done += kChunkPlainSize)
                benchmark::DoNotOptimize(encryptFileChunk(key, block));
        });
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_ChunkEncryptFreshPool)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_EncryptedFileClientToClient(benchmark::State& state) {
    TwoClients& two = clients();
    const fs::path staged = two.stage("big.bin", patternBytes(kFileSize));
    two.encryptedFile(staged);  // warm-up: both paths start with memory the server has touched once
    for (auto _ : state) timed(state, "file", [&] { two.encryptedFile(staged); });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_EncryptedFileClientToClient)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PlainAvatarClientToClient(benchmark::State& state) {
    TwoClients& two = clients();
    const fs::path staged = two.stage("avatar.qmr", patternBytes(kFileSize));
    two.clearAvatar();
    two.plainAvatar(staged);  // warm-up, as for the encrypted file
    two.finishAvatar();
    for (auto _ : state) {
        two.clearAvatar();
        timed(state, "avatar", [&] { two.plainAvatar(staged); });
        two.finishAvatar();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_PlainAvatarClientToClient)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);

// What one chat message cannot do without: the sender wraps a fresh key and
// seals the text, the receiver unwraps the key and opens the text.
void BM_ChatMessageCrypto(benchmark::State& state) {
    const auto& receiverKey = testutil::testKey(1);
    const std::string text = "are we still on for tonight?";
    for (auto _ : state) {
        timed(state, "crypto", [&] {
            for (int i = 0; i < 20; ++i) {
                CryptoPP::SecByteBlock key;
                generateAesKey(key);
                const std::string wrapped = rsaEncrypt(receiverKey.publicKey, key);
                const std::string sealed = encryptAesGcmToBase64(key, text);
                const CryptoPP::SecByteBlock unwrapped = rsaDecrypt(receiverKey.privateKey, wrapped);
                benchmark::DoNotOptimize(decryptAesGcmBase64(unwrapped, sealed));
            }
        });
    }
    state.SetItemsProcessed(state.iterations() * 20);
}
BENCHMARK(BM_ChatMessageCrypto)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ChatMessageLatency(benchmark::State& state) {
    TwoClients& two = clients();
    for (int i = 0; i < 5; ++i) two.chatMessage();  // warm up
    for (auto _ : state) {
        timed(state, "latency", [&] {
            for (int i = 0; i < 20; ++i) two.chatMessage();  // one at a time: each waits for the last
        });
    }
    state.SetItemsProcessed(state.iterations() * 20);
}
BENCHMARK(BM_ChatMessageLatency)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);

// The one-minute load average and the cores, as the system reports them.
void printLoad(const char* when) {
    double load = -1;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = -1;
        std::fclose(f);
    }
    std::printf("load_average_1min_%s %.2f cores %u\n", when, load, std::thread::hardware_concurrency());
}

void printRatios() {
    auto& s = seconds();
    const double encrypt = median(s["encrypt"]);
    const double file = median(s["file"]);
    const double avatar = median(s["avatar"]);
    const double crypto = median(s["crypto"]);
    const double latency = median(s["latency"]);
    if (encrypt > 0 && file > 0)
        std::printf("file_rate_over_fresh_pool_encrypt_rate %.3f\n", encrypt / file);
    if (file > 0 && avatar > 0) std::printf("avatar_rate_over_encrypted_file_rate %.3f\n", file / avatar);
    if (crypto > 0 && latency > 0) std::printf("message_latency_over_crypto_cost %.3f\n", latency / crypto);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    printLoad("before");
    benchmark::RunSpecifiedBenchmarks();
    shared().reset();
    benchmark::Shutdown();
    printLoad("after");
    printRatios();
    return 0;
}
