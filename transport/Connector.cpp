/*
 * Opens and handshakes two links, one for files and one for messages, each kept in its own Link. A
 * connect runs start, then onConnect (socket options, read the challenge), then onChallenge (write
 * the answer, plus the login for the files link), then onAnswerWritten, which hands the link's own
 * socket to onConnected or, for a reconnect on a socket the caller passed in, calls onReconnected.
 * Each start bumps the link's generation, and every completion from an older generation returns
 * without acting, so a new start supersedes one under way. Failures go through failed, which
 * reports upward and leaves the link idle.
 */
#include "transport/Connector.h"

#include "net/Endian.h"
#include "transport/Guard.h"
#include "net/Handshake.h"

#include <iostream>
#include <sstream>

namespace net {
namespace {

// Close errors are dropped: the socket is being abandoned either way.
void closeQuietly(tcp::socket& socket) {
    std::error_code ignored;
    socket.close(ignored);
}

}  // namespace

// Per-link callbacks are stored in the links, while the two failure callbacks are shared by both
// links.
Connector::Connector(asio::io_context& context, tcp::socket filesSocket, tcp::socket messagesSocket,
                     std::function<void()> onConnectFailed, std::function<void()> onFilesReconnected,
                     std::function<void()> onMessagesReconnected,
                     std::function<void(tcp::socket)> onFilesConnected,
                     std::function<void(tcp::socket)> onMessagesConnected,
                     std::function<void(std::error_code)> onFilesFailed)
    : context_(&context),
      files_(std::move(filesSocket), true),
      messages_(std::move(messagesSocket), false),
      onConnectFailed_(std::move(onConnectFailed)),
      onFilesFailed_(std::move(onFilesFailed)) {
    files_.onReconnected = std::move(onFilesReconnected);
    files_.onConnected = std::move(onFilesConnected);
    messages_.onReconnected = std::move(onMessagesReconnected);
    messages_.onConnected = std::move(onMessagesConnected);
}

void Connector::connectMessages(const Endpoints& endpoints) { start(messages_, nullptr, endpoints); }

void Connector::reconnectMessages(tcp::socket* socket, const Endpoints& endpoints) {
    start(messages_, socket, endpoints);
}

void Connector::connectFiles(const std::string& loginHash, const Endpoints& endpoints) {
    files_.login = loginHash;
    start(files_, nullptr, endpoints);
}

void Connector::reconnectFiles(tcp::socket* socket, const std::string& loginHash, const Endpoints& endpoints) {
    files_.login = loginHash;
    start(files_, socket, endpoints);
}

void Connector::start(Link& link, tcp::socket* reconnectSocket, const Endpoints& endpoints) {
    // Closing the busy link's socket aborts its pending operation. The new generation below makes
    // that completion, and any later one of the old chain, return early.
    if (link.busy) closeQuietly(link.target());  // superseded: its completions are ignored
    link.busy = true;
    const uint64_t generation = ++link.generation;
    link.reconnecting = reconnectSocket != nullptr;
    link.reconnectSocket = reconnectSocket;
    // The handler captures the Link by reference, valid because the Link is a member of this
    // Connector.
    asio::async_connect(link.target(), endpoints,
                        [this, &link, generation](const std::error_code& error, const tcp::endpoint& endpoint) {
                            detail::guarded("Connect", [&] { onConnect(link, generation, error, endpoint); });
                        });
}

void Connector::onConnect(Link& link, uint64_t generation, const std::error_code& error,
                          const tcp::endpoint& endpoint) {
    if (generation != link.generation) return;
    if (error) {
        failed(link, error);
        std::cerr << "Connection failed: " + error.message() + "\n" << std::flush;
        return;
    }
    // Requests are small and often follow one another; Nagle would hold them back for the peer's delayed ack.
    std::error_code noDelayError;
    link.target().set_option(tcp::no_delay(true), noDelayError);
    if (noDelayError) std::cerr << "Failed to set TCP_NODELAY: " + noDelayError.message() + "\n";
    // Without it a link that died silently (a sleeping laptop, a dropped route) looks alive for many minutes.
    std::error_code keepAliveError;
    link.target().set_option(asio::socket_base::keep_alive(true), keepAliveError);
    if (keepAliveError || !platform::setKeepAliveTimes(link.target().native_handle(), kKeepAlive))
        std::cerr << "Failed to set TCP keepalive: " + (keepAliveError ? keepAliveError.message() : "times refused") +
                         "\n";
    std::ostringstream line;
    line << "Connected to: " << endpoint << "\n";
    std::cout << line.str() << std::flush;
    // Reads exactly the size of link.in; onChallenge takes the 64-bit little-endian challenge from
    // it.
    asio::async_read(link.target(), asio::buffer(link.in),
                     [this, &link, generation](const std::error_code& e, std::size_t) {
                         detail::guarded("Handshake", [&] { onChallenge(link, generation, e); });
                     });
}

void Connector::onChallenge(Link& link, uint64_t generation, const std::error_code& error) {
    if (generation != link.generation) return;
    if (error) return failed(link, error);
    link.challenge = le::get64(link.in);
    link.answer = link.isFiles ? handshake::filesAnswer(link.challenge) : handshake::answer(link.challenge);
    // The files connection's answer, login length and login go out back to back, before any frame.
    link.out.assign(link.isFiles ? 8 + 4 + link.login.size() : 8, 0);
    le::put64(link.out.data(), link.answer);
    if (link.isFiles) {
        le::put32(link.out.data() + 8, static_cast<uint32_t>(link.login.size()));
        std::copy(link.login.begin(), link.login.end(), link.out.begin() + 12);
    }
    asio::async_write(link.target(), asio::buffer(link.out),
                      [this, &link, generation](const std::error_code& e, std::size_t) {
                          detail::guarded("Handshake", [&] { onAnswerWritten(link, generation, e); });
                      });
}

void Connector::onAnswerWritten(Link& link, uint64_t generation, const std::error_code& error) {
    if (generation != link.generation) return;
    if (error) return failed(link, error);
    // Cleared before the callbacks, so a start called from inside them does not close the socket
    // just handed over.
    link.busy = false;
    if (link.reconnecting) {
        link.reconnecting = false;
        link.reconnectSocket = nullptr;
        link.onReconnected();
    } else {
        // The first connect moves the link's own socket out to the client. A reconnect leaves the
        // socket with whoever passed it in.
        link.onConnected(std::move(link.ownSocket));
    }
}

void Connector::failed(Link& link, const std::error_code& error) {
    // Cleared first: a later first connect always runs on the own socket.
    if (!link.reconnecting) closeQuietly(link.ownSocket);
    link.reconnecting = false;
    link.reconnectSocket = nullptr;
    link.busy = false;
    // The files link reports its error through onFilesFailed_ before the shared onConnectFailed_.
    if (link.isFiles) onFilesFailed_(error);
    if (error != asio::error::operation_aborted) onConnectFailed_();  // aborted: closed by our own disconnect
}

}  // namespace net
