// Loopback throughput of both connections and the idle cost of a connected client.

#include <benchmark/benchmark.h>

#include "Loopback.h"
#include "TempDir.h"
#include "TestKeys.h"
#include "transport/ClientInterface.h"

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

using namespace nettest;

const std::string kSenderHash = loginHash('A');
const std::string kReceiverHash = loginHash('B');

// Counts what arrives; nothing is kept.
class BenchClient : public net::ClientInterface {
public:
    explicit BenchClient(int key) {
        privateKey = testutil::testKey(key).privateKey;
        publicKey = testutil::testKey(key).publicKey;
        startContextThread();
        delivery_ = std::thread([this] { processIncoming(std::numeric_limits<std::size_t>::max()); });
    }
    ~BenchClient() override {
        shutdown();
        delivery_.join();
    }

    void waitForMessages(uint64_t count) { wait([&] { return messages_ >= count; }); }
    void waitForFiles(uint64_t count) { wait([&] { return files_ >= count; }); }
    uint64_t messages() {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }
    uint64_t files() {
        std::lock_guard<std::mutex> lock(mutex_);
        return files_;
    }

protected:
    void onMessage(net::Message) override { bump(messages_); }
    void onFile(net::File) override { bump(files_); }
    void onAllFilesSent() override {}
    void onFileSendProgress(const net::File&, unsigned) override {}
    void onFileReceiveProgress(const net::File&, unsigned) override {}
    // Every error hook and a lost connection store their text and wake any waiter, so a blocked
    // wait ends with an exception instead of running out its 60 s; a later failure overwrites an
    // earlier one.
    void onFileReceiveError(std::error_code e, std::optional<net::File>) override { fail("receive: " + e.message()); }
    void onMessageSendError(std::error_code e, net::Message) override { fail("message: " + e.message()); }
    void onFileSendError(std::error_code e, net::File) override { fail("file: " + e.message()); }
    void onConnectionLost() override { fail("connection lost"); }

private:
    // The counter is raised under the mutex, and waiters are notified only after the lock is
    // released.
    void bump(uint64_t& counter) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++counter;
        }
        changed_.notify_all();
    }
    void fail(const std::string& what) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            failure_ = what;
        }
        changed_.notify_all();
    }
    template <typename Pred>
    void wait(Pred pred) {
        std::unique_lock<std::mutex> lock(mutex_);
        // A recorded failure also satisfies the predicate, so the next check throws on it even
        // when the count was reached; wait_for returns false only when neither held at 60 s.
        if (!changed_.wait_for(lock, std::chrono::seconds(60), [&] { return pred() || !failure_.empty(); }))
            throw std::runtime_error("bench: timed out");
        if (!failure_.empty()) throw std::runtime_error("bench: " + failure_);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t messages_ = 0;
    uint64_t files_ = 0;
    std::string failure_;
    std::thread delivery_;
};

// The client dials, the server side accepts and answers the messages handshake, and only then does
// it spin until the client reports itself connected.
std::unique_ptr<Peer> connectMessages(BenchClient& client, LoopbackServer& server) {
    client.connect("127.0.0.1", server.port());
    auto peer = server.accept();
    peer->messagesHandshake();
    while (!client.isConnected()) std::this_thread::yield();
    return peer;
}

// This does not wait on isConnected; the caller's next read or write on the returned peer meets
// the client.
std::unique_ptr<Peer> connectFiles(BenchClient& client, LoopbackServer& server, const std::string& hash) {
    client.connectFiles(hash, "127.0.0.1", server.port());
    auto peer = server.accept();
    peer->filesHandshake();
    return peer;
}

// Frame id 10 whose text is the lines RPL, the receiver hash, the sender hash and hello.
net::Message smallMessage() {
    net::Message m(10);
    m << "RPL\n" + kReceiverHash + "\n" + kSenderHash + "\nhello";
    return m;
}

constexpr int kBatch = 10000;

// Client writer to the server: small frames, one in flight at a time.
void BM_MessagesOut(benchmark::State& state) {
    LoopbackServer server;
    BenchClient client(0);
    auto peer = connectMessages(client, server);
    const net::Message message = smallMessage();
    // This is the exact byte count the server side must read per iteration; reading less leaves
    // bytes for the next one, and reading more blocks.
    const std::size_t batchBytes = frameBytes(message).size() * kBatch;
    for (auto _ : state) {
        // The server side drains concurrently in chunks of at most 1 << 20 bytes while the client
        // sends, so the timed span ends when the last frame has arrived.
        std::thread reader([&] {
            for (std::size_t left = batchBytes; left > 0;) {
                const std::size_t n = std::min<std::size_t>(left, 1 << 20);
                peer->read(n);
                left -= n;
            }
        });
        for (int i = 0; i < kBatch; ++i) client.send(message);
        reader.join();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_MessagesOut)->Unit(benchmark::kMillisecond)->UseRealTime();

// Server to the client's reader and delivery loop.
void BM_MessagesIn(benchmark::State& state) {
    LoopbackServer server;
    BenchClient client(0);
    auto peer = connectMessages(client, server);
    Bytes batch;
    const Bytes one = frameBytes(smallMessage());
    // The 10000 frames are concatenated once and written in a single call per iteration.
    for (int i = 0; i < kBatch; ++i) batch.insert(batch.end(), one.begin(), one.end());
    // The client's counter never resets, so the target is cumulative: 10000, then 20000, and so
    // on.
    uint64_t expected = 0;
    for (auto _ : state) {
        peer->write(batch);
        expected += kBatch;
        client.waitForMessages(expected);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_MessagesIn)->Unit(benchmark::kMillisecond)->UseRealTime();

// Passes one file from the sender's files connection to the receiver's, as the
// server does: the info (an avatar upload becomes an avatar for the receiver), then the records.
void relayFile(Peer& from, Peer& to) {
    // The info text is split on newlines, and the piece after the last one is kept; "a\nb" gives
    // {"a","b"} and "a\n" gives {"a",""}.
    net::Message info = from.readFrame();
    std::string text = frameText(info);
    std::vector<std::string> lines;
    for (std::size_t start = 0;;) {
        const std::size_t nl = text.find('\n', start);
        lines.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    const bool plain = info.id == 5;
    const std::size_t size = std::stoul(plain ? lines.at(1) : lines.at(5));
    if (plain)
        to.write(fileInfoFrame(47, {lines.at(0), lines.at(1)}));
    else
        to.write(frameBytes(info.id, text));
    const std::size_t block = plain ? 8220 : 8192;
    // The size is rounded up to whole blocks, and each block is relayed as 8220 bytes. For
    // 67108864 bytes, plain gives 8165 blocks (67116300 bytes) and encrypted gives 8192 blocks
    // (67338240 bytes).
    for (std::size_t left = (size + block - 1) / block * 8220; left > 0;) {
        const std::size_t n = std::min<std::size_t>(left, 1 << 20);
        to.write(from.read(n));
        left -= n;
    }
}

void BM_FileThroughput(benchmark::State& state) {
    // Argument 1 runs encrypted; argument 0 sets isAvatar on the file instead.
    const bool encrypted = state.range(0) == 1;
    testutil::ScopedTempDir dir;
    LoopbackServer server;
    BenchClient sender(0);
    BenchClient receiver(1);
    auto fromSender = connectFiles(sender, server, kSenderHash);
    auto toReceiver = connectFiles(receiver, server, kReceiverHash);

    // 64 << 20 is 67108864 bytes, written once with patternBytes and sent every iteration.
    constexpr std::size_t kSize = 64u << 20;
    const std::string path = (dir.path() / "big.bin").string();
    testutil::writeFile(path, patternBytes(kSize, 11));
    net::File file;
    file.publicKey = testutil::testKey(1).publicKey;
    file.fileId = "{BENCH}";
    file.messageId = "{M}";
    file.receiverLoginHash = kReceiverHash;
    file.senderLoginHash = kSenderHash;
    file.filePath = path;
    file.fileName = "big.bin";
    file.time = "12:00";
    file.fileSize = std::to_string(kSize);
    file.filesCount = "1";
    file.isAvatar = !encrypted;
    file.recipients = "VEC_BEGIN\n" + kReceiverHash + "\nVEC_END\n";

    uint64_t received = 0;
    for (auto _ : state) {
        // The relay must be running before sendFile, and the iteration ends only when the receiver
        // has counted one more file and the relay has returned.
        std::thread relay([&] { relayFile(*fromSender, *toReceiver); });
        sender.sendFile(file);
        receiver.waitForFiles(++received);
        relay.join();
    }
    // Each of the 3 fixed iterations counts the whole file once.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
    state.SetLabel(encrypted ? "encrypted" : "plain");
}
BENCHMARK(BM_FileThroughput)->Arg(1)->Arg(0)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

double processCpuSeconds() {
    timespec t{};
    // This is CPU time of the whole process, so every thread counts, including the benchmark's
    // own.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A connected client with nothing to do: both connections open, delivery loop running.
void BM_IdleClientCpu(benchmark::State& state) {
    testutil::ScopedTempDir dir;
    LoopbackServer server;
    BenchClient client(0);
    auto messages = connectMessages(client, server);
    auto files = connectFiles(client, server, kSenderHash);
    double cpu = 0;
    for (auto _ : state) {
        const double before = processCpuSeconds();
        // The clients sit idle through 5 s of wall time while their threads keep running.
        std::this_thread::sleep_for(std::chrono::seconds(5));
        cpu += processCpuSeconds() - before;
    }
    state.counters["cpu_ms"] = cpu * 1000 / static_cast<double>(state.iterations());
    // The CPU seconds are divided by the 5 s span and by the iteration count; 0.05 s over one
    // iteration gives 1 percent of a core.
    state.counters["cpu_percent_of_a_core"] = cpu / 5.0 * 100 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_IdleClientCpu)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// This supplies main, which runs every registered benchmark in turn.
BENCHMARK_MAIN();
