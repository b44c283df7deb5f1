/*
 * Tests of the client's transport over loopback, with a TestClient as the client and a
 * LoopbackServer whose Peers are driven from the test thread as the server. Each test opens the
 * messages connection, the files connection or both, answers the handshake through the Peer, then
 * writes crafted bytes or reads what the client sent. Outcomes are checked through the client's
 * recorded Events and, through the Log environment, through the text the client writes to cout and
 * cerr. The Transport fixture builds a fresh client per test or per case, and gives helpers that
 * connect and handshake in the order the client needs: connect, accept, answer the challenge, then
 * wait for isConnected. The sections cover handshakes, framing, reconnects and work handed back
 * after a loss, the file sender and receiver, avatars, a disk that fills up and the delivery loop.
 */
#include <gtest/gtest.h>

#include "FileModes.h"
#include "Loopback.h"
#include "TempDir.h"
#include "TestClient.h"
#include "TestKeys.h"
#include "Timeouts.h"
#include "TransportTestUtil.h"
#include "model/Utils.h"
#include "platform/FreeSpace.h"
#include "transport/ChunkBatch.h"
#include "security/AesCrypto.h"
#include "security/RsaCrypto.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <streambuf>
#include <thread>

namespace {

using namespace nettest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// ---- cout and cerr go on to the terminal and into a buffer the tests search.

class TeeBuffer : public std::streambuf {
public:
    // Keeps the stream buffer it wraps, normally the original cout or cerr buffer, and sends every
    // character on to it, so output still reaches the terminal.
    explicit TeeBuffer(std::streambuf* next) : next_(next) {}
    // Returns a copy taken under the mutex, because the client's network thread may be writing to
    // cout or cerr while a test searches the text.
    std::string text() {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }
    // Drops the captured text only; what already went on to the terminal is unaffected.
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        text_.clear();
    }

protected:
    // Called for single characters when the stream has no put area; eof is no character, so it is
    // acknowledged with not_eof and neither captured nor forwarded.
    int overflow(int c) override {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        std::lock_guard<std::mutex> lock(mutex_);
        text_.push_back(static_cast<char>(c));
        next_->sputc(static_cast<char>(c));
        return c;
    }
    // Bulk writes land here; the whole run is appended and forwarded under one lock, so a line
    // from another thread cannot interleave inside it.
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::lock_guard<std::mutex> lock(mutex_);
        text_.append(s, static_cast<std::size_t>(n));
        next_->sputn(s, n);
        return n;
    }
    // A flush goes on to the wrapped buffer; the lock keeps it from running between another
    // thread's append and forward.
    int sync() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return next_->pubsync();
    }

private:
    // Not owned: the buffer cout or cerr had before SetUp, which must outlive this object.
    std::streambuf* next_;
    std::mutex mutex_;
    std::string text_;
};

// Installed before any test thread starts and removed after the last one ends.
class Log : public ::testing::Environment {
public:
    // Swaps both standard streams onto tee buffers and keeps the old buffers, so TearDown can
    // restore them before the tee buffers are destroyed.
    void SetUp() override {
        out_ = std::make_unique<TeeBuffer>(std::cout.rdbuf());
        err_ = std::make_unique<TeeBuffer>(std::cerr.rdbuf());
        oldOut_ = std::cout.rdbuf(out_.get());
        oldErr_ = std::cerr.rdbuf(err_.get());
        instance_ = this;
    }
    // Restores the original buffers first; the tee buffers are only freed when the environment
    // itself is destroyed, after any late writer is gone.
    void TearDown() override {
        std::cout.rdbuf(oldOut_);
        std::cerr.rdbuf(oldErr_);
        instance_ = nullptr;
    }
    // Uses instance_, so it may be called only between SetUp and TearDown; each test calls it in
    // its own SetUp so searches see that test's output only.
    static void clear() {
        instance_->out_->clear();
        instance_->err_->clear();
    }
    // Searches cout and cerr text together, so it does not matter on which stream the client logs
    // a line.
    static bool contains(const std::string& needle) {
        return (instance_->out_->text() + instance_->err_->text()).find(needle) != std::string::npos;
    }
    // Polls every 2 ms until the text appears or the deadline passes, for log lines written by the
    // network thread some time after the action under test.
    static bool waitFor(const std::string& needle, std::chrono::milliseconds timeout = kTimeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!contains(needle)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

private:
    // The single live environment, set by SetUp and cleared by TearDown, through which the static
    // helpers reach the buffers.
    static inline Log* instance_ = nullptr;
    std::unique_ptr<TeeBuffer> out_, err_;
    std::streambuf* oldOut_ = nullptr;
    std::streambuf* oldErr_ = nullptr;
};

// Registered during static initialisation, so googletest runs SetUp before the first test and
// TearDown after the last; googletest takes ownership of the pointer.
const auto* const kLogEnvironment = ::testing::AddGlobalTestEnvironment(new Log);

// The login hash used as the friend on the other side; the tests expect it to match the sender
// that OutgoingFile uses by default.
const std::string kFriendHash = loginHash('B');

// A message whose body is the text written with operator<<, which puts the text bytes and then a
// 4-byte little-endian length, as the expected bytes in the writer test show.
net::Message textMessage(uint32_t id, const std::string& text) {
    net::Message m(id);
    m << text;
    return m;
}

// Returns an empty list for a folder that does not exist, which the tests rely on after removing
// the downloads folder.
std::vector<fs::path> filesUnder(const fs::path& root) {
    std::vector<fs::path> out;
    if (!fs::exists(root)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) out.push_back(entry.path());
    return out;
}

using testutil::ScopedUmask;

using testutil::permsOf;

// Each test gets a fresh temporary directory from TempDirTest and a client made by makeClient; the
// Log buffers are cleared in SetUp so every search sees only this test's output.
class Transport : public testutil::TempDirTest {
protected:
    // Log::clear needs the environment's SetUp to have run, which googletest does before any test.
    void SetUp() override { Log::clear(); }

    // Every client gets the same key pair, so files the client sends to itself can be read back
    // with ownKey().privateKey and streams built with ownKey().publicKey decrypt on the client.
    static const testutil::TestKeyPair& ownKey() { return testutil::testKey(0); }

    // Replacing client_ destroys the previous client first, whose destructor shuts down and joins
    // its delivery thread, so loops that call this per case never run two clients.
    TestClient& makeClient() {
        client_ = std::make_unique<TestClient>(ownKey().privateKey, ownKey().publicKey);
        return *client_;
    }

    // Throws instead of asserting so it can return a value; the handshake must be answered by the
    // peer before isConnected turns true, which is polled with eventually.
    std::unique_ptr<Peer> connectMessages(TestClient& client, LoopbackServer& server) {
        if (!client.connect("127.0.0.1", server.port())) throw std::runtime_error("no connect");
        auto peer = server.accept();
        peer->messagesHandshake();
        if (!eventually([&] { return client.isConnected(); })) throw std::runtime_error("not connected");
        return peer;
    }

    // filesHandshake returns the login the client sent after its answer, which must be the
    // client's own hash.
    std::unique_ptr<Peer> acceptFiles(LoopbackServer& server) {
        auto peer = server.accept();
        EXPECT_EQ(peer->filesHandshake(), kOwnHash);
        return peer;
    }

    // Needs the messages connection up first in most tests, since the files connection is opened
    // on endpoints the client already keeps.
    std::unique_ptr<Peer> connectFiles(TestClient& client, LoopbackServer& server) {
        if (!client.connectFiles(kOwnHash, "127.0.0.1", server.port())) throw std::runtime_error("no connect");
        return acceptFiles(server);
    }

    // The folder under the test's home where received files are stored, as the receiving tests
    // check.
    fs::path downloads() const { return home() / "Downloads" / "Vesperin Messenger"; }

    // A file to send to a friend; its key is our own so the test can read what arrives.
    net::File outgoingFile(const std::string& id, const std::string& content, const std::string& name) {
        // Written under the temporary directory with an "out-" prefix, so the source never
        // collides with a received file of the same name.
        const fs::path path = tmp() / ("out-" + name);
        testutil::writeFile(path, content);
        net::File f;
        f.publicKey = ownKey().publicKey;
        f.fileId = id;
        f.messageId = "{M-" + id + "}";
        f.receiverLoginHash = kFriendHash;
        f.senderLoginHash = kOwnHash;
        f.filePath = path.string();
        f.fileName = name;
        f.time = "10:15";
        // The announced size as decimal text; tests that need a mismatch overwrite it after this
        // call.
        f.fileSize = std::to_string(content.size());
        f.filesCount = "1";
        return f;
    }

    std::unique_ptr<TestClient> client_;
};

// ---- handshakes

TEST_F(Transport, HandshakesAnswerByteForByteAndAwaitNoReply) {
    // Each test builds its server on the stack, so its port is released before the next test
    // starts.
    LoopbackServer server;
    TestClient& client = makeClient();
    ASSERT_TRUE(client.connect("127.0.0.1", server.port()));
    auto messages = server.accept();
    // Right after the accept the client has sent nothing and waits for the server's challenge, so
    // it cannot count as connected yet.
    EXPECT_FALSE(client.isConnected());  // nothing completes without the challenge
    // The same eight bytes the Peer handshake helpers send by default, least significant byte
    // first, written by hand so the answer can be checked byte for byte.
    messages->write(Bytes{0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01});
    EXPECT_EQ(messages->read(8), (Bytes{0x81, 0xD7, 0x34, 0x30, 0x9B, 0xF4, 0x45, 0x25}));
    EXPECT_TRUE(eventually([&] { return client.isConnected(); }));
    // The log line includes the port the system picked and ends with a newline, so a longer port
    // number with the same prefix does not match.
    EXPECT_TRUE(Log::waitFor("Connected to: 127.0.0.1:" + std::to_string(server.port()) + "\n"));

    ASSERT_TRUE(client.connectFiles(kOwnHash, "127.0.0.1", server.port()));
    auto files = server.accept();
    files->write(Bytes{0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01});
    // After the 8-byte answer comes a 4-byte little-endian length, 0x40 or 64, then the
    // 64-character login hash, 76 bytes in all.
    Bytes expected{0x6F, 0xD7, 0xF5, 0x30, 0x9B, 0xF4, 0x45, 0x25, 0x40, 0x00, 0x00, 0x00};
    expected.insert(expected.end(), kOwnHash.begin(), kOwnHash.end());
    EXPECT_EQ(files->read(76), expected);
    // Nothing more arrives within 100 ms: after the login the client writes nothing further and
    // waits for no reply on the files connection.
    EXPECT_TRUE(files->readSome(1, 100ms).empty());
    // The messages connection stays quiet too, and the empty read shows the files handshake caused
    // no extra traffic on it.
    EXPECT_TRUE(messages->readSome(1, 20ms).empty());
    EXPECT_EQ(client.snapshot().connectionLost, 0);
}

TEST_F(Transport, FailedConnectOrHandshakeReportsTheLoss) {
    struct Case {
        const char* name;
        // The case runs on the test thread right after connect, playing the server side of the
        // failure.
        std::function<void(LoopbackServer&)> serverSide;  // null: nothing listens
    } cases[] = {
        {"server unreachable", nullptr},
        {"closed before the challenge", [](LoopbackServer& s) { s.accept()->close(); }},
        {"half a challenge", [](LoopbackServer& s) {
             auto peer = s.accept();
             peer->write(Bytes{1, 2, 3, 4});
             peer->close();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Log::clear();
        LoopbackServer server;
        TestClient& client = makeClient();
        // connect returns true even when nothing listens: it only starts the attempt, and the
        // failure is reported later as one connectionLost.
        ASSERT_TRUE(client.connect("127.0.0.1", c.serverSide ? server.port() : closedPort()));
        // Called after connect so there is a pending connection for the server side to accept.
        if (c.serverSide) c.serverSide(server);
        EXPECT_TRUE(client.waitUntil([](const Events& e) { return e.connectionLost == 1; }));
        EXPECT_FALSE(client.isConnected());
        // Only the unreachable server produces this line; the other cases fail after the
        // connection was made.
        if (!c.serverSide) {
            EXPECT_TRUE(Log::waitFor("Connection failed: "));
        }
    }
}

TEST_F(Transport, UnresolvableHostIsRefusedWithoutStartingAnything) {
    TestClient& client = makeClient();
    // host.invalid is a reserved name that never resolves, so connect fails at once, returns false
    // and logs the exception instead of reporting a loss.
    EXPECT_FALSE(client.connect("host.invalid", 8080));
    EXPECT_TRUE(Log::contains("Client exception: "));
    // The files connection refuses the same way, without any server having been started.
    EXPECT_FALSE(client.connectFiles(kOwnHash, "host.invalid", 8080));
}

// ---- messages connection

TEST_F(Transport, ReaderDeliversFramesSplitAcrossSegments) {
    LoopbackServer server;
    TestClient& client = makeClient();
    client.startDelivery();
    auto peer = connectMessages(client, server);

    // About 200 KB, far more than one 997-byte piece, so the body arrives over many reads.
    const std::string big = patternBytes(200000, 3);
    Bytes stream = frameBytes(10, "abc");
    // headerBytes(26, 8) is a frame of a bare header; headerBytes(27, 3) announces a size below a
    // header, which the reader treats as header only; the last frame carries an empty text.
    for (const Bytes& part : {headerBytes(26, 8), headerBytes(27, 3), frameBytes(41, big), frameBytes(12, "")})
        stream.insert(stream.end(), part.begin(), part.end());
    // A piece size that does not divide any frame length, so cuts fall inside headers as well as
    // bodies.
    peer->writeInPieces(stream, 997);

    ASSERT_TRUE(client.waitUntil([](const Events& e) { return e.messages.size() == 5; }));
    const Events e = client.snapshot();
    EXPECT_EQ(e.messages[0].id, 10u);
    EXPECT_EQ(frameText(e.messages[0]), "abc");
    EXPECT_EQ(e.messages[1].id, 26u);
    EXPECT_TRUE(e.messages[1].body.empty());  // even after a message with a body
    EXPECT_EQ(e.messages[2].id, 27u);         // size below 8: header only, the next 8 bytes are the next header
    EXPECT_TRUE(e.messages[2].body.empty());
    EXPECT_EQ(e.messages[3].id, 41u);
    EXPECT_EQ(frameText(e.messages[3]), big);
    EXPECT_EQ(e.messages[4].id, 12u);
    // Unlike message 26, message 12 has a body, the 4-byte length of an empty text, so frameText
    // can take it out.
    EXPECT_EQ(frameText(e.messages[4]), "");
}

TEST_F(Transport, WriterSendsMessagesWholeAndInOrder) {
    LoopbackServer server;
    TestClient& client = makeClient();
    auto peer = connectMessages(client, server);

    // Large enough to need many socket writes, to check it goes out whole after the small ones.
    const std::string big = patternBytes(100000, 5);
    client.send(textMessage(10, "abc"));
    client.send(net::Message(40));  // no body: the header alone
    client.send(textMessage(11, big));

    // Id 10 and size 15, both little-endian, then "abc" and its length 3: 8 header bytes plus 3
    // text bytes plus 4 length bytes make 15.
    EXPECT_EQ(peer->read(15), (Bytes{0x0A, 0, 0, 0, 0x0F, 0, 0, 0, 0x61, 0x62, 0x63, 0x03, 0, 0, 0}));
    // A message with no body goes out as a header whose size is exactly 8.
    EXPECT_EQ(peer->read(8), headerBytes(40, 8));
    const net::Message third = peer->readFrame();
    EXPECT_EQ(third.id, 11u);
    EXPECT_EQ(frameText(third), big);
    // No message came back as a send error, so all three were handed to the socket.
    EXPECT_TRUE(client.snapshot().messageErrors.empty());
}

TEST_F(Transport, ServerClosingIsOneLoss) {
    LoopbackServer server;
    TestClient& client = makeClient();
    auto peer = connectMessages(client, server);
    peer->close();
    // Waiting for at least one, then checking for exactly one, lets a second report from the same
    // close fail the test.
    EXPECT_TRUE(client.waitUntil([](const Events& e) { return e.connectionLost >= 1; }));
    // An orderly close from the server is logged as a normal end, unlike the failures in other
    // tests.
    EXPECT_TRUE(Log::waitFor("Connection closed successfully"));
    EXPECT_FALSE(client.isConnected());
    EXPECT_EQ(client.snapshot().connectionLost, 1);
}

TEST_F(Transport, OversizedMessageHeaderIsAProtocolError) {
    // Just above 64 MiB plus a header, and the largest 32-bit value; both must be refused from the
    // header alone, before any body byte is awaited.
    for (uint32_t size : {(64u << 20) + 9u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(size);
        Log::clear();
        LoopbackServer server;
        TestClient& client = makeClient();
        client.startDelivery();
        auto peer = connectMessages(client, server);
        peer->write(headerBytes(10, size));
        EXPECT_TRUE(client.waitUntil([](const Events& e) { return e.connectionLost == 1; }));
        // The log line quotes the announced size in decimal, which is why each size is traced.
        EXPECT_TRUE(Log::contains("Message too large: " + std::to_string(size) + " bytes"));
        // The client closes its side after the protocol error, so the peer reads the end of the
        // stream.
        EXPECT_TRUE(peer->seesEnd());
        EXPECT_TRUE(client.snapshot().messages.empty());
    }
}

TEST_F(Transport, AnnouncedBodyTakesMemoryOnlyAsItArrives) {
    LoopbackServer server;
    TestClient& client = makeClient();
    client.startDelivery();
    auto peer = connectMessages(client, server);

    // The text is 4 bytes short of 8 MiB, so with its 4-byte length the body is exactly 8 MiB.
    const std::string big = patternBytes((8u << 20) - 4, 11);  // an 8 MiB body
    const Bytes frame = frameBytes(10, big);
    // Only the header and 1000 body bytes go first, leaving the frame incomplete while the
    // reader's memory is measured.
    const std::size_t firstPart = 8 + 1000;  // the header and a little of the body
    peer->write(Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(firstPart)));
    // readerBody runs on the network thread, so the count is read between handlers; eventually
    // polls until all 1000 bytes have been taken in.
    ASSERT_TRUE(eventually([&] { return client.readerBody().first == 1000; }));
    // An 8 MiB announcement must not reserve 8 MiB: at most 64 KiB may be held after 1000 bytes.
    EXPECT_LE(client.readerBody().second, std::size_t{64} << 10) << "held for a body of which 1000 bytes came";

    peer->write(Bytes(frame.begin() + static_cast<std::ptrdiff_t>(firstPart), frame.end()));
    ASSERT_TRUE(client.waitUntil([](const Events& e) { return e.messages.size() == 1; }));
    EXPECT_EQ(frameText(client.snapshot().messages[0]), big);
    EXPECT_EQ(client.readerBody(), std::make_pair(std::size_t{0}, std::size_t{0}));  // nothing kept once delivered
}

// ---- reconnects and queued work

TEST_F(Transport, ResetMidStreamHandsBackEveryUnwrittenMessage) {
    // The accepted socket gets a 64 KiB receive buffer, so the client's large writes stall and are
    // still under way when the peer resets.
    LoopbackServer server(64 << 10);
    TestClient& client = makeClient();
    auto peer = connectMessages(client, server);

    // Far more than the socket buffers hold, so the writer is mid-stream at the reset.
    for (uint32_t id = 101; id <= 103; ++id) client.send(textMessage(id, std::string(8u << 20, static_cast<char>('a' + id % 26))));
    // Reading 1000 bytes first makes sure the writer has started on the first message before the
    // reset.
    peer->read(1000);
    peer->reset();

    // The loss and all three handed-back messages must be reported; the message after the
    // assertion shows the counts on a timeout.
    ASSERT_TRUE(client.waitUntil([](const Events& e) { return e.connectionLost == 1 && e.messageErrors.size() == 3; }))
        << "lost " << client.snapshot().connectionLost << ", handed back " << client.snapshot().messageErrors.size();
    Events e = client.snapshot();
    for (std::size_t i = 0; i < 3; ++i) {
        // Messages come back in the order they were queued, the one being written first.
        EXPECT_EQ(e.messageErrors[i].second.id, 101 + i);
        EXPECT_EQ(frameText(e.messageErrors[i].second).size(), 8u << 20);
        // An error_code converts to true when it holds an error, so each hand-back must carry some
        // failure.
        EXPECT_TRUE(e.messageErrors[i].first);
    }

    // While down, a request comes back at once instead of waiting.
    client.send(textMessage(104, "while down"));
    // A send while down is not queued for later; it comes back at once with not_connected.
    ASSERT_TRUE(client.waitUntil([](const Events& ev) { return ev.messageErrors.size() == 4; }));
    EXPECT_EQ(client.snapshot().messageErrors[3].first, std::make_error_code(std::errc::not_connected));

    client.reconnectMessages();
    auto again = server.accept();
    // As at the first connect, the reconnected client counts as connected only after the challenge
    // is answered.
    EXPECT_FALSE(client.isConnected());
    again->messagesHandshake();
    ASSERT_TRUE(eventually([&] { return client.isConnected(); }));
    client.send(textMessage(105, "after"));
    const net::Message first = again->readFrame();  // nothing stale goes before it
    EXPECT_EQ(first.id, 105u);
    EXPECT_EQ(frameText(first), "after");
    // The reconnect adds no loss report; the count still holds only the reset.
    EXPECT_EQ(client.snapshot().connectionLost, 1);
}

TEST_F(Transport, ResetMidFileHandsBackQueuedFilesAndLaterFilesGoFirst) {
    // A small receive window again, so the 3 MiB files are still being written at the reset.
    LoopbackServer server(64 << 10);
    TestClient& client = makeClient();
    auto messages = connectMessages(client, server);  // keeps the endpoints for the reconnect
    auto files = connectFiles(client, server);

    for (const char* id : {"{F1}", "{F2}", "{F3}"})
        client.sendFile(outgoingFile(id, patternBytes(3u << 20, 1), std::string(id + 1, 2) + ".bin"));
    // The sender must be partway through the first file before the reset.
    files->read(1000);
    files->reset();

    // A file is settled when its send progress reached 100 or when it was handed back; all three
    // must settle.
    auto settled = [](const Events& e) {
        std::size_t done = 0;
        for (const auto& [id, seq] : e.sendProgress) done += !seq.empty() && seq.back() == 100;
        return done + e.fileErrors.size() == 3;
    };
    ASSERT_TRUE(client.waitUntil(settled));
    Events e = client.snapshot();
    ASSERT_FALSE(e.fileErrors.empty());
    // The queue order holds for hand-backs, so the last file queued is the last handed back.
    EXPECT_EQ(e.fileErrors.back().second.fileId, "{F3}");
    // No file may both report 100 and come back, whatever the timing of the reset.
    for (const auto& [error, file] : e.fileErrors) {
        const auto& seq = e.sendProgress[file.fileId];
        EXPECT_TRUE(seq.empty() || seq.back() != 100u) << file.fileId << " both sent and handed back";
    }

    client.sendFile(outgoingFile("{F4}", "x", "F4.bin"));
    // The count is relative to the earlier hand-backs, since their number depends on how far the
    // reset let the sender get.
    ASSERT_TRUE(client.waitUntil([&](const Events& ev) { return ev.fileErrors.size() == e.fileErrors.size() + 1; }));
    EXPECT_EQ(client.snapshot().fileErrors.back().first, std::make_error_code(std::errc::not_connected));

    client.reconnectFiles(kOwnHash);
    auto again = acceptFiles(server);
    // The first file after the reconnect must be this new one; nothing from before the reset may
    // precede it.
    client.sendFile(outgoingFile("{F5}", "fresh", "F5.bin"));
    const SentFile first = readSentFile(*again, ownKey().privateKey);
    EXPECT_EQ(first.lines[1], "{F5}");
    EXPECT_EQ(first.content, "fresh");
}

// The peer stops reading, so its window shuts and what is written after that
// stays in the client's socket; then it resets. The protocol has no
// acknowledgement of its own: what the peer's system had not acknowledged
// comes back as if its write had failed, and nothing that had arrived does.
TEST_F(Transport, WhatThePeerNeverAcknowledgedComesBackAtTheLoss) {
    // The client's unacknowledged bytes must reach 32 KiB before the test counts the peer's window
    // as shut.
    constexpr std::size_t kShut = 32u << 10;  // far beyond what delayed acknowledgements leave open
    // A 16 KiB receive buffer on the server side lets the window shut after little data.
    LoopbackServer server(16 << 10);
    TestClient& client = makeClient();
    client.startDelivery();
    auto messages = connectMessages(client, server);
    auto files = connectFiles(client, server);
    // Runs on the network thread; a 128 KiB send buffer leaves room for more bytes in the client's
    // socket once the peer stops taking them.
    client.setSendBuffers(128 << 10);  // room for more once the peer's window is shut

    // Messages one at a time, each waited for until it is written whole.
    std::vector<std::pair<uint32_t, std::size_t>> sent;  // id, bytes on the wire
    // Returns whether the writer's count grew by exactly the frame's size, header included; the
    // size is also recorded for the byte totals checked later.
    auto sendMessage = [&](uint32_t id, std::size_t length) {
        const uint64_t before = client.messagesSent().written;
        const net::Message m = textMessage(id, std::string(length, 'm'));
        client.send(m);
        sent.emplace_back(id, m.size);
        return eventually([&] { return client.messagesSent().written == before + m.size; });
    };
    // 4096-byte messages go out one at a time until 32 KiB sit unacknowledged; the 400 cap turns a
    // window that never shuts into a failure instead of an endless loop.
    for (uint32_t id = 1000; client.messagesSent().unacknowledged < kShut; ++id) {
        ASSERT_LT(id, 1000u + 400u) << "the peer's window never shut";
        ASSERT_TRUE(sendMessage(id, 4096)) << "the writer stalled before the peer's window shut";
    }
    // A small last message, written after the window shut, that must come back after the resets.
    ASSERT_TRUE(sendMessage(777, 100));

    // Files the same way; progress 100 would say that a file arrived.
    std::vector<std::string> fileIds;
    // The id without its braces names the source file, so "{LAST}" sends "LAST.bin".
    auto sendFile = [&](const std::string& id, std::size_t length) {
        const uint64_t before = client.filesSent().written;
        client.sendFile(outgoingFile(id, patternBytes(length, 2), id.substr(1, id.size() - 2) + ".bin"));
        fileIds.push_back(id);
        // Info and its one record.
        return eventually([&] { return client.filesSent().written > before + kChunkRecordSize; });
    };
    // Files go out one at a time until 32 KiB sit unacknowledged on the files socket; 200 files at
    // most.
    for (int i = 0; client.filesSent().unacknowledged < kShut; ++i) {
        ASSERT_LT(i, 200) << "the peer's window never shut";
        ASSERT_TRUE(sendFile("{FILL" + std::to_string(i) + "}", 4000));
    }
    ASSERT_TRUE(sendFile("{LAST}", 1000));
    // Taken just before the resets: the byte totals checked afterwards are measured against these
    // values.
    const std::size_t messagesPending = client.messagesSent().unacknowledged;
    const std::size_t filesPending = client.filesSent().unacknowledged;
    // While its bytes sit unacknowledged, the last file may report no progress at all, not even
    // below 100.
    EXPECT_EQ(client.snapshot().sendProgress.count("{LAST}"), 0u) << "reported done before it arrived";

    messages->reset();
    files->reset();
    // Waits for the loss and for both last items to come back; other items may still be arriving
    // when the check passes, the asserted ones are what matter.
    ASSERT_TRUE(client.waitUntil([](const Events& e) {
        const bool messageBack = std::any_of(e.messageErrors.begin(), e.messageErrors.end(),
                                             [](const auto& m) { return m.second.id == 777; });
        const bool fileBack = std::any_of(e.fileErrors.begin(), e.fileErrors.end(),
                                          [](const auto& f) { return f.second.fileId == "{LAST}"; });
        return e.connectionLost > 0 && messageBack && fileBack;
    }));
    // The loss makes the client close both sockets, as disconnectOnLoss is still on.
    ASSERT_TRUE(eventually([&] { return !client.isConnected(); }));
    const Events e = client.snapshot();

    // Exactly the messages at the end, in order, once each, and as many bytes as were pending.
    ASSERT_FALSE(e.messageErrors.empty());
    // The handed-back messages must be the tail of what was sent, so their first one is found by
    // counting back from the end.
    const std::size_t firstBack = sent.size() - e.messageErrors.size();
    std::size_t backBytes = 0;
    for (std::size_t i = 0; i < e.messageErrors.size(); ++i) {
        EXPECT_EQ(e.messageErrors[i].second.id, sent[firstBack + i].first) << i;
        backBytes += sent[firstBack + i].second;
    }
    // At least the pending bytes come back, since every unacknowledged byte belongs to a
    // handed-back message.
    EXPECT_GE(backBytes, messagesPending);
    // Less than the pending bytes plus the first handed-back message: only that first one may have
    // been partly acknowledged, so no whole acknowledged message came back.
    EXPECT_LT(backBytes, messagesPending + sent[firstBack].second) << "a message that had arrived came back";

    // Every file either arrived (100) or came back, never both; the last ones came back.
    std::size_t filesBack = 0;
    for (const std::string& id : fileIds) {
        const auto progress = e.sendProgress.find(id);
        // Done means the last progress value reported for the file was 100.
        const bool done = progress != e.sendProgress.end() && !progress->second.empty() && progress->second.back() == 100;
        const auto back = std::count_if(e.fileErrors.begin(), e.fileErrors.end(),
                                        [&](const auto& f) { return f.second.fileId == id; });
        // Each file has exactly one outcome: done adds 1 when true, and back counts hand-backs for
        // the id.
        EXPECT_EQ(done + back, 1) << id;
        filesBack += back;
    }
    // Each file took one info message and one record.
    EXPECT_GE(filesBack * (kChunkRecordSize + 1000), filesPending);
    // The last file queued is the last handed back.
    EXPECT_EQ(e.fileErrors.back().second.fileId, "{LAST}");
}

// Without a probe a link that died silently looks alive for many minutes;
// written data that is never acknowledged is given up on as soon.
TEST_F(Transport, BothConnectionsGiveUpOnASilentLinkWithinAMinuteAlsoAfterAReconnect) {
    // enabled, idle 30 s, interval 10 s, 3 probes, and a user timeout of 60000 ms, in the field
    // order of KeepAliveOptions.
    const TestClient::KeepAliveOptions expected{1, 30, 10, 3, 60000};
    // 30 s idle plus three probes 10 s apart is 60 s, so a dead link is noticed within a minute.
    ASSERT_LE(expected.idle + expected.interval * expected.probes, 60);
    LoopbackServer server;
    TestClient& client = makeClient();
    auto messages = connectMessages(client, server);
    auto files = connectFiles(client, server);
    // keepAlive reads both sockets on the network thread; it is polled because the options may be
    // set a moment after the connection is up.
    ASSERT_TRUE(eventually([&] { return client.keepAlive() == std::make_pair(expected, expected); }))
        << "messages: " << client.keepAlive().first.enabled << ", files: " << client.keepAlive().second.enabled;

    // From here a reported loss no longer makes the client close both sockets, so the reconnected
    // pair stays open for the check.
    client.disconnectOnLoss = false;
    client.reconnectMessages();
    auto messagesAgain = server.accept();
    messagesAgain->messagesHandshake();
    client.reconnectFiles(kOwnHash);
    auto filesAgain = acceptFiles(server);
    ASSERT_TRUE(eventually([&] { return client.isConnected(); }));
    // The new sockets must carry the same options, not only the first ones.
    EXPECT_TRUE(eventually([&] { return client.keepAlive() == std::make_pair(expected, expected); }));
}

// The peer's acknowledgement, not the end of the write, is what makes a message
// delivered; it is reported once, in order, also when nothing is written after it.
TEST_F(Transport, AMessageIsDeliveredOnceThePeerAcknowledgedItWithoutALaterWrite) {
    LoopbackServer server;
    TestClient& client = makeClient();
    auto messages = connectMessages(client, server);
    // A short message, then a 300000-byte one that takes many writes, to check delivery after a
    // long write too.
    client.send(textMessage(10, "first"));
    client.send(textMessage(11, std::string(300000, 's')));
    EXPECT_EQ(frameText(messages->readFrame()), "first");
    EXPECT_EQ(frameText(messages->readFrame()).size(), 300000u);
    // Waiting for at least two, then comparing exactly, catches a duplicate report.
    ASSERT_TRUE(client.waitUntil([](const Events& e) { return e.delivered.size() >= 2; }));
    EXPECT_EQ(client.snapshot().delivered, (std::vector<uint32_t>{10, 11}));

    // At the close: what the peer takes in time is delivered, nothing is handed back,
    // and nothing goes out afterwards.
    client.send(textMessage(12, "last words"));
    // Waits up to testutil::scaledMs(5000) for the peer to take what was queued before the client
    // stops.
    client.finishSending(std::chrono::milliseconds(testutil::scaledMs(5000)));
    EXPECT_EQ(frameText(messages->readFrame()), "last words");
    const Events e = client.snapshot();
    // finishSending has returned, and message 12 already counts as delivered, so the close waited
    // for the acknowledgement.
    EXPECT_EQ(e.delivered, (std::vector<uint32_t>{10, 11, 12}));
    // No message came back at the close, since the peer took everything in time.
    EXPECT_TRUE(e.messageErrors.empty());
    client.send(textMessage(13, "too late"));
    // A message sent after finishSending never reaches the socket.
    EXPECT_TRUE(messages->readSome(8, 100ms).empty());
}

// A peer that stopped reading: the close waits its grace, then hands back,
// before it returns, every message the peer has not acknowledged, in order.
TEST_F(Transport, AtTheCloseWhatThePeerDidNotAcknowledgeIsHandedBackBeforeTheThreadStops) {
    constexpr std::size_t kShut = 32u << 10;
    // The same 16 KiB window and 32 KiB threshold as the test where the peer resets.
    LoopbackServer server(16 << 10);
    TestClient& client = makeClient();
    auto messages = connectMessages(client, server);
    client.setSendBuffers(128 << 10);
    std::vector<uint32_t> sent;
    for (uint32_t id = 1000; client.messagesSent().unacknowledged < kShut; ++id) {
        ASSERT_LT(id, 1000u + 400u) << "the peer's window never shut";
        const uint64_t before = client.messagesSent().written;
        const net::Message m = textMessage(id, std::string(4096, 'm'));
        client.send(m);
        sent.push_back(id);
        // Each message is waited for until its whole frame is written, so all of these sit in the
        // socket, not the queue.
        ASSERT_TRUE(eventually([&] { return client.messagesSent().written == before + m.size; }));
    }
    // One more that never leaves the queue, behind a write the full window holds up.
    client.send(textMessage(1, std::string(512u << 10, 'q')));
    // Queued behind the 512 KiB message, so it is certainly not written when the grace ends.
    client.send(textMessage(2, "queued"));
    sent.push_back(1);
    sent.push_back(2);

    // The peer never reads, so after the 200 ms grace every unacknowledged message must be handed
    // back before finishSending returns.
    client.finishSending(200ms);
    const Events e = client.snapshot();
    ASSERT_FALSE(e.messageErrors.empty());
    EXPECT_EQ(e.messageErrors.back().second.id, 2u);
    // Each message is either delivered or handed back, once, and the handed-back ones are the last.
    std::vector<uint32_t> outcome = e.delivered;
    for (const auto& [error, m] : e.messageErrors) {
        // Hand-backs at a close carry operation_aborted, unlike the failures after a reset.
        EXPECT_EQ(error, asio::error::operation_aborted);
        outcome.push_back(m.id);
    }
    // Delivered ids followed by handed-back ids must equal the send order: each message once, the
    // handed-back ones last.
    EXPECT_EQ(outcome, sent);
    // A close requested by the client is not a loss.
    EXPECT_EQ(e.connectionLost, 0);
}

TEST_F(Transport, FilesConnectionLostAloneIsOneLossAndTheReconnectRestoresIt) {
    struct Case {
        const char* name;
        // When set, two 8 MiB files are queued first, so the reset hits the sender mid-file.
        bool sending;            // the reset hits a file being written
        bool clientDisconnects;  // the client closes both sockets on a loss
    } cases[] = {
        {"reset while idle", false, true},
        {"reset while sending", true, true},
        {"reset while sending, sockets left open", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server per case with a 64 KiB receive window, so the queued files cannot finish
        // before the reset.
        LoopbackServer server(64 << 10);
        TestClient& client = makeClient();
        client.disconnectOnLoss = c.clientDisconnects;
        client.startDelivery();
        auto messages = connectMessages(client, server);
        auto files = connectFiles(client, server);

        // Each file is more than the socket buffers hold, so neither is done at the reset.
        const std::size_t queued = c.sending ? 2 : 0;
        for (std::size_t i = 0; i < queued; ++i)
            client.sendFile(outgoingFile("{Q" + std::to_string(i) + "}", patternBytes(8u << 20, 2), "q.bin"));
        // Read only when sending, to make sure the first file is under way; an idle connection has
        // nothing to read.
        if (c.sending) files->read(1000);
        files->reset();

        // The loss is reported, and what was queued comes back for a retry. A reset
        // that the writer meets first reads as the end of the stream: then the
        // receive report is the loss.
        auto losses = [](const Events& e) { return e.connectionLost + e.receiveErrors.size(); };
        // Exactly one loss, whichever side notices it first, and every queued file handed back.
        ASSERT_TRUE(client.waitUntil([&](const Events& e) { return losses(e) == 1 && e.fileErrors.size() == queued; }))
            << "losses " << losses(client.snapshot()) << ", handed back " << client.snapshot().fileErrors.size();
        if (c.clientDisconnects) {
            // Only when the client closes both sockets on a loss does the messages peer see the
            // end.
            EXPECT_TRUE(messages->seesEnd());  // the loss closed both connections
        }
        // With the files connection down, a new file comes back at once with not_connected.
        client.sendFile(outgoingFile("{down}", "x", "down.bin"));
        ASSERT_TRUE(client.waitUntil([&](const Events& e) { return e.fileErrors.size() == queued + 1; }));
        EXPECT_EQ(client.snapshot().fileErrors.back().first, std::make_error_code(std::errc::not_connected));

        // The messages connection needs a reconnect only if the loss closed it.
        if (c.clientDisconnects) {
            client.reconnectMessages();
            messages = server.accept();
            messages->messagesHandshake();
            ASSERT_TRUE(eventually([&] { return client.isConnected(); }));
        }
        client.reconnectFiles(kOwnHash);
        files = acceptFiles(server);
        client.sendFile(outgoingFile("{retry}", "again", "retry.bin"));
        // The retried file goes out whole on the new connection, so the sender holds nothing left
        // over from the reset.
        const SentFile sent = readSentFile(*files, ownKey().privateKey);
        EXPECT_EQ(sent.lines[1], "{retry}");
        EXPECT_EQ(sent.content, "again");
        OutgoingFile back;
        back.content = "from the server";
        // A file sent back by the server on the new connection must arrive too.
        files->write(encryptedFileStream(back, ownKey().publicKey));
        ASSERT_TRUE(client.waitUntil([](const Events& e) { return e.files.size() == 1; }));

        const Events e = client.snapshot();
        // However many reads and writes failed at the reset, only one loss is counted.
        EXPECT_EQ(losses(e), 1u) << "one loss, however many of its reads and writes fail";
        // The reset hit no file being received, so no receive report carries a file.
        for (const auto& [error, file] : e.receiveErrors) EXPECT_FALSE(file.has_value());
        EXPECT_EQ(testutil::readFile(e.files[0].filePath), "from the server");
        // Clears the received file so each case starts with an empty downloads folder.
        fs::remove_all(downloads());
    }
}

TEST_F(Transport, WithoutAConnectionNothingFailsHard) {
    TestClient& client = makeClient();
    // No connect has been made, so both the message and the bare file come back as errors.
    client.send(textMessage(7, "early"));
    net::File file;
    file.fileId = "{X}";
    client.sendFile(file);
    // Reconnects without any endpoint to use only log and do nothing.
    client.reconnectMessages();
    client.reconnectFiles(kOwnHash);
    ASSERT_TRUE(client.waitUntil([](const Events& e) { return e.messageErrors.size() == 1 && e.fileErrors.size() == 1; }));
    EXPECT_EQ(client.snapshot().messageErrors[0].first, std::make_error_code(std::errc::not_connected));
    EXPECT_EQ(client.snapshot().fileErrors[0].second.fileId, "{X}");
    EXPECT_TRUE(Log::waitFor("Reconnect without a server to connect to"));

    // The first connect fails; a reconnect then opens the connection anew on the kept endpoints.
    LoopbackServer server;
    ASSERT_TRUE(client.connect("127.0.0.1", server.port()));
    // The first connection is closed before any challenge, so it ends in one loss.
    server.accept()->close();
    ASSERT_TRUE(client.waitUntil([](const Events& e) { return e.connectionLost == 1; }));
    // The reconnect reuses the endpoint given to the failed connect.
    client.reconnectMessages();
    auto messages = server.accept();
    messages->messagesHandshake();
    EXPECT_TRUE(eventually([&] { return client.isConnected(); }));

    // No files connection yet: the reconnect opens one, and a file handed over meanwhile waits for it.
    client.reconnectFiles(kOwnHash);
    // Handed over before the server accepted; it must wait for the connection instead of coming
    // back.
    client.sendFile(outgoingFile("{W}", "waited", "w.bin"));
    auto files = acceptFiles(server);
    EXPECT_EQ(readSentFile(*files, ownKey().privateKey).content, "waited");
}

// ---- file sender

TEST_F(Transport, EncryptedFilesGoOutAndComeBackWithTheirProgress) {
    LoopbackServer server;
    TestClient& client = makeClient();
    client.startDelivery();
    auto files = connectFiles(client, server);

    // Largest first: a smaller file's last record must not carry an earlier file's bytes.
    const std::vector<std::size_t> sizes{20000, 8193, 8192, 0};
    std::vector<std::string> contents;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        contents.push_back(patternBytes(sizes[i], static_cast<unsigned>(i)));
        net::File f = outgoingFile("{F" + std::to_string(i) + "}", contents[i], "file" + std::to_string(i) + ".bin");
        // Only the last file has a caption, so both the empty and the filled caption line are
        // checked.
        if (i + 1 == sizes.size()) f.caption = "the last one";
        f.filesCount = "4";
        client.sendFile(f);
    }
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        SCOPED_TRACE(sizes[i]);
        const SentFile sent = readSentFile(*files, ownKey().privateKey);
        // Encrypted files go out with info type 23.
        EXPECT_EQ(sent.type, 23u);
        // The info text of an encrypted file has ten lines, the last being the caption.
        ASSERT_EQ(sent.lines.size(), 10u);
        EXPECT_EQ(sent.lines[1], "{F" + std::to_string(i) + "}");
        EXPECT_EQ(sent.lines[2], "{M-{F" + std::to_string(i) + "}}");
        EXPECT_EQ(sent.lines[3], kFriendHash);
        EXPECT_EQ(sent.lines[4], kOwnHash);
        EXPECT_EQ(sent.lines[5], std::to_string(sizes[i]));
        EXPECT_EQ(sent.lines[8], "4");
        EXPECT_EQ(sent.name, "file" + std::to_string(i) + ".bin");
        EXPECT_EQ(sent.time, "10:15");
        EXPECT_EQ(sent.caption, i + 1 == sizes.size() ? "the last one" : "");
        EXPECT_EQ(sent.lines[9].empty(), i + 1 != sizes.size());  // no caption: the text ends after line 9
        // Whole 8192-byte records, rounded up: 20000 gives 3, 8193 gives 2, 8192 gives 1 and 0
        // gives none.
        EXPECT_EQ(sent.records, (sizes[i] + 8191) / 8192);
        EXPECT_EQ(sent.content, contents[i]);
        // The last record's bytes past the content must be zero, which catches leftover bytes of
        // the larger file sent before.
        EXPECT_TRUE(sent.paddingIsZero);
    }
    const std::map<std::string, std::vector<unsigned>> expected{
        {"{F0}", {40, 81, 100}}, {"{F1}", {99, 100}}, {"{F2}", {100}}, {"{F3}", {100}}};
    // allFilesSent is awaited too, since it may come a moment after the last progress.
    ASSERT_TRUE(client.waitUntil([&](const Events& e) { return e.sendProgress == expected && e.allFilesSent >= 1; }));
    // The all-sent report comes after every progress report.
    EXPECT_EQ(client.snapshot().order.back(), "sent");

    // The same files from the server, encoded independently, in small pieces.
    Bytes stream;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        OutgoingFile o;
        o.fileId = "{F" + std::to_string(i) + "}";
        o.name = "file" + std::to_string(i) + ".bin";
        o.content = contents[i];
        o.filesCount = "4";
        if (i + 1 == sizes.size()) o.caption = "the last one";
        // Built by the test's own encoder with the client's public key, not by the client, so both
        // sides are checked against an independent encoding.
        const Bytes one = encryptedFileStream(o, ownKey().publicKey);
        stream.insert(stream.end(), one.begin(), one.end());
    }
    // 3000-byte pieces cut records and info frames anywhere.
    files->writeInPieces(stream, 3000);
    ASSERT_TRUE(client.waitUntil([](const Events& e) { return e.files.size() == 4; }));
    const Events e = client.snapshot();
    // Receive progress follows the same steps as send progress for the same sizes.
    EXPECT_EQ(e.receiveProgress, expected);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        SCOPED_TRACE(sizes[i]);
        const net::File& f = e.files[i];
        EXPECT_EQ(f.fileId, "{F" + std::to_string(i) + "}");
        EXPECT_EQ(f.fileName, "file" + std::to_string(i) + ".bin");
        // Received time is the OutgoingFile default, not the time the client sent.
        EXPECT_EQ(f.time, "09:07");
        EXPECT_EQ(f.caption, i + 1 == sizes.size() ? "the last one" : "");
        EXPECT_EQ(f.fileSize, std::to_string(sizes[i]));
        EXPECT_EQ(f.filesCount, "4");
        EXPECT_FALSE(f.isAvatar);
        // Received files keep their names directly under the downloads folder when nothing is in
        // the way.
        EXPECT_EQ(fs::path(f.filePath), downloads() / f.fileName);
        EXPECT_EQ(testutil::readFile(f.filePath), contents[i]);
    }
}

TEST_F(Transport, SenderSendsExactlyTheAnnouncedRecordsAndSkipsWhatItCannotSend) {
    LoopbackServer server;
    TestClient& client = makeClient();
    auto files = connectFiles(client, server);

    net::File missing = outgoingFile("{missing}", "", "missing.bin");
    // Points at a file that does not exist, so opening it fails before anything is written.
    missing.filePath = (tmp() / "not-there.bin").string();
    net::File badSize = outgoingFile("{badsize}", "abc", "badsize.bin");
    // A size that is not a number.
    badSize.fileSize = "12x";
    net::File badKey = outgoingFile("{badkey}", "abc", "badkey.bin");
    // An empty public key, with which the info cannot be prepared.
    badKey.publicKey = CryptoPP::RSAFunction();
    net::File shorter = outgoingFile("{short}", patternBytes(5000, 1), "short.bin");
    // 5000 bytes on disk but 20000 announced: the file goes out at its announced size, padded with
    // zeros, in 3 records.
    shorter.fileSize = "20000";
    net::File longer = outgoingFile("{long}", patternBytes(10000, 2), "long.bin");
    // 10000 bytes on disk but 8192 announced: only the first 8192 bytes go out, in one record.
    longer.fileSize = "8192";
    const net::File good = outgoingFile("{good}", "fine", "good.bin");
    for (const net::File& f : {missing, badSize, badKey, shorter, longer, good}) client.sendFile(f);

    // The three files that fail before sending leave no trace on the wire; the first file on the
    // wire is the short one.
    const SentFile s1 = readSentFile(*files, ownKey().privateKey);
    EXPECT_EQ(s1.lines[1], "{short}");
    EXPECT_EQ(s1.records, 3u);
    EXPECT_EQ(s1.content, patternBytes(5000, 1) + std::string(15000, '\0'));
    const SentFile s2 = readSentFile(*files, ownKey().privateKey);
    EXPECT_EQ(s2.lines[1], "{long}");
    EXPECT_EQ(s2.records, 1u);
    EXPECT_EQ(s2.content, patternBytes(10000, 2).substr(0, 8192));
    const SentFile s3 = readSentFile(*files, ownKey().privateKey);  // still in step
    EXPECT_EQ(s3.lines[1], "{good}");
    EXPECT_EQ(s3.content, "fine");

    const Events e = client.snapshot();
    // Only the three that were never sent come back; the short and long files went out at their
    // announced size and are only logged.
    ASSERT_EQ(e.fileErrors.size(), 3u);
    EXPECT_EQ(e.fileErrors[0].second.fileId, "{missing}");
    EXPECT_EQ(e.fileErrors[0].first, std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_EQ(e.fileErrors[1].second.fileId, "{badsize}");
    EXPECT_EQ(e.fileErrors[2].second.fileId, "{badkey}");
    for (const char* line : {"Failed to open file", "Invalid file size", "Failed to prepare file info",
                             "File is shorter than announced", "File is longer than announced"})
        EXPECT_TRUE(Log::contains(line)) << line;
}

// ---- avatars and update files

TEST_F(Transport, AvatarsTravelPlainWithoutProgress) {
    LoopbackServer server;
    TestClient& client = makeClient();
    client.startDelivery();
    auto files = connectFiles(client, server);

    const std::string picture = patternBytes(10000, 9);
    // An empty file id: avatar uploads are not reported by id.
    net::File upload = outgoingFile("", picture, "avatar.qmr");
    upload.isAvatar = true;
    // The recipients as VEC_BEGIN, one hash per line, VEC_END, each line ending in a newline.
    upload.recipients = "VEC_BEGIN\n" + kFriendHash + "\nVEC_END\n";
    client.sendFile(upload);
    client.sendFile(outgoingFile("{after}", "", "after.bin"));  // an encrypted file behind it

    const SentFile sent = readSentFile(*files, ownKey().privateKey);
    // Avatars go out as type 5, not the encrypted type 23.
    EXPECT_EQ(sent.type, 5u);
    // Own hash, size, then the recipients line by line; the final newline leaves an empty last
    // line.
    EXPECT_EQ(sent.lines, (std::vector<std::string>{kOwnHash, "10000", "VEC_BEGIN", kFriendHash, "VEC_END", ""}));
    EXPECT_EQ(sent.records, 2u);  // 8220 bytes, then 1780 and 6440 zeros
    EXPECT_EQ(sent.content, picture);
    EXPECT_TRUE(sent.paddingIsZero);
    // An encrypted file queued after the avatar follows it in step on the wire.
    EXPECT_EQ(readSentFile(*files, ownKey().privateKey).lines[1], "{after}");
    ASSERT_TRUE(client.waitUntil([](const Events& e) { return e.allFilesSent == 1; }));
    // The avatar reports no send progress; only the encrypted file does.
    EXPECT_EQ(client.snapshot().sendProgress.size(), 1u);  // only the encrypted file reports

    const std::string other = patternBytes(300, 4);
    Bytes stream = avatarStream(47, "../../evil", "not a picture");  // refused, its records skipped
    // Type 47 carries a friend's avatar, type 49 a temporary one for a search result, as the
    // checks below show.
    for (const Bytes& part : {avatarStream(47, kFriendHash, picture), avatarStream(49, loginHash('C'), other)})
        stream.insert(stream.end(), part.begin(), part.end());
    files->writeInPieces(stream, 4096);

    ASSERT_TRUE(client.waitUntil([](const Events& e) { return e.files.size() == 2; }));
    const Events e = client.snapshot();
    EXPECT_TRUE(e.files[0].isAvatar);
    EXPECT_FALSE(e.files[0].isTemporaryAvatar);
    EXPECT_EQ(e.files[0].senderLoginHash, kFriendHash);
    EXPECT_EQ(e.files[0].fileSize, "10000");
    // A type 47 avatar is stored in the data folder under its owner's hash with the .qmr
    // extension.
    EXPECT_EQ(testutil::readFile(tmp() / "Data_Kel_Varn" / (kFriendHash + ".qmr")), picture);
    EXPECT_TRUE(e.files[1].isTemporaryAvatar);
    // A type 49 avatar goes to the temporary avatar folder instead.
    EXPECT_EQ(testutil::readFile(tmp() / "Avatars_Tmp" / (loginHash('C') + ".qmr")), other);
    EXPECT_TRUE(e.receiveProgress.empty());
    EXPECT_TRUE(e.receiveErrors.empty());
    // The refused avatar is logged, and its records are read past so the two after it still
    // arrive.
    EXPECT_TRUE(Log::contains("Avatar owner is not a login hash"));
    EXPECT_FALSE(fs::exists(tmp().parent_path() / "evil.qmr"));  // where the raw name would lead
    // No stored file anywhere under the temporary directory carries the refused name.
    for (const fs::path& p : filesUnder(tmp()))
        EXPECT_EQ(p.filename().string().find("evil"), std::string::npos) << p;
}

TEST_F(Transport, ReceivedNamesAreOnlyFileNames) {
    LoopbackServer server;
    TestClient& client = makeClient();
    client.startDelivery();
    auto files = connectFiles(client, server);
    // A file already named report.txt, so the incoming one must take another name.
    testutil::writeFile(downloads() / "report.txt", "old");

    OutgoingFile update;
    // An update, sent as from "server", with a path in its name; only "setup" may survive.
    update.name = "../bin/setup";
    update.time = "12:00";
    update.content = patternBytes(9000, 6);
    OutgoingFile taken;
    taken.fileId = "{F2}";
    // Backslash separators are treated as path separators too: only report.txt remains.
    taken.name = "sub\\..\\report.txt";
    taken.content = "new";
    Bytes stream = updateFileStream(update, ownKey().publicKey);
    const Bytes second = encryptedFileStream(taken, ownKey().publicKey);
    stream.insert(stream.end(), second.begin(), second.end());
    files->write(stream);

    ASSERT_TRUE(client.waitUntil([](const Events& e) { return e.files.size() == 2; }));
    const Events e = client.snapshot();
    const net::File& u = e.files[0];
    EXPECT_EQ(u.senderLoginHash, "server");
    EXPECT_EQ(u.fileName, "setup");
    EXPECT_EQ(u.time, "12:00");  // taken as it stands
    // Updates are stored in the updaterTemporary folder with .exe added to the cleaned name.
    EXPECT_EQ(fs::weakly_canonical(u.filePath), fs::weakly_canonical(tmp() / "updaterTemporary" / "setup.exe"));
    EXPECT_EQ(testutil::readFile(u.filePath), update.content);
    // Updates report no receive progress.
    EXPECT_EQ(e.receiveProgress.count(u.fileId), 0u);

    const net::File& t = e.files[1];
    EXPECT_EQ(t.fileName, "report.txt");
    // The taken name gets " (1)" before its extension, and the old file stays as it was.
    EXPECT_EQ(fs::path(t.filePath), downloads() / "report (1).txt");
    EXPECT_EQ(testutil::readFile(t.filePath), "new");
    EXPECT_EQ(testutil::readFile(downloads() / "report.txt"), "old");
}

// ---- file receiver failures

TEST_F(Transport, AFileThatCannotBeStoredIsAReceiveErrorAndTheNextFileArrives) {
    struct Case {
        const char* name;
        fs::path blocked;  // a plain file where the destination folder should be
        std::function<Bytes()> stream;
        std::string reportedSender;
    } cases[] = {
        {"download folder is a file", home() / "Downloads" / "Vesperin Messenger",
         [&] {
             OutgoingFile f;
             f.content = patternBytes(9000, 5);  // long enough to report progress if it were kept
             return encryptedFileStream(f, ownKey().publicKey);
         },
         kFriendHash},
        {"data folder is a file", tmp() / "Data_Kel_Varn",
         [] { return avatarStream(47, loginHash('C'), patternBytes(9000, 6)); }, loginHash('C')},
        {"search avatar folder is a file", tmp() / "Avatars_Tmp",
         [] { return avatarStream(49, loginHash('D'), "picture"); }, loginHash('D')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Log::clear();
        // A plain file where the case's destination folder would be created, so opening the
        // destination fails.
        testutil::writeFile(c.blocked, "in the way");
        LoopbackServer server;
        TestClient& client = makeClient();
        client.startDelivery();
        auto files = connectFiles(client, server);

        // The damaged case's stream, then an update with id {U}, stored in another folder, that
        // must still arrive.
        Bytes stream = c.stream();
        OutgoingFile update;
        update.fileId = "{U}";
        update.name = "setup";
        update.content = "next";
        const Bytes next = updateFileStream(update, ownKey().publicKey);
        stream.insert(stream.end(), next.begin(), next.end());
        files->write(stream);

        ASSERT_TRUE(client.waitUntil([](const Events& e) { return e.files.size() == 1; }));
        const Events e = client.snapshot();
        EXPECT_EQ(e.files[0].fileId, "{U}") << "only the file that was stored is delivered";
        ASSERT_EQ(e.receiveErrors.size(), 1u);
        ASSERT_TRUE(e.receiveErrors[0].second.has_value());
        // The report carries the file whose info was read, with the sender taken from it.
        EXPECT_EQ(e.receiveErrors[0].second->senderLoginHash, c.reportedSender);
        // fileNotStored marks a file that could not be stored, as opposed to a loss of the
        // connection.
        EXPECT_EQ(e.receiveErrors[0].first, net::fileNotStored());
        EXPECT_TRUE(e.receiveProgress.empty());
        EXPECT_EQ(e.connectionLost, 0);
        EXPECT_TRUE(Log::contains("Failed to open file: "));
        // The file in the way is not overwritten or removed.
        EXPECT_EQ(testutil::readFile(c.blocked), "in the way");
        // Removed so the next case does not find it in the way.
        fs::remove(c.blocked);
    }
}

TEST_F(Transport, ANameWithControlCharactersArrivesUnderItsCleanName) {
    using namespace std::string_literals;
    LoopbackServer server;
    TestClient& client = makeClient();
    client.startDelivery();
    auto files = connectFiles(client, server);

    Bytes stream;
    const std::vector<std::pair<std::string, std::string>> names{
        {"\0report.txt"s, "report.txt"}, {"\0"s, "file"}, {"a\tb\x7f.txt", "ab.txt"}, {"\0report.txt"s, "report.txt"}};
    for (std::size_t i = 0; i < names.size(); ++i) {
        OutgoingFile f;
        f.fileId = "{N" + std::to_string(i) + "}";
        f.name = names[i].first;
        f.content = "content " + std::to_string(i);
        const Bytes one = encryptedFileStream(f, ownKey().publicKey);
        stream.insert(stream.end(), one.begin(), one.end());
    }
    files->write(stream);

    ASSERT_TRUE(client.waitUntil([&](const Events& e) { return e.files.size() == names.size(); }));
    const Events e = client.snapshot();
    EXPECT_EQ(fs::path(e.files[0].filePath), downloads() / "report.txt");
    EXPECT_EQ(fs::path(e.files[1].filePath), downloads() / "file");
    EXPECT_EQ(fs::path(e.files[2].filePath), downloads() / "ab.txt");
    EXPECT_EQ(fs::path(e.files[3].filePath), downloads() / "report (1).txt");
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The delivered fileName is the cleaned name too, not only the stored path.
        EXPECT_EQ(e.files[i].fileName, names[i].second);
        EXPECT_EQ(testutil::readFile(e.files[i].filePath), "content " + std::to_string(i));
    }
}

TEST_F(Transport, AvatarsAreOwnerOnlyWhateverTheUmaskAndDownloadsKeepTheUsualMode) {
    // A umask of 022 for the test: files would be created with group and others read access unless
    // the client sets the mode itself.
    const ScopedUmask umask(022);
    LoopbackServer server;
    TestClient& client = makeClient();
    client.startDelivery();
    auto files = connectFiles(client, server);

    struct Case {
        uint32_t type;
        fs::path folder;
        std::string owner;
    } cases[] = {{47, tmp() / "Data_Kel_Varn", loginHash('C')}, {49, tmp() / "Avatars_Tmp", loginHash('D')}};
    std::size_t delivered = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const fs::path avatar = c.folder / (c.owner + ".qmr");
        // 10000 bytes make two records of 8220 payload bytes.
        const Bytes stream = avatarStream(c.type, c.owner, patternBytes(10000, 3));
        // Holds back the last record, so the transfer stays under way while the part file is
        // inspected.
        const auto cut = stream.end() - static_cast<std::ptrdiff_t>(kChunkRecordSize);
        files->write(Bytes(stream.begin(), cut));  // the first record: the part file is under way
        // The avatar is written to a .part file beside its final name until it is complete.
        ASSERT_TRUE(eventually([&] { return fs::exists(avatar.string() + ".part"); }));
        // Owner read and write only, already while the part file is being written.
        EXPECT_EQ(permsOf(avatar.string() + ".part"), fs::perms::owner_read | fs::perms::owner_write);
        files->write(Bytes(cut, stream.end()));
        ASSERT_TRUE(client.waitUntil([&](const Events& e) { return e.files.size() == delivered + 1; }));
        ++delivered;
        // The folder is owner-only as well.
        EXPECT_EQ(permsOf(c.folder), fs::perms::owner_all);
        EXPECT_EQ(permsOf(avatar), fs::perms::owner_read | fs::perms::owner_write);
    }

    OutgoingFile download;
    download.content = "for the user";
    files->write(encryptedFileStream(download, ownKey().publicKey));
    ASSERT_TRUE(client.waitUntil([&](const Events& e) { return e.files.size() == delivered + 1; }));
    using fs::perms;
    // Downloads are created under the umask, 0644 here, unlike avatars.
    EXPECT_EQ(permsOf(client.snapshot().files.back().filePath),
              perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
}

TEST_F(Transport, FailedAvatarTransferKeepsTheAvatarAlreadyThere) {
    LoopbackServer server;
    TestClient& client = makeClient();
    client.startDelivery();
    auto messages = connectMessages(client, server);
    auto files = connectFiles(client, server);

    const fs::path avatar = tmp() / "Data_Kel_Varn" / (kFriendHash + ".qmr");
    // An avatar already in place, which the failed transfer must not touch.
    testutil::writeFile(avatar, "the avatar we had");
    Bytes stream = avatarStream(47, kFriendHash, patternBytes(10000, 3));
    stream.resize(stream.size() - kChunkRecordSize);  // the second record never comes
    files->write(stream);
    // The server closes mid-file, so the transfer ends with a receive report or a loss.
    files->close();

    ASSERT_TRUE(client.waitUntil([](const Events& e) { return !e.receiveErrors.empty() || e.connectionLost > 0; }));
    EXPECT_TRUE(client.snapshot().files.empty());
    EXPECT_EQ(testutil::readFile(avatar), "the avatar we had");
    // The part file of the failed transfer is removed.
    EXPECT_FALSE(fs::exists(avatar.string() + ".part"));
}

TEST_F(Transport, RecordFailureLeavesNoPartialFileAndTheNextTransferStartsClean) {
    struct Case {
        const char* name;
        // Gets the full encrypted stream of the file, by value, and sends as much of it as the
        // case wants.
        std::function<void(Peer&, Bytes)> send;  // the stream of a 3-record file
        std::error_code expected;
    } cases[] = {
        {"server closes after one record",
         [](Peer& p, Bytes s) {
             // 20000 bytes make three records; cutting two leaves the info and the first record.
             s.resize(s.size() - 2 * kChunkRecordSize);
             p.write(s);
             p.close();
         },
         asio::error::eof},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no downloads folder.
        fs::remove_all(downloads());
        LoopbackServer server;
        TestClient& client = makeClient();
        client.startDelivery();
        auto messages = connectMessages(client, server);
        auto files = connectFiles(client, server);

        OutgoingFile broken;
        broken.content = patternBytes(20000, 7);
        c.send(*files, encryptedFileStream(broken, ownKey().publicKey));
        ASSERT_TRUE(client.waitUntil([](const Events& e) { return e.receiveErrors.size() == 1; }));
        const Events e = client.snapshot();
        EXPECT_EQ(e.receiveErrors[0].first, c.expected);
        ASSERT_TRUE(e.receiveErrors[0].second.has_value());
        EXPECT_EQ(e.receiveErrors[0].second->fileId, "{F1}");
        // Nothing of the broken file is left in the downloads folder.
        EXPECT_TRUE(filesUnder(downloads()).empty());
        EXPECT_TRUE(e.files.empty());

        // The receive report closes both sockets, since disconnectOnLoss is on, so the files
        // connection must be reopened.
        client.reconnectFiles(kOwnHash);
        auto again = acceptFiles(server);
        OutgoingFile next;
        next.fileId = "{F2}";
        next.content = patternBytes(8193, 8);
        again->write(encryptedFileStream(next, ownKey().publicKey));
        ASSERT_TRUE(client.waitUntil([](const Events& ev) { return ev.files.size() == 1; }));
        const Events after = client.snapshot();
        // 8193 bytes report 99 after the first record and 100 after the second, so the receiver's
        // counts start fresh after the failure.
        EXPECT_EQ(after.receiveProgress.at("{F2}"), (std::vector<unsigned>{99, 100}));
        EXPECT_EQ(testutil::readFile(after.files[0].filePath), next.content);
        // Only the new file exists, so no part of the broken one survived.
        EXPECT_EQ(filesUnder(downloads()).size(), 1u);
    }
}

// ---- a disk that fills up

// A small disk for the downloads: a tmpfs when the test may mount one (as root),
// else the same folder on the test's own disk, with a free-space query that
// plays a disk of the same capacity (what the files under it take is used).
class SmallDownloadsDisk {
public:
    // Mounting a tmpfs works only with the rights to mount; the result decides whether a real
    // small disk or the played one is used.
    SmallDownloadsDisk(const fs::path& root, uint64_t capacity) : root_(root), capacity_(capacity) {
        fs::create_directories(root_);
        const std::string options = "size=" + std::to_string(capacity_) + ",mode=0755";
        // mode=0755 gives the mounted root the usual folder mode, and nosuid and nodev limit what
        // the mount can hold.
        mounted_ = ::mount("tmpfs", root_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
        if (mounted_) return;
        // The played disk: the free-space query is replaced for as long as query_ lives.
        query_ = std::make_unique<platform::ScopedFreeSpaceQuery>([root = root_.string(), capacity = capacity_](
                                                                      const std::string& path) -> std::optional<uint64_t> {
            // Paths outside the root get the system's answer; rfind with position 0 tests for a
            // prefix.
            if (path.rfind(root, 0) != 0) return platform::systemFreeSpace(path);
            uint64_t used = 0;
            std::error_code error;
            // The error_code overloads keep a file that disappears during the walk, such as a
            // removed part file, from throwing.
            for (const auto& entry : fs::recursive_directory_iterator(root, error))
                if (entry.is_regular_file(error)) used += entry.file_size(error);
            // Clamped at zero, since the used bytes may exceed the capacity and unsigned
            // subtraction would wrap.
            return used >= capacity ? 0 : capacity - used;
        });
    }
    // The query goes first, so nothing asks the played disk after this point; a lazy unmount
    // detaches the tmpfs even if something still has it open.
    ~SmallDownloadsDisk() {
        query_.reset();
        if (mounted_) ::umount2(root_.c_str(), MNT_DETACH);
    }
    // Not copyable, since each object's destructor unmounts or drops the query it set up.
    SmallDownloadsDisk(const SmallDownloadsDisk&) = delete;
    SmallDownloadsDisk& operator=(const SmallDownloadsDisk&) = delete;

    // Used in the trace and log, so a failure says which kind of disk it ran on.
    const char* kind() const { return mounted_ ? "a tmpfs" : "a played disk"; }
    // Something else takes room on the disk.
    void fill(uint64_t bytes) { testutil::writeFile(root_ / "filler", std::string(bytes, 'f')); }
    // Takes back the room the filler took, so each case starts on the same free space.
    void unfill() { fs::remove(root_ / "filler"); }

private:
    fs::path root_;
    uint64_t capacity_;
    bool mounted_ = false;
    std::unique_ptr<platform::ScopedFreeSpaceQuery> query_;
};

// A friend's file the disk has no room for, with the margin kept free, is
// refused before anything is written, or as soon as the disk fills up under
// it; nothing of it stays, and the connection and the next file are fine.
TEST_F(Transport, AFileTheDiskHasNoRoomForIsRefusedAndNothingOfItStays) {
    constexpr uint64_t kMiB = 1u << 20;
    constexpr uint64_t kMargin = net::FileReceiver::kDiskMargin;
    // 8 MiB of room beyond the margin the receiver keeps free.
    constexpr uint64_t kCapacity = kMargin + 8 * kMiB;
    struct Case {
        const char* name;
        std::size_t size;
        bool fillsWhileWriting;  // 6 MiB taken once part of the file is written
        bool refused;
    };
    // 64 KiB below the room fits; 64 KiB above it cuts into the margin; 4 MiB fits at first, but 6
    // MiB of filler while it is written leaves 10 MiB needed for 8 MiB of room.
    const Case cases[] = {
        {"leaves the margin free", kCapacity - kMargin - 64 * 1024, false, false},
        {"would cut into the margin", kCapacity - kMargin + 64 * 1024, false, true},
        {"the disk fills up while it is written", 4 * kMiB, true, true},
    };
    SmallDownloadsDisk disk(home() / "Downloads", kCapacity);
    // Written to cout, so it also reaches the Log buffer.
    std::cout << "the downloads are on " << disk.kind() << "\n";
    LoopbackServer server;
    TestClient& client = makeClient();
    client.startDelivery();
    auto messages = connectMessages(client, server);
    auto files = connectFiles(client, server);
    std::size_t delivered = 0, errors = 0;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(c.name) + " on " + disk.kind());
        Log::clear();
        OutgoingFile big;
        big.fileId = "{BIG" + std::to_string(i) + "}";
        big.name = "big.bin";
        big.content = patternBytes(c.size, static_cast<unsigned>(70 + i));
        const Bytes stream = encryptedFileStream(big, ownKey().publicKey);
        if (c.fillsWhileWriting) {
            // For 4 MiB, 512 records: the last 256 are held back, so the first half of the file is
            // written before the filler arrives.
            const std::size_t half = stream.size() - (c.size / 8192 / 2) * kChunkRecordSize;
            files->write(stream.data(), half);
            const fs::path partial = downloads() / big.name;
            // The partial file lies under its final name in the downloads folder; 512 KiB on disk
            // shows the write is well under way.
            ASSERT_TRUE(eventually([&] {
                std::error_code error;
                return fs::file_size(partial, error) >= 512 * 1024 && !error;
            }));
            disk.fill(6 * kMiB);
            files->write(stream.data() + half, stream.size() - half);
        } else {
            files->write(stream);
        }
        OutgoingFile next;
        next.fileId = "{NEXT" + std::to_string(i) + "}";
        next.name = "next.bin";
        next.content = patternBytes(20000, static_cast<unsigned>(90 + i));
        // A 20000-byte file after each case must always arrive, refused or not.
        files->write(encryptedFileStream(next, ownKey().publicKey));

        // A refused case adds only the next file; an accepted one adds both.
        delivered += c.refused ? 1 : 2;
        errors += c.refused ? 1 : 0;
        ASSERT_TRUE(client.waitUntil([&](const Events& e) { return e.files.size() == delivered; }));
        const Events e = client.snapshot();
        EXPECT_EQ(e.files.back().fileId, next.fileId);
        // Comparing with == inside EXPECT_TRUE keeps a failure from printing the whole contents.
        EXPECT_TRUE(testutil::readFile(e.files.back().filePath) == next.content);
        ASSERT_EQ(e.receiveErrors.size(), errors);
        if (c.refused) {
            EXPECT_EQ(e.receiveErrors.back().first, net::fileNotStored());
            ASSERT_TRUE(e.receiveErrors.back().second.has_value());
            EXPECT_EQ(e.receiveErrors.back().second->fileId, big.fileId);
            EXPECT_TRUE(Log::contains("Not enough free disk space for "));
            // The refused file leaves nothing under its name.
            EXPECT_FALSE(fs::exists(downloads() / big.name)) << "a partial file stayed";
        } else {
            EXPECT_TRUE(testutil::readFile(e.files[e.files.size() - 2].filePath) == big.content);
        }
        // Only what arrived is left: each case starts on the same disk.
        disk.unfill();
        // Removes what arrived, so the next case sees the full room again.
        for (const fs::path& p : filesUnder(downloads())) fs::remove(p);
    }
    // No case ended in a loss; both connections are still up.
    EXPECT_EQ(client.snapshot().connectionLost, 0);
    client.send(textMessage(10, "still here"));
    EXPECT_EQ(frameText(messages->readFrame()), "still here");
    // The files connection stayed open, since nothing ended it within 50 ms.
    EXPECT_FALSE(files->seesEnd(50ms));
}

// Progress that is reported only when it moves: strictly rising, ending at 100.
void expectRisingToFull(const std::vector<unsigned>& progress) {
    // An ASSERT in a void helper returns from the helper only; the test goes on with its next
    // check.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100u);
    for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_LT(progress[i - 1], progress[i]) << "at " << i;
}

TEST_F(Transport, FilesOfEveryBoundarySizeGoAndComeWholeWithRisingProgress) {
    LoopbackServer server;
    TestClient& client = makeClient();
    client.startDelivery();
    auto files = connectFiles(client, server);

    // Record and batch edges, and files of many batches with a short last record;
    // the last ones come after larger files, in batches that held those.
    constexpr std::size_t batch = net::kRecordsPerBatch * 8192;
    // 0, one record, one byte over a record, one batch, one byte over a batch, 3 MiB plus 5, 8
    // MiB, then smaller sizes that come after larger files and so land in batches that held those.
    const std::vector<std::size_t> sizes{0,         8192,      8193,        batch,    batch + 1, (3u << 20) + 5,
                                         8u << 20,  batch - 1, 2 * batch + 8191, 1, 8192 + 100};
    std::vector<std::string> contents;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        contents.push_back(patternBytes(sizes[i], static_cast<unsigned>(i + 20)));
        client.sendFile(outgoingFile("{B" + std::to_string(i) + "}", contents[i], "b" + std::to_string(i) + ".bin"));
    }
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        SCOPED_TRACE(sizes[i]);
        const SentFile sent = readSentFile(*files, ownKey().privateKey);
        EXPECT_EQ(sent.lines[1], "{B" + std::to_string(i) + "}");
        EXPECT_EQ(sent.records, (sizes[i] + 8191) / 8192);
        // Compared with == to keep megabytes out of a failure message.
        EXPECT_TRUE(sent.content == contents[i]);
        // Zero padding in the last record shows the batch that held a larger file was cleared.
        EXPECT_TRUE(sent.paddingIsZero);
    }
    // A file is done once the peer acknowledged its last byte, which may come a
    // moment after the peer read it; files finish in order, so the last one's 100
    // comes last.
    const std::string last = "{B" + std::to_string(sizes.size() - 1) + "}";
    // Waits for the last file's 100, which comes after all the others.
    ASSERT_TRUE(client.waitUntil([&](const Events& e) {
        const auto p = e.sendProgress.find(last);
        return e.allFilesSent >= 1 && p != e.sendProgress.end() && !p->second.empty() && p->second.back() == 100;
    }));
    Events e = client.snapshot();
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        SCOPED_TRACE(sizes[i]);
        expectRisingToFull(e.sendProgress["{B" + std::to_string(i) + "}"]);
    }
    // The single extra byte gives 99 after the first record, as in the sender test.
    EXPECT_EQ(e.sendProgress["{B2}"], (std::vector<unsigned>{99, 100}));
    EXPECT_EQ(e.sendProgress["{B5}"].size(), 101u);  // 0 to 99 on the way, then 100

    // Back from the server, in pieces that cut records and batches anywhere.
    Bytes stream;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        OutgoingFile o;
        o.fileId = "{B" + std::to_string(i) + "}";
        o.name = "b" + std::to_string(i) + ".bin";
        o.content = contents[i];
        const Bytes one = encryptedFileStream(o, ownKey().publicKey);
        stream.insert(stream.end(), one.begin(), one.end());
    }
    // 70001-byte pieces cut records and batches at points that shift from piece to piece.
    files->writeInPieces(stream, 70001);
    ASSERT_TRUE(client.waitUntil([&](const Events& ev) { return ev.files.size() == sizes.size(); }));
    e = client.snapshot();
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        SCOPED_TRACE(sizes[i]);
        EXPECT_EQ(e.files[i].fileId, "{B" + std::to_string(i) + "}");
        EXPECT_TRUE(testutil::readFile(e.files[i].filePath) == contents[i]);
        expectRisingToFull(e.receiveProgress["{B" + std::to_string(i) + "}"]);
    }
    // Receive progress for one byte over a record matches the sender's.
    EXPECT_EQ(e.receiveProgress["{B2}"], (std::vector<unsigned>{99, 100}));
    EXPECT_TRUE(e.receiveErrors.empty());
}

TEST_F(Transport, LargeAvatarsTravelWholeBothWays) {
    LoopbackServer server;
    TestClient& client = makeClient();
    client.startDelivery();
    auto files = connectFiles(client, server);

    const std::string picture = patternBytes((2u << 20) + 3, 31);  // many batches, a short last record
    // A small one after it goes out in a batch that held the large one's records.
    const std::string small = patternBytes(8220 + 17, 32);
    for (const std::string* bytes : {&picture, &small}) {
        net::File upload = outgoingFile("", *bytes, "avatar-" + std::to_string(bytes->size()) + ".qmr");
        upload.isAvatar = true;
        upload.recipients = "VEC_BEGIN\n" + kFriendHash + "\nVEC_END\n";
        client.sendFile(upload);
    }
    for (const std::string* bytes : {&picture, &small}) {
        SCOPED_TRACE(bytes->size());
        const SentFile sent = readSentFile(*files, ownKey().privateKey);
        EXPECT_EQ(sent.type, 5u);
        // Avatar records carry 8220 bytes each, rounded up: 2 MiB plus 3 gives 256 records, 8237
        // gives 2.
        EXPECT_EQ(sent.records, (bytes->size() + 8219) / 8220);
        EXPECT_TRUE(sent.content == *bytes);
        EXPECT_TRUE(sent.paddingIsZero);
    }

    // The large avatar comes back in 50000-byte pieces, crossing record and batch boundaries.
    files->writeInPieces(avatarStream(47, kFriendHash, picture), 50000);
    ASSERT_TRUE(client.waitUntil([](const Events& e) { return e.files.size() == 1; }));
    EXPECT_TRUE(testutil::readFile(tmp() / "Data_Kel_Varn" / (kFriendHash + ".qmr")) == picture);
    const Events e = client.snapshot();
    // Avatars report no progress either way.
    EXPECT_TRUE(e.sendProgress.empty());
    EXPECT_TRUE(e.receiveProgress.empty());
}

TEST_F(Transport, ARecordThatDoesNotDecryptDropsOnlyThatFile) {
    struct Case {
        const char* name;
        std::size_t size;
        std::size_t spoilt;  // the record that is spoilt, counted from 1
    };
    constexpr std::size_t kBig = 3u << 20;  // 384 records, several batches
    // 20000 bytes is three records and the third is spoilt; 40960 is five with the middle one
    // spoilt; the 3 MiB cases spoil record 383 of 384, and record 184.
    const Case cases[] = {
        {"the third and last record", 20000, 3},
        {"the third of five records", 5 * 8192, 3},
        // Batches already written out before it, and batches still being decrypted behind it.
        {"near the end of a large file", kBig, kBig / 8192 - 1},
        {"in the middle of a large file", kBig, kBig / 8192 - 200},
    };
    LoopbackServer server;
    TestClient& client = makeClient();
    client.startDelivery();
    auto messages = connectMessages(client, server);
    auto files = connectFiles(client, server);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        Log::clear();
        OutgoingFile broken;
        broken.fileId = "{BAD" + std::to_string(i) + "}";
        broken.name = "broken.bin";
        broken.content = patternBytes(c.size, static_cast<unsigned>(12 + i));
        Bytes stream = encryptedFileStream(broken, ownKey().publicKey);
        // Whole 8192-byte records, rounded up; the records fill the end of the file's stream.
        const std::size_t records = (c.size + 8191) / 8192;
        // Record k of n starts (n - k + 1) records before the end; one bit 500 bytes into it is
        // flipped, so that record alone fails to decrypt.
        stream[stream.size() - (records - c.spoilt + 1) * kChunkRecordSize + 500] ^= 0x10;
        OutgoingFile next;
        next.fileId = "{NEXT" + std::to_string(i) + "}";
        next.name = "next.bin";
        next.content = patternBytes(20000, static_cast<unsigned>(40 + i));
        const Bytes good = encryptedFileStream(next, ownKey().publicKey);
        stream.insert(stream.end(), good.begin(), good.end());
        files->write(stream);

        // The broken file is not delivered, so the count rises by one per case: only the next
        // file.
        ASSERT_TRUE(client.waitUntil([&](const Events& e) { return e.files.size() == i + 1; }));
        const Events e = client.snapshot();
        EXPECT_EQ(e.files.back().fileId, next.fileId);
        EXPECT_TRUE(testutil::readFile(e.files.back().filePath) == next.content);
        // The next file reaches 100, so its progress counts start fresh after the dropped one.
        EXPECT_EQ(e.receiveProgress.at(next.fileId).back(), 100u);
        ASSERT_EQ(e.receiveErrors.size(), i + 1);
        EXPECT_EQ(e.receiveErrors.back().first, net::fileNotStored());
        ASSERT_TRUE(e.receiveErrors.back().second.has_value());
        EXPECT_EQ(e.receiveErrors.back().second->fileId, broken.fileId);
        const auto progress = e.receiveProgress.find(broken.fileId);
        // The broken file may have reported some progress before the spoilt record, but never 100.
        if (progress != e.receiveProgress.end()) {
            EXPECT_LT(progress->second.back(), 100u);
        }
        EXPECT_TRUE(Log::contains("File chunk decryption failed"));
        // Nothing of the broken file is left: only the files that arrived are there.
        EXPECT_EQ(filesUnder(downloads()).size(), i + 1);
    }
    EXPECT_EQ(client.snapshot().connectionLost, 0);
    // A record that does not decrypt drops only its file, not the connection.
    EXPECT_TRUE(client.isConnected());
    client.send(textMessage(10, "still here"));
    EXPECT_EQ(frameText(messages->readFrame()), "still here");
    EXPECT_FALSE(files->seesEnd(50ms));
}

TEST_F(Transport, UnreadableFileInfoDropsTheConnection) {
    // A fresh AES key, wrapped with the own public key, so the info lines can be built by hand.
    CryptoPP::SecByteBlock key;
    generateAesKey(key);
    const std::string wrapped = rsaEncrypt(ownKey().publicKey, key);
    // Key line, file id, message id, receiver, sender, size, encrypted name and time, then the
    // files count with a newline; only the size varies between cases.
    auto info = [&](const std::string& keyLine, const std::string& size, const std::string& name) {
        return fileInfoFrame(23, {keyLine, "{F1}", "{M1}", kOwnHash, kFriendHash, size, name,
                                  encryptAesGcmToBase64(key, "09:00"), "1\n"});
    };
    const std::string goodName = encryptAesGcmToBase64(key, "a.txt");
    // Announces 11 bytes but has only 3 body bytes, too few to take out a text.
    Bytes shortBody = headerBytes(23, 11);
    shortBody.insert(shortBody.end(), {1, 2, 3});

    struct Case {
        const char* name;
        Bytes stream;
        bool withFile;  // the report carries the file whose info was read
        const char* log;
    } cases[] = {
        {"size below 8", headerBytes(23, 7), false, "File info size out of range: 7"},
        {"size above 16 MiB", headerBytes(23, (16u << 20) + 1), false, "File info size out of range: 16777217"},
        {"size near 4 GiB", headerBytes(23, 0xFFFFFFFFu), false, "File info size out of range: 4294967295"},
        {"text cannot be taken out", shortBody, false, "Message body too small for data type"},
        {"size not a number", info(wrapped, "12x", goodName), true, "Invalid file info: bad size"},
        {"size beyond 32 bits", info(wrapped, "2147483648", goodName), true, "Invalid file info: bad size"},
        {"negative size", info(wrapped, "-5", goodName), true, "Invalid file info: bad size"},
    };

    LoopbackServer server;
    TestClient& client = makeClient();
    client.startDelivery();
    auto messages = connectMessages(client, server);
    std::size_t reports = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Log::clear();
        // The first case opens the files connection; later ones reopen it, since each report
        // closes both sockets.
        if (reports == 0)
            ASSERT_TRUE(client.connectFiles(kOwnHash, "127.0.0.1", server.port()));
        else
            client.reconnectFiles(kOwnHash);
        // The accept must come after the connect or reconnect, on the same server.
        auto files = acceptFiles(server);
        files->write(c.stream);
        ++reports;
        // Each case adds exactly one receive report.
        ASSERT_TRUE(client.waitUntil([&](const Events& e) { return e.receiveErrors.size() == reports; }));
        const Events e = client.snapshot();
        const auto& [error, file] = e.receiveErrors.back();
        // An unreadable info is a protocol error, unlike a file that is only not stored.
        EXPECT_EQ(error, std::make_error_code(std::errc::protocol_error));
        // Only reports for infos whose text was read carry the file.
        EXPECT_EQ(file.has_value(), c.withFile);
        if (file) {
            EXPECT_EQ(file->fileId, "{F1}");
        }
        EXPECT_TRUE(Log::contains(c.log));
    }
    // None of the cases stored anything.
    EXPECT_TRUE(filesUnder(downloads()).empty());
    EXPECT_TRUE(client.snapshot().files.empty());
    EXPECT_EQ(client.snapshot().connectionLost, 0);  // the client decides what a report means
}

TEST_F(Transport, AFileInfoThatDoesNotDecryptDropsOnlyThatFile) {
    CryptoPP::SecByteBlock key;
    generateAesKey(key);
    const std::string wrapped = rsaEncrypt(ownKey().publicKey, key);
    // A base64 line the test expects not to decrypt under key.
    const std::string garbage = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo=";
    const std::string name = encryptAesGcmToBase64(key, "a.txt");
    const std::string time = encryptAesGcmToBase64(key, "09:00");
    // 20000 bytes, three records of either kind, which the receiver must read past to stay in
    // step.
    const std::string content = patternBytes(20000, 9);  // three records, read past

    struct Case {
        const char* name;
        std::string sender, keyLine, nameLine, timeLine, caption;
    } cases[] = {
        {"key does not unwrap", kFriendHash, "QUJD", name, time, ""},
        {"name does not decrypt", kFriendHash, wrapped, garbage, time, ""},
        {"time does not decrypt", kFriendHash, wrapped, name, garbage, ""},
        {"caption does not decrypt", kFriendHash, wrapped, name, time, garbage},
        {"update whose key does not unwrap", "server", "QUJD", "setup", "09:00", ""},
    };

    LoopbackServer server;
    TestClient& client = makeClient();
    client.startDelivery();
    auto messages = connectMessages(client, server);
    auto files = connectFiles(client, server);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        Log::clear();
        // The same line order as in the previous test, with the caption as the tenth line.
        Bytes stream = fileInfoFrame(23, {c.keyLine, "{BAD" + std::to_string(i) + "}", "{M1}", kOwnHash, c.sender,
                                          std::to_string(content.size()), c.nameLine, c.timeLine, "1", c.caption});
        // Sent as from "server", which the receiver treats as an update whose records carry 8220
        // bytes.
        const bool plain = c.sender == "server";
        // 20000 bytes make 3 records either way: (20000 + 8219) / 8220 and (20000 + 8191) / 8192
        // are both 3.
        const std::size_t records = (content.size() + (plain ? 8219 : 8191)) / (plain ? 8220 : 8192);
        // Filler bytes the length of the records the info announces; the receiver must skip them
        // without decrypting.
        const std::string recordBytes = patternBytes(records * kChunkRecordSize, 4);
        stream.insert(stream.end(), recordBytes.begin(), recordBytes.end());
        OutgoingFile next;
        next.fileId = "{NEXT" + std::to_string(i) + "}";
        next.content = patternBytes(9000, static_cast<unsigned>(i));
        const Bytes good = encryptedFileStream(next, ownKey().publicKey);
        stream.insert(stream.end(), good.begin(), good.end());
        files->write(stream);

        ASSERT_TRUE(client.waitUntil([&](const Events& e) { return e.files.size() == i + 1; }));
        const Events e = client.snapshot();
        EXPECT_EQ(e.files.back().fileId, next.fileId);
        EXPECT_EQ(testutil::readFile(e.files.back().filePath), next.content);
        ASSERT_EQ(e.receiveErrors.size(), i + 1);
        EXPECT_EQ(e.receiveErrors.back().first, net::fileNotStored());
        ASSERT_TRUE(e.receiveErrors.back().second.has_value());
        EXPECT_EQ(e.receiveErrors.back().second->fileId, "{BAD" + std::to_string(i) + "}");
        // A dropped info reports no progress.
        EXPECT_EQ(e.receiveProgress.count("{BAD" + std::to_string(i) + "}"), 0u);
        EXPECT_TRUE(Log::contains("File info does not decrypt, skipping the file"));
    }
    // Nothing of the dropped files is left; both connections stayed up.
    EXPECT_EQ(filesUnder(downloads()).size(), std::size(cases));
    // Nothing was stored for the dropped update either.
    EXPECT_TRUE(filesUnder(tmp() / "updaterTemporary").empty());
    EXPECT_EQ(client.snapshot().connectionLost, 0);
    EXPECT_TRUE(client.isConnected());
    client.send(textMessage(10, "still here"));
    EXPECT_EQ(frameText(messages->readFrame()), "still here");
    // Both connections stay up after every dropped file.
    EXPECT_FALSE(files->seesEnd(50ms));
}

// ---- delivery loop

TEST_F(Transport, DeliveryKeepsTheOrderOfArrivalAcrossBothQueuesAndWakesOnEveryPush) {
    // "m<id>" queues a message, "f<id>" a file, in this order, before the loop runs.
    const std::vector<std::vector<std::string>> cases{
        {"m1", "f{A}"},                      // a file queued just after a message waits for it
        {"f{A}", "m1"},
        {"m1", "f{A}", "m2", "f{B}", "f{C}", "m3"},
        {"f{A}", "f{B}", "m1", "m2"},
    };
    for (const auto& pushes : cases) {
        SCOPED_TRACE(::testing::PrintToString(pushes));
        // A fresh client per case, whose delivery loop is not started until its queues are filled.
        TestClient& client = makeClient();
        std::vector<std::string> expected;
        for (const std::string& p : pushes) {
            if (p[0] == 'm') {
                const uint32_t id = static_cast<uint32_t>(std::stoul(p.substr(1)));
                // Pushed straight into the incoming queues, which TestClient exposes, before
                // startDelivery.
                client.incomingMessages.push_back(net::Message(id));
                expected.push_back("message:" + std::to_string(id));
            } else {
                net::File file;
                file.fileId = p.substr(1);
                client.incomingFiles.push_back(file);
                expected.push_back("file:" + file.fileId);
            }
        }
        client.startDelivery();
        // The loop delivers in the order of the pushes across both queues.
        ASSERT_TRUE(client.waitUntil([&](const Events& e) { return e.order.size() == expected.size(); }));
        EXPECT_EQ(client.snapshot().order, expected);

        client.incomingMessages.push_back(net::Message(9));  // the loop sleeps by now; a push wakes it
        ASSERT_TRUE(client.waitUntil([&](const Events& e) { return e.order.size() == expected.size() + 1; }));
        EXPECT_EQ(client.snapshot().order.back(), "message:9");
    }
}

TEST_F(Transport, DeliveryStopsAtTheMessageLimitButGoesOnWithFiles) {
    TestClient& client = makeClient();
    for (uint32_t id : {1u, 2u}) client.incomingMessages.push_back(net::Message(id));
    for (const char* id : {"{A}", "{B}"}) {
        net::File f;
        f.fileId = id;
        client.incomingFiles.push_back(f);
    }
    // A message limit of one: message 1 is delivered, message 2 is not, while both files still
    // are.
    client.startDelivery(1);
    ASSERT_TRUE(client.waitUntil([](const Events& e) { return e.files.size() == 2; }));
    // Message 2 is still missing once both files are in, so the limit held.
    EXPECT_EQ(client.snapshot().order, (std::vector<std::string>{"message:1", "file:{A}", "file:{B}"}));
}

TEST_F(Transport, AnAvatarArrivingJustAfterTheResultsIsDeliveredAfterThem) {
    LoopbackServer server;
    TestClient& client = makeClient();
    auto messages = connectMessages(client, server);
    auto files = connectFiles(client, server);

    // A message with id 41 arrives before the avatar; the delivery loop is not yet running, so it
    // stays queued.
    messages->write(frameBytes(41, "results"));
    // Waits until the message is queued, so its arrival is known to come before the avatar's.
    ASSERT_TRUE(eventually([&] { return client.incomingMessages.size() == 1; }));
    files->write(avatarStream(49, loginHash('C'), "picture"));
    // The avatar is queued second, also before the delivery loop runs.
    ASSERT_TRUE(eventually([&] { return client.incomingFiles.size() == 1; }));
    client.startDelivery();
    ASSERT_TRUE(client.waitUntil([](const Events& e) { return e.order.size() == 2; }));
    // The avatar has an empty file id, so its entry reads "file:"; it comes after the message that
    // arrived first.
    EXPECT_EQ(client.snapshot().order, (std::vector<std::string>{"message:41", "file:"}));
    // Type 49 marks the delivered avatar as temporary.
    EXPECT_TRUE(client.snapshot().files[0].isTemporaryAvatar);
}

}  // namespace
