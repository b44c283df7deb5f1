// The messages connection's reader over a real loopback socket: the input is
// the whole stream the server sends, followed by the end of the stream.

#include "FuzzLoopback.h"
#include "FuzzSupport.h"
#include "net/Message.h"
#include "transport/Connection.h"

#include <asio.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace {

using asio::ip::tcp;

struct Loopback {
    asio::io_context io;
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
};

Loopback& loopback() {
    static Loopback l;
    return l;
}

// What the stream holds, read the simple way: header after header, a body of
// the announced length after each that announces one; it ends at the first
// frame that does not arrive whole or announces too much.
std::vector<net::Message> modelFrames(const uint8_t* data, std::size_t size) {
    std::vector<net::Message> frames;
    std::size_t at = 0;
    while (size - at >= net::Message::kHeaderSize) {
        net::Message m = net::Message::decodeHeader(data + at);
        at += net::Message::kHeaderSize;
        const std::size_t body = m.size > net::Message::kHeaderSize ? m.size - net::Message::kHeaderSize : 0;
        if (body > net::MessageReader::kMaxBodySize || size - at < body) break;
        m.body.assign(data + at, data + at + body);
        at += body;
        frames.push_back(std::move(m));
    }
    return frames;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!getenv("FUZZ_VERBOSE")) fuzz::quietStreams();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Loopback& l = loopback();
    tcp::socket client(l.io);
    tcp::socket server(l.io);
    fuzz::connectLoopback(l.io, l.acceptor, client, server);

    net::SafeDeque<net::Message> incoming;
    int disconnects = 0;
    net::MessageReader reader(&client, &incoming, [&] {
        ++disconnects;
        l.io.stop();
    });
    l.io.restart();
    asio::async_write(server, asio::buffer(data, size), [&server](const std::error_code& error, std::size_t) {
        std::error_code ignored;
        if (!error) server.shutdown(tcp::socket::shutdown_send, ignored);
    });
    auto keep = std::make_shared<int>(0);
    reader.readHeader(keep);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (disconnects == 0 && std::chrono::steady_clock::now() < deadline) l.io.run_for(std::chrono::milliseconds(10));

    // The end of the stream, or a frame too large, is one loss; what came
    // before it is every frame the stream holds, as it was sent.
    FUZZ_EXPECT(disconnects == 1);
    const std::vector<net::Message> expected = modelFrames(data, size);
    std::vector<net::Message> read;
    while (!incoming.empty()) read.push_back(incoming.pop_front());
    FUZZ_EXPECT(read.size() == expected.size());
    for (std::size_t i = 0; i < read.size() && i < expected.size(); ++i) {
        FUZZ_EXPECT(read[i].id == expected[i].id);
        FUZZ_EXPECT(read[i].size == expected[i].size);
        FUZZ_EXPECT(read[i].body == expected[i].body);
    }
    // A frame cut off holds no more memory than its bytes that came, and a
    // piece to read into, whatever length it announced.
    FUZZ_EXPECT(reader.bodyCapacity() <= 2 * reader.bodyBytesRead() + net::MessageReader::kReadPiece);

    std::error_code ignored;
    client.close(ignored);
    server.close(ignored);
    do l.io.restart();
    while (l.io.run() > 0);
    return 0;
}
