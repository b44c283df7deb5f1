#pragma once

#include "transport/ChunkBatch.h"
#include "transport/Connection.h"
#include "net/File.h"
#include "net/Message.h"
#include "net/SafeDeque.h"
#include "security/AesCrypto.h"

#include <asio.hpp>
#include <cryptopp/rsa.h>
#include <cryptopp/secblock.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace net {

// File-info types on the files connection.
constexpr uint32_t kPlainFileInfo = 5;
constexpr uint32_t kFileInfo = 23;
constexpr uint32_t kAvatarFileInfo = 47;
constexpr uint32_t kFoundUserAvatarFileInfo = 49;

// The receive error of a file that could not be stored (no free name, no
// output, a failed write, an info or a record that does not decrypt). Only that
// file is lost: the connection goes on.
std::error_code fileNotStored();

using FileProgress = std::function<void(const File&, unsigned)>;
using FileSendError = std::function<void(std::error_code, File)>;
using FileReceiveError = std::function<void(std::error_code, std::optional<File>)>;
using Lost = std::function<void()>;

// Sends queued files one at a time: a file-info message, then exactly the
// records that the announced size needs (zero-padded when the file on disk
// is shorter, cut at the announced size when it is longer). Chunks are
// encrypted on the workers, several batches ahead of the socket; records
// still leave in file order, and progress is reported when its percentage
// changes. A file is done (progress 100, then the drained report) only once
// the peer has acknowledged its last byte; a file still unacknowledged when the
// connection goes is handed back like one that failed.
class FileSender {
public:
    // onLost: a write failed, so the connection is gone; the files are handed back after it.
    FileSender(asio::io_context* context, tcp::socket* socket, asio::thread_pool* workers, FileProgress onProgress,
               FileSendError onSendError, std::function<void()> onQueueDrained, Lost onLost);

    void send(const File& file, KeepAlive keep);  // any thread
    void queueFile(File file, KeepAlive keep);    // network thread
    void start(KeepAlive keep);                   // the handshake is done
    void stop();                                  // the socket is being closed, and still open

    uint64_t bytesWritten() const { return written_; }  // since the handshake; network thread only

private:
    struct Written {
        uint64_t end;  // bytesWritten after its last record
        File file;
        bool encrypted;
    };

    void startFile(KeepAlive keep);
    std::error_code prepare();
    void writeInfo(KeepAlive keep);
    void pump(KeepAlive keep);
    void readBatches(const KeepAlive& keep);
    void encrypt(std::shared_ptr<ChunkBatch> batch, const KeepAlive& keep);
    void onEncrypted(const std::shared_ptr<ChunkBatch>& batch, uint64_t generation, KeepAlive keep);
    void writeReady(KeepAlive keep);
    void finishFile(KeepAlive keep);
    void onWritten(const std::error_code& error, uint64_t generation, bool isInfo, KeepAlive keep);
    void fail(const std::error_code& error);
    void resetCurrent();
    void checkDelivered(const KeepAlive& keep);
    void reportDrained();
    std::deque<File> takeUndelivered();  // before the socket is closed; reports the rest as done

    static constexpr std::chrono::milliseconds kAckPoll{10};

    tcp::socket* socket_;
    SafeDeque<File> outgoing_;  // the front is the file being sent
    asio::thread_pool* workers_;
    std::deque<std::shared_ptr<ChunkBatch>> batches_;  // read and not yet written, in file order
    ChunkBatchPool spare_;
    std::vector<asio::const_buffer> gather_;
    std::vector<std::shared_ptr<ChunkBatch>> writingBatches_;  // in the pending write
    std::ifstream input_;
    uint64_t bytesSent_ = 0;
    CryptoPP::SecByteBlock fileKey_;
    Message info_;
    File current_;
    uint8_t infoHeader_[Message::kHeaderSize] = {};
    uint64_t size_ = 0;          // announced size
    uint64_t recordCount_ = 0;   // records the announced size needs
    uint64_t recordsSent_ = 0;
    uint64_t recordsRead_ = 0;
    int lastPercent_ = -1;
    std::deque<Written> undelivered_;  // written whole, oldest first, last byte not yet acknowledged
    uint64_t written_ = 0;
    bool drainPending_ = false;        // the queue ran empty after an encrypted file
    asio::steady_timer ackTimer_;
    bool ackTimerArmed_ = false;
    bool encrypted_ = false;
    bool busy_ = false;          // a file is in flight
    bool writing_ = false;       // a write is pending on the socket
    bool live_ = true;
    uint64_t generation_ = 0;    // bumped whenever the chain is abandoned
    FileProgress onProgress_;
    FileSendError onSendError_;
    std::function<void()> onQueueDrained_;
    Lost onLost_;
    asio::io_context* context_;
};

// Reads file-info messages and their records and hands finished files to the
// incoming queue. Records are read a batch at a time and decrypted on the
// workers, a few batches ahead; they are written out in file order. Anything
// it cannot follow ends the chain through onLost (with the file under way, if
// any). A file that cannot be stored (no path, no output, a failed write,
// fields or a record that do not decrypt, a disk that would keep less than
// kDiskMargin free) is reported through onFileFailed instead of being
// delivered, its records are read past, nothing of it stays on disk, and the
// chain goes on with the next file.
class FileReceiver {
public:
    static constexpr uint32_t kMaxInfoSize = 16u << 20;  // whole info message, header included
    // What a received file must leave free on its disk, checked before it is
    // opened (from the announced size) and before each batch is written (a
    // peer's file of up to 2 GB must not take the room the profile needs).
    static constexpr uint64_t kDiskMargin = uint64_t{128} << 20;

    FileReceiver(CryptoPP::InvertibleRSAFunction* privateKey, SafeDeque<File>* incoming, tcp::socket* socket,
                 asio::io_context* context, asio::thread_pool* workers, FileProgress onProgress,
                 FileReceiveError onFileFailed, FileReceiveError onLost);

    void readHeader(KeepAlive keep);
    void stop();  // the socket is being closed: drop the file in progress quietly

private:
    void onInfoHeader(const std::error_code& error, uint64_t generation, KeepAlive keep);
    void onInfoBody(const std::error_code& error, uint64_t generation, KeepAlive keep);
    void parseAvatarInfo(const std::string& text);
    void parseFileInfo(const std::string& text);
    void setRecordLayout(std::size_t recordPayload);  // file bytes per record
    void openOutput();
    void readBatch(const KeepAlive& keep);
    void onBatch(const std::error_code& error, uint64_t generation, const std::shared_ptr<ChunkBatch>& batch,
                 KeepAlive keep);
    void decrypt(std::shared_ptr<ChunkBatch> batch, const KeepAlive& keep);
    void onDecrypted(const std::shared_ptr<ChunkBatch>& batch, uint64_t generation, KeepAlive keep);
    void drain(KeepAlive keep);
    void writeOutput(const uint8_t* data, std::size_t length);
    // Whether the disk of the file keeps kDiskMargin free once the rest of it is written.
    bool roomForRest() const;
    void finishFile(KeepAlive keep);
    void dropFileContent(const std::string& why);  // what is written goes; the records are still read
    void abandonFile(const std::error_code& error, bool report);
    void giveUp(const std::error_code& error, std::optional<File> file);
    void deletePartialFile();
    void resetCounters();

    int lastChunkBytes_ = 0;
    int chunksReceived_ = 0;
    int chunkCount_ = 0;
    uint64_t bytesReceived_ = 0;
    uint64_t bytesWritten_ = 0;  // of the current file, to its output
    SafeDeque<File>* incoming_;
    CryptoPP::InvertibleRSAFunction* privateKey_;
    tcp::socket* socket_;
    asio::io_context* context_;
    asio::thread_pool* workers_;
    std::deque<std::shared_ptr<ChunkBatch>> batches_;  // read and not yet written out, in file order
    ChunkBatchPool spare_;
    int chunksRequested_ = 0;  // records whose read has been started
    int chunksWritten_ = 0;    // records written out
    bool reading_ = false;
    int lastPercent_ = -1;
    CryptoPP::SecByteBlock fileKey_;
    Message info_;
    uint8_t header_[Message::kHeaderSize] = {};
    std::ofstream output_;
    std::string writePath_;  // avatars and updates land beside their fixed path first
    bool outputOpened_ = false;
    File current_;
    int32_t size_ = 0;
    bool plain_ = false;
    bool keep_ = true;  // false: a file we refuse or cannot store; its records are read and dropped
    bool storeFailed_ = false;  // a file we meant to keep cannot be stored
    uint32_t infoType_ = 0;
    uint64_t generation_ = 0;  // bumped by stop: later completions belong to the closed socket
    FileReceiveError onFileFailed_;
    FileReceiveError onLost_;
    FileProgress onProgress_;
};

// The files connection once its handshake is done. A failed read or write,
// a reset included, is one loss, reported once until the next startReceiving:
// through onReceiveError when a read failed (the client treats that report
// as the loss), otherwise through onDisconnect.
class FilesConnection : public std::enable_shared_from_this<FilesConnection> {
public:
    FilesConnection(asio::io_context& context, tcp::socket socket, SafeDeque<File>& incoming,
                    CryptoPP::InvertibleRSAFunction* privateKey, FileReceiveError onReceiveError,
                    FileSendError onSendError, FileProgress onSendProgress, FileProgress onReceiveProgress,
                    std::function<void()> onQueueDrained, std::function<void()> onDisconnect);
    FilesConnection(const FilesConnection&) = delete;
    FilesConnection& operator=(const FilesConnection&) = delete;

    void startReceiving();
    void startSending();  // after a reconnect: files may go out again
    void disconnect();
    // As Connection::endSession; files not sent whole are handed back.
    void endSession();
    bool readEnded() const { return readEnded_ || !socket_.is_open(); }  // network thread
    bool isOpen() const { return socket_.is_open(); }
    tcp::socket& socket() { return socket_; }
    const FileSender& sender() const { return sender_; }  // network thread only

    void send(const File& file);  // any thread
    void queueFile(File file);    // network thread

private:
    void lost(bool asReceiveError, const std::error_code& error, std::optional<File> file);

    tcp::socket socket_;
    asio::io_context* context_;
    FileReceiveError onReceiveError_;
    std::function<void()> onDisconnect_;
    bool lossReported_ = false;  // the reader and the writer may both see one loss
    bool readEnded_ = false;     // the receiver's read chain stopped
    FileSender sender_;
    FileReceiver receiver_;
    // Last, so it is joined first: a running chunk job never outlives the sender or the receiver.
    asio::thread_pool workers_;
};

}  // namespace net
