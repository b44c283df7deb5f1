/*
 * Ties one sender and one receiver to a socket and a worker pool, and turns the losses either side
 * sees into a single report. When the receiver's read chain ends, the read side is marked ended
 * and the loss is reported as a receive error, except for a connection reset, which goes to
 * onDisconnect. A sender write failure carries no error or file, so it always goes to
 * onDisconnect. lossReported_ lets only the first loss through until startReceiving clears it.
 * disconnect and endSession set it first, so completions still running after a deliberate close
 * stay silent.
 */
#include "transport/FilesConnection.h"

#include <string>
#include <system_error>

namespace net {
namespace {

// Ignores the code value: fileNotStored only ever produces 1.
class FileStoreCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "file store"; }
    std::string message(int) const override { return "received file could not be stored"; }
};

}  // namespace

std::error_code fileNotStored() {
    // One category object for the whole program, so codes from fileNotStored compare equal by
    // category.
    static const FileStoreCategory category;
    return {1, category};
}

FilesConnection::FilesConnection(asio::io_context& context, tcp::socket socket, SafeDeque<File>& incoming,
                                 CryptoPP::InvertibleRSAFunction* privateKey, FileReceiveError onReceiveError,
                                 FileSendError onSendError, FileProgress onSendProgress,
                                 FileProgress onReceiveProgress, std::function<void()> onQueueDrained,
                                 std::function<void()> onDisconnect)
    : socket_(std::move(socket)),
      context_(&context),
      onReceiveError_(std::move(onReceiveError)),
      onDisconnect_(std::move(onDisconnect)),
      sender_(&context, &socket_, &workers_, std::move(onSendProgress), std::move(onSendError), std::move(onQueueDrained),
              [this] { lost(false, {}, std::nullopt); }),
      receiver_(privateKey, &incoming, &socket_, &context, &workers_, std::move(onReceiveProgress),
                [this](std::error_code error, std::optional<File> file) { onReceiveError_(error, std::move(file)); },
                [this](std::error_code error, std::optional<File> file) {
                    readEnded_ = true;
                    // A reset has no receive report of its own.
                    lost(error != asio::error::connection_reset, error, std::move(file));
                }),
      workers_(chunkWorkerCount()) {}

// Needs the connection to be owned by a shared_ptr, since shared_from_this is used here and in
// every other start or send call.
void FilesConnection::startReceiving() {
    // Re-arms both flags so that a new read chain after a reconnect can report one loss again.
    lossReported_ = false;
    readEnded_ = false;
    receiver_.readHeader(shared_from_this());
}

void FilesConnection::startSending() { sender_.start(shared_from_this()); }

void FilesConnection::lost(bool asReceiveError, const std::error_code& error, std::optional<File> file) {
    // A read and a write failing on the same dead socket both arrive here; the second returns at
    // this check.
    if (lossReported_) return;
    lossReported_ = true;
    if (asReceiveError)
        onReceiveError_(error, std::move(file));
    else
        onDisconnect_();
}

void FilesConnection::disconnect() {
    lossReported_ = true;  // closed on purpose: completions still under way report nothing
    // Both halves stop while the socket is still open, as their stop contracts require; only then
    // is it closed.
    sender_.stop();
    receiver_.stop();
    closeSocket(socket_);
}

void FilesConnection::endSession() {
    lossReported_ = true;
    sender_.stop();
    std::error_code error;
    // Only the send half is shut, so the peer's remaining files can still be read. If the shutdown
    // fails, readEnded() reports true without waiting for the receiver.
    socket_.shutdown(tcp::socket::shutdown_send, error);
    if (error) readEnded_ = true;
}

void FilesConnection::send(const File& file) { sender_.send(file, shared_from_this()); }

void FilesConnection::queueFile(File file) { sender_.queueFile(std::move(file), shared_from_this()); }

}  // namespace net
