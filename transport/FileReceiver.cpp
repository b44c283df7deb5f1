/*
 * Receives files from the files connection as a loop: read a file-info header and body, parse it,
 * open the output, then read the file's fixed-size records in batches and write them in order
 * before reading the next header. Encrypted records are opened on the worker pool and come back to
 * the io_context, while plain ones are written as read. generation_ is captured by every read and
 * worker job and compared on return, so abandonFile and stop can turn away completions that belong
 * to an earlier file. keep_ and storeFailed_ decide whether a finished file is delivered to
 * incoming_, reported through onFileFailed_, or dropped silently.
 */
#include "transport/FilesConnection.h"
#include "security/LoginHash.h"
#include "net/Lines.h"

#include "model/Utils.h"
#include "platform/FreeSpace.h"
#include "transport/ChunkCipher.h"
#include "transport/Guard.h"
#include "security/AesCrypto.h"
#include "security/RsaCrypto.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace net {
namespace {

std::error_code protocolError() { return std::make_error_code(std::errc::protocol_error); }

// Accepts only a whole, non-negative decimal that fits in int32_t: "12a" stops before its end and
// "-5" is negative, so both throw. The message quotes at most 32 characters of the text.
int32_t parseSize(const std::string& text) {
    int32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end || value < 0)
        throw std::runtime_error("bad size \"" + text.substr(0, 32) + "\"");
    return value;
}


}  // namespace

FileReceiver::FileReceiver(CryptoPP::InvertibleRSAFunction* privateKey, SafeDeque<File>* incoming,
                           tcp::socket* socket, asio::io_context* context, asio::thread_pool* workers,
                           FileProgress onProgress, FileReceiveError onFileFailed, FileReceiveError onLost)
    : incoming_(incoming),
      privateKey_(privateKey),
      socket_(socket),
      context_(context),
      workers_(workers),
      onFileFailed_(std::move(onFileFailed)),
      onLost_(std::move(onLost)),
      onProgress_(std::move(onProgress)) {}

void FileReceiver::readHeader(KeepAlive keep) {
    asio::async_read(*socket_, asio::buffer(header_),
                     [this, generation = generation_, keep](const std::error_code& error, std::size_t) {
                         detail::guarded("File read", [&] { onInfoHeader(error, generation, keep); });
                     });
}

void FileReceiver::stop() {
    ++generation_;
    abandonFile(asio::error::operation_aborted, false);
}

void FileReceiver::onInfoHeader(const std::error_code& error, uint64_t generation, KeepAlive keep) {
    // A header read started before stop or abandonFile is ignored here, and its error is ignored
    // with it.
    if (generation != generation_) return;
    // No file has begun yet, so the loss carries no file; giveUp ignores operation_aborted.
    if (error) return giveUp(error, std::nullopt);
    info_ = Message::decodeHeader(header_);
    if (info_.size < Message::kHeaderSize || info_.size > kMaxInfoSize) {
        // Nothing after it can be trusted to line up: give the connection up.
        std::cerr << "File info size out of range: " + std::to_string(info_.size) + "\n";
        giveUp(protocolError(), std::nullopt);
        return;
    }
    info_.body.resize(info_.size - Message::kHeaderSize);
    asio::async_read(*socket_, asio::buffer(info_.body),
                     [this, generation, keep](const std::error_code& e, std::size_t) {
                         detail::guarded("File read", [&] { onInfoBody(e, generation, keep); });
                     });
}

void FileReceiver::onInfoBody(const std::error_code& error, uint64_t generation, KeepAlive keep) {
    if (generation != generation_) return;
    if (error) return giveUp(error, std::nullopt);
    infoType_ = info_.id;
    std::string text;
    // A body that yields no text is treated as a broken stream, so the whole connection is given
    // up.
    try {
        info_ >> text;
    } catch (const std::exception& e) {
        std::cerr << std::string("Invalid file info: ") + e.what() + "\n";
        giveUp(protocolError(), std::nullopt);
        return;
    }
    // A parse error costs only this file. abandonFile reports it through onLost_ and bumps the
    // generation.
    try {
        if (infoType_ == kAvatarFileInfo || infoType_ == kFoundUserAvatarFileInfo)
            parseAvatarInfo(text);
        else
            parseFileInfo(text);
    } catch (const std::exception& e) {
        std::cerr << std::string("Invalid file info: ") + e.what() + "\n";
        abandonFile(protocolError(), true);
        return;
    }
    openOutput();
    // An empty file has no records and is finished at once; finishFile then reads the next header.
    if (chunkCount_ == 0) return finishFile(std::move(keep));
    readBatch(keep);
}

void FileReceiver::parseAvatarInfo(const std::string& text) {
    const net::Lines lines(text);
    current_.senderLoginHash = lines[0];
    current_.fileSize = lines[1];
    current_.isAvatar = true;
    current_.isTemporaryAvatar = infoType_ == kFoundUserAvatarFileInfo;
    size_ = parseSize(lines[1]);
    plain_ = true;
    setRecordLayout(kChunkRecordSize);
    // Setting keep_ without storeFailed_ means the records are still read but finishFile neither
    // delivers nor reports the file.
    if (!isLoginHash(current_.senderLoginHash)) {
        std::cerr << "Avatar owner is not a login hash, skipping the file\n";
        keep_ = false;
    }
}

void FileReceiver::parseFileInfo(const std::string& text) {
    const net::Lines lines(text);
    // The field order matches buildFileInfoText on the sending side: key, ids, the two login
    // hashes, size, name, time, file count and caption. parseSize throws before any decryption if
    // the size is invalid.
    current_.fileId = lines[1];
    current_.messageId = lines[2];
    current_.receiverLoginHash = lines[3];
    current_.senderLoginHash = lines[4];
    current_.fileSize = lines[5];
    size_ = parseSize(lines[5]);
    current_.filesCount = lines[8];
    current_.isAvatar = false;
    current_.isTemporaryAvatar = false;
    plain_ = current_.senderLoginHash == "server";
    setRecordLayout(plain_ ? kChunkRecordSize : kChunkPlainSize);
    // The size is known from here on: a field that does not decrypt costs this
    // file only, its records are read past and the stream stays in step.
    try {
        fileKey_ = rsaDecrypt(*privateKey_, lines[0]);
        const std::string name = plain_ ? lines[6] : decryptAesGcmBase64(fileKey_, lines[6]);
        current_.time = plain_ ? lines[7] : decryptAesGcmBase64(fileKey_, lines[7]);
        current_.caption = lines[9].empty() ? std::string() : decryptAesGcmBase64(fileKey_, lines[9]);
        current_.fileName = safeFileName(name);
    } catch (const std::exception& e) {
        std::cerr << std::string("File info does not decrypt, skipping the file: ") + e.what() + "\n";
        current_.fileName.clear();
        current_.time.clear();
        current_.caption.clear();
        fileKey_ = CryptoPP::SecByteBlock();
        keep_ = false;
        // storeFailed_ makes finishFile report this file through onFileFailed_ once its records
        // have been read past.
        storeFailed_ = true;
    }
}

// Uses ceiling division: a size of 10 with a payload of 4 gives 3 records, and the last one holds
// 10 - 2*4 = 2 bytes. A size of 0 gives no records and a last length of 0. The sum is done in
// int64_t so a size near INT32_MAX cannot overflow it.
void FileReceiver::setRecordLayout(std::size_t recordPayload) {
    const int64_t block = static_cast<int64_t>(recordPayload);
    const int64_t count = (int64_t{size_} + block - 1) / block;
    chunkCount_ = static_cast<int>(count);
    lastChunkBytes_ = count == 0 ? 0 : static_cast<int>(size_ - (count - 1) * block);
}

void FileReceiver::openOutput() {
    // A file already marked skipped gets no path and no output; writePath_ stays empty, so nothing
    // is ever deleted for it.
    if (!keep_) return;
    try {
        if (current_.isAvatar)
            current_.filePath = (current_.isTemporaryAvatar ? getAvatarsTmpFolder() : getDataFolder()) + "/" +
                                current_.senderLoginHash + ".qmr";
        else if (plain_)
            current_.filePath = getUpdaterPath(current_.fileName);
        else
            current_.filePath = makeDownloadPath(current_.fileName);
        // Avatars and updates have fixed paths: a transfer that fails must not
        // destroy the copy already there, so they are written aside and renamed.
        writePath_ = current_.isAvatar || plain_ ? current_.filePath + ".part" : current_.filePath;
        // Checked before anything is created, so a file that cannot fit never touches the disk.
        if (!roomForRest()) {
            std::cerr << "Not enough free disk space for " + current_.filePath + " (" + std::to_string(size_) +
                             " bytes), skipping the file\n";
            writePath_.clear();  // nothing was made: an existing file of that name is not ours to remove
            keep_ = false;
            storeFailed_ = true;
            return;
        }
        // Avatars are for this user alone; received downloads keep the user's usual permissions.
        if (current_.isAvatar) detail::createPrivateFile(detail::pathFromUtf8(writePath_));
        output_.open(detail::pathFromUtf8(writePath_), std::ios::binary | std::ios::trunc);
        if (output_.is_open())
            outputOpened_ = true;
        else
            std::cerr << "Failed to open file: " + current_.filePath + "\n";
    } catch (const std::exception& e) {
        std::cerr << std::string("Error opening file: ") + e.what() + "\n";
    }
    // This is reached both when the open fails and when an exception is caught, for example from
    // path building.
    if (outputOpened_) return;
    // Its records are still read, so the stream stays in step; the file is reported at its end.
    keep_ = false;
    storeFailed_ = true;
}

void FileReceiver::readBatch(const KeepAlive& keep) {
    // Exactly this file's records, so the next file-info header stays unread.
    if (reading_ || chunksRequested_ >= chunkCount_ || batches_.size() >= kBatchesInFlight) return;
    std::shared_ptr<ChunkBatch> batch = spare_.take();
    // If 3 records remain and kRecordsPerBatch is larger, the batch takes 3. Every record occupies
    // kChunkRecordSize bytes on the wire, plain or not.
    batch->count = std::min<std::size_t>(kRecordsPerBatch, static_cast<std::size_t>(chunkCount_ - chunksRequested_));
    chunksRequested_ += static_cast<int>(batch->count);
    batches_.push_back(batch);
    reading_ = true;
    asio::async_read(*socket_, asio::buffer(batch->recordBytes(), batch->count * kChunkRecordSize),
                     [this, generation = generation_, batch, keep](const std::error_code& error, std::size_t) {
                         detail::guarded("File read", [&] { onBatch(error, generation, batch, keep); });
                     });
}

void FileReceiver::onBatch(const std::error_code& error, uint64_t generation,
                           const std::shared_ptr<ChunkBatch>& batch, KeepAlive keep) {
    if (generation != generation_) return;
    reading_ = false;
    // A failed read costs this file, and the failure is reported unless it came from this side's
    // own cancellation.
    if (error) return abandonFile(error, error != asio::error::operation_aborted);
    chunksReceived_ += static_cast<int>(batch->count);
    if (plain_ || !keep_)
        batch->ready = true;  // nothing of a skipped file is written, so nothing is decrypted
    else
        decrypt(batch, keep);
    // The next read starts before this batch is written, so reading overlaps decryption and
    // writing.
    readBatch(keep);
    drain(std::move(keep));
}

// The job copies the key and the generation, and it holds the connection only weakly. If the
// connection is gone when the job posts back, the result is dropped.
void FileReceiver::decrypt(std::shared_ptr<ChunkBatch> batch, const KeepAlive& keep) {
    // As for the sender: no strong reference in the job, and the pool is joined first.
    asio::post(*workers_, [this, batch = std::move(batch), key = fileKey_, generation = generation_,
                           weak = std::weak_ptr<void>(keep), context = context_]() mutable {
        // Failures are stored in batch->error and not thrown, so drain handles them in stream
        // order.
        try {
            ChunkOpener opener(key);
            for (std::size_t i = 0; i < batch->count; ++i) opener.open(batch->records[i].data(), batch->plain[i].data());
        } catch (const std::exception& e) {
            batch->error = std::string("File chunk decryption failed: ") + e.what();
        } catch (...) {
            batch->error = "File chunk decryption failed: unknown error";
        }
        asio::post(*context, [this, batch = std::move(batch), generation, weak = std::move(weak)] {
            KeepAlive keep = weak.lock();
            if (!keep) return;
            detail::guarded("File decrypt", [&] { onDecrypted(batch, generation, std::move(keep)); });
        });
    });
}

void FileReceiver::onDecrypted(const std::shared_ptr<ChunkBatch>& batch, uint64_t generation, KeepAlive keep) {
    if (generation != generation_) return;  // abandoned with its file
    batch->ready = true;
    drain(std::move(keep));
}

// Writes batches strictly in the order they were requested. A later batch that decrypted first
// waits until every batch ahead of it is ready.
void FileReceiver::drain(KeepAlive keep) {
    const std::size_t block = plain_ ? kChunkRecordSize : kChunkPlainSize;
    const uint64_t size = static_cast<uint64_t>(size_);
    while (!batches_.empty() && batches_.front()->ready) {
        std::shared_ptr<ChunkBatch> batch = std::move(batches_.front());
        batches_.pop_front();
        // A record that does not decrypt still has its length, so the stream stays in
        // step: only this file is lost, and its remaining records are read past.
        if (!batch->error.empty() && keep_) dropFileContent(batch->error);
        // Something else may be filling the disk meanwhile.
        if (outputOpened_ && !roomForRest()) dropFileContent("Not enough free disk space for " + current_.filePath);
        chunksWritten_ += static_cast<int>(batch->count);
        // Only the file's final batch ends with a short record. With a block B and 3 records in
        // that batch, length = 2*B + lastChunkBytes_.
        const bool last = chunksWritten_ == chunkCount_;
        const std::size_t length =
            (batch->count - 1) * block + (last ? static_cast<std::size_t>(lastChunkBytes_) : block);
        const uint8_t* data = plain_ ? batch->recordBytes() : batch->plainBytes();
        // writeOutput does nothing once the output is closed, so the records of a dropped file are
        // consumed without being written.
        writeOutput(data, length);
        const std::size_t records = batch->count;
        spare_.give(std::move(batch));
        // Freeing a place in batches_ may let another read start.
        if (!last) readBatch(keep);
        // Record by record, as if they had come one at a time, but only when the percentage
        // moves; the file's last record reports nothing by itself.
        for (std::size_t i = 0; !plain_ && i < records - (last ? 1 : 0); ++i) {
            bytesReceived_ += kChunkPlainSize;
            if (!keep_ || bytesReceived_ >= size) continue;
            const int percent = static_cast<int>(std::min<uint64_t>(100, bytesReceived_ * 100 / size));
            if (percent == lastPercent_) continue;
            lastPercent_ = percent;
            onProgress_(current_, static_cast<unsigned>(percent));
        }
        if (last) return finishFile(std::move(keep));
    }
}

void FileReceiver::writeOutput(const uint8_t* data, std::size_t length) {
    if (!outputOpened_) return;
    output_.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(length));
    bytesWritten_ += length;
}

// Requires room for the bytes still to come plus kDiskMargin. The test is written as two
// comparisons so that free - rest is computed only when it cannot go below zero.
bool FileReceiver::roomForRest() const {
    const std::size_t slash = writePath_.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : writePath_.substr(0, slash + 1);
    const std::optional<uint64_t> free = platform::freeSpace(folder);
    if (!free) return true;  // the system cannot tell: the write itself still fails on a full disk
    const uint64_t size = static_cast<uint64_t>(size_);
    const uint64_t rest = size > bytesWritten_ ? size - bytesWritten_ : 0;
    return *free >= rest && *free - rest >= kDiskMargin;
}

void FileReceiver::finishFile(KeepAlive keep) {
    if (outputOpened_) {
        output_.close();
        outputOpened_ = false;
        // The stream's state after close tells whether any write or the close failed.
        bool written = static_cast<bool>(output_);
        if (written && writePath_ != current_.filePath) {
            std::error_code error;
            // Moves the .part copy over the existing file only after a complete write, so a failed
            // transfer leaves the old copy as it was.
            std::filesystem::rename(detail::pathFromUtf8(writePath_), detail::pathFromUtf8(current_.filePath), error);
            written = !error;
        }
        if (!written) {
            // The stream is still in step; only this file is lost, so it is not delivered.
            std::cerr << "Failed to write file: " + current_.filePath + "\n";
            deletePartialFile();
            keep_ = false;
            storeFailed_ = true;
        }
    }
    // The 100% report comes only for encrypted files that are delivered.
    if (!plain_ && keep_) onProgress_(current_, 100);
    resetCounters();
    // A skip with storeFailed_ set is reported. A skip without it, such as an avatar with an owner
    // that is not a login hash, is dropped silently.
    if (keep_)
        incoming_->push_back(current_);
    else if (storeFailed_)
        onFileFailed_(fileNotStored(), current_);
    current_ = File{};
    storeFailed_ = false;
    writePath_.clear();
    keep_ = true;
    fileKey_ = CryptoPP::SecByteBlock();
    // Reading the next header closes the loop; each file's end starts the next file's read.
    readHeader(std::move(keep));
}

void FileReceiver::dropFileContent(const std::string& why) {
    std::cerr << why + ", skipping the rest of the file\n";
    if (outputOpened_) {
        output_.close();
        outputOpened_ = false;
        deletePartialFile();
    }
    // Later batches then skip decryption in onBatch, and their writes do nothing.
    keep_ = false;
    storeFailed_ = true;
}

void FileReceiver::abandonFile(const std::error_code& error, bool report) {
    // Completions captured with the old generation are ignored afterwards.
    ++generation_;  // reads and chunk jobs still under way belong to this file
    if (outputOpened_) {
        output_.close();
        deletePartialFile();
        outputOpened_ = false;
    }
    resetCounters();
    File reported = std::move(current_);
    current_ = File{};
    writePath_.clear();
    keep_ = true;
    storeFailed_ = false;
    fileKey_ = CryptoPP::SecByteBlock();
    // The file is moved out before the reset, so the report carries the file that was lost.
    if (report) onLost_(error, std::move(reported));
}

void FileReceiver::giveUp(const std::error_code& error, std::optional<File> file) {
    // operation_aborted comes from cancelling this side's own reads, so it is not reported as a
    // loss.
    if (error == asio::error::operation_aborted) return;  // our own disconnect
    onLost_(error, std::move(file));
}

void FileReceiver::deletePartialFile() {
    if (writePath_.empty()) return;
    std::error_code error;
    // A failed removal is only logged; the caller continues regardless.
    std::filesystem::remove(detail::pathFromUtf8(writePath_), error);
    if (error) std::cerr << "Failed to delete " + writePath_ + ": " + error.message() + "\n";
}

void FileReceiver::resetCounters() {
    lastChunkBytes_ = 0;
    chunksReceived_ = 0;
    chunkCount_ = 0;
    bytesReceived_ = 0;
    bytesWritten_ = 0;
    chunksRequested_ = 0;
    chunksWritten_ = 0;
    reading_ = false;
    // With -1 the first percentage computed, even 0, differs from lastPercent_ and is reported.
    lastPercent_ = -1;
    batches_.clear();
}

}  // namespace net
