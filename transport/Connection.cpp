/*
 * Implements the messages connection: a reader chain that turns the socket's bytes into frames on
 * the incoming queue, a writer chain that sends queued messages one at a time, and Connection,
 * which ties both to one socket. All work runs in asio completion handlers on the network thread;
 * every handler holds a KeepAlive taken from shared_from_this(), so the Connection outlives any
 * pending operation. The writer keeps each written message until the peer's TCP stack has
 * acknowledged its last byte. It uses a generation counter so that write and timer completions of
 * an abandoned chain do nothing. Loss is reported upward at most once per startReading().
 */
#include "transport/Connection.h"

#include "transport/Guard.h"
#include "platform/SendQueue.h"

#include <algorithm>
#include <array>
#include <iostream>
#include <optional>
#include <string>

namespace net {

// Cancelling before closing makes pending reads and writes complete with operation_aborted, which
// the reader ignores as its own disconnect. A close that reports would_block is retried once the
// socket is switched back to blocking mode.
void closeSocket(tcp::socket& socket) {
    if (!socket.is_open()) return;
    socket.cancel();  // throws on failure; the caller reports it
    std::error_code error;
    socket.close(error);
    if (error == asio::error::would_block) {
        std::error_code ignored;
        socket.non_blocking(false, ignored);
        socket.close(error);
    }
    if (!error)
        std::cout << "Connection closed successfully\n";
    else
        std::cerr << "Socket close error my: " + error.message() + "\n";
}

// Bytes the platform still lists as unacknowledged are subtracted from `written`. For example,
// written 1000 with 300 pending gives 700. The min keeps a pending count larger than `written`
// from wrapping, so 1200 pending gives 0, not a huge number.
uint64_t acknowledgedOf(tcp::socket& socket, uint64_t written) {
    const std::optional<std::size_t> pending =
        socket.is_open() ? platform::unacknowledgedSendBytes(socket.native_handle()) : std::nullopt;
    return pending ? written - std::min<uint64_t>(*pending, written) : written;
}

// ---- reader

MessageReader::MessageReader(tcp::socket* socket, SafeDeque<Message>* incoming,
                             std::function<void()> onDisconnect)
    : socket_(socket), incoming_(incoming), onDisconnect_(std::move(onDisconnect)) {}

// Reads exactly one header. The handler captures `keep`, so the Connection stays alive while the
// read is pending.
void MessageReader::readHeader(KeepAlive keep) {
    asio::async_read(*socket_, asio::buffer(header_),
                     [this, keep](const std::error_code& error, std::size_t) {
                         detail::guarded("Message read", [&] { onHeader(error, keep); });
                     });
}

void MessageReader::onHeader(const std::error_code& error, KeepAlive keep) {
    if (error) return fail(error);
    message_ = Message::decodeHeader(header_);
    // The size in the header counts the header itself, so a size at or below kHeaderSize is a
    // frame with no body, queued at once.
    if (message_.size <= Message::kHeaderSize) {
        incoming_->push_back(std::move(message_));
        message_ = Message{};
        return readHeader(std::move(keep));
    }
    const uint32_t bodySize = message_.size - static_cast<uint32_t>(Message::kHeaderSize);
    // A body over kMaxBodySize (64 MiB) ends the read chain through onDisconnect_, and nothing
    // more is read.
    if (bodySize > kMaxBodySize) {
        std::cerr << "Message too large: " + std::to_string(message_.size) + " bytes\n";
        onDisconnect_();
        return;
    }
    bodySize_ = bodySize;
    readBody(std::move(keep));
}

void MessageReader::readBody(KeepAlive keep) {
    // Asks for at most one piece (64 KiB) and never past the announced end, so the next frame's
    // header is not swallowed. A 100000-byte body is read as 65536 and then 34464 bytes, or in
    // more reads if fewer arrive.
    const std::size_t wanted = std::min(piece_.size(), bodySize_ - message_.body.size());
    socket_->async_read_some(asio::buffer(piece_.data(), wanted),
                             [this, keep](const std::error_code& e, std::size_t length) {
                                 detail::guarded("Message read", [&] { onBodyPiece(e, length, keep); });
                             });
}

void MessageReader::onBodyPiece(const std::error_code& error, std::size_t length, KeepAlive keep) {
    if (error) return fail(error);
    // async_read_some may return fewer bytes than asked, so only `length` bytes are appended.
    message_.body.insert(message_.body.end(), piece_.begin(), piece_.begin() + static_cast<std::ptrdiff_t>(length));
    if (message_.body.size() < bodySize_) return readBody(std::move(keep));
    incoming_->push_back(std::move(message_));
    message_ = Message{};  // a large body's memory goes with it
    bodySize_ = 0;
    readHeader(std::move(keep));
}

void MessageReader::fail(const std::error_code& error) {
    if (error == asio::error::operation_aborted) return;  // our own disconnect
    onDisconnect_();
}

// ---- writer

MessageWriter::MessageWriter(tcp::socket* socket, asio::io_context* context, SendFailed onSendFailed,
                             std::function<void()> onDisconnect, Delivered onDelivered)
    : socket_(socket),
      context_(context),
      ackTimer_(*context),
      onSendFailed_(std::move(onSendFailed)),
      onDisconnect_(std::move(onDisconnect)),
      onDelivered_(std::move(onDelivered)) {}

// Posts onto the context, so the writer's state is only touched on the network thread. The lambda
// holds its own copy of the message.
void MessageWriter::send(const Message& message, KeepAlive keep) {
    asio::post(*context_, [this, message, keep]() mutable {
        detail::guarded("Message send", [&] { queueMessage(std::move(message), keep); });
    });
}

// While the socket carries no frames, the message is handed back at once, synchronously, with
// not_connected.
void MessageWriter::queueMessage(Message message, KeepAlive keep) {
    if (!live_) {
        onSendFailed_(std::make_error_code(std::errc::not_connected), std::move(message));
        return;
    }
    outgoing_.push_back(message);
    if (!writing_) writeNext(std::move(keep));
}

// Byte counts restart with each connection, so acknowledgement tracking from an earlier one must
// not carry over.
void MessageWriter::start(KeepAlive keep) {
    live_ = true;
    written_ = 0;  // a new connection on the same socket
    unacknowledged_.clear();
    if (!writing_) writeNext(std::move(keep));
}

void MessageWriter::stop() {
    // Bumping the generation makes the pending write's completion and the acknowledgement timer of
    // this chain do nothing.
    if (!live_) return;
    live_ = false;
    ++generation_;
    // Posted: stop runs inside the client's own connection-lost callback.
    postHandBack(asio::error::operation_aborted, takeAll());
}

// Unlike stop, hands everything back synchronously, in send order. When already stopped, stop's
// posted hand-back covers the same messages.
void MessageWriter::finish() {
    const bool wasLive = live_;
    live_ = false;
    ++generation_;
    if (!wasLive) return;  // stopped already: its hand-back is posted
    for (Message& m : takeAll())
        detail::guarded("Message send error", [&] { onSendFailed_(asio::error::operation_aborted, std::move(m)); });
}

std::deque<Message> MessageWriter::takeAll() {
    std::deque<Message> back = takeUnacknowledged();
    // A copy, because the pending write still reads from inFlight_.body until it completes.
    if (writing_) back.push_back(inFlight_);  // its pending write completes as cancelled
    while (!outgoing_.empty()) back.push_back(outgoing_.pop_front());
    return back;
}

// Header and body go out as one gather write. header_ and inFlight_ must stay untouched until the
// completion, which is why writing_ keeps a second writeNext from starting.
void MessageWriter::writeNext(KeepAlive keep) {
    if (!live_ || outgoing_.empty()) return;
    inFlight_ = outgoing_.pop_front();
    inFlight_.encodeHeader(header_);
    writing_ = true;
    const std::array<asio::const_buffer, 2> buffers{asio::buffer(header_), asio::buffer(inFlight_.body)};
    asio::async_write(*socket_, buffers,
                      [this, generation = generation_, keep](const std::error_code& error, std::size_t) {
                          detail::guarded("Message write", [&] { onWritten(error, generation, keep); });
                      });
}

void MessageWriter::onWritten(const std::error_code& error, uint64_t generation, KeepAlive keep) {
    // Cleared first, so the writeNext calls below can start the next write.
    writing_ = false;
    if (generation != generation_) {
        // Abandoned by stop, which has handed this message back already.
        inFlight_ = Message{};
        return writeNext(std::move(keep));
    }
    if (error) return fail(error);
    // Each entry's end is the running byte total after its last byte. Two frames of 100 and 50
    // bytes get ends 100 and 150.
    written_ += Message::kHeaderSize + inFlight_.body.size();
    unacknowledged_.push_back({written_, std::move(inFlight_)});
    inFlight_ = Message{};
    forgetAcknowledged();
    watchAcknowledgements(keep);
    writeNext(std::move(keep));
}

void MessageWriter::forgetAcknowledged() {
    // Pops oldest first while the whole message has arrived. With ends 100 and 150 and 30 bytes
    // still pending, arrived is 120, so only the first is reported delivered.
    const uint64_t arrived = acknowledgedOf(*socket_, written_);
    while (!unacknowledged_.empty() && unacknowledged_.front().end <= arrived) {
        const Message done = std::move(unacknowledged_.front().message);
        unacknowledged_.pop_front();
        if (onDelivered_) detail::guarded("Message delivered", [&] { onDelivered_(done); });
    }
}

void MessageWriter::watchAcknowledgements(const KeepAlive& keep) {
    // One timer at most. It re-arms every kAckPoll (10 ms) until nothing written is
    // unacknowledged, since no later write may come to trigger another check.
    if (ackTimerArmed_ || unacknowledged_.empty()) return;
    // No later write may come to look again: poll until the peer has it all.
    ackTimerArmed_ = true;
    ackTimer_.expires_after(kAckPoll);
    ackTimer_.async_wait([this, generation = generation_, keep](const std::error_code& error) {
        if (generation != generation_) return;  // cancelled with its connection
        ackTimerArmed_ = false;
        if (error || !live_) return;
        detail::guarded("Message delivery check", [&] {
            forgetAcknowledged();
            watchAcknowledgements(keep);
        });
    });
}

std::deque<Message> MessageWriter::takeUnacknowledged() {
    // Must run while the socket is open: on a closed socket acknowledgedOf counts every byte as
    // arrived, and every message would be reported delivered instead of handed back. The final
    // check reports as delivered whatever did arrive.
    ackTimer_.cancel();
    ackTimerArmed_ = false;
    forgetAcknowledged();
    std::deque<Message> back;
    for (Written& w : unacknowledged_) back.push_back(std::move(w.message));
    unacknowledged_.clear();
    if (!back.empty())
        std::cerr << std::to_string(back.size()) + " written message(s) had not arrived; they go back\n";
    return back;
}

void MessageWriter::fail(const std::error_code& error) {
    // live_ is cleared first, so a stop() reached through onDisconnect_ returns early and hands
    // nothing back twice. The hand-back order is unacknowledged, then the failed write, then the
    // queued ones.
    live_ = false;
    ++generation_;
    std::deque<Message> unacknowledged = takeUnacknowledged();  // the disconnect closes the socket
    Message failed = std::move(inFlight_);
    inFlight_ = Message{};
    onDisconnect_();
    for (Message& m : unacknowledged) onSendFailed_(error, std::move(m));
    onSendFailed_(error, std::move(failed));
    // Whatever the disconnect did not hand back yet goes back too, in order.
    while (!outgoing_.empty()) onSendFailed_(error, outgoing_.pop_front());
}

void MessageWriter::postHandBack(std::error_code error, std::deque<Message> messages) {
    // Empty means nothing is posted at all.
    if (messages.empty()) return;
    asio::post(*context_, [this, error, messages = std::move(messages)]() mutable {
        for (Message& m : messages)
            detail::guarded("Message send error", [&] { onSendFailed_(error, std::move(m)); });
    });
}

// ---- connection

Connection::Connection(asio::io_context& context, tcp::socket socket, SafeDeque<Message>& incoming,
                       MessageWriter::SendFailed onSendFailed, std::function<void()> onDisconnect,
                       MessageWriter::Delivered onDelivered)
    : socket_(std::move(socket)),
      context_(&context),
      onDisconnect_(std::move(onDisconnect)),
      reader_(&socket_, &incoming,
              [this] {
                  // Set before lost(), so readEnded() is true even when the loss itself is not
                  // reported.
                  readEnded_ = true;
                  lost();
              }),
      writer_(&socket_, &context, std::move(onSendFailed), [this] { lost(); }, std::move(onDelivered)) {}

void Connection::startReading() {
    // Cleared so that a loss on the reconnected socket is reported again.
    lossReported_ = false;
    readEnded_ = false;
    reader_.readHeader(shared_from_this());
}

void Connection::startWriting() { writer_.start(shared_from_this()); }

void Connection::lost() {
    if (lossReported_) return;
    lossReported_ = true;
    onDisconnect_();
}

void Connection::disconnect() {
    lossReported_ = true;  // closed on purpose: completions still under way report nothing
    // The writer stops while the socket is still open, so takeUnacknowledged can still query the
    // acknowledgements.
    writer_.stop();
    closeSocket(socket_);
}

void Connection::endSession() {
    lossReported_ = true;  // the peer's close that follows is no loss
    writer_.finish();
    std::error_code error;
    // Sends the peer an end of stream but keeps reading, so what it sent before seeing the end
    // still arrives.
    socket_.shutdown(tcp::socket::shutdown_send, error);
    if (error) readEnded_ = true;  // nothing more will come either
}

void Connection::send(const Message& message) { writer_.send(message, shared_from_this()); }

void Connection::queueMessage(Message message) { writer_.queueMessage(std::move(message), shared_from_this()); }

}  // namespace net
