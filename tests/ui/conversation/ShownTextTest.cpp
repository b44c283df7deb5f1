// What a bubble shows of a message, and what a selection of it copies.

#include "ui/common/PlainText.h"
#include "ui/conversation/ShownText.h"

#include <gtest/gtest.h>

#include <QString>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

QString timesOver(const QString& unit, int n) { return unit.repeated(n); }

const QString kShownMarker = QString::fromUtf8(plaintext::kShortenedMarker);

TEST(ShownText, BoundsMarksLinesAndLengthAndFoldsCarriageReturns) {
    const QString acute = QStringLiteral("\u0301");
    struct Case {
        const char* name;
        QString stored;
        QString shown;
    };
    const Case cases[] = {
        {"plain", "hello\nworld", "hello\nworld"},
        {"crlf is one break", "a\r\nb\r\n", "a\nb\n"},
        {"lone cr breaks", "a\rb", "a\nb"},
        {"a few marks stay", "e" + timesOver(acute, 3) + "x", "e" + timesOver(acute, 3) + "x"},
        {"a pile of marks is cut to a handful", "a" + timesOver(acute, 100000),
         "a" + timesOver(acute, ShownText::kMarksPerBase)},
        {"each base gets its own handful", timesOver("a" + timesOver(acute, 20), 2),
         timesOver("a" + timesOver(acute, ShownText::kMarksPerBase), 2)},
        {"marks outside the basic plane count", "a" + timesOver(QStringLiteral("\U0001D167"), 50),
         "a" + timesOver(QStringLiteral("\U0001D167"), ShownText::kMarksPerBase)},
        {"line feeds beyond the limit", timesOver("\n", 100000), timesOver("\n", ShownText::kMaxLines) + kShownMarker},
        {"long text", timesOver("x", 100000), timesOver("x", ShownText::kMaxCharacters) + kShownMarker},
        {"exactly the limit", timesOver("x", ShownText::kMaxCharacters), timesOver("x", ShownText::kMaxCharacters)},
        {"a pair is not split at the cut", timesOver("x", ShownText::kMaxCharacters - 1) + QStringLiteral("\U0001F600"),
         timesOver("x", ShownText::kMaxCharacters - 1) + kShownMarker},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ShownText shown(c.stored);
        EXPECT_TRUE(shown.text() == c.shown) << shown.text().size() << " characters: " << shown.text().left(40).toStdString();
        EXPECT_EQ(shown.isCut(), c.shown.endsWith(kShownMarker));
        EXPECT_EQ(shown.storedSize(), c.stored.size());
    }
}

TEST(ShownText, ASelectionCopiesTheMessageAsItWasSent) {
    const QString acute = QStringLiteral("\u0301");
    const QString piled = "ab" + timesOver(acute, 30) + "cd";
    const QString crlf = "one\r\ntwo\r\nthree";
    const QString longText = timesOver("0123456789", 2000);  // 20,000 characters
    struct Case {
        const char* name;
        QString stored;
        qsizetype from, to;  // in the shown text
        QString copied;
    };
    const qsizetype marksEnd = 2 + ShownText::kMarksPerBase;  // just past the marks kept
    const Case cases[] = {
        {"before the marks", piled, 0, 1, "a"},
        {"over the marks", piled, 0, marksEnd, "ab" + timesOver(acute, 30)},
        {"from after the marks", piled, marksEnd, marksEnd + 2, "cd"},
        {"a line with its break", crlf, 0, 4, "one\r\n"},
        {"a line without its break", crlf, 0, 3, "one"},
        {"the second line", crlf, 4, 7, "two"},
        {"all of a crlf text", crlf, 0, 13, crlf},
        {"within the shown part", longText, 10, 20, "0123456789"},
        {"up to the marker", longText, 0, ShownText::kMaxCharacters, longText.left(ShownText::kMaxCharacters)},
        {"into the marker gives the rest", longText, 5, ShownText::kMaxCharacters + 3, longText.mid(5)},
        {"all of it", longText, 0, ShownText::kMaxCharacters + kShownMarker.size(), longText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ShownText shown(c.stored);
        const QString copied = shown.storedSlice(c.stored, c.from, c.to, shown.cutAt());
        EXPECT_TRUE(copied == c.copied) << copied.size() << " characters: " << copied.left(40).toStdString();
    }
    // A layout that shows fewer characters than the text: past them, the rest of the message.
    const ShownText shown(longText);
    EXPECT_TRUE(shown.storedSlice(longText, 100, 600, 500) == longText.mid(100));
    EXPECT_TRUE(shown.storedSlice(longText, 100, 500, 500) == longText.mid(100, 400));
}

// From the model's UTF-8 no more than the start is read: a message of
// megabytes shows as its start does, with the marker, and copying the shown
// text and past it still gives the message as it came.
TEST(ShownText, FromTheModelOnlyTheStartIsRead) {
    const std::size_t limit = ShownText::kReadBytes;
    const std::string acute = "\u0301";  // two bytes
    std::string marks = "a";
    while (marks.size() < 4 * limit) marks += acute;
    // Marks under one letter, bytes in all: none of them shows, so all of them are read.
    auto piled = [&](std::size_t bytes) {
        std::string text = bytes % 2 ? "a" : "ab";
        while (text.size() < bytes) text += acute;
        return text;
    };
    std::string straddling = piled(limit - 1);
    straddling += "\u20AC\u20AC";  // the first of these three-byte characters starts before the limit
    std::string strays = piled(limit - 2);
    strays += std::string(8, '\x80');  // continuation bytes with no start
    struct Case {
        const char* name;
        std::string stored;
        bool partial;
    };
    const Case cases[] = {
        {"short", "hello\r\nworld", false},
        {"exactly what is read", piled(limit), false},
        {"one byte more", piled(limit) + "x", true},
        {"a long text is read only as far as it shows", std::string(limit, 'x'), true},
        {"a letter under megabytes of marks", marks, true},
        {"a character across the limit", straddling, true},
        {"stray continuation bytes at the limit", strays, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString whole = QString::fromStdString(c.stored);
        const ShownText shown(c.stored);
        EXPECT_EQ(shown.readsPart(), c.partial);
        EXPECT_TRUE(shown.text().isValidUtf16());
        EXPECT_TRUE(shown.standsFor(whole));
        if (!c.partial) {
            EXPECT_TRUE(shown.text() == ShownText(whole).text()) << "as the whole text shows";
            EXPECT_EQ(shown.storedSize(), whole.size());
            EXPECT_FALSE(shown.standsFor(whole + "x"));
            continue;
        }
        EXPECT_LE(shown.storedSize(), static_cast<qsizetype>(limit));
        EXPECT_TRUE(shown.isCut()) << "the rest is behind the marker";
        EXPECT_TRUE(shown.text().endsWith(kShownMarker));
        const QString visible = shown.text().left(shown.cutAt());
        EXPECT_TRUE(ShownText(whole).text().startsWith(visible)) << "the start shows as in the whole text";
        EXPECT_TRUE(shown.storedSlice(whole, 0, shown.text().size(), shown.cutAt()) == whole) << "all of it";
        EXPECT_TRUE(shown.storedSlice(whole, 1, shown.cutAt() + 1, shown.cutAt()) == whole.mid(1));
        EXPECT_FALSE(shown.standsFor(whole.left(shown.storedSize() - 1)));
    }
}

// Where a read of all of ShownText::kReadBytes of stored ends.
std::size_t wholeReadEnd(const std::string& stored) {
    std::size_t end = std::min(stored.size(), ShownText::kReadBytes);
    for (int step = 0; step < 3 && end > 0 && end < stored.size(); ++step) {
        if ((static_cast<unsigned char>(stored[end]) & 0xC0) != 0x80) break;
        --end;
    }
    return end;
}

// Generated messages of every kind of piece, around the bounds in size: what the model's UTF-8
// shows, and where each shown offset maps, is what a read of all of kReadBytes gives, however
// little of them was read.
TEST(ShownText, AStartReadInPartShowsAsAllOfItsBytesWould) {
    const std::vector<std::string> pieces = {
        "x", "word ", "\n", "\r\n", "\r", "\u0301", "\u20AC", "\U0001F600", "\u05D0", "\x80", "\xC3", "\xF0\x9F",
    };
    std::mt19937 random(20261217);
    for (int run = 0; run < 150; ++run) {
        std::string stored;
        const std::size_t size = std::uniform_int_distribution<std::size_t>(0, 3 * ShownText::kReadBytes)(random);
        stored.reserve(size + 8);
        while (stored.size() < size) {
            const std::string& piece = pieces[random() % pieces.size()];
            // Long runs of one piece: piles of marks, of breaks, words without end.
            const std::size_t times = random() % 4 == 0 ? random() % 20000 : 1;
            for (std::size_t i = 0; i < times && stored.size() < size; ++i) stored.append(piece);
        }
        SCOPED_TRACE(testing::Message() << "run " << run << ", " << stored.size() << " bytes");
        const std::size_t end = wholeReadEnd(stored);
        const ShownText expected(QString::fromUtf8(stored.data(), static_cast<qsizetype>(end)));
        const bool longer = end < stored.size();
        const ShownText shown(stored);
        const QString marker = longer && !expected.isCut() ? kShownMarker : QString();
        ASSERT_TRUE(shown.text() == expected.text() + marker) << shown.text().size() << " against " << expected.text().size();
        ASSERT_EQ(shown.cutAt(), expected.cutAt());
        for (qsizetype at = 0; at <= shown.cutAt(); at += 1 + at / 64)
            ASSERT_EQ(shown.storedOffset(at), expected.storedOffset(at)) << "at " << at;
        EXPECT_LE(shown.storedSize(), expected.storedSize());
        EXPECT_TRUE(shown.standsFor(QString::fromUtf8(stored.data(), static_cast<qsizetype>(stored.size()))));
    }
}

}  // namespace
