// What a bubble shows of a message, and what a selection of it copies.

#include "ui/common/PlainText.h"
#include "ui/conversation/ShownText.h"

#include <gtest/gtest.h>

#include <QString>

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

}  // namespace
