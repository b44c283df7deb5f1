#pragma once

// A connected pair of loopback sockets for the targets that read a stream.

#include "FuzzSupport.h"

#include <asio.hpp>

#include <string>
#include <system_error>

namespace fuzz {

// Connected through the acceptor on its context, which runs until both ends
// are up. Asynchronous, because libFuzzer's timer signal interrupts blocking
// calls, and an interrupted connect may leave a stale connection behind.
inline void connectLoopback(asio::io_context& io, asio::ip::tcp::acceptor& acceptor, asio::ip::tcp::socket& client,
                            asio::ip::tcp::socket& server) {
    std::error_code connected = asio::error::would_block;
    std::error_code accepted = asio::error::would_block;
    acceptor.async_accept(server, [&](const std::error_code& error) { accepted = error; });
    client.async_connect(acceptor.local_endpoint(), [&](const std::error_code& error) { connected = error; });
    io.restart();
    while (connected == asio::error::would_block || accepted == asio::error::would_block) io.run_one();
    if (connected) fail(("connect: " + connected.message()).c_str(), __FILE__, __LINE__);
    if (accepted) fail(("accept: " + accepted.message()).c_str(), __FILE__, __LINE__);
}

}  // namespace fuzz
