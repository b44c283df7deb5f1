// The files connection's receiving side over a real loopback socket: the input
// is the whole stream the server sends (file-info messages and their records),
// followed by the end of the stream.

#include "FuzzLoopback.h"
#include "FuzzSupport.h"
#include "TestKeys.h"
#include "transport/FilesConnection.h"

#include <asio.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;
using asio::ip::tcp;

struct Loopback {
    asio::io_context io;
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
};

Loopback& loopback() {
    static Loopback l;
    return l;
}

// The files the receiver delivered or left behind are all inside the working
// folder; each delivered one holds exactly its announced size.
void checkFolder(const std::vector<net::File>& delivered) {
    const fs::path root = fuzz::WorkDir::instance().path();
    std::set<fs::path> paths;
    for (const net::File& f : delivered) {
        FUZZ_EXPECT(!f.filePath.empty());
        const fs::path p = fs::weakly_canonical(f.filePath);
        FUZZ_EXPECT(p.string().rfind(root.string() + "/", 0) == 0);
        std::error_code error;
        const auto size = fs::file_size(p, error);
        FUZZ_EXPECT(!error);
        FUZZ_EXPECT(size == std::stoull(f.fileSize));  // the announced digits may carry leading zeros
        paths.insert(p);
    }
    // Nothing half-written stays: every file on disk is one that was delivered.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) FUZZ_EXPECT(paths.count(fs::weakly_canonical(entry.path())) == 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!getenv("FUZZ_VERBOSE")) fuzz::quietStreams();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const fuzz::WorkDir::Input input;
    // A small key keeps the unwrapping of the many file keys cheap.
    static CryptoPP::InvertibleRSAFunction privateKey = testutil::testKey(testutil::kKey1024).privateKey;
    Loopback& l = loopback();

    tcp::socket client(l.io);
    tcp::socket server(l.io);
    fuzz::connectLoopback(l.io, l.acceptor, client, server);

    net::SafeDeque<net::File> incoming;
    int lost = 0;
    // The receiver decrypts records on this pool. It belongs to one input so
    // that it can be joined: no job of this input may be left to post into
    // the next one.
    asio::thread_pool workers(2);
    // A file that could not be stored is reported on the way; the stream goes on.
    const auto notStored = [](std::error_code error, std::optional<net::File>) { FUZZ_EXPECT(error); };
    // A damaged file and the end of the stream both end the chain, with one report.
    const auto onLost = [&](std::error_code error, std::optional<net::File>) {
        FUZZ_EXPECT(error);
        ++lost;
        l.io.stop();
    };
    net::FileReceiver receiver(
        &privateKey, &incoming, &client, &l.io, &workers,
        [](const net::File&, unsigned percent) { FUZZ_EXPECT(percent <= 100); }, notStored, onLost);
    // Stands for the connection that owns the receiver: a decrypted batch finds
    // its way back only while that is alive.
    auto owner = std::make_shared<int>(0);
    l.io.restart();
    // Written while the receiver reads: a stream of many records does not fit
    // in the socket buffers.
    asio::async_write(server, asio::buffer(data, size), [&server](const std::error_code& error, std::size_t) {
        std::error_code ignored;
        if (!error) server.shutdown(tcp::socket::shutdown_send, ignored);
    });
    receiver.readHeader(owner);
    {
        // While records are decrypted on the workers the context has nothing
        // of its own to wait for: the guard keeps it waiting for their results.
        auto guard = asio::make_work_guard(l.io);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (lost == 0 && std::chrono::steady_clock::now() < deadline) l.io.run_for(std::chrono::milliseconds(10));
    }
    FUZZ_EXPECT(lost >= 1);
    std::vector<net::File> delivered;
    while (!incoming.empty()) delivered.push_back(incoming.pop_front());
    checkFolder(delivered);

    // The end of the chain may leave a read ahead under way and batches on the
    // workers. Their completions name the receiver and its buffers, so every
    // one of them runs (and finds its file abandoned) before those go.
    receiver.stop();
    std::error_code ignored;
    client.close(ignored);
    server.close(ignored);
    workers.join();
    owner.reset();
    // run() returns once nothing is queued or under way; a completion may stop
    // the context on its way, so it runs again until it has nothing left.
    do l.io.restart();
    while (l.io.run() > 0);
    return 0;
}
