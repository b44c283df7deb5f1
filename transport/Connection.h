#pragma once

#include "net/Message.h"
#include "net/SafeDeque.h"

#include <asio.hpp>

#include <array>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <system_error>

namespace net {

using tcp = asio::ip::tcp;
using KeepAlive = std::shared_ptr<void>;  // held by every pending handler of a connection

// Cancels and closes an open socket with the log lines both connections share.
// A failure to cancel throws std::system_error.
void closeSocket(tcp::socket& socket);

// How many of the `written` bytes put into the socket its peer has acknowledged;
// all of them when the system cannot tell or the socket is closed.
uint64_t acknowledgedOf(tcp::socket& socket, uint64_t written);

// Reads frames one after another into the incoming queue; one read outstanding.
// A body is collected as its bytes arrive, so an announced size costs memory
// only once the peer has sent that much.
class MessageReader {
public:
    // Larger bodies are a protocol error.
    static constexpr uint32_t kMaxBodySize = 64u << 20;
    static constexpr std::size_t kReadPiece = 64u << 10;

    MessageReader(tcp::socket* socket, SafeDeque<Message>* incoming, std::function<void()> onDisconnect);

    void readHeader(KeepAlive keep);

    // The body read so far of the frame under way, and the memory held for it.
    std::size_t bodyBytesRead() const { return message_.body.size(); }
    std::size_t bodyCapacity() const { return message_.body.capacity(); }

private:
    void onHeader(const std::error_code& error, KeepAlive keep);
    void readBody(KeepAlive keep);
    void onBodyPiece(const std::error_code& error, std::size_t length, KeepAlive keep);
    void fail(const std::error_code& error);

    tcp::socket* socket_;
    Message message_;
    std::size_t bodySize_ = 0;  // announced body length of the frame under way
    std::array<uint8_t, kReadPiece> piece_{};
    uint8_t header_[Message::kHeaderSize] = {};
    SafeDeque<Message>* incoming_;
    std::function<void()> onDisconnect_;
};

// Writes queued messages one at a time, in the order of send. After a write
// error or a disconnect every message not written is handed back through
// onSendFailed, and so is every written one whose bytes the peer had not
// acknowledged yet (the protocol has no acknowledgement of its own; the
// receiver drops a repeated message); messages handed over while the socket
// is down come back at once. A message the peer has acknowledged whole is
// forgotten and reported through onDelivered; the writer looks again every
// few milliseconds while anything written is unacknowledged.
class MessageWriter {
public:
    using SendFailed = std::function<void(std::error_code, Message)>;
    using Delivered = std::function<void(const Message&)>;

    MessageWriter(tcp::socket* socket, asio::io_context* context, SendFailed onSendFailed,
                  std::function<void()> onDisconnect, Delivered onDelivered = {});

    void send(const Message& message, KeepAlive keep);  // any thread
    void queueMessage(Message message, KeepAlive keep);  // network thread
    void start(KeepAlive keep);                          // the handshake is done
    void stop();                                         // the socket is being closed, and still open
    // The orderly end: hands back at once what stop would, and writes nothing more.
    void finish();
    // Nothing queued, under way or unacknowledged.
    bool holdsNothing() { return !writing_ && outgoing_.empty() && unacknowledged_.empty(); }

    uint64_t bytesWritten() const { return written_; }  // since the handshake; network thread only

private:
    struct Written {
        uint64_t end;  // bytesWritten after its last byte
        Message message;
    };

    void writeNext(KeepAlive keep);
    void onWritten(const std::error_code& error, uint64_t generation, KeepAlive keep);
    void fail(const std::error_code& error);
    void postHandBack(std::error_code error, std::deque<Message> messages);
    void forgetAcknowledged();
    void watchAcknowledgements(const KeepAlive& keep);
    std::deque<Message> takeUnacknowledged();  // before the socket is closed
    std::deque<Message> takeAll();             // unacknowledged, in flight and queued, in order

    static constexpr std::chrono::milliseconds kAckPoll{10};

    tcp::socket* socket_;
    asio::io_context* context_;
    SafeDeque<Message> outgoing_;  // waiting behind the one in flight
    Message inFlight_;
    std::deque<Written> unacknowledged_;  // written, oldest first, not known to have arrived
    uint64_t written_ = 0;
    uint8_t header_[Message::kHeaderSize] = {};
    bool writing_ = false;     // a write is pending on the socket
    bool live_ = true;         // the socket carries frames
    uint64_t generation_ = 0;  // bumped whenever the write chain is abandoned
    asio::steady_timer ackTimer_;
    bool ackTimerArmed_ = false;
    SendFailed onSendFailed_;
    std::function<void()> onDisconnect_;
    Delivered onDelivered_;
};

// The messages connection once its handshake is done.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(asio::io_context& context, tcp::socket socket, SafeDeque<Message>& incoming,
               MessageWriter::SendFailed onSendFailed, std::function<void()> onDisconnect,
               MessageWriter::Delivered onDelivered = {});
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void startReading();  // after the first handshake and every reconnect
    void startWriting();  // after a reconnect: frames may go out again
    void disconnect();
    void finishWriting() { writer_.finish(); }  // network thread; the socket stays as it is
    // The orderly end (network thread): nothing more goes out and the peer is told
    // so; what it sent before it saw that is still read, until it closes. Reports no loss.
    void endSession();
    bool readEnded() const { return readEnded_ || !socket_.is_open(); }  // network thread
    bool holdsNothing() { return writer_.holdsNothing(); }  // network thread
    bool isOpen() const { return socket_.is_open(); }
    tcp::socket& socket() { return socket_; }
    const MessageReader& reader() const { return reader_; }  // network thread only
    const MessageWriter& writer() const { return writer_; }  // network thread only

    void send(const Message& message);  // any thread
    void queueMessage(Message message);  // network thread

private:
    void lost();

    tcp::socket socket_;
    asio::io_context* context_;
    std::function<void()> onDisconnect_;
    bool lossReported_ = false;  // the reader and the writer may both see one loss
    bool readEnded_ = false;     // the read chain stopped: the peer closed, or a read failed
    MessageReader reader_;
    MessageWriter writer_;
};

}  // namespace net
