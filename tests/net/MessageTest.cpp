/*
 * Tests the wire frame of net::Message, the net::File record with its fileWrapper, the thread-safe
 * net::SafeDeque and the handshake answer functions. wire() builds a message as it is sent: the
 * header of kHeaderSize bytes written by encodeHeader, followed by the body.
 */
#include <gtest/gtest.h>

#include "net/File.h"
#include "net/Handshake.h"
#include "net/Message.h"
#include "net/SafeDeque.h"

#include <thread>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes wire(const net::Message& m) {
    Bytes out(net::Message::kHeaderSize);
    m.encodeHeader(out.data());
    out.insert(out.end(), m.body.begin(), m.body.end());
    return out;
}

TEST(MessageFrame, AbcGoesOnTheWireByteForByte) {
    net::Message m(10);
    m << "abc";
    EXPECT_EQ(m.size, 15u);
    // The header holds id 10 and size 15 as little-endian 32-bit words. The body is the text bytes
    // followed by its length, 3, in four bytes. The size is 8 + 3 + 4 = 15.
    EXPECT_EQ(wire(m), (Bytes{0x0A, 0, 0, 0, 0x0F, 0, 0, 0, 0x61, 0x62, 0x63, 0x03, 0, 0, 0}));
    std::string out;
    m >> out;
    EXPECT_EQ(out, "abc");
    EXPECT_TRUE(m.body.empty());
    // Reading the text empties the body, and size drops back to the 8-byte header alone.
    EXPECT_EQ(m.size, 8u);
}

TEST(MessageFrame, EmptyTextRoundTrips) {
    net::Message m;
    m << "";
    EXPECT_EQ(m.body, (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(m.size, 12u);
    std::string out = "x";
    m >> out;
    EXPECT_EQ(out, "");
}

TEST(MessageFrame, HeaderDecodesWhatItEncodes) {
    net::Message m(0xA1B2C3D4);
    m.size = 0x01020304;
    uint8_t h[8];
    m.encodeHeader(h);
    net::Message back = net::Message::decodeHeader(h);
    EXPECT_EQ(back.id, m.id);
    EXPECT_EQ(back.size, m.size);
}

TEST(MessageFrame, ShortBodiesThrow) {
    struct Case {
        Bytes body;
        const char* error;
    } cases[] = {
        {{1, 2, 3}, "Message body too small for data type"},
        {{0x61, 0x62, 0x05, 0, 0, 0}, "Message body too small for string"},
    };
    // Three bytes cannot hold a four-byte length. In the second case the last four bytes give a
    // length of 5, but only two bytes come before them.
    for (const Case& c : cases) {
        net::Message m;
        m.body = c.body;
        std::string out;
        try {
            m >> out;
            ADD_FAILURE() << "no exception for " << c.error;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

TEST(FileRecord, DefaultsAndWrapper) {
    net::File f;
    EXPECT_TRUE(f.fileName.empty());
    EXPECT_FALSE(f.isAvatar);
    EXPECT_TRUE(f.publicKey.GetModulus().IsZero());
    f.fileName = "a.txt";
    // Changing the copy must leave the original's name as it was.
    net::File copy = f;
    copy.fileName = "b.txt";
    EXPECT_EQ(f.fileName, "a.txt");

    fileWrapper w(true, f);
    EXPECT_TRUE(w.isLoaded);
    EXPECT_FALSE(w.isLoading);
    EXPECT_FALSE(w.isNeedToResend);
    EXPECT_EQ(w.file.fileName, "a.txt");
}

TEST(SafeDeque, HandsItemsBetweenThreadsInOrder) {
    net::SafeDeque<int> q;
    constexpr int kCount = 5000;
    std::thread producer([&] {
        for (int i = 0; i < kCount; ++i) q.push_back(i);
    });
    std::vector<int> seen;
    // The consumer polls with a timeout until all 5000 items arrive, then checks they came out in
    // the order they were pushed.
    while (static_cast<int>(seen.size()) < kCount) {
        if (q.waitFor(std::chrono::milliseconds(100))) seen.push_back(q.pop_front());
    }
    producer.join();
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(seen[static_cast<size_t>(i)], i);
    EXPECT_TRUE(q.empty());
}

TEST(SafeDeque, WaitTimesOutWhenEmpty) {
    net::SafeDeque<int> q;
    EXPECT_FALSE(q.waitFor(std::chrono::milliseconds(5)));
    q.push_back(7);
    EXPECT_TRUE(q.waitFor(std::chrono::milliseconds(5)));
    EXPECT_EQ(q.front(), 7);
}

TEST(Handshake, KnownAnswers) {
    EXPECT_EQ(net::handshake::answer(0x0123456789ABCDEFULL), 0x2545F49B3034D781ULL);
    EXPECT_EQ(net::handshake::filesAnswer(0x0123456789ABCDEFULL), 0x2545F49B30F5D76FULL);
    EXPECT_EQ(net::handshake::answer(0), 0x2545F4E2B99FEBCCULL);
}

}  // namespace
