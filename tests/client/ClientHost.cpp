/*
 * Runs one client on a thread of its own that works inside the host's folder. The constructor
 * starts that thread, which may pin itself to one CPU, detaches its file-system context, changes
 * into the folder, builds the HostedClient there and reports success or its first exception
 * through a promise before entering the work loop. run(), connect() and the helper functions queue
 * closures on that loop, so every call made as the user runs in the host's folder. The destructor
 * sets the stop flag and joins; the loop drains its queue first, then destroys the client before
 * the pool it may use.
 */
#include "ClientHost.h"

#include "model/Chat.h"
#include "model/Message.h"
#include "model/Utils.h"
#include "security/Crypto.h"
#include "storage/ConfigManager.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace e2e {

ClientHost::ClientHost(std::filesystem::path folder, int keyIndex, int newKeyIndex, int cpu)
    : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
    // The promise lives on the constructor's stack; the constructor blocks on its future below, so
    // the thread has finished with it by the time the constructor returns.
    std::promise<void> started;
    thread_ = std::thread([this, &started, keyIndex, newKeyIndex, cpu] {
        try {
            if (cpu >= 0) {
                // Threads inherit the mask of the thread that starts them: the pool's, the client's.
                cpu_set_t only;
                CPU_ZERO(&only);
                CPU_SET(cpu, &only);
                if (const int e = pthread_setaffinity_np(pthread_self(), sizeof(only), &only); e != 0)
                    throw std::system_error(e, std::generic_category(), "pthread_setaffinity_np");
                // Created after the affinity is set, so the pool's single worker thread inherits
                // the one-CPU mask.
                pool_ = std::make_unique<WorkPool>(1);
            }
            // This thread and every thread it starts get their own working directory.
            if (::unshare(CLONE_FS) != 0) throw std::system_error(errno, std::generic_category(), "unshare");
            if (::chdir(folder_.c_str()) != 0)
                throw std::system_error(errno, std::generic_category(), "chdir");
            // With a pinned pool of its own the client works on that pool; otherwise it is built
            // with its default constructor.
            client_ = pool_ ? std::make_unique<HostedClient>(newKeyIndex, *pool_)
                            : std::make_unique<HostedClient>(newKeyIndex);
            client_->setWorkerUI(&ui);
            if (keyIndex >= 0) {
                client_->setPublicKey(testutil::testKey(keyIndex).publicKey);
                client_->setPrivateKey(testutil::testKey(keyIndex).privateKey);
            }
            // Signalled only after the keys are set, so the constructor returns with a client that
            // is ready to use.
            started.set_value();
        } catch (...) {
            started.set_exception(std::current_exception());
            // Returns without entering the loop, so the join in the constructor's catch finishes
            // at once.
            return;
        }
        loop();
        // The loop returns only after a stop with an empty queue; the client is released before
        // the pool because it may still hand work to it.
        client_.reset();
        pool_.reset();
    });
    try {
        started.get_future().get();
    } catch (...) {
        // A joinable std::thread that is destroyed calls std::terminate, so the thread is joined
        // before the exception goes on to the caller.
        thread_.join();
        throw;
    }
}

ClientHost::~ClientHost() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex so the loop's wait predicate cannot miss it between its check and
        // its sleep.
        stop_ = true;
    }
    cv_.notify_all();
    // Waits for the queued work and for the teardown of the client and pool, which happen on the
    // host's thread and so inside its folder.
    thread_.join();
}

ConfigManager& ClientHost::config() {
    return *client_->getConfigManager();
}

void ClientHost::connect(uint16_t port) {
    // Runs on the host's thread so the network and delivery threads started by runThread inherit
    // the host's folder; waitConnected is given 20000 ms.
    const bool connected = run([port](HostedClient& c) {
        c.connectTo("127.0.0.1", port);
        c.runThread();
        return c.waitConnected(20000);
    });
    if (!connected) throw std::runtime_error("the client did not connect");
}

void ClientHost::post(std::function<void()> work) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        work_.push_back(std::move(work));
    }
    cv_.notify_all();
}

void ClientHost::loop() {
    for (;;) {
        std::function<void()> next;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            cv_.wait(lock, [this] { return stop_ || !work_.empty(); });
            // Only a stop with nothing left queued ends the loop, so work posted before the
            // destructor still runs.
            if (work_.empty()) return;
            next = std::move(work_.front());
            work_.pop_front();
        }
        // Called outside the lock, so other threads can post while this work runs.
        next();
    }
}

std::unique_ptr<ClientHost> registerHost(const std::filesystem::path& parent, const std::string& login, int key,
                                         uint16_t port, int cpu) {
    // The same key index is the starting pair and the pair the client gets if it makes a new one.
    auto host = std::make_unique<ClientHost>(parent / login, key, key, cpu);
    host->connect(port);
    host->run([&](HostedClient& c) { c.registerUser(login, "pw", login); });
    // run() returns once the request is sent; success shows up as one greeting-screen call on the
    // recording UI within 30 s.
    if (!host->ui.waitFor("setupGreetWidget", 1, std::chrono::seconds(30)))
        throw std::runtime_error(login + " did not register");
    return host;
}

testserver::AccountView accountOf(const testserver::TestServer& server, const std::string& login) {
    // The server keeps only login hashes, so accounts are matched on sha256Hex(login); a default
    // AccountView comes back when none matches.
    const std::string hash = sha256Hex(login);
    for (const auto& a : server.snapshot().accounts)
        if (a.loginHash == hash) return a;
    return {};
}

std::unique_ptr<ClientHost> joinHost(const std::filesystem::path& parent, const std::string& login, int key,
                                     const testserver::TestServer& server, uint16_t port, int cpu) {
    auto host = registerHost(parent, login, key, port, cpu);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // A fresh snapshot is taken every 5 ms until the files connection is online or 120 s have
    // passed.
    while (!accountOf(server, login).filesOnline) {
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error(login + " has no files connection");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    host->uiReady();
    return host;
}

void befriend(ClientHost& host, const std::string& other) {
    host.run([&](HostedClient& c) { c.createChat(other); });
    if (!host.ui.waitFor("onChatCreated", 1, std::chrono::seconds(30))) throw std::runtime_error("no chat with " + other);
}

void sendChatMessage(HostedClient& client, const CryptoPP::RSAFunction& friendKey, const std::string& friendLogin,
                     const std::string& text, const std::string& time) {
    // Heap-allocated because the chat's message list holds it by pointer after this function
    // returns.
    auto* m = new Message;
    m->text = text;
    m->time = time;
    m->id = generateGuid();
    m->isMine = true;
    {
        auto lock = client.lockState();
        (*client.findChat(sha256Hex(friendLogin)))->messages.push_back(m);
    }
    client.sendChatMessage(friendKey, friendLogin, m);
}

}  // namespace e2e
