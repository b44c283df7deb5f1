/*
 * Runs the client's messages and files connections on one asio network thread and hands what
 * arrives to a delivery loop. Public calls post their work onto the context, so the connection
 * objects, the held-back files and the endpoints are handled on the network thread. The
 * Connector's callbacks create or restart the connections, then flush or return the files held
 * back during the files handshake. processIncoming, on its caller's thread, delivers messages and
 * files in arrival order. Closing goes through finishSending: wait until the messages connection
 * is idle, finish writing, end both sessions and close, stop the thread, then wait for delivery to
 * drain.
 */
#include "transport/ClientInterface.h"

#include "transport/Guard.h"

#include <algorithm>
#include <clocale>
#include <deque>
#include <future>
#include <iostream>
#include <utility>

namespace net {

// The work guard keeps context.run from returning while no handlers are queued, so the network
// thread lives until stopNetworkThread resets it. Some callbacks restart an existing connection
// and others build a new one around a fresh socket; the files variants then flush the held-back
// files, and the last callback hands them back with the error.
ClientInterface::ClientInterface() : workGuard(asio::make_work_guard(context)) {
    connector = std::make_unique<Connector>(
        context, asio::ip::tcp::socket(context), asio::ip::tcp::socket(context),
        [this] { onConnectionLost(); },
        [this] {
            filesConnection->startReceiving();
            filesConnection->startSending();
            flushPendingFiles();
        },
        [this] {
            connection->startWriting();
            connected = true;
            connection->startReading();
        },
        [this](asio::ip::tcp::socket socket) {
            createFilesConnection(std::move(socket));
            filesConnection->startReceiving();
            flushPendingFiles();
        },
        [this](asio::ip::tcp::socket socket) {
            createMessagesConnection(std::move(socket));
            connection->startReading();
            connected = true;
        },
        [this](std::error_code error) { returnPendingFiles(error); });
}

ClientInterface::~ClientInterface() { shutdown(); }

void ClientInterface::shutdown() {
    // This runs on every call, before the guard, so the delivery loop is told to stop even when
    // the network side was already shut down.
    stopDelivery();
    if (shutDown_) return;
    shutDown_ = true;
    stopNetworkThread();
}

void ClientInterface::stopNetworkThread() {
    if (networkStopped_) return;
    networkStopped_ = true;
    workGuard.reset();
    context.stop();
    // Skipped on the network thread itself, since a thread cannot join itself; std::thread::join
    // would throw there.
    if (networkThread.joinable() && networkThread.get_id() != std::this_thread::get_id()) networkThread.join();
}

// Runs work on the network thread and waits for it until the deadline; false
// when it did not run by then (it may still run later, so it owns what it uses).
template <typename F>
bool ClientInterface::runOnNetwork(F work, std::chrono::steady_clock::time_point deadline) {
    // Shared with the handler because a timed-out wait returns while the handler may still run
    // later and set the value.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ran = done->get_future();
    asio::post(context, [work = std::move(work), done]() mutable {
        detail::guarded("Finish sending", [&] { work(); });
        done->set_value();
    });
    return ran.wait_until(deadline) == std::future_status::ready;
}

void ClientInterface::finishSending(std::chrono::milliseconds grace) {
    // Nothing to do when the thread never started or is already stopped.
    if (networkStopped_ || !networkThread.joinable()) return;
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + grace;
    // Polled: the writer tells nobody when its peer's acknowledgements arrive.
    for (;;) {
        // A new flag each round, since a handler that missed its deadline may still write to the
        // old one later.
        auto idle = std::make_shared<std::atomic<bool>>(false);
        const bool answered = runOnNetwork(
            [this, idle] { idle->store(!connection || connection->holdsNothing()); }, deadline);
        // A network thread that does not answer by the deadline ends the polling, as does a
        // connection that holds nothing.
        if (!answered || idle->load() || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The hand-back runs where it always does, and is over before the thread stops;
    // a network thread that does not answer at all is stopped without it.
    runOnNetwork(
        [this] {
            if (connection) connection->finishWriting();
        },
        std::chrono::steady_clock::now() + std::max(grace, std::chrono::milliseconds(1000)));
    // Sessions end and the sockets close while the thread still runs; only then is it stopped, and
    // the wait for delivery comes last.
    endSessions(std::min(grace, kSessionEndWait));
    stopNetworkThread();
    waitDelivered(std::chrono::steady_clock::now() + kDeliveryWait);
}

void ClientInterface::endSessions(std::chrono::milliseconds wait) {
    // The server sees the session end and keeps what comes after it for the next
    // sign-in; what it handed over before is read up to its close, which follows.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    runOnNetwork(
        [this] {
            if (connection && connection->isOpen()) connection->endSession();
            if (filesConnection && filesConnection->isOpen()) filesConnection->endSession();
        },
        deadline);
    // Polled every 5 ms until both read sides have ended, a connection being absent counting as
    // ended.
    for (;;) {
        auto ended = std::make_shared<std::atomic<bool>>(false);
        const bool answered = runOnNetwork(
            [this, ended] {
                ended->store((!connection || connection->readEnded()) &&
                             (!filesConnection || filesConnection->readEnded()));
            },
            deadline);
        if (!answered || ended->load() || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Closed either way: a peer that does not close in time loses nothing more by it.
    runOnNetwork([this] { doDisconnect(); }, std::chrono::steady_clock::now() + std::chrono::milliseconds(1000));
    // Cleared here even when the close did not run in time.
    connected = false;
}

void ClientInterface::waitDelivered(std::chrono::steady_clock::time_point deadline) {
    // No delivery loop running means nothing would drain the queues, so there is nothing to wait
    // for.
    if (!deliveryRunning_.load()) return;
    // Something counted in inHand_ has left its queue but is not yet handled; a stop request ends
    // the wait at once.
    while (!stopDelivery_.load() && (inHand_.load() != 0 || !incomingMessages.empty() || !incomingFiles.empty())) {
        if (std::chrono::steady_clock::now() >= deadline) {
            std::cerr << "The close did not wait for the rest of what arrived to be handled\n";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void ClientInterface::onMessageDelivered(const Message&) {}

asio::ip::tcp::resolver::results_type ClientInterface::resolve(asio::io_context& context, const std::string& host,
                                                               uint16_t port) {
    // Synchronous, on the calling thread; a failed resolution throws, and connect and connectFiles
    // report it by returning false.
    asio::ip::tcp::resolver resolver(context);
    return resolver.resolve(host, std::to_string(port));
}

bool ClientInterface::connect(const std::string& host, uint16_t port) {
    try {
        auto results = resolve(context, host, port);
        // true only means the address resolved and the connect was queued; its outcome comes later
        // through the Connector's callbacks.
        asio::post(context, [this, results] {
            detail::guarded("Connect", [&] {
                endpoints = results;
                connector->connectMessages(endpoints);
            });
        });
        return true;
    } catch (const std::exception& e) {
        std::cerr << std::string("Client exception: ") + e.what() + "\n";
        return false;
    }
}

bool ClientInterface::connectFiles(const std::string& loginHash, const std::string& host, uint16_t port) {
    try {
        auto results = resolve(context, host, port);
        asio::post(context, [this, loginHash, results] {
            detail::guarded("Connect files", [&] { connector->connectFiles(loginHash, results); });
        });
        return true;
    } catch (const std::exception& e) {
        std::cerr << std::string("Client exception: ") + e.what() + "\n";
        return false;
    }
}

void ClientInterface::reconnectMessages() {
    asio::post(context, [this] {
        detail::guarded("Reconnect", [&] {
            if (endpoints.empty()) {
                std::cerr << "Reconnect without a server to connect to\n";
                return;
            }
            // With no connection yet, a plain connect is made instead of a reconnect.
            if (!connection) return connector->connectMessages(endpoints);  // the first connect never completed
            if (connection->isOpen()) connection->disconnect();
            connected = false;
            // The existing socket object is reused for the new attempt after the old link is
            // closed.
            connector->reconnectMessages(&connection->socket(), endpoints);
        });
    });
}

void ClientInterface::reconnectFiles(const std::string& loginHash) {
    asio::post(context, [this, loginHash] {
        detail::guarded("Reconnect files", [&] {
            if (endpoints.empty()) {
                std::cerr << "Reconnect without a server to connect to\n";
                return;
            }
            if (!filesConnection) return connector->connectFiles(loginHash, endpoints);
            if (filesConnection->isOpen()) filesConnection->disconnect();
            // Unlike the messages side, this leaves connected alone, since that flag follows the
            // messages connection.
            connector->reconnectFiles(&filesConnection->socket(), loginHash, endpoints);
        });
    });
}

bool ClientInterface::onNetworkThread() { return context.get_executor().running_in_this_thread(); }

void ClientInterface::disconnect() {
    connected = false;
    // Run directly on the network thread; from any other thread it is posted, while connected is
    // cleared at once.
    if (onNetworkThread()) return doDisconnect();
    asio::post(context, [this] { doDisconnect(); });
}

void ClientInterface::doDisconnect() {
    // Errors from closing are logged, not passed on, and connected ends up false whatever
    // happened.
    try {
        if (connection && connection->isOpen()) connection->disconnect();
        if (filesConnection && filesConnection->isOpen()) filesConnection->disconnect();
    } catch (const std::system_error& e) {
        std::setlocale(LC_ALL, "ru");
        std::cerr << std::string("System error on disconnect my: ") + e.what() + "\n";
    } catch (const std::exception& e) {
        std::cerr << std::string("Error on disconnect my: ") + e.what() + "\n";
    } catch (...) {
        std::cerr << "Unknown error on disconnect my\n";
    }
    connected = false;
}

void ClientInterface::startContextThread() {
    // A stopped io_context returns from run at once until it is restarted.
    context.restart();
    networkThread = std::thread([this] { runContext(); });
}

void ClientInterface::runContext() {
    std::cout << "Context started\n" << std::flush;
    // An exception escaping a handler is logged and run is entered again; the loop ends only when
    // run returns normally, after a stop or when it runs out of work.
    for (;;) {
        try {
            context.run();
            return;
        } catch (const std::exception& e) {
            std::cerr << std::string("Network thread error: ") + e.what() + "\n";
        }
    }
}

void ClientInterface::send(const Message& message) {
    asio::post(context, [this, message]() mutable {
        detail::guarded("Send", [&] {
            if (connection)
                connection->queueMessage(std::move(message));
            else
                onMessageSendError(std::make_error_code(std::errc::not_connected), std::move(message));
        });
    });
}

void ClientInterface::sendFile(const File& file) {
    // A file sent during the files handshake waits in pendingFiles_; with no files connection it
    // goes straight back with not_connected.
    asio::post(context, [this, file]() mutable {
        detail::guarded("Send file", [&] {
            if (connector->filesConnecting())
                pendingFiles_.push_back(std::move(file));  // goes out once the handshake is done
            else if (filesConnection)
                filesConnection->queueFile(std::move(file));
            else
                onFileSendError(std::make_error_code(std::errc::not_connected), std::move(file));
        });
    });
}

void ClientInterface::flushPendingFiles() {
    // The member is cleared after the move because a moved-from vector is only guaranteed to be
    // valid, and it must start empty for later files.
    std::vector<File> files = std::move(pendingFiles_);
    pendingFiles_.clear();
    for (File& f : files) filesConnection->queueFile(std::move(f));
}

void ClientInterface::returnPendingFiles(std::error_code error) {
    std::vector<File> files = std::move(pendingFiles_);
    pendingFiles_.clear();
    // Each held-back file goes back through the send error callback with the connect error.
    for (File& f : files) onFileSendError(error, std::move(f));
}

void ClientInterface::setServerPublicKey(CryptoPP::RSAFunction key) {
    serverPublicKey.SetModulus(key.GetModulus());
    serverPublicKey.SetPublicExponent(key.GetPublicExponent());
}

void ClientInterface::createMessagesConnection(asio::ip::tcp::socket socket) {
    // An open connection being replaced is closed first, so its socket is not left open.
    if (connection && connection->isOpen()) connection->disconnect();
    connection = std::make_shared<Connection>(
        context, std::move(socket), incomingMessages,
        [this](std::error_code error, Message message) { onMessageSendError(error, std::move(message)); },
        [this] { onConnectionLost(); }, [this](const Message& message) { onMessageDelivered(message); });
}

void ClientInterface::createFilesConnection(asio::ip::tcp::socket socket) {
    if (filesConnection && filesConnection->isOpen()) filesConnection->disconnect();
    filesConnection = std::make_shared<FilesConnection>(
        context, std::move(socket), incomingFiles, &privateKey,
        [this](std::error_code error, std::optional<File> file) { onFileReceiveError(error, std::move(file)); },
        [this](std::error_code error, File file) { onFileSendError(error, std::move(file)); },
        [this](const File& file, unsigned percent) { onFileSendProgress(file, percent); },
        [this](const File& file, unsigned percent) { onFileReceiveProgress(file, percent); },
        [this] { onAllFilesSent(); }, [this] { onConnectionLost(); });
}

void ClientInterface::stopDelivery() {
    // The flag is set before the notify: processIncoming reads the epoch before the flag, so a
    // stop cannot slip between its check and its wait.
    stopDelivery_ = true;
    incomingNotifier.notify();
}

void ClientInterface::lookAhead(const Message&) {}

// A depth of 0 means only one message is taken off its queue at a time, and lookAhead is never
// called.
std::size_t ClientInterface::lookAheadDepth() const { return 0; }

// With depth 2, up to three messages are held taken in. With maxMessages 5, delivered 4 and one
// held, nothing more is taken; once the fifth is delivered, only files go out. The loop ends only
// when delivery is stopped.
void ClientInterface::processIncoming(std::size_t maxMessages) {
    // Messages taken off their queue, with their arrival numbers; the front one
    // is the next to deliver.
    std::deque<std::pair<uint64_t, Message>> takenIn;
    const std::size_t depth = lookAheadDepth();
    std::size_t delivered = 0;
    deliveryRunning_ = true;
    // Counted before they leave their queues and until they are handled, so that
    // waitDelivered never sees them in neither place.
    struct Running {
        std::atomic<bool>& flag;
        ~Running() { flag = false; }
    } running{deliveryRunning_};
    for (;;) {
        // Read the epoch before the stop flag and the queues: a stop or a push
        // after this read moves the epoch on, so the wait below cannot miss it.
        const uint64_t seen = incomingNotifier.epoch();
        if (stopDelivery_) break;
        // Only this thread pops, so the front's number still belongs to what is popped.
        while (takenIn.size() <= depth && delivered + takenIn.size() < maxMessages) {
            const std::optional<uint64_t> sequence = incomingMessages.frontSequence();
            if (!sequence) break;
            // Counted before the pop and uncounted only after delivery, so waitDelivered sees the
            // message either queued or in hand.
            ++inHand_;
            takenIn.emplace_back(*sequence, incomingMessages.pop_front());
            if (depth > 0) detail::guarded("Message look-ahead", [&] { lookAhead(takenIn.back().second); });
        }
        // Whatever arrived first goes first, across both connections: a file
        // must not overtake the message that announces it. Past the message
        // limit only files are delivered.
        const std::optional<uint64_t> file = incomingFiles.frontSequence();
        const std::optional<uint64_t> message =
            takenIn.empty() ? std::nullopt : std::optional<uint64_t>(takenIn.front().first);
        // With a file numbered 7 and a held message numbered 9, the file goes first; with no
        // message held, any file goes.
        if (file && (!message || *file < *message)) {
            ++inHand_;
            File next = incomingFiles.pop_front();
            detail::guarded("File delivery", [&] { onFile(std::move(next)); });
            --inHand_;
        } else if (message) {
            ++delivered;
            Message next = std::move(takenIn.front().second);
            takenIn.pop_front();
            detail::guarded("Message delivery", [&] { onMessage(std::move(next)); });
            --inHand_;
        } else {
            // Sleeps until the epoch passes the value read at the top, so a push or stop after
            // that read wakes it.
            incomingNotifier.waitPast(seen);
        }
    }
}

}  // namespace net
