#pragma once

// One real Client against a real server, with a recording WorkerUI, in a
// working directory of its own.
//
// The client keeps its profile, avatars, message store, update files and
// downloads under relative paths, and the working directory belongs to the
// whole process. So each host runs a thread with its own file-system context
// (unshare(CLONE_FS), then chdir into its folder); the client is made there,
// its network and delivery threads are started from there and inherit that
// folder, and every call a test makes "as the user" runs there through run().
// With HOME set to the relative "home" (E2ETest does), the Downloads folder and
// the key file of the secret store are per client as well.

#include "RecordingWorkerUI.h"
#include "TestServer.h"
#include "TestKeys.h"
#include "client/Client.h"
#include "model/WorkPool.h"
#include "platform/SendQueue.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace e2e {

// A Client whose key generation hands out a pre-made pair.
class HostedClient : public Client {
public:
    explicit HostedClient(int newKeyIndex) : newKeyIndex_(newKeyIndex) {}
    HostedClient(int newKeyIndex, WorkPool& pool) : Client(pool), newKeyIndex_(newKeyIndex) {}
    ~HostedClient() override { stopThreads(); }

    // What a connection's writer has written since its handshake, and how much of
    // what went into its socket the peer has not acknowledged.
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
    // Room in the own sockets once the server's window is shut.
    void setSendBuffers(int bytes) {
        onNetwork([this, bytes] {
            const asio::socket_base::send_buffer_size option(bytes);
            std::error_code ignored;
            if (connection && connection->isOpen()) connection->socket().set_option(option, ignored);
            if (filesConnection && filesConnection->isOpen()) filesConnection->socket().set_option(option, ignored);
        });
    }

protected:
    void makeKeyPair(CryptoPP::InvertibleRSAFunction& privateKey, CryptoPP::RSAFunction& publicKey) override {
        privateKey = testutil::testKey(newKeyIndex_).privateKey;
        publicKey = testutil::testKey(newKeyIndex_).publicKey;
    }

private:
    template <typename F>
    auto onNetwork(F f) -> decltype(f()) {
        // Held by a plain lambda: Asio takes a bare packaged_task for a completion token.
        auto task = std::make_shared<std::packaged_task<decltype(f())()>>(std::move(f));
        auto result = task->get_future();
        asio::post(context, [task] { (*task)(); });
        return result.get();
    }
    static std::size_t unacknowledged(asio::ip::tcp::socket& socket) {
        const std::optional<std::size_t> n = platform::unacknowledgedSendBytes(socket.native_handle());
        if (!n) throw std::runtime_error("the system does not tell the unacknowledged bytes");
        return *n;
    }

    int newKeyIndex_;
};

class ClientHost {
public:
    // keyIndex: the pair the client starts with (-1: none); newKeyIndex: the pair
    // it gets when it makes one. With a cpu, the host's thread, every thread it starts and a
    // work pool of the client's own run on that CPU alone: another machine's program in a
    // benchmark, off the cores of the program measured.
    ClientHost(std::filesystem::path folder, int keyIndex, int newKeyIndex, int cpu = -1);
    ~ClientHost();
    ClientHost(const ClientHost&) = delete;
    ClientHost& operator=(const ClientHost&) = delete;

    // Runs work on the host's thread, as the user interface would, and returns its result.
    template <typename Work>
    auto run(Work&& work) -> std::invoke_result_t<Work&, HostedClient&> {
        using Result = std::invoke_result_t<Work&, HostedClient&>;
        std::packaged_task<Result()> task([&] { return work(*client_); });
        auto done = task.get_future();
        post([&task] { task(); });
        return done.get();
    }

    // For flags and the lock-guarded state; anything that touches files goes through run().
    HostedClient& client() { return *client_; }
    ConfigManager& config();
    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path downloads() const { return folder_ / "home" / "Downloads" / "Vesperin Messenger"; }

    // Connects and starts the delivery thread.
    void connect(uint16_t port);
    // The chat screen is complete, as MainWindow::setupChatsWidget would say.
    void uiReady() { client_->isUiReady = true; }

    testutil::RecordingWorkerUI ui;

private:
    void post(std::function<void()> work);
    void loop();

    std::filesystem::path folder_;
    std::unique_ptr<WorkPool> pool_;  // only with a cpu of its own
    std::unique_ptr<HostedClient> client_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> work_;
    bool stop_ = false;
    std::thread thread_;
};

// For programs without a test framework (the benchmarks): each throws
// std::runtime_error when its wait runs out.

// A host in its own folder under parent, connected and registered as login.
std::unique_ptr<ClientHost> registerHost(const std::filesystem::path& parent, const std::string& login, int key,
                                         uint16_t port, int cpu = -1);
// The server's view of login's account; empty when it has none.
testserver::AccountView accountOf(const testserver::TestServer& server, const std::string& login);
// registerHost, then waits until its files connection is up too and marks its chat screen ready.
std::unique_ptr<ClientHost> joinHost(const std::filesystem::path& parent, const std::string& login, int key,
                                     const testserver::TestServer& server, uint16_t port, int cpu = -1);
// Opens a chat with the other user and waits for it.
void befriend(ClientHost& host, const std::string& other);
// Adds one message of the user's to the chat with friendLogin and sends it.
void sendChatMessage(HostedClient& client, const CryptoPP::RSAFunction& friendKey, const std::string& friendLogin,
                     const std::string& text, const std::string& time);

}  // namespace e2e
