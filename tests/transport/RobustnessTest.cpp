#include <gtest/gtest.h>

#include "Loopback.h"
#include "FuzzInput.h"
#include "TempDir.h"
#include "TestClient.h"
#include "TestKeys.h"
#include "TransportTestUtil.h"
#include "net/Message.h"

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>
#include <stdexcept>
#include <string>

// Whatever the server sends, the client neither crashes nor loses what came
// whole: damaged frames and files end in a reported loss or a dropped item,
// and the next exchange after a reconnect works.
namespace {

using namespace nettest;
namespace fs = std::filesystem;

using testutil::randomBytes;

// ---- the records

TEST(MessageRecordRobustness, RandomBodiesReadOutOrThrowRuntimeError) {
    std::mt19937 rng(53);
    for (int i = 0; i < 3000; ++i) {
        net::Message m(7);
        if (i % 2 == 0) {
            const std::string body = randomBytes(rng, 40);
            m.body.assign(body.begin(), body.end());
            // A small count now and then, so that some texts do come out.
            if (m.body.size() >= 4 && rng() % 2) m.body[m.body.size() - 4] = static_cast<uint8_t>(rng() % 40);
            if (m.body.size() >= 4) std::fill(m.body.end() - 3, m.body.end(), 0);
        } else {
            m << randomBytes(rng, 20) << randomBytes(rng, 20);
            m.body[rng() % m.body.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        }
        m.size = static_cast<uint32_t>(m.body.size() + 8);
        for (int take = 0; take < 4; ++take) {
            const std::size_t before = m.body.size();
            std::string text;
            try {
                m >> text;
            } catch (const std::runtime_error&) {
                break;
            } catch (...) {
                ADD_FAILURE() << "an error other than std::runtime_error";
                break;
            }
            EXPECT_EQ(before, m.body.size() + 4 + text.size());
            EXPECT_EQ(m.size, m.body.size() + 8);
        }
    }
}

// ---- the connections

class TransportRobustness : public testutil::TempDirTest {
protected:
    // A small key keeps the many unwrapped file keys cheap under the sanitizers.
    const testutil::TestKeyPair& key = testutil::testKey(testutil::kKey1024);
    LoopbackServer server;
    TestClient client{key.privateKey, key.publicKey};

    void SetUp() override { client.startDelivery(); }

    std::unique_ptr<Peer> acceptMessages() {
        auto peer = server.accept();
        peer->messagesHandshake();
        if (!eventually([&] { return client.isConnected(); })) throw std::runtime_error("not connected");
        return peer;
    }
    std::unique_ptr<Peer> acceptFiles() {
        auto peer = server.accept();
        EXPECT_EQ(peer->filesHandshake(), kOwnHash);
        return peer;
    }
};

struct Frame {
    uint32_t id;
    Bytes body;
};

TEST_F(TransportRobustness, RandomFramesArriveWholeOrEndInOneLoss) {
    std::mt19937 rng(59);
    std::vector<Frame> sent;
    ASSERT_TRUE(client.connect("127.0.0.1", server.port()));
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        if (round > 0) client.reconnectMessages();
        auto peer = acceptMessages();

        Bytes stream;
        const unsigned frames = rng() % 12;
        for (unsigned f = 0; f < frames; ++f) {
            Frame frame{static_cast<uint32_t>(rng()), {}};
            uint32_t size = 8;
            if (rng() % 6 == 0) {
                size = rng() % 8;  // below a header: the header alone is the frame
            } else {
                const std::string body = rng() % 2 ? randomBytes(rng, 300) : std::string();
                frame.body.assign(body.begin(), body.end());
                size = static_cast<uint32_t>(8 + body.size());
            }
            const Bytes header = headerBytes(frame.id, size);
            stream.insert(stream.end(), header.begin(), header.end());
            stream.insert(stream.end(), frame.body.begin(), frame.body.end());
            sent.push_back(std::move(frame));
        }
        // Then a frame that never completes, or the header of one too large to take.
        const bool tooLarge = rng() % 3 == 0;
        const uint32_t tailSize = tooLarge ? 0xFFFFFFF0u : 9 + rng() % 2000;
        Bytes tail = headerBytes(static_cast<uint32_t>(rng()), tailSize);
        const std::string partial = tooLarge ? std::string() : randomBytes(rng, tailSize - 9);
        tail.insert(tail.end(), partial.begin(), partial.end());
        tail.resize(rng() % (tail.size() + 1));
        stream.insert(stream.end(), tail.begin(), tail.end());

        peer->writeInPieces(stream, 1 + rng() % 700);
        peer->close();
        ASSERT_TRUE(client.waitUntil([&](const Events& e) {
            return e.connectionLost == round + 1 && e.messages.size() == sent.size();
        }));
    }
    const Events e = client.snapshot();
    ASSERT_EQ(e.messages.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(e.messages[i].id, sent[i].id) << i;
        EXPECT_EQ(e.messages[i].body, sent[i].body) << i;
    }

    // After all that, a plain exchange both ways.
    client.reconnectMessages();
    auto peer = acceptMessages();
    net::Message hello(10);
    hello << "hello";
    client.send(hello);
    EXPECT_EQ(frameText(peer->readFrame()), "hello");
    peer->write(frameBytes(11, "back"));
    ASSERT_TRUE(client.waitUntil([&](const Events& ev) { return ev.messages.size() == sent.size() + 1; }));
    EXPECT_EQ(frameText(client.snapshot().messages.back()), "back");
}

// One of the streams the server sends on the files connection, damaged.
Bytes damagedFileStream(std::mt19937& rng, const CryptoPP::RSAFunction& clientKey) {
    OutgoingFile file;
    file.content = patternBytes(rng() % 20000, rng() % 100);
    Bytes stream;
    switch (rng() % 5) {
    case 0:
        stream = encryptedFileStream(file, clientKey);
        break;
    case 1:
        file.name = "setup.exe";
        stream = updateFileStream(file, clientKey);
        break;
    case 2:
        stream = avatarStream(rng() % 2 ? 47 : 49, loginHash('C'), file.content);
        break;
    case 3: {
        // An info text of random lines, some of them numbers.
        std::vector<std::string> lines(rng() % 12);
        for (std::string& line : lines) line = rng() % 3 ? std::to_string(rng() % 30000) : randomBytes(rng, 30);
        static const uint32_t kTypes[] = {5, 23, 47, 49, 0, 1000};
        stream = fileInfoFrame(kTypes[rng() % 6], lines);
        const std::string records = randomBytes(rng, 30000);
        stream.insert(stream.end(), records.begin(), records.end());
        return stream;
    }
    default: {
        const std::string bytes = randomBytes(rng, 3000);
        return Bytes(bytes.begin(), bytes.end());
    }
    }
    // Damage in the info frame, where it matters most, or anywhere.
    const unsigned edits = 1 + rng() % 3;
    for (unsigned e = 0; e < edits; ++e) {
        const std::size_t span = rng() % 2 ? std::min<std::size_t>(stream.size(), 400) : stream.size();
        const std::size_t at = rng() % span;
        switch (rng() % 3) {
        case 0:
            stream[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
            break;
        case 1:
            stream.insert(stream.begin() + static_cast<std::ptrdiff_t>(at), static_cast<uint8_t>(rng()));
            break;
        default:
            stream.erase(stream.begin() + static_cast<std::ptrdiff_t>(at));
            break;
        }
    }
    if (rng() % 4 == 0) stream.resize(rng() % stream.size());
    return stream;
}

TEST_F(TransportRobustness, DamagedFileStreamsAreDroppedAndTheNextFileArrives) {
    std::mt19937 rng(61);
    ASSERT_TRUE(client.connect("127.0.0.1", server.port()));
    auto messages = acceptMessages();  // keeps the endpoints for the reconnects
    ASSERT_TRUE(client.connectFiles(kOwnHash, "127.0.0.1", server.port()));
    constexpr std::size_t kCases = 60;
    for (std::size_t c = 0; c < kCases; ++c) {
        SCOPED_TRACE(c);
        if (c > 0) client.reconnectFiles(kOwnHash);
        auto files = acceptFiles();
        files->write(damagedFileStream(rng, key.publicKey));
        files->close();
        // Every stream ends with exactly one loss: its damage or, at the latest, the end of the stream.
        // A file whose info does not decrypt is reported alone before it, and the stream goes on.
        ASSERT_TRUE(client.waitUntil([&](const Events& e) {
            return std::count_if(e.receiveErrors.begin(), e.receiveErrors.end(),
                                 [](const auto& r) { return r.first != net::fileNotStored(); }) ==
                   static_cast<std::ptrdiff_t>(c + 1);
        }));
    }
    EXPECT_EQ(client.snapshot().connectionLost, 0);

    client.reconnectFiles(kOwnHash);
    auto files = acceptFiles();
    OutgoingFile good;
    good.fileId = "{GOOD}";
    good.content = patternBytes(9000, 3);
    files->write(encryptedFileStream(good, key.publicKey));
    ASSERT_TRUE(client.waitUntil([](const Events& e) { return !e.files.empty() && e.files.back().fileId == "{GOOD}"; }));
    const Events e = client.snapshot();
    EXPECT_EQ(testutil::readFile(e.files.back().filePath), good.content);

    // Nothing half-written stays behind, and nothing lands outside the folders the client writes to.
    std::set<fs::path> delivered;
    for (const net::File& f : e.files) {
        const fs::path p = fs::weakly_canonical(f.filePath);
        delivered.insert(p);
        const fs::path root = fs::weakly_canonical(tmp());
        EXPECT_EQ(p.string().rfind(root.string(), 0), 0u) << p;
    }
    for (const auto& entry : fs::recursive_directory_iterator(tmp())) {
        if (!entry.is_regular_file()) continue;
        const fs::path p = fs::weakly_canonical(entry.path());
        if (p.string().find("/.config/") != std::string::npos) continue;
        EXPECT_EQ(delivered.count(p), 1u) << "left behind: " << p;
    }
}

}  // namespace
