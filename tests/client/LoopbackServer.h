/*
 * Runs a single-connection TCP server for client tests on its own thread, with Asio completion
 * handlers that chain one into the next. The constructor binds, starts the accept and starts the
 * thread, so port() can be used at once. In handshake mode the accept leads to the challenge, then
 * the answer check, then a loop of header and body reads that stops at the first error. The test
 * thread reads answerWasRight and waitForFrames while the handlers write, so results pass through
 * mutex_, and cv_ wakes a waiting test each time a frame is stored.
 */
#pragma once

// A one-connection server on 127.0.0.1 with a port the OS picks. Silent mode
// accepts and never writes; handshake mode sends a challenge, checks the
// answer and then records every frame the client writes.

#include "net/Handshake.h"
#include "net/Message.h"

#include <asio.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace testutil {

class LoopbackServer {
public:
    enum class Mode { Silent, Handshake };

    static constexpr uint64_t kChallenge = 0x0123456789ABCDEFULL;

    // Port 0 lets the OS choose a free port. It is read back right after binding, so tests can
    // connect before any handler has run.
    explicit LoopbackServer(Mode mode)
        : mode_(mode), acceptor_(context_, {asio::ip::make_address("127.0.0.1"), 0}), socket_(context_) {
        port_ = acceptor_.local_endpoint().port();
        acceptor_.async_accept(socket_, [this](const asio::error_code& ec) {
            if (!ec && mode_ == Mode::Handshake) sendChallenge();
        });
        // Every handler runs on this one thread, so out_, in_, header_ and frame_ are touched
        // without a lock.
        thread_ = std::thread([this] { context_.run(); });
    }

    // Closing is posted to the context thread so it never runs alongside a handler. The pending
    // accept or read then ends with an error, its handler returns without queuing more work, run()
    // returns, and join can finish.
    ~LoopbackServer() {
        asio::post(context_, [this] {
            asio::error_code ignored;
            acceptor_.close(ignored);
            socket_.close(ignored);
        });
        thread_.join();
    }

    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    uint16_t port() const { return port_; }

    // Stays false until an answer has been read, so it is also false in silent mode or when the
    // client never answers.
    bool answerWasRight() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return answerRight_;
    }

    // Waits until n frames have arrived; returns what arrived by then.
    std::vector<net::Message> waitForFrames(std::size_t n,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(mutex_);
        // Returns a copy of every frame so far. On timeout it may hold fewer than n, so callers
        // must check the size.
        cv_.wait_for(lock, timeout, [&] { return frames_.size() >= n; });
        return frames_;
    }

private:
    void sendChallenge() {
        // The challenge goes out least significant byte first, and the answer below is put
        // together in the same byte order.
        for (int i = 0; i < 8; ++i) out_[i] = static_cast<uint8_t>(kChallenge >> (8 * i));
        asio::async_write(socket_, asio::buffer(out_), [this](const asio::error_code& ec, std::size_t) {
            if (ec) return;
            asio::async_read(socket_, asio::buffer(in_), [this](const asio::error_code& ec2, std::size_t) {
                if (ec2) return;
                uint64_t answer = 0;
                for (int i = 0; i < 8; ++i) answer |= static_cast<uint64_t>(in_[i]) << (8 * i);
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    answerRight_ = answer == net::handshake::answer(kChallenge);
                }
                readHeader();
            });
        });
    }

    void readHeader() {
        asio::async_read(socket_, asio::buffer(header_), [this](const asio::error_code& ec, std::size_t) {
            if (ec) return;
            frame_ = net::Message::decodeHeader(header_);
            // size counts 8 bytes beyond the body: a size of 20 gives a 12-byte body. A size of 8
            // or less gives an empty body, which is stored without a second read.
            frame_.body.resize(frame_.size > 8 ? frame_.size - 8 : 0);
            if (frame_.body.empty()) return store();
            asio::async_read(socket_, asio::buffer(frame_.body), [this](const asio::error_code& ec2, std::size_t) {
                if (!ec2) store();
            });
        });
    }

    void store() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            frames_.push_back(frame_);
        }
        cv_.notify_all();
        // Starts the next header read, so frames keep being recorded until a read fails.
        readHeader();
    }

    Mode mode_;
    // Declared before acceptor_ and socket_, which are built on it in the initializer list.
    asio::io_context context_;
    asio::ip::tcp::acceptor acceptor_;
    asio::ip::tcp::socket socket_;
    uint16_t port_ = 0;
    std::thread thread_;
    uint8_t out_[8] = {}, in_[8] = {};
    uint8_t header_[net::Message::kHeaderSize] = {};
    net::Message frame_;
    // mutable so that the const answerWasRight can lock it. It guards answerRight_ and frames_.
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool answerRight_ = false;
    std::vector<net::Message> frames_;
};

}  // namespace testutil
