#pragma once

#include "platform/KeepAlive.h"

#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace net {

using tcp = asio::ip::tcp;

// Both connections probe a quiet link and give up on one that stopped
// answering, or that leaves written data unacknowledged, within a minute.
inline constexpr platform::KeepAliveTimes kKeepAlive{std::chrono::seconds(30), std::chrono::seconds(10), 3};

// Opens and re-opens the two connections and passes their challenge and
// response. Every operation runs on the network thread. A new attempt on a
// connection supersedes the one under way, whose completions are then ignored.
class Connector {
public:
    using Endpoints = tcp::resolver::results_type;

    Connector(asio::io_context& context, tcp::socket filesSocket, tcp::socket messagesSocket,
              std::function<void()> onConnectFailed, std::function<void()> onFilesReconnected,
              std::function<void()> onMessagesReconnected, std::function<void(tcp::socket)> onFilesConnected,
              std::function<void(tcp::socket)> onMessagesConnected,
              std::function<void(std::error_code)> onFilesFailed);

    void connectMessages(const Endpoints& endpoints);
    void connectFiles(const std::string& loginHash, const Endpoints& endpoints);
    void reconnectMessages(tcp::socket* socket, const Endpoints& endpoints);
    void reconnectFiles(tcp::socket* socket, const std::string& loginHash, const Endpoints& endpoints);

    bool filesConnecting() const { return files_.busy; }

private:
    // The handshake state of one connection; the files one also sends the login hash.
    struct Link {
        Link(tcp::socket own, bool files) : ownSocket(std::move(own)), isFiles(files) {}
        tcp::socket& target() { return reconnecting ? *reconnectSocket : ownSocket; }

        bool reconnecting = false;
        tcp::socket* reconnectSocket = nullptr;  // the existing connection's socket while it reconnects
        tcp::socket ownSocket;                   // for the first connect, then moved out
        bool isFiles;
        uint64_t challenge = 0;
        uint64_t answer = 0;
        uint8_t in[8] = {};
        std::vector<uint8_t> out;  // answer (and for files: login length and login)
        std::string login;
        bool busy = false;
        uint64_t generation = 0;
        std::function<void()> onReconnected;
        std::function<void(tcp::socket)> onConnected;
    };

    void start(Link& link, tcp::socket* reconnectSocket, const Endpoints& endpoints);
    void onConnect(Link& link, uint64_t generation, const std::error_code& error, const tcp::endpoint& endpoint);
    void onChallenge(Link& link, uint64_t generation, const std::error_code& error);
    void onAnswerWritten(Link& link, uint64_t generation, const std::error_code& error);
    void failed(Link& link, const std::error_code& error);

    asio::io_context* context_;
    Link files_;
    Link messages_;
    std::function<void()> onConnectFailed_;
    std::function<void(std::error_code)> onFilesFailed_;  // before the files attempt's own report
};

}  // namespace net
