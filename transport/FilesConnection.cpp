#include "transport/FilesConnection.h"

namespace net {

FilesConnection::FilesConnection(asio::io_context& context, tcp::socket socket, SafeDeque<File>& incoming,
                                 CryptoPP::InvertibleRSAFunction* privateKey, FileReceiveError onReceiveError,
                                 FileSendError onSendError, FileProgress onSendProgress,
                                 FileProgress onReceiveProgress, std::function<void()> onQueueDrained)
    : socket_(std::move(socket)),
      context_(&context),
      sender_(&context, &socket_, std::move(onSendProgress), std::move(onSendError), std::move(onQueueDrained)),
      receiver_(privateKey, &incoming, &socket_, std::move(onReceiveProgress), std::move(onReceiveError)) {}

void FilesConnection::startReceiving() { receiver_.readHeader(shared_from_this()); }

void FilesConnection::startSending() { sender_.start(shared_from_this()); }

void FilesConnection::disconnect() {
    sender_.stop();
    receiver_.stop();
    closeSocket(socket_);
}

void FilesConnection::send(const File& file) { sender_.send(file, shared_from_this()); }

void FilesConnection::queueFile(File file) { sender_.queueFile(std::move(file), shared_from_this()); }

}  // namespace net
