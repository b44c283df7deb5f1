/*
 * Feeds Message::deserialize random texts and damaged copies of serialized sample messages. Each
 * input must give null or a message, and a message must come back unchanged after serialize and
 * deserialize. Fixed seeds make each test replay the same 3000 inputs on every run. A last test
 * checks that file counts that are negative, too large, not numeric or empty give null.
 */
#include <gtest/gtest.h>

#include "model/Message.h"

#include <memory>
#include <random>
#include <string>

// Stored message texts come from the disk: whatever they hold, a read gives
// null or a message and never throws or crashes.
namespace {

// Bytes the format gives meaning to, more often than chance would.
const std::string kInteresting = "||||\\\\truefalse0123456789-+ \n";

std::string randomText(std::mt19937& rng, std::size_t maxLength) {
    // The length is 0 to maxLength inclusive.
    std::string s(rng() % (maxLength + 1), '\0');
    for (char& c : s)
        c = rng() % 2 ? kInteresting[rng() % kInteresting.size()] : static_cast<char>(rng() % 256);
    return s;
}

// One to four edits of the kinds a damaged file shows: flipped, inserted, cut, repeated bytes.
std::string mutate(std::string s, std::mt19937& rng) {
    const unsigned edits = 1 + rng() % 4;
    for (unsigned e = 0; e < edits; ++e) {
        // An empty string is edited at 0, and each case below copes with that.
        const std::size_t at = s.empty() ? 0 : rng() % s.size();
        switch (rng() % 5) {
        case 0:
            // Flips one of the eight bits of one byte.
            if (!s.empty()) s[at] = static_cast<char>(s[at] ^ (1u << (rng() % 8)));
            break;
        case 1:
            s.insert(at, 1, kInteresting[rng() % kInteresting.size()]);
            break;
        case 2:
            // Removes 0 to 15 bytes, and erase stops at the end.
            s.erase(at, rng() % 16);
            break;
        case 3:
            // Cuts everything from at onward.
            s.resize(at);
            break;
        default:
            // Repeats up to 31 bytes in place, and substr stops at the end.
            s.insert(at, s.substr(at, rng() % 32));
            break;
        }
    }
    return s;
}

Message sampleMessage(std::mt19937& rng) {
    Message m;
    // The text and file name hold '|' and '\\', the bar that separates fields, so every sample
    // needs escaping.
    m.text = "hi | there \\ " + std::to_string(rng() % 1000);
    m.time = "12:34";
    m.id = "{0000ABCD-0000-0000-0000-" + std::to_string(rng()) + "}";
    m.isMine = rng() % 2 == 0;
    m.isRead = rng() % 2 == 0;
    const unsigned files = rng() % 3;
    for (unsigned i = 0; i < files; ++i) {
        fileWrapper w;
        w.isLoaded = i % 2 == 0;
        w.file.messageId = m.id;
        w.file.fileId = "{F" + std::to_string(i) + "}";
        w.file.fileName = "a|b\\c.txt";
        w.file.fileSize = std::to_string(rng() % 100000);
        w.file.filesCount = std::to_string(files);
        w.file.time = "01:02";
        m.files.push_back(w);
    }
    return m;
}

// A message read from any text writes a text that reads back to the same message.
void expectReadable(const std::string& text) {
    std::unique_ptr<Message> m;
    ASSERT_NO_THROW(m.reset(Message::deserialize(text))) << text;
    // Null is an accepted answer; only a message has to read back.
    if (!m) return;
    // Writing then reading must keep the text, time, id, flags and each file's id and wrapped key.
    std::unique_ptr<Message> again(Message::deserialize(m->serialize()));
    ASSERT_NE(again, nullptr) << text;
    EXPECT_EQ(again->text, m->text);
    EXPECT_EQ(again->time, m->time);
    EXPECT_EQ(again->id, m->id);
    EXPECT_EQ(again->isMine, m->isMine);
    EXPECT_EQ(again->isRead, m->isRead);
    ASSERT_EQ(again->files.size(), m->files.size());
    for (std::size_t i = 0; i < m->files.size(); ++i) {
        EXPECT_EQ(again->files[i].file.fileId, m->files[i].file.fileId);
        EXPECT_EQ(again->files[i].file.wrappedFileKey, m->files[i].file.wrappedFileKey);
    }
}

TEST(MessageTextRobustness, RandomTextsGiveNullOrAMessage) {
    std::mt19937 rng(1234);
    for (int i = 0; i < 3000; ++i) expectReadable(randomText(rng, 160));
}

TEST(MessageTextRobustness, DamagedStoredTextsGiveNullOrAMessage) {
    std::mt19937 rng(99);
    for (int i = 0; i < 3000; ++i) expectReadable(mutate(sampleMessage(rng).serialize(), rng));
}

TEST(MessageTextRobustness, FileCountsThatDoNotFitGiveNull) {
    const std::string head = "t|12:00|{id}|true|false|false|";
    for (const char* count : {"-1", "4294967295", "18446744073709551615", "99999999999999999999999", "1",
                              "2", "x", ""}) {
        SCOPED_TRACE(count);
        // Nothing follows the count's closing bar, so even 1 and 2 lack the file records they
        // announce.
        std::unique_ptr<Message> m(Message::deserialize(head + count + "|"));
        EXPECT_EQ(m, nullptr);
    }
}

}  // namespace
