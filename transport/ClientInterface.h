#pragma once

#include "transport/Connection.h"
#include "transport/Connector.h"
#include "net/File.h"
#include "transport/FilesConnection.h"
#include "net/Message.h"
#include "net/SafeDeque.h"

#include <asio.hpp>
#include <cryptopp/rsa.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace net {

// The transport under the messenger's client: the I/O context and its network
// thread, both connections and their handshakes, the incoming queues and the
// delivery loop. A subclass receives everything through the nine operations.
//
// A subclass that is ever destroyed calls shutdown() first in its own
// destructor, so that no callback reaches a half-destroyed object.
class ClientInterface {
public:
    ClientInterface();
    virtual ~ClientInterface();
    ClientInterface(const ClientInterface&) = delete;
    ClientInterface& operator=(const ClientInterface&) = delete;

    bool connect(const std::string& host, uint16_t port);
    bool connectFiles(const std::string& loginHash, const std::string& host, uint16_t port);
    void reconnectMessages();
    void reconnectFiles(const std::string& loginHash);
    void disconnect();
    bool isConnected() const { return connected.load(); }
    void startContextThread();

    // Safe from any thread; what cannot be sent comes back through the error operations.
    void send(const Message& message);
    void sendFile(const File& file);

    void setServerPublicKey(CryptoPP::RSAFunction key);

    // The delivery loop: messages and files in the order they were queued, one
    // at a time; sleeps while both queues are empty. Returns only after stopDelivery().
    // Up to lookAheadDepth() messages behind the one delivered are taken in
    // early and shown to lookAhead, in arrival order, so that slow work on
    // them can start; they are still delivered one at a time, in order.
    void processIncoming(std::size_t maxMessages);
    void stopDelivery();

    // Stops the delivery loop and the network thread (tests and orderly ends).
    void shutdown();

    // The orderly end of the session, before the last save: waits up to `grace` for
    // what the messages connection holds to be written and acknowledged, hands
    // back what is still not (onMessageSendError, on the network thread, before
    // this returns), as it does files not sent whole; then ends both connections
    // (the peer is told at once, and what it sent before it closes in turn, for up
    // to the shorter of `grace` and kSessionEndWait, is still read), closes them
    // and stops the network thread. What is sent afterwards goes nowhere. The
    // delivery loop keeps running; before this returns it has handled what arrived
    // (for up to kDeliveryWait). Any thread but the network and delivery threads.
    void finishSending(std::chrono::milliseconds grace);
    static constexpr std::chrono::milliseconds kSessionEndWait{1000};
    static constexpr std::chrono::milliseconds kDeliveryWait{5000};

protected:
    virtual void onMessage(Message message) = 0;
    virtual void onFile(File file) = 0;
    virtual void onAllFilesSent() = 0;
    virtual void onFileSendProgress(const File& file, unsigned percent) = 0;
    virtual void onFileReceiveProgress(const File& file, unsigned percent) = 0;
    virtual void onFileReceiveError(std::error_code error, std::optional<File> file) = 0;
    virtual void onMessageSendError(std::error_code error, Message message) = 0;
    virtual void onFileSendError(std::error_code error, File file) = 0;
    virtual void onConnectionLost() = 0;
    // Network thread: the peer acknowledged every byte of a message written on
    // the messages connection, which is therefore never handed back. Nothing by default.
    virtual void onMessageDelivered(const Message& message);

    // Delivery thread: a message that onMessage will get next or once the ones
    // before it are delivered. With a depth above 0, called once per message,
    // in arrival order, before its onMessage; nothing by default.
    virtual void lookAhead(const Message& message);
    // How many messages the loop takes in ahead of the one it delivers; read once
    // when the loop starts. 0 (the default): none.
    virtual std::size_t lookAheadDepth() const;

    asio::io_context context;
    asio::executor_work_guard<asio::io_context::executor_type> workGuard;
    std::atomic<bool> connected{false};
    std::unique_ptr<Connector> connector;
    std::thread networkThread;
    std::shared_ptr<Connection> connection;            // network thread only
    std::shared_ptr<FilesConnection> filesConnection;  // network thread only
    QueueNotifier incomingNotifier;                    // wakes the delivery loop on either queue
    SafeDeque<Message> incomingMessages{incomingNotifier};
    SafeDeque<File> incomingFiles{incomingNotifier};
    asio::ip::tcp::resolver::results_type endpoints;
    CryptoPP::RSAFunction serverPublicKey;
    CryptoPP::InvertibleRSAFunction privateKey;
    CryptoPP::RSAFunction publicKey;

private:
    void runContext();
    void stopNetworkThread();
    template <typename F>
    bool runOnNetwork(F work, std::chrono::steady_clock::time_point deadline);
    void createMessagesConnection(asio::ip::tcp::socket socket);
    void createFilesConnection(asio::ip::tcp::socket socket);
    void doDisconnect();
    void endSessions(std::chrono::milliseconds wait);
    void waitDelivered(std::chrono::steady_clock::time_point deadline);
    void flushPendingFiles();
    void returnPendingFiles(std::error_code error);
    bool onNetworkThread();
    static asio::ip::tcp::resolver::results_type resolve(asio::io_context& context, const std::string& host,
                                                         uint16_t port);

    std::vector<File> pendingFiles_;  // handed over while a files handshake is under way
    std::atomic<bool> stopDelivery_{false};
    std::atomic<bool> deliveryRunning_{false};
    std::atomic<std::size_t> inHand_{0};  // taken off the incoming queues and not yet handled
    bool shutDown_ = false;
    bool networkStopped_ = false;
};

}  // namespace net
