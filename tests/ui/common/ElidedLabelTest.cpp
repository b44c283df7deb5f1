// Text cut to its box: the one-line label that ends in "…" and keeps the
// whole text, and the two-line wrap of the search cards.

#include "ui/common/PlainText.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QTextBoundaryFinder>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace {

using plaintext::ElidedLabel;

// The name shared by the label tests: a width of 60 px must cut it, while 1000 px must show it
// whole.
const QString kName = QStringLiteral("Galactic Silence (Connection Lost)");

// Each row gives the label a width and checks that the shown text fits its contents rect, that the
// whole text stays in fullText and accessibleName, and whether the label counts as cut. A cut text
// is the start of the name plus an ellipsis and comes with a tool tip, and an uncut one has none.
TEST(ElidedLabelTest, ShowsWhatFitsAndKeepsTheWholeText) {
    struct Row {
        const char* name;
        int width;  // -1: the label's own size hint
        bool cut;
    };
    const std::vector<Row> rows = {
        {"as wide as it asks", -1, false}, {"wider", 1000, false}, {"half", 0, true}, {"very narrow", 60, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QWidget host;
        auto* label = new ElidedLabel(kName, &host);
        // The style sheet changes the font and the padding, so the label has to take them into
        // account when it decides what fits.
        label->setStyleSheet("QLabel { font-size: 14px; font-weight: 600; padding: 10px 16px; }");
        // Showing the host polishes the label, which applies the style sheet before any size is
        // read.
        host.show();
        // If the size hint is W wide, -1 gives W and 0 gives W / 2 with integer division; any
        // other value is used as it is.
        const int width = row.width < 0 ? label->sizeHint().width() : row.width == 0 ? label->sizeHint().width() / 2
                                                                                     : row.width;
        label->resize(width, label->sizeHint().height());
        const QFontMetrics metrics(label->font());
        EXPECT_LE(metrics.horizontalAdvance(label->text()), label->contentsRect().width());
        EXPECT_EQ(label->fullText(), kName);
        EXPECT_EQ(label->accessibleName(), kName);
        EXPECT_EQ(label->isElided(), row.cut);
        if (row.cut) {
            EXPECT_TRUE(label->text().endsWith(u'\u2026')) << label->text().toStdString();
            // Once the ellipsis is chopped off, what is left must be a prefix of the name, so
            // cutting only ever removes text from the end.
            EXPECT_TRUE(kName.startsWith(label->text().chopped(1)));
            EXPECT_FALSE(label->toolTip().isEmpty());
        } else {
            EXPECT_EQ(label->text(), kName);
            EXPECT_TRUE(label->toolTip().isEmpty());
        }
    }
}

TEST(ElidedLabelTest, FitsAgainWhenResizedAndAsksForLittle) {
    QWidget host;
    auto* layout = new QHBoxLayout(&host);
    auto* label = new ElidedLabel(kName, &host);
    layout->addWidget(label);
    host.show();
    host.resize(60, 40);
    // The layout applies the new geometry through events, so they are processed before the label's
    // state is read.
    QApplication::processEvents();
    EXPECT_TRUE(label->isElided());
    host.resize(1000, 40);
    QApplication::processEvents();
    EXPECT_FALSE(label->isElided());
    EXPECT_EQ(label->text(), kName);
    // A long text never makes what holds the label wider.
    label->setFullText(kName.repeated(20));
    // The minimum stays under 60 px, so a layout can still shrink the label, while the size hint
    // still reports the width of the whole repeated text.
    EXPECT_LT(label->minimumSizeHint().width(), 60);
    EXPECT_GT(label->sizeHint().width(), 1000);
}

TEST(ElidedLabelTest, ShowsMarkupAndLineBreaksAsText) {
    QWidget host;
    auto* label = new ElidedLabel("<b>bold</b>\nnext", &host);
    host.show();
    // A newline is shown as a space and the tags as literal text, while fullText keeps the text as
    // given.
    label->resize(1000, 30);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), "<b>bold</b> next");
    EXPECT_EQ(label->fullText(), "<b>bold</b>\nnext");
    // Narrowing the label cuts the text, which is what gives it a tool tip.
    label->resize(40, 30);
    // The tool tip guesses its format: the text in it is escaped.
    EXPECT_FALSE(label->toolTip().contains("<b>"));
}

// Each of the characters a text layout breaks a line at.
struct Separator {
    const char* name;
    QString text;
};
// The list is built once, on the first call, and returned by reference.
const std::vector<Separator>& separators() {
    static const std::vector<Separator> all = {
        {"line feed", QStringLiteral("\n")},          {"carriage return", QStringLiteral("\r")},
        {"vertical tab", QStringLiteral("\v")},       {"form feed", QStringLiteral("\f")},
        {"next line", QStringLiteral("\u0085")},      {"line separator", QStringLiteral("\u2028")},
        {"paragraph separator", QStringLiteral("\u2029")},
    };
    return all;
}

// True if any character counts as a line break under plaintext::isLineBreak; it is used to check
// every output below.
bool hasLineBreak(const QString& text) { return std::any_of(text.cbegin(), text.cend(), plaintext::isLineBreak); }

// "Alice", a hundred separators, "Mallory": one line, as tall and as wide as
// "Alice", a hundred spaces, "Mallory", in the label and wherever outside text
// is cut to a box.
TEST(ElidedLabelTest, EveryLineAndParagraphSeparatorShowsAsASpace) {
    // The reference text: each of the 100 separators is replaced by a single space.
    const QString flat = "Alice" + QString(100, u' ') + "Mallory";
    QWidget host;
    // A label holding the flat text gives the reference size hint for every separator.
    auto* plain = new ElidedLabel(flat, &host);
    host.show();
    QFont font;
    font.setPixelSize(14);
    const QFontMetrics metrics(font);
    for (const Separator& row : separators()) {
        SCOPED_TRACE(row.name);
        const QString text = "Alice" + row.text.repeated(100) + "Mallory";
        // Each separator is one UTF-16 unit and becomes exactly one space, so the result equals
        // flat.
        EXPECT_EQ(plaintext::oneLine(text), flat);
        auto* label = new ElidedLabel(text, &host);
        label->show();
        label->resize(2000, 40);
        EXPECT_EQ(label->fullText(), text) << "the text is kept as it came";
        EXPECT_EQ(label->text(), flat);
        EXPECT_FALSE(label->isElided());
        EXPECT_EQ(label->sizeHint(), plain->sizeHint()) << "one line, as wide as the spaces";
        // Narrowing the label forces a cut, and the cut text must still hold no break.
        label->resize(60, 40);
        EXPECT_TRUE(label->isElided());
        EXPECT_FALSE(hasLineBreak(label->text()));
        EXPECT_EQ(label->sizeHint().height(), plain->sizeHint().height());
        // A doubled text, given through setFullText, must still keep the height of one line.
        label->setFullText(text + text);
        EXPECT_EQ(label->sizeHint().height(), plain->sizeHint().height()) << "after a new text";

        // The other routines must also drop the separators: elided at 80 px, and clipped for both
        // QString and std::string.
        EXPECT_FALSE(hasLineBreak(plaintext::elided(text, metrics, 80)));
        EXPECT_FALSE(hasLineBreak(plaintext::clipped(text)));
        EXPECT_FALSE(hasLineBreak(plaintext::clipped(text.toStdString())));
        // The two-line wrap of a search card: two lines at most, broken only where it wraps.
        const QString wrapped = plaintext::wrapped(text, font, 196, 2);
        // At most one newline means at most two lines.
        EXPECT_LE(wrapped.count(u'\n'), 1) << wrapped.toStdString();
        // Once the wrap's own newlines are removed, none of the separators may remain.
        EXPECT_FALSE(hasLineBreak(QString(wrapped).remove(u'\n')));
    }
}

// Whether text cut at its end leaves a user-perceived character of the whole
// text split (the cut ends inside one of them).
bool splitsACharacter(const QString& whole, qsizetype end) {
    // Only 64 units past the cut are given to the finder, so the megabyte rows are not copied
    // whole, while the boundary test at end still sees what follows it.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, whole.left(end + 64));
    finder.setPosition(end);
    // Not at a grapheme boundary means the cut ends inside a character.
    return !finder.isAtBoundary();
}

TEST(ShownNameTest, ClipsLongTextBetweenCharactersAndKeepsShortTextWhole) {
    const qsizetype limit = plaintext::kShownNameLength;
    QString marks = QStringLiteral("a");
    // An "a" followed by 100000 combining accents is one character far longer than the limit, so
    // no cut can fall between whole characters.
    for (int i = 0; i < 100000; ++i) marks += QChar(0x0301);
    struct Row {
        const char* name;
        QString text;
        bool whole;  // shown unchanged
        bool graphemeCut;  // cut between whole characters (not only code points)
    };
    const std::vector<Row> rows = {
        {"short", QStringLiteral("Ann Smith"), true, true},
        {"exactly the limit", QString(limit, u'x'), true, true},
        {"one over", QString(limit + 1, u'x'), false, true},
        {"a megabyte", QString(1 << 20, u'W'), false, true},
        {"pairs", QString::fromUtf8("\U0001F600").repeated(100000), false, true},
        {"a pair at the cut", QString(limit - 2, u'x') + QString::fromUtf8("\U0001F600").repeated(4), false, true},
        {"accented letters", QString::fromUtf8("e\u0301").repeated(1000), false, true},
        {"flags", QString::fromUtf8("\U0001F1E9\U0001F1EA").repeated(1000), false, true},
        {"a family", QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467").repeated(200), false, true},
        {"one letter under combining marks", marks, false, false},
        {"a pair under combining marks",
         QString::fromUtf8("\U0001F600") + QString(QChar(0x0301)).repeated(limit - 4) +
             QString::fromUtf8("\U0001D165").repeated(10),
         false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString shown = plaintext::shownName(row.text);
        // A lone surrogate left by a cut inside a pair makes the string fail isValidUtf16.
        EXPECT_TRUE(shown.isValidUtf16()) << "a surrogate pair split";
        EXPECT_EQ(plaintext::shownName(row.text.toStdString()), shown) << "the same from UTF-8";
        if (row.whole) {
            EXPECT_EQ(shown, row.text);
            continue;
        }
        // A cut may move back to keep characters whole, but it keeps between half the limit and
        // the whole limit.
        EXPECT_LE(shown.size(), limit);
        EXPECT_GE(shown.size(), limit / 2);
        ASSERT_TRUE(shown.endsWith(u'\u2026'));
        const QString kept = shown.chopped(1);
        EXPECT_TRUE(row.text.startsWith(kept));
        if (row.graphemeCut) {
            EXPECT_FALSE(splitsACharacter(row.text, kept.size())) << kept.right(8).toStdString();
        }
    }
    // A tower of marks after a word keeps its base letter: the cut falls inside it.
    EXPECT_TRUE(plaintext::shownName("name: " + marks).startsWith("name: a\u0301"));
    // UTF-8 that is not: read as far as it goes, a stray byte as one character.
    const std::string broken = std::string(1 << 20, '\x80');
    // A megabyte of stray continuation bytes, each read as one character, is still clipped to the
    // limit.
    EXPECT_LE(plaintext::shownName(broken).size(), limit);
    // A megabyte of lead bytes with nothing after them must still give valid UTF-16.
    EXPECT_TRUE(plaintext::shownName(std::string(1 << 20, '\xE2')).isValidUtf16());
}

// What reads only the start of a UTF-8 text reads it as the whole text is read:
// a cut that falls among stray bytes after a character leaves the character whole.
TEST(ShownNameTest, TheStartOfAUtf8TextReadsAsTheStartOfTheWholeText) {
    // The four UTF-8 bytes of the emoji that other tests write as \U0001F600.
    const std::string emoji = "\xF0\x9F\x98\x80";
    for (const qsizetype limit : {qsizetype{2}, qsizetype{10}, plaintext::kShownNameLength}) {
        // The start read is 3 * (limit + 2) bytes, less what the cut moves back.
        const std::size_t read = static_cast<std::size_t>(limit + 2) * 3;
        const struct {
            const char* name;
            std::string text;
        } rows[] = {
            {"strays after a character at the cut", std::string(read - 6, 'a') + emoji + "\x80\x80\x80\x80tail"},
            {"a character at the cut", std::string(read - 2, 'a') + emoji + "tail"},
            {"only strays", std::string(read + 10, '\x80')},
            {"a cut sequence at the cut", std::string(read - 1, 'a') + "\xE2\x82" + "tail"},
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.name) + ", limit " + std::to_string(limit));
            // The whole text decoded at once is the reference that the partial read must agree
            // with.
            const QString whole = QString::fromUtf8(row.text.data(), static_cast<qsizetype>(row.text.size()));
            const QString start = plaintext::head(row.text, limit);
            EXPECT_TRUE(whole.startsWith(start)) << start.right(4).toStdString();
            // Reading only the start still yields at least limit units.
            EXPECT_GE(start.size(), limit);
            // headBytes must return bytes that decode to the same start.
            EXPECT_EQ(QString::fromStdString(plaintext::headBytes(row.text, limit)), start);
        }
    }
}

TEST(ShownNameTest, AFileNameKeepsItsExtensionAndLosesHiddenCharacters) {
    const qsizetype limit = plaintext::kShownNameLength;
    struct Row {
        const char* name;
        std::string text;
        QString start;   // what the shown name starts with
        QString ending;  // and ends with
        bool cut;
    };
    const std::string hidden = "\u200B";
    std::string manyHidden;
    // 300000 zero-width characters, far more than the limit, so hiding them alone would fill the
    // name.
    for (int i = 0; i < 300000; ++i) manyHidden += hidden;
    const std::vector<Row> rows = {
        {"short", "report.pdf", "report.pdf", "report.pdf", false},
        {"short with hidden characters", "invoice\u202Etxt.sh", "invoicetxt.sh", "invoicetxt.sh", false},
        {"a megabyte", std::string(1 << 20, 'a') + ".pdf", "aaaa", "aaaaaa.pdf", true},
        {"a stem ending in a pair", std::string(1 << 20, 'a') + "\U0001F600\U0001F600.png", "aaaa",
         QString::fromUtf8("\U0001F600\U0001F600.png"), true},
        {"no extension", std::string(1 << 20, 'b'), "bbbb", QStringLiteral("b\u2026"), true},
        {"an extension too long to be one", "c." + std::string(1 << 20, 'c'), "c.cc", QStringLiteral("c\u2026"), true},
        {"hidden characters hiding the extension", std::string(1000, 'd') + "\u202E" + manyHidden + "fdp.exe", "dddd",
         "fdp.exe", true},
        {"only hidden characters before it", manyHidden + ".sh", QStringLiteral("\u2026"), ".sh", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString shown = plaintext::fileName(row.text);
        // The QString overload must give the same result as the UTF-8 one.
        EXPECT_EQ(plaintext::fileName(QString::fromStdString(row.text)), shown) << "the same from a QString";
        EXPECT_LE(shown.size(), limit);
        EXPECT_TRUE(shown.isValidUtf16());
        EXPECT_TRUE(shown.startsWith(row.start)) << shown.left(20).toStdString();
        EXPECT_TRUE(shown.endsWith(row.ending)) << shown.right(20).toStdString();
        // The ellipsis appears exactly when the row expects a cut.
        EXPECT_EQ(shown.contains(u'\u2026'), row.cut);
        // Neither of the hidden characters used in the rows may survive.
        EXPECT_FALSE(shown.contains(QChar(0x202E)) || shown.contains(QChar(0x200B)));
        // Shown again, it stays as it is.
        EXPECT_EQ(plaintext::fileName(shown), shown);
    }
}

TEST(ElidedLabelTest, AHugeTextIsClippedBeforeItIsMeasured) {
    QWidget host;
    auto* label = new ElidedLabel(QString(1 << 20, u'W'), &host);
    host.show();
    label->resize(200, 30);
    QApplication::processEvents();
    // The text is clipped to the limit when it is set, so later measuring never sees the megabyte.
    EXPECT_LE(label->fullText().size(), plaintext::kShownNameLength);
    EXPECT_LE(label->accessibleName().size(), plaintext::kShownNameLength);
    // The tool tip may be longer than the kept text, but it stays within twice the limit plus 200.
    EXPECT_LE(label->toolTip().size(), 2 * plaintext::kShownNameLength + 200);
    EXPECT_TRUE(label->isElided());
    // The size hint comes from the clipped text, not from 2^20 characters.
    EXPECT_LT(label->sizeHint().width(), 100 * plaintext::kShownNameLength);
    // The tool tip still shows a long run of the text.
    EXPECT_TRUE(label->toolTip().contains(QString(40, u'W')));
}

TEST(WrappedTextTest, BreaksIntoAtMostTheLinesAllowed) {
    QFont font;
    font.setPixelSize(14);
    font.setBold(true);
    const QFontMetrics metrics(font);
    struct Row {
        const char* name;
        QString text;
        int lines;
        bool cut;
    };
    const std::vector<Row> rows = {
        {"one line", "Ann", 1, false},
        {"two lines", "Annabelle Margaret Clementine", 2, false},
        {"too long for two", "Annabelle Margaret Clementine Josephine Wilhelmina Bartholomew-Smythe", 2, true},
        {"one long word", QString(60, u'W'), 2, true},
    };
    const int width = 196;  // a search card's room
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The text is wrapped with the same bold 14 px font that the metrics measure with, into at
        // most 2 lines.
        const QString shown = plaintext::wrapped(row.text, font, width, 2);
        const QStringList lines = shown.split(u'\n');
        if (row.lines == 1) EXPECT_EQ(lines.size(), 1);
        else EXPECT_LE(lines.size(), 2);
        // Every line, including a broken long word, must fit the 196 px width.
        for (const QString& line : lines) EXPECT_LE(metrics.horizontalAdvance(line), width) << line.toStdString();
        // The text ends in an ellipsis exactly when it did not fit in the lines allowed.
        EXPECT_EQ(shown.endsWith(u'\u2026'), row.cut) << shown.toStdString();
        if (!row.cut) {
            // Turning the newlines back into spaces restores the text, so an uncut text is broken
            // only at its spaces.
            EXPECT_EQ(QString(shown).replace(u'\n', u' '), row.text);
        }
    }
}

}  // namespace
