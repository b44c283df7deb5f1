#pragma once

// The server side of both connections for tests and benchmarks: an acceptor on
// 127.0.0.1 with a port the system picks, and accepted peers driven from the
// calling thread with deadlines. Every failure throws std::runtime_error.

#include "net/File.h"
#include "net/Message.h"

#include <asio.hpp>
#include <cryptopp/rsa.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace nettest {

using Bytes = std::vector<uint8_t>;
using Millis = std::chrono::milliseconds;
using asio::ip::tcp;

constexpr Millis kTimeout{10000};  // a safety net only

class Peer {
public:
    Peer(asio::io_context& io, tcp::socket socket) : io_(io), socket_(std::move(socket)) {}

    void read(void* data, std::size_t length, Millis timeout = kTimeout);
    Bytes read(std::size_t length, Millis timeout = kTimeout);
    // Up to length bytes, whatever arrives before the deadline or the end of the stream.
    Bytes readSome(std::size_t length, Millis timeout);
    void write(const void* data, std::size_t length, Millis timeout = kTimeout);
    void write(const Bytes& bytes) { write(bytes.data(), bytes.size()); }
    // In pieces, each its own TCP segment, to exercise the client's exact-length reads.
    void writeInPieces(const Bytes& bytes, std::size_t piece);

    // Sends the challenge, reads the answer and checks it. Files: also reads the login.
    void messagesHandshake(uint64_t challenge = 0x0123456789ABCDEFULL);
    std::string filesHandshake(uint64_t challenge = 0x0123456789ABCDEFULL);

    net::Message readFrame(Millis timeout = kTimeout);
    bool seesEnd(Millis timeout = kTimeout);  // the client closed its side
    void reset();                             // an abortive close: the client sees a reset
    void close();
    tcp::socket& socket() { return socket_; }

private:
    template <typename Start>
    std::size_t run(Start start, Millis timeout, bool exact);  // exact: throws unless it completed
    uint64_t challenge(uint64_t value, std::size_t answerLength, Bytes& answer);

    asio::io_context& io_;
    tcp::socket socket_;
};

class LoopbackServer {
public:
    // receiveBuffer > 0 keeps the accepted sockets' windows small, so a client's writes stall.
    explicit LoopbackServer(int receiveBuffer = 0);
    uint16_t port() const { return port_; }
    std::unique_ptr<Peer> accept(Millis timeout = kTimeout);

private:
    asio::io_context io_;
    tcp::acceptor acceptor_;
    uint16_t port_ = 0;
};

// A port on which nothing listens.
uint16_t closedPort();

Bytes frameBytes(const net::Message& message);
Bytes frameBytes(uint32_t id, const std::string& text);
Bytes headerBytes(uint32_t id, uint32_t size);
std::string frameText(net::Message message);

// What the client sent on its files connection, as the server decodes it.
struct SentFile {
    uint32_t type = 0;
    std::vector<std::string> lines;  // of the info text
    std::string name, time, caption;  // decrypted (type 23)
    std::string content;              // the announced size's bytes
    bool paddingIsZero = true;        // everything after the content in the last record
    std::size_t records = 0;
};
SentFile readSentFile(Peer& peer, const CryptoPP::InvertibleRSAFunction& recipientKey);

// Streams the server sends on a files connection: info message and records.
struct OutgoingFile {
    std::string fileId = "{F1}";
    std::string messageId = "{M1}";
    std::string receiver = std::string(64, 'A');
    std::string sender = std::string(64, 'B');
    std::string name = "report.txt";
    std::string time = "09:07";
    std::string filesCount = "1";
    std::string caption;
    std::string content;
};
Bytes encryptedFileStream(const OutgoingFile& file, const CryptoPP::RSAFunction& clientKey);
Bytes updateFileStream(const OutgoingFile& file, const CryptoPP::RSAFunction& clientKey);  // sender "server"
Bytes avatarStream(uint32_t type, const std::string& owner, const std::string& content);
Bytes fileInfoFrame(uint32_t type, const std::vector<std::string>& lines);

std::string patternBytes(std::size_t length, unsigned seed);
std::string loginHash(char c);  // 64 upper-case hex characters

}  // namespace nettest
