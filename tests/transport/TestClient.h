#pragma once

// A client interface that records every upward call, for tests and benchmarks.

#include "platform/SendQueue.h"
#include "transport/ClientInterface.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace nettest {

struct Events {
    std::vector<net::Message> messages;
    std::vector<net::File> files;
    std::map<std::string, std::vector<unsigned>> sendProgress;     // by file id
    std::map<std::string, std::vector<unsigned>> receiveProgress;  // by file id
    int allFilesSent = 0;
    std::vector<std::pair<std::error_code, std::optional<net::File>>> receiveErrors;
    std::vector<std::pair<std::error_code, net::Message>> messageErrors;
    std::vector<std::pair<std::error_code, net::File>> fileErrors;
    int connectionLost = 0;
    std::vector<uint32_t> delivered;  // ids of the messages the peer acknowledged
    std::vector<std::string> order;  // "file:<id>", "message:<id>", "sent", "lost", ...
};

class TestClient : public net::ClientInterface {
public:
    // keyPair: the user's own keys; the network thread starts at once, the delivery loop on request.
    TestClient(const CryptoPP::InvertibleRSAFunction& ownPrivate, const CryptoPP::RSAFunction& ownPublic) {
        privateKey = ownPrivate;
        publicKey = ownPublic;
        startContextThread();
    }
    ~TestClient() override {
        shutdown();
        if (delivery_.joinable()) delivery_.join();
    }

    void startDelivery(std::size_t maxMessages = std::numeric_limits<std::size_t>::max()) {
        delivery_ = std::thread([this, maxMessages] { processIncoming(maxMessages); });
    }

    // Like the messenger's client: a lost connection closes both sockets.
    std::atomic<bool> disconnectOnLoss{true};

    template <typename Pred>
    bool waitUntil(Pred pred, std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return pred(events_); });
    }
    Events snapshot() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

    using net::ClientInterface::incomingFiles;
    using net::ClientInterface::incomingMessages;

    // Runs f on the network thread, after the handler under way, and returns its result.
    template <typename F>
    auto onNetwork(F f) -> decltype(f()) {
        // Held by a plain lambda: Asio takes a bare packaged_task for a completion token.
        auto task = std::make_shared<std::packaged_task<decltype(f())()>>(std::move(f));
        auto result = task->get_future();
        asio::post(context, [task] { (*task)(); });
        return result.get();
    }

    // The messages reader's frame under way: body bytes read and memory held for them.
    std::pair<std::size_t, std::size_t> readerBody() {
        return onNetwork([this] {
            if (!connection) return std::make_pair(std::size_t{0}, std::size_t{0});
            return std::make_pair(connection->reader().bodyBytesRead(), connection->reader().bodyCapacity());
        });
    }

    // What a connection's writer has written since its handshake, and how much
    // of what went into its socket the peer has not acknowledged.
    struct Sent {
        uint64_t written = 0;
        std::size_t unacknowledged = 0;
    };
    Sent messagesSent() {
        return onNetwork([this] {
            if (!connection || !connection->isOpen()) return Sent{};
            return Sent{connection->writer().bytesWritten(), unacknowledged(connection->socket())};
        });
    }
    Sent filesSent() {
        return onNetwork([this] {
            if (!filesConnection || !filesConnection->isOpen()) return Sent{};
            return Sent{filesConnection->sender().bytesWritten(), unacknowledged(filesConnection->socket())};
        });
    }
    // The keepalive settings of one connection's socket, as the system reports them.
    struct KeepAliveOptions {
        int enabled = -1, idle = -1, interval = -1, probes = -1;
        unsigned userTimeoutMs = 0;
        bool operator==(const KeepAliveOptions&) const = default;
    };
    std::pair<KeepAliveOptions, KeepAliveOptions> keepAlive() {  // messages, files
        return onNetwork([this] {
            std::pair<KeepAliveOptions, KeepAliveOptions> both;
            if (connection && connection->isOpen()) both.first = keepAliveOf(connection->socket().native_handle());
            if (filesConnection && filesConnection->isOpen())
                both.second = keepAliveOf(filesConnection->socket().native_handle());
            return both;
        });
    }
    void setSendBuffers(int bytes) {
        onNetwork([this, bytes] {
            const asio::socket_base::send_buffer_size option(bytes);
            if (connection && connection->isOpen()) connection->socket().set_option(option);
            if (filesConnection && filesConnection->isOpen()) filesConnection->socket().set_option(option);
        });
    }

protected:
    void onMessage(net::Message message) override {
        record([&](Events& e) {
            e.order.push_back("message:" + std::to_string(message.id));
            e.messages.push_back(std::move(message));
        });
    }
    void onFile(net::File file) override {
        record([&](Events& e) {
            e.order.push_back("file:" + file.fileId);
            e.files.push_back(std::move(file));
        });
    }
    void onAllFilesSent() override {
        record([&](Events& e) {
            ++e.allFilesSent;
            e.order.push_back("sent");
        });
    }
    void onFileSendProgress(const net::File& file, unsigned percent) override {
        record([&](Events& e) { e.sendProgress[file.fileId].push_back(percent); });
    }
    void onFileReceiveProgress(const net::File& file, unsigned percent) override {
        record([&](Events& e) { e.receiveProgress[file.fileId].push_back(percent); });
    }
    // Like the messenger's client: a receive report is a loss, unless only the file could not be stored.
    void onFileReceiveError(std::error_code error, std::optional<net::File> file) override {
        if (disconnectOnLoss && error != net::fileNotStored()) disconnect();
        record([&](Events& e) { e.receiveErrors.emplace_back(error, std::move(file)); });
    }
    void onMessageSendError(std::error_code error, net::Message message) override {
        record([&](Events& e) { e.messageErrors.emplace_back(error, std::move(message)); });
    }
    void onFileSendError(std::error_code error, net::File file) override {
        record([&](Events& e) { e.fileErrors.emplace_back(error, std::move(file)); });
    }
    void onMessageDelivered(const net::Message& message) override {
        record([&](Events& e) { e.delivered.push_back(message.id); });
    }
    void onConnectionLost() override {
        if (disconnectOnLoss) disconnect();
        record([&](Events& e) {
            ++e.connectionLost;
            e.order.push_back("lost");
        });
    }

private:
    static KeepAliveOptions keepAliveOf(int fd) {
        KeepAliveOptions o;
        auto get = [fd](int level, int name, auto& value) {
            socklen_t length = sizeof value;
            if (::getsockopt(fd, level, name, &value, &length) != 0) throw std::runtime_error("getsockopt failed");
        };
        get(SOL_SOCKET, SO_KEEPALIVE, o.enabled);
        get(IPPROTO_TCP, TCP_KEEPIDLE, o.idle);
        get(IPPROTO_TCP, TCP_KEEPINTVL, o.interval);
        get(IPPROTO_TCP, TCP_KEEPCNT, o.probes);
        get(IPPROTO_TCP, TCP_USER_TIMEOUT, o.userTimeoutMs);
        return o;
    }
    static std::size_t unacknowledged(asio::ip::tcp::socket& socket) {
        const std::optional<std::size_t> n = platform::unacknowledgedSendBytes(socket.native_handle());
        if (!n) throw std::runtime_error("the system does not tell the unacknowledged bytes");
        return *n;
    }

    template <typename F>
    void record(F change) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            change(events_);
        }
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    Events events_;
    std::thread delivery_;
};

}  // namespace nettest
