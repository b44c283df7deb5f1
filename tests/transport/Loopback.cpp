/*
 * Test helpers for talking to the client over a loopback TCP socket. LoopbackServer listens on an
 * ephemeral port and hands each accepted connection out as a Peer, which shares the server's
 * io_context. Every blocking call on a Peer runs one asio operation through runWithDeadline, and
 * throws on a timeout or error when the call needs the exact byte count. The free functions build
 * frames and file streams for the server to send. readSentFile parses the frames the client sends,
 * using the same line layout and chunk records.
 */
#include "Loopback.h"

#include "net/Endian.h"
#include "net/Handshake.h"
#include "security/AesCrypto.h"
#include "security/RsaCrypto.h"

#include <algorithm>
#include <stdexcept>

namespace nettest {
namespace {

struct Outcome {
    bool done = false;
    std::error_code error;
    std::size_t bytes = 0;
};

// Runs one asynchronous operation on io until it completes or the deadline passes.
template <typename Start, typename Cancel>
Outcome runWithDeadline(asio::io_context& io, Start start, Cancel cancel, Millis timeout) {
    // done stays false unless the handler ran before the deadline; bytes keeps whatever a
    // cancelled transfer reported.
    Outcome out;
    start([&out](const std::error_code& e, std::size_t n = 0) {
        out.done = true;
        out.error = e;
        out.bytes = n;
    });
    io.restart();
    io.run_for(timeout);
    // Cancel makes the pending handler run with an error, so io.run drains it and nothing later
    // touches out after it goes out of scope. done is then forced back to false to report the
    // timeout.
    if (!out.done) {
        cancel();
        io.restart();
        io.run();
        out.done = false;
    }
    return out;
}

// Splits on every '\n', so "a\nb\n" gives {"a", "b", ""} and an empty text gives one empty line.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
}

// Rounds up: 10 bytes in blocks of 4 make 3 records, and 0 bytes make none.
std::size_t recordsFor(std::size_t size, std::size_t block) { return (size + block - 1) / block; }

// Each record is kChunkRecordSize bytes, with the last one zero-padded. Empty content appends
// nothing.
void appendPlainRecords(Bytes& out, const std::string& content) {
    for (std::size_t off = 0; off < content.size(); off += kChunkRecordSize) {
        Bytes record(kChunkRecordSize, 0);
        const std::size_t n = std::min(kChunkRecordSize, content.size() - off);
        std::copy_n(content.begin() + static_cast<std::ptrdiff_t>(off), n, record.begin());
        out.insert(out.end(), record.begin(), record.end());
    }
}

}  // namespace

// ---- peer

template <typename Start>
std::size_t Peer::run(Start start, Millis timeout, bool exact) {
    // When exact is false, the bytes moved before a timeout, EOF or error are returned instead of
    // throwing. readSome relies on this to return a short read.
    const Outcome out = runWithDeadline(io_, start, [&] { std::error_code ignored; socket_.cancel(ignored); }, timeout);
    if (exact && !out.done) throw std::runtime_error("peer: timed out after " + std::to_string(out.bytes) + " bytes");
    if (exact && out.error) throw std::runtime_error("peer: " + out.error.message());
    return out.bytes;
}

void Peer::read(void* data, std::size_t length, Millis timeout) {
    run([&](auto handler) { asio::async_read(socket_, asio::buffer(data, length), handler); }, timeout, true);
}

Bytes Peer::read(std::size_t length, Millis timeout) {
    Bytes bytes(length);
    read(bytes.data(), length, timeout);
    return bytes;
}

Bytes Peer::readSome(std::size_t length, Millis timeout) {
    Bytes bytes(length);
    bytes.resize(run([&](auto handler) { asio::async_read(socket_, asio::buffer(bytes), handler); }, timeout, false));
    return bytes;
}

void Peer::write(const void* data, std::size_t length, Millis timeout) {
    run([&](auto handler) { asio::async_write(socket_, asio::buffer(data, length), handler); }, timeout, true);
}

void Peer::writeInPieces(const Bytes& bytes, std::size_t piece) {
    // Nagle is turned off so each piece is sent as soon as it is written instead of being merged
    // with the next.
    socket_.set_option(tcp::no_delay(true));
    for (std::size_t off = 0; off < bytes.size(); off += piece)
        write(bytes.data() + off, std::min(piece, bytes.size() - off));
}

// The value goes out as 8 little-endian bytes. The first 8 bytes of the answer are read back the
// same way.
uint64_t Peer::challenge(uint64_t value, std::size_t answerLength, Bytes& answer) {
    uint8_t out[8];
    net::le::put64(out, value);
    write(out, 8);
    answer = read(answerLength);
    return net::le::get64(answer.data());
}

void Peer::messagesHandshake(uint64_t value) {
    Bytes answer;
    if (challenge(value, 8, answer) != net::handshake::answer(value))
        throw std::runtime_error("peer: wrong messages answer");
}

std::string Peer::filesHandshake(uint64_t value) {
    Bytes answer;
    // The files answer is the 8-byte value followed by a 4-byte little-endian login length. The
    // login bytes come after it.
    if (challenge(value, 12, answer) != net::handshake::filesAnswer(value))
        throw std::runtime_error("peer: wrong files answer");
    const uint32_t length = net::le::get32(answer.data() + 8);
    if (length > 1024) throw std::runtime_error("peer: login length " + std::to_string(length));
    const Bytes login = read(length);
    return std::string(login.begin(), login.end());
}

net::Message Peer::readFrame(Millis timeout) {
    uint8_t header[8];
    read(header, 8, timeout);
    net::Message m = net::Message::decodeHeader(header);
    // size counts the 8-byte header, so a frame with size 8 or less has no body to read.
    if (m.size > 8) m.body = read(m.size - 8, timeout);
    return m;
}

// Reads and throws away anything the client still sends. Returns true only on EOF or a connection
// reset before the deadline; a timeout or any other error gives false.
bool Peer::seesEnd(Millis timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    uint8_t scratch[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        const auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
        const Outcome out = runWithDeadline(
            io_, [&](auto handler) { socket_.async_read_some(asio::buffer(scratch), handler); },
            [&] { std::error_code ignored; socket_.cancel(ignored); }, left);
        if (!out.done) return false;
        if (out.error) return out.error == asio::error::eof || out.error == asio::error::connection_reset;
    }
    return false;
}

void Peer::reset() {
    std::error_code ignored;
    // A zero linger makes close send a reset instead of the orderly shutdown that close() below
    // performs.
    socket_.set_option(asio::socket_base::linger(true, 0), ignored);
    socket_.close(ignored);
}

void Peer::close() {
    std::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
}

// ---- server

LoopbackServer::LoopbackServer(int receiveBuffer) : acceptor_(io_) {
    acceptor_.open(tcp::v4());
    // Set on the listening socket before listen so that the sockets it accepts start with this
    // receive buffer.
    if (receiveBuffer > 0) acceptor_.set_option(asio::socket_base::receive_buffer_size(receiveBuffer));
    // Port 0 lets the system pick a free port, which is read back into port_.
    acceptor_.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
}

std::unique_ptr<Peer> LoopbackServer::accept(Millis timeout) {
    tcp::socket socket(io_);
    const Outcome out = runWithDeadline(
        io_, [&](auto handler) { acceptor_.async_accept(socket, [handler](const std::error_code& e) mutable { handler(e, 0); }); },
        [&] { std::error_code ignored; acceptor_.cancel(ignored); }, timeout);
    if (!out.done) throw std::runtime_error("server: no client connected");
    if (out.error) throw std::runtime_error("server: accept failed: " + out.error.message());
    return std::make_unique<Peer>(io_, std::move(socket));
}

// Binds a loopback port without listening and releases it on return, giving a port number with no
// listener behind it.
uint16_t closedPort() {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    return acceptor.local_endpoint().port();
}

// ---- frames

Bytes frameBytes(const net::Message& message) {
    Bytes out(8);
    message.encodeHeader(out.data());
    out.insert(out.end(), message.body.begin(), message.body.end());
    return out;
}

Bytes frameBytes(uint32_t id, const std::string& text) {
    net::Message m(id);
    m << text;
    return frameBytes(m);
}

// Header only, with a size the caller chooses. This lets a test declare a length that does not
// match the bytes that follow.
Bytes headerBytes(uint32_t id, uint32_t size) {
    net::Message m(id);
    m.size = size;
    return frameBytes(m);
}

std::string frameText(net::Message message) {
    std::string text;
    message >> text;
    return text;
}

// ---- files the client sends

SentFile readSentFile(Peer& peer, const CryptoPP::InvertibleRSAFunction& recipientKey) {
    SentFile file;
    const net::Message info = peer.readFrame();
    file.type = info.id;
    file.lines = splitLines(frameText(info));
    auto line = [&](std::size_t i) { return i < file.lines.size() ? file.lines[i] : std::string(); };

    const bool encrypted = file.type != 5;
    CryptoPP::SecByteBlock key;
    std::size_t size = 0;
    if (encrypted) {
        key = rsaDecrypt(recipientKey, line(0));
        file.name = decryptAesGcmBase64(key, line(6));
        file.time = decryptAesGcmBase64(key, line(7));
        if (!line(9).empty()) file.caption = decryptAesGcmBase64(key, line(9));
        size = std::stoul(line(5));
    } else {
        size = std::stoul(line(1));
    }

    // An encrypted record holds kChunkPlainSize bytes of content, while a plain record uses all
    // kChunkRecordSize bytes.
    const std::size_t block = encrypted ? kChunkPlainSize : kChunkRecordSize;
    file.records = recordsFor(size, block);
    for (std::size_t r = 0; r < file.records; ++r) {
        ChunkRecord record;
        peer.read(record.data(), record.size());
        Bytes plain(record.begin(), record.end());
        if (encrypted) {
            const ChunkPlain p = decryptFileChunk(key, record);
            plain.assign(p.begin(), p.end());
        }
        // Only the last record can be short. Bytes past the file's size in it must all be zero, or
        // paddingIsZero is cleared.
        const std::size_t used = std::min(block, size - r * block);
        file.content.append(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(used));
        if (!std::all_of(plain.begin() + static_cast<std::ptrdiff_t>(used), plain.end(), [](uint8_t b) { return b == 0; }))
            file.paddingIsZero = false;
    }
    return file;
}

// ---- files the server sends

Bytes fileInfoFrame(uint32_t type, const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
    return frameBytes(type, text);
}

Bytes encryptedFileStream(const OutgoingFile& f, const CryptoPP::RSAFunction& clientKey) {
    CryptoPP::SecByteBlock key;
    generateAesKey(key);
    std::string text = rsaEncrypt(clientKey, key) + "\n" + f.fileId + "\n" + f.messageId + "\n" + f.receiver + "\n" +
                       f.sender + "\n" + std::to_string(f.content.size()) + "\n" +
                       encryptAesGcmToBase64(key, f.name) + "\n" + encryptAesGcmToBase64(key, f.time) + "\n" +
                       f.filesCount + "\n";
    if (!f.caption.empty()) text += encryptAesGcmToBase64(key, f.caption);
    Bytes out = frameBytes(23, text);
    for (std::size_t off = 0; off < f.content.size(); off += kChunkPlainSize) {
        // Value-initialised, so the tail of the last block is zero before it is encrypted.
        ChunkPlain block{};
        const std::size_t n = std::min(kChunkPlainSize, f.content.size() - off);
        std::copy_n(f.content.begin() + static_cast<std::ptrdiff_t>(off), n, block.begin());
        const ChunkRecord record = encryptFileChunk(key, block);
        out.insert(out.end(), record.begin(), record.end());
    }
    return out;
}

Bytes updateFileStream(const OutgoingFile& f, const CryptoPP::RSAFunction& clientKey) {
    CryptoPP::SecByteBlock key;
    generateAesKey(key);
    // Also type 23, but name and time go unencrypted, the sender is "server", and the content
    // follows as plain records rather than encrypted ones.
    Bytes out = fileInfoFrame(23, {rsaEncrypt(clientKey, key), f.fileId, f.messageId, f.receiver, "server",
                                   std::to_string(f.content.size()), f.name, f.time, f.filesCount + "\n"});
    appendPlainRecords(out, f.content);
    return out;
}

Bytes avatarStream(uint32_t type, const std::string& owner, const std::string& content) {
    Bytes out = fileInfoFrame(type, {owner, std::to_string(content.size())});
    appendPlainRecords(out, content);
    return out;
}

std::string patternBytes(std::size_t length, unsigned seed) {
    std::string s(length, '\0');
    // Values run from 1 to 251, so zero padding can never be mistaken for content.
    for (std::size_t i = 0; i < length; ++i) s[i] = static_cast<char>(1 + (i * 7 + seed) % 251);  // never zero
    return s;
}

// As long as a sha256Hex string (64 characters), built from one repeated character.
std::string loginHash(char c) { return std::string(64, c); }

}  // namespace nettest
