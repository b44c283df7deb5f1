// What the composer sends of a typed text, and what a chat's entry shows of its newest message.

#include "model/Message.h"
#include "ui/conversation/ComposerText.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// outgoingText trims only the space character from both ends and returns no value when nothing is
// left; tabs and line feeds are kept as content. It appends a line feed when the trimmed text is
// longer than 18 bytes and holds at least two spaces. "abcdefgh ijklmnop q" is 19 bytes with two
// spaces and gains one, while the 18-byte case and the 30-byte case with one space do not. The
// trimmed-spaces case is 19 bytes after trimming but has one space, so it gets none. The
// three-group case is 20 bytes but 11 characters, so it qualifies.
TEST(ComposerText, OnlySpacesAreTrimmedAndALongTextOfSeveralWordsGetsALineFeed) {
    struct Case {
        const char* name;
        std::string typed;
        std::optional<std::string> sent;
    };
    const Case cases[] = {
        {"empty", "", std::nullopt},
        {"spaces only", "     ", std::nullopt},
        {"leading and trailing spaces", "  hello  ", "hello"},
        {"inner spaces stay", "  a  b  ", "a  b"},
        {"a line feed is content", "\n", "\n"},
        {"line feeds only", "\n\n", "\n\n"},
        {"tabs are content", "\thi\t", "\thi\t"},
        {"a tab between spaces", " \t ", "\t"},
        {"5 bytes, two spaces", "a b c", "a b c"},
        {"30 bytes, one space", "abcdefghijklmnopqrstuvwxyz abc", "abcdefghijklmnopqrstuvwxyz abc"},
        {"18 bytes, two spaces", "abcdefg ijklmnop q", "abcdefg ijklmnop q"},
        {"19 bytes, two spaces", "abcdefgh ijklmnop q", "abcdefgh ijklmnop q\n"},
        {"the spaces trimmed do not count", "   abcdefghijklmnopq r  ", "abcdefghijklmnopq r"},
        {"long, trimmed first", "  one two three four five  ", "one two three four five\n"},
        {"bytes count, not characters",
         "\xC3\xA9\xC3\xA9\xC3\xA9 \xC3\xA9\xC3\xA9\xC3\xA9 \xC3\xA9\xC3\xA9\xC3\xA9",
         "\xC3\xA9\xC3\xA9\xC3\xA9 \xC3\xA9\xC3\xA9\xC3\xA9 \xC3\xA9\xC3\xA9\xC3\xA9\n"},
        {"a line feed of its own does not stop the added one", "one two three four five\n",
         "one two three four five\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(composer::outgoingText(c.typed), c.sent);
    }
}

// With no files, ofSent returns the input unchanged and ignores any caption. With files, it uses
// the trimmed caption when one is given, otherwise the trimmed input, and never adds a line feed.
// A caption of only a line feed is not blank. A blank result, even from a given caption, becomes
// Photo when the last file's final suffix is one of the listed picture types in any letter case,
// and File otherwise.
TEST(ComposerText, PreviewOfASentMessage) {
    struct Case {
        const char* name;
        QStringList files;
        QString input;
        std::optional<QString> caption;
        const char* shown;
    };
    const Case cases[] = {
        {"no files: the input as it is", {}, "  hey  ", std::nullopt, "  hey  "},
        {"no files: the input, not a caption", {}, "typed", QString("caption"), "typed"},
        {"no files, nothing typed", {}, "", std::nullopt, ""},
        {"the caption trimmed", {"/d/a.txt"}, "typed", QString("  my caption  "), "my caption"},
        {"no line feed", {"/d/a.txt"}, "", QString("  one two three four five  "), "one two three four five"},
        {"a caption of a line feed", {"/d/a.png"}, "", QString("\n"), "\n"},
        {"without a caption editor the input", {"/d/a.txt"}, " typed ", std::nullopt, "typed"},
        {"a blank caption does not fall back to the input", {"/d/a.txt"}, "typed", QString("   "), "File"},
        {"blank input without a caption editor", {"/d/a.png"}, "  ", std::nullopt, "Photo"},
        {".jpg", {"/d/a.jpg"}, "", QString(), "Photo"},
        {".jpeg", {"/d/a.jpeg"}, "", QString(), "Photo"},
        {".png", {"/d/a.png"}, "", QString(), "Photo"},
        {".gif", {"/d/a.gif"}, "", QString(), "Photo"},
        {".bmp", {"/d/a.bmp"}, "", QString(), "Photo"},
        {".webp", {"/d/a.webp"}, "", QString(), "Photo"},
        {".tiff", {"/d/a.tiff"}, "", QString(), "Photo"},
        {".svg", {"/d/a.svg"}, "", QString(), "Photo"},
        {"capitals", {"/d/A.JPEG"}, "", QString(), "Photo"},
        {"mixed case", {"/d/a.PnG"}, "", QString(), "Photo"},
        {"another kind", {"/d/a.txt"}, "", QString(), "File"},
        {".tif is not in the list", {"/d/a.tif"}, "", QString(), "File"},
        {"the suffix must end the name", {"/d/a.jpg.txt"}, "", QString(), "File"},
        {"only the last suffix counts", {"/d/a.txt.jpg"}, "", QString(), "Photo"},
        {"a name without its dot", {"/d/png"}, "", QString(), "File"},
        {"the last file decides: a file", {"/d/a.png", "/d/b.txt"}, "", QString(), "File"},
        {"the last file decides: a picture", {"/d/a.txt", "/d/b.gif"}, "", QString(), "Photo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(preview::ofSent(c.files, c.input, c.caption).toStdString(), c.shown);
    }
}

// Only the number of files matters to the previews, so the list is filled with default entries.
std::unique_ptr<Message> message(const std::string& text, int files) {
    auto m = std::make_unique<Message>();
    m->text = text;
    m->files.resize(files);
    return m;
}

// Each keeps its own word for files: the entry shows what it always has.
TEST(ComposerText, PreviewsOfAnArrivalAndOfAStoredLastMessage) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, int>> messages;  // text and files, oldest first
        const char* arrival;                                // of the newest
        const char* stored;
    };
    const Case cases[] = {
        {"a text", {{"hello", 0}}, "hello", "hello"},
        {"files without a caption", {{"", 1}}, "file", "File"},
        {"files with a caption", {{"caption", 2}}, "file", "File"},
        {"an empty text", {{"", 0}}, "", ""},
        {"the newest decides: a text", {{"", 1}, {"later", 0}}, "later", "later"},
        {"the newest decides: files", {{"earlier", 0}, {"caption", 1}}, "file", "File"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // owned keeps the messages alive while history holds the raw pointers that ofStoredLast
        // takes, newest last.
        std::vector<std::unique_ptr<Message>> owned;
        std::vector<Message*> history;
        for (const auto& [text, files] : c.messages) {
            owned.push_back(message(text, files));
            history.push_back(owned.back().get());
        }
        // Both previews look only at the newest message, and both replace the text of a message
        // with files by their own word, even when it has a caption.
        EXPECT_EQ(preview::ofArrival(*history.back()).toStdString(), c.arrival);
        EXPECT_EQ(preview::ofStoredLast(history).toStdString(), c.stored);
    }
    // An empty history has no newest message, so the stored preview falls back to a fixed text.
    EXPECT_EQ(preview::ofStoredLast({}).toStdString(), "no messages yet");
}

}  // namespace
