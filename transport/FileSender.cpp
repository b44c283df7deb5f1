/*
 * Sends queued files over the files connection. Each file goes out as a file-info message followed
 * by fixed-size records. Avatars are sent in plain form; other files have their records sealed on
 * the worker pool and written in order, with at most one write outstanding at a time. written_
 * counts the bytes put on this connection; each finished file records its end offset in
 * undelivered_, and checkDelivered compares that offset with the socket's acknowledged bytes
 * before reporting 100%. generation_ is bumped by stop and fail so that stale writes, seals and
 * timers are ignored; those files are handed back through onSendError_.
 */
#include "transport/FilesConnection.h"

#include "transport/ChunkCipher.h"
#include "transport/Guard.h"
#include "security/AesCrypto.h"
#include "security/RsaCrypto.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <iostream>

namespace net {
namespace {

constexpr std::size_t kFileKeyBytes = 32;

// The receiver reads the size as a signed 32-bit number; anything else cannot be announced.
bool parseAnnouncedSize(const std::string& text, uint64_t& size) {
    // Parses with the same rules as the receiver's parseSize, so a size the receiver would reject
    // is never announced.
    int32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end || value < 0) return false;
    size = static_cast<uint64_t>(value);
    return true;
}

// Lines, in order: the file key encrypted for the recipient, the ids, the login hashes, the plain
// size, the encrypted name and time, the file count and the optional encrypted caption. The
// caption has no trailing newline, and an empty caption adds nothing after the file-count line.
std::string buildFileInfoText(const File& file, const CryptoPP::SecByteBlock& key) {
    std::string text = rsaEncrypt(file.publicKey, key) + "\n";
    text += file.fileId + "\n" + file.messageId + "\n" + file.receiverLoginHash + "\n";
    text += file.senderLoginHash + "\n" + file.fileSize + "\n";
    text += encryptAesGcmToBase64(key, file.fileName) + "\n";
    text += encryptAesGcmToBase64(key, file.time) + "\n";
    text += file.filesCount + "\n";
    if (!file.caption.empty()) text += encryptAesGcmToBase64(key, file.caption);
    return text;
}

}  // namespace

FileSender::FileSender(asio::io_context* context, tcp::socket* socket, asio::thread_pool* workers,
                       FileProgress onProgress, FileSendError onSendError, std::function<void()> onQueueDrained,
                       Lost onLost)
    : socket_(socket),
      workers_(workers),
      ackTimer_(*context),
      onProgress_(std::move(onProgress)),
      onSendError_(std::move(onSendError)),
      onQueueDrained_(std::move(onQueueDrained)),
      onLost_(std::move(onLost)),
      context_(context) {}

void FileSender::send(const File& file, KeepAlive keep) {
    // Callers hand files over through the io_context; all queue and stream state is touched only
    // in posted work and completions.
    asio::post(*context_, [this, file, keep]() mutable {
        detail::guarded("File send", [&] { queueFile(std::move(file), keep); });
    });
}

void FileSender::queueFile(File file, KeepAlive keep) {
    // Files sent while the connection is down fail at once, without being queued.
    if (!live_) {
        onSendError_(std::make_error_code(std::errc::not_connected), std::move(file));
        return;
    }
    outgoing_.push_back(file);
    if (!busy_ && !writing_) startFile(std::move(keep));
}

void FileSender::start(KeepAlive keep) {
    live_ = true;
    // Delivery offsets are measured from the start of this connection, so the counter and the
    // pending deliveries start over.
    written_ = 0;  // a new connection on the same socket
    undelivered_.clear();
    drainPending_ = false;
    if (!busy_ && !writing_ && !outgoing_.empty()) startFile(std::move(keep));
}

void FileSender::stop() {
    if (!live_) return;
    live_ = false;
    ++generation_;
    busy_ = false;
    input_.close();
    resetCurrent();
    // Files written but not yet acknowledged, and then the queued ones, are all handed back with
    // operation_aborted.
    std::deque<File> back = takeUndelivered();
    while (!outgoing_.empty()) back.push_back(outgoing_.pop_front());
    if (back.empty()) return;
    // Posted: stop runs inside the client's own connection-lost callback.
    asio::post(*context_, [this, back = std::move(back)]() mutable {
        for (File& f : back)
            detail::guarded("File send error", [&] { onSendError_(asio::error::operation_aborted, std::move(f)); });
    });
}

void FileSender::startFile(KeepAlive keep) {
    while (!outgoing_.empty()) {
        current_ = outgoing_.front();
        // A file that cannot be prepared is dropped and reported, and the loop moves on to the
        // next queued file. The loop ends either with a file being written or with an empty queue.
        const std::error_code problem = prepare();
        if (!problem) {
            busy_ = true;
            writeInfo(std::move(keep));
            return;
        }
        // Nothing of it went out yet, so the stream stays in step: report it and go on.
        File dropped = outgoing_.pop_front();
        resetCurrent();
        onSendError_(problem, std::move(dropped));
    }
}

std::error_code FileSender::prepare() {
    if (!parseAnnouncedSize(current_.fileSize, size_)) {
        std::cerr << "Invalid file size: \"" + current_.fileSize.substr(0, 32) + "\"\n";
        return std::make_error_code(std::errc::invalid_argument);
    }
    // Avatars go out plain, using the whole record as payload. Other files use the smaller plain
    // block that sealing expands to a record.
    encrypted_ = !current_.isAvatar;
    const uint64_t block = encrypted_ ? kChunkPlainSize : kChunkRecordSize;
    // Uses ceiling division, and a size of 0 gives no records; pump then finishes the file right
    // after its info message.
    recordCount_ = (size_ + block - 1) / block;

    // The stream may hold an earlier file or a failed state, so it is closed and cleared before
    // reuse.
    input_.close();
    input_.clear();
    input_.open(detail::pathFromUtf8(current_.filePath), std::ios::binary);
    if (!input_.is_open()) {
        std::cerr << "Failed to open file\n";
        return std::make_error_code(std::errc::no_such_file_or_directory);
    }

    try {
        if (current_.isAvatar) {
            info_ = Message(kPlainFileInfo);
            // Plain info holds the sender's hash, the size and the recipients, each on its own
            // line.
            info_ << current_.senderLoginHash + "\n" + current_.fileSize + "\n" + current_.recipients;
        } else {
            // A file sent again keeps its key: a receiver that holds its first
            // announcement asks for it with that key, whichever copy the server kept.
            if (current_.fileKey.size() == kFileKeyBytes) fileKey_ = current_.fileKey;
            else generateAesKey(fileKey_);
            info_ = Message(kFileInfo);
            info_ << buildFileInfoText(current_, fileKey_);
        }
    } catch (const std::exception& e) {
        // An unusable recipient key, typically.
        std::cerr << std::string("Failed to prepare file info: ") + e.what() + "\n";
        input_.close();
        return std::make_error_code(std::errc::invalid_argument);
    }
    return {};
}

void FileSender::writeInfo(KeepAlive keep) {
    // The header goes into the member infoHeader_, so the buffer stays alive until the write
    // completes; header and body go out in one gathered write.
    info_.encodeHeader(infoHeader_);
    writing_ = true;
    const std::array<asio::const_buffer, 2> buffers{asio::buffer(infoHeader_), asio::buffer(info_.body)};
    asio::async_write(*socket_, buffers,
                      [this, generation = generation_, keep](const std::error_code& error, std::size_t) {
                          detail::guarded("File write", [&] { onWritten(error, generation, true, keep); });
                      });
}

// Called after each write, it either finishes the file or refills and writes more batches.
void FileSender::pump(KeepAlive keep) {
    if (recordsSent_ == recordCount_) return finishFile(std::move(keep));
    readBatches(keep);
    writeReady(std::move(keep));
}

void FileSender::readBatches(const KeepAlive& keep) {
    const std::size_t block = encrypted_ ? kChunkPlainSize : kChunkRecordSize;
    // Fills up to kBatchesInFlight batches, one file read for each batch.
    while (recordsRead_ < recordCount_ && batches_.size() < kBatchesInFlight) {
        std::shared_ptr<ChunkBatch> batch = spare_.take();
        batch->count = static_cast<std::size_t>(std::min<uint64_t>(kRecordsPerBatch, recordCount_ - recordsRead_));
        // The batch's blocks are one span: one read fills them.
        uint8_t* target = encrypted_ ? batch->plainBytes() : batch->recordBytes();
        const std::size_t span = batch->count * block;
        const uint64_t offset = recordsRead_ * block;
        // Only the last batch reads less than its span. For a size of 10 with blocks of 4 there
        // are 3 records, so span = 12, wanted = 10, and 2 zero bytes are added.
        const std::size_t wanted = static_cast<std::size_t>(std::min<uint64_t>(span, size_ - offset));
        std::size_t got = 0;
        // Once the stream has failed, no more reads are attempted and later batches are all zeros,
        // so the announced size is still sent.
        if (input_) {
            input_.read(reinterpret_cast<char*>(target), static_cast<std::streamsize>(wanted));
            got = static_cast<std::size_t>(input_.gcount());
            if (got < wanted) std::cerr << "File is shorter than announced, padding it: " + current_.filePath + "\n";
        }
        // The zeros also keep the bytes of an earlier batch or file out of this one.
        std::fill(target + got, target + span, uint8_t{0});
        recordsRead_ += batch->count;
        batches_.push_back(batch);
        if (encrypted_)
            encrypt(std::move(batch), keep);
        else
            batch->ready = true;
    }
}

// Same pattern as the receiver's decryption: the job copies the key and generation, and its result
// is dropped if the connection has gone.
void FileSender::encrypt(std::shared_ptr<ChunkBatch> batch, const KeepAlive& keep) {
    // The job holds no strong reference: the connection's end must not wait for,
    // or run on, a worker. The pool is joined before the sender goes away.
    asio::post(*workers_, [this, batch = std::move(batch), key = fileKey_, generation = generation_,
                           weak = std::weak_ptr<void>(keep), context = context_]() mutable {
        try {
            ChunkSealer sealer(key);
            for (std::size_t i = 0; i < batch->count; ++i) sealer.seal(batch->plain[i].data(), batch->records[i].data());
        } catch (const std::exception& e) {
            batch->error = std::string("Failed to encrypt file chunk: ") + e.what();
        } catch (...) {
            batch->error = "Failed to encrypt file chunk: unknown error";
        }
        asio::post(*context, [this, batch = std::move(batch), generation, weak = std::move(weak)] {
            KeepAlive keep = weak.lock();
            if (!keep) return;
            detail::guarded("File encrypt", [&] { onEncrypted(batch, generation, std::move(keep)); });
        });
    });
}

void FileSender::onEncrypted(const std::shared_ptr<ChunkBatch>& batch, uint64_t generation, KeepAlive keep) {
    if (generation != generation_) return;  // abandoned with its file
    batch->ready = true;
    writeReady(std::move(keep));
}

void FileSender::writeReady(KeepAlive keep) {
    // Only the front batch may go next, so records stay in order even when sealing completes out
    // of order.
    if (writing_ || batches_.empty() || !batches_.front()->ready) return;
    // A sealing error on the front batch breaks the stream, so the connection fails.
    if (!batches_.front()->error.empty()) {
        // The records before it are out; the stream cannot go on without this one.
        std::cerr << batches_.front()->error + "\n";
        return fail(std::make_error_code(std::errc::io_error));
    }
    // Held apart until the write completes, whatever happens to the file meanwhile.
    gather_.clear();
    // All consecutive ready batches are gathered into one write, stopping before any batch with an
    // error.
    while (!batches_.empty() && batches_.front()->ready && batches_.front()->error.empty()) {
        gather_.push_back(asio::buffer(batches_.front()->recordBytes(), batches_.front()->count * kChunkRecordSize));
        // writingBatches_ keeps these buffers alive while the write is in progress, even if
        // resetCurrent clears batches_ in the meantime.
        writingBatches_.push_back(std::move(batches_.front()));
        batches_.pop_front();
    }
    writing_ = true;
    asio::async_write(*socket_, gather_,
                      [this, generation = generation_, keep](const std::error_code& error, std::size_t) {
                          detail::guarded("File write", [&] { onWritten(error, generation, false, keep); });
                      });
}

void FileSender::onWritten(const std::error_code& error, uint64_t generation, bool isInfo, KeepAlive keep) {
    writing_ = false;
    std::vector<std::shared_ptr<ChunkBatch>> written;
    // The written batches are taken out first, so they are released or recycled whatever path
    // follows.
    written.swap(writingBatches_);
    if (generation != generation_) {
        // Abandoned by stop, which handed its files back; work queued since then may start.
        if (live_ && !busy_ && !outgoing_.empty()) startFile(std::move(keep));
        return;
    }
    if (error) return fail(error);
    // Only bytes confirmed written are counted, so each file's end offset matches the stream.
    written_ += isInfo ? Message::kHeaderSize + info_.body.size() : 0;
    for (const std::shared_ptr<ChunkBatch>& batch : written) written_ += batch->count * kChunkRecordSize;
    checkDelivered(keep);
    if (!isInfo) {
        for (std::shared_ptr<ChunkBatch>& batch : written) {
            recordsSent_ += batch->count;
            // Record by record, as if they had gone one at a time, but only when the percentage moves.
            for (std::size_t i = 0; encrypted_ && i < batch->count; ++i) {
                bytesSent_ += kChunkPlainSize;
                if (bytesSent_ >= size_) continue;
                const int percent = static_cast<int>(std::min<uint64_t>(100, bytesSent_ * 100 / size_));
                if (percent == lastPercent_) continue;
                lastPercent_ = percent;
                onProgress_(current_, static_cast<unsigned>(percent));
            }
            spare_.give(std::move(batch));
        }
    }
    pump(std::move(keep));
}

void FileSender::finishFile(KeepAlive keep) {
    // Bytes beyond the announced size are never sent; they are only logged.
    if (input_ && input_.peek() != std::ifstream::traits_type::eof())
        std::cerr << "File is longer than announced, sent " + std::to_string(size_) + " bytes: " +
                         current_.filePath + "\n";
    input_.close();
    const bool encrypted = encrypted_;
    File done = outgoing_.pop_front();
    resetCurrent();
    busy_ = false;
    // The file is delivered once the peer has acknowledged everything up to written_.
    undelivered_.push_back({written_, std::move(done), encrypted});
    // The queue-drained report is armed only when the last file was encrypted and nothing else is
    // queued.
    if (outgoing_.empty() && encrypted) drainPending_ = true;
    if (!outgoing_.empty()) startFile(keep);
    checkDelivered(keep);
}

void FileSender::checkDelivered(const KeepAlive& keep) {
    // Files are delivered in the order they were written, so the loop stops at the first one whose
    // end is not yet acknowledged.
    const uint64_t arrived = acknowledgedOf(*socket_, written_);
    while (!undelivered_.empty() && undelivered_.front().end <= arrived) {
        Written done = std::move(undelivered_.front());
        undelivered_.pop_front();
        if (done.encrypted) onProgress_(done.file, 100);
        if (!live_) return;  // the report ended the connection
    }
    if (undelivered_.empty()) return reportDrained();
    // Only one poll timer runs at a time.
    if (ackTimerArmed_) return;
    // Nothing else may come to look again: poll until the peer has it all.
    ackTimerArmed_ = true;
    ackTimer_.expires_after(kAckPoll);
    ackTimer_.async_wait([this, generation = generation_, keep](const std::error_code& error) {
        // If the generation has changed, ackTimerArmed_ is left as it is; takeUndelivered has
        // already cleared it.
        if (generation != generation_) return;  // cancelled with its connection
        ackTimerArmed_ = false;
        if (error || !live_) return;
        detail::guarded("File delivery check", [&] { checkDelivered(keep); });
    });
}

void FileSender::reportDrained() {
    // Fires once, only after all delivery reports are done and no file is sending or queued.
    if (!drainPending_ || busy_ || !outgoing_.empty()) return;
    drainPending_ = false;
    onQueueDrained_();
}

std::deque<File> FileSender::takeUndelivered() {
    ackTimer_.cancel();
    ackTimerArmed_ = false;
    // Splits the pending files at the acknowledged offset: those already acknowledged still get
    // their 100% report, and the rest are returned for the error path.
    const uint64_t arrived = acknowledgedOf(*socket_, written_);
    std::deque<File> back;
    std::vector<File> delivered;
    for (Written& w : undelivered_) {
        if (w.end <= arrived) {
            if (w.encrypted) delivered.push_back(std::move(w.file));
        } else {
            back.push_back(std::move(w.file));
        }
    }
    undelivered_.clear();
    drainPending_ = false;
    if (!back.empty())
        std::cerr << std::to_string(back.size()) + " written file(s) had not arrived; they go back\n";
    // Posted: this runs inside the client's own connection-lost callback.
    if (!delivered.empty())
        asio::post(*context_, [this, delivered = std::move(delivered)] {
            for (const File& f : delivered) detail::guarded("File progress", [&] { onProgress_(f, 100); });
        });
    return back;
}

void FileSender::fail(const std::error_code& error) {
    std::cerr << "File write error: " + error.message() + "\n";
    // The state is torn down before onLost_ runs. After onLost_, the files still awaiting
    // acknowledgement are reported before the ones never started.
    live_ = false;
    ++generation_;
    busy_ = false;
    input_.close();
    resetCurrent();
    std::deque<File> undelivered = takeUndelivered();  // the loss closes the socket
    // The stream is out of step: the connection is lost, first, as on the messages connection.
    onLost_();
    for (File& f : undelivered) onSendError_(error, std::move(f));
    while (!outgoing_.empty()) onSendError_(error, outgoing_.pop_front());
}

void FileSender::resetCurrent() {
    info_ = Message{};
    current_ = File{};
    fileKey_ = CryptoPP::SecByteBlock();
    bytesSent_ = 0;
    recordsSent_ = 0;
    recordsRead_ = 0;
    lastPercent_ = -1;
    // A batch still held by a worker comes back under an old generation and is ignored, so it
    // never returns to spare_.
    batches_.clear();  // a worker may still hold one; it is simply not taken back
    recordCount_ = 0;
    size_ = 0;
}

}  // namespace net
