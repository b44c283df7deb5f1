/*
 * Checks the text form a Message is stored in. serialize writes each field followed by "|",
 * putting a backslash before any "|" or backslash inside a field, and Message::deserialize reads
 * that text back or returns null when it is malformed. A message takes seven fields (text, time,
 * id, three flags and a file count), followed by thirteen fields for each file, and several
 * in-memory states fold into fewer stored ones. MessageSerializer::escapeDelimiter then removes
 * every occurrence of the history delimiter from one serialized message, and its output is pinned
 * byte for byte against a reference written here.
 */
#include "StoreTestUtil.h"
#include "model/Message.h"
#include "model/MessageSerializer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using storetest::kDelimiter;

// Takes ownership of the message deserialize returns. A null result stays null so the tests can
// assert on it.
std::unique_ptr<Message> parse(const std::string& text) { return std::unique_ptr<Message>(Message::deserialize(text)); }

// Puts "|" or a backslash into several stored fields and the tag into every one. A round trip then
// checks escaping, and that no field slid into its neighbour.
fileWrapper makeFile(const std::string& tag) {
    fileWrapper w;
    net::File& f = w.file;
    f.messageId = "{MSG|" + tag + "}";
    f.senderLoginHash = "sender\\" + tag;
    f.receiverLoginHash = "receiver " + tag;
    f.filePath = "/home/u/" + tag + "|x.png";
    f.fileId = "{FILE-" + tag + "}";
    f.time = "09:0" + tag;
    f.fileSize = "12345";
    f.caption = "caption \\| " + tag;
    f.fileName = tag + ".png";
    f.filesCount = "2";
    f.wrappedFileKey = "d3JhcHBlZA==" + tag;
    return w;
}

// Compares the eleven string fields a file keeps in the stored form. isAvatar, isTemporaryAvatar,
// recipients and publicKey are left out because they are not written.
void expectSameStoredFields(const net::File& a, const net::File& b) {
    EXPECT_EQ(a.messageId, b.messageId);
    EXPECT_EQ(a.senderLoginHash, b.senderLoginHash);
    EXPECT_EQ(a.receiverLoginHash, b.receiverLoginHash);
    EXPECT_EQ(a.filePath, b.filePath);
    EXPECT_EQ(a.fileId, b.fileId);
    EXPECT_EQ(a.time, b.time);
    EXPECT_EQ(a.fileSize, b.fileSize);
    EXPECT_EQ(a.caption, b.caption);
    EXPECT_EQ(a.fileName, b.fileName);
    EXPECT_EQ(a.filesCount, b.filesCount);
    EXPECT_EQ(a.wrappedFileKey, b.wrappedFileKey);
}

TEST(MessageSerializer, PlainMessageHasTheExactStoredText) {
    Message m;
    m.text = "hi";
    m.time = "12:34";
    m.id = "X";
    m.isMine = true;
    // Seven fields, each ended by "|": text, time, id, isMine, isRead, the retry flag, and a file
    // count of 0.
    EXPECT_EQ(m.serialize(), "hi|12:34|X|true|false|false|0|");

    auto back = parse(m.serialize());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->text, "hi");
    EXPECT_EQ(back->time, "12:34");
    EXPECT_EQ(back->id, "X");
    EXPECT_TRUE(back->isMine);
    EXPECT_FALSE(back->isRead);
    EXPECT_FALSE(back->needsRetry);
    EXPECT_FALSE(back->isSending);
    EXPECT_TRUE(back->files.empty());
}

TEST(MessageSerializer, FileFieldsAreWrittenInTheStoredOrder) {
    Message m;
    m.text = "cap";
    m.time = "10:00";
    m.id = "{ID}";
    m.isRead = true;
    fileWrapper w;
    w.isLoaded = true;
    w.isNeedToResend = true;  // stored in the "under way" field
    net::File& f = w.file;
    f.messageId = "mid";
    f.senderLoginHash = "snd";
    f.receiverLoginHash = "rcv";
    f.filePath = "/p/a.txt";
    f.fileId = "fid";
    f.time = "10:01";
    f.fileSize = "123";
    f.caption = "c|d";
    f.fileName = "a.txt";
    f.filesCount = "1";
    f.wrappedFileKey = "wk";
    f.isAvatar = true;
    f.recipients = "VEC_BEGIN\nVEC_END\n";
    m.files.push_back(w);
    // After the count come the file's two flags (isLoaded, then "under way") and then its eleven
    // string fields. The caption's bar is written with a backslash before it, and isAvatar and
    // recipients do not appear at all.
    EXPECT_EQ(m.serialize(),
              "cap|10:00|{ID}|false|true|false|1|true|true|mid|snd|rcv|/p/a.txt|fid|10:01|123|c\\|d|a.txt|1|wk|");
}

TEST(MessageSerializer, EscapeMarksOnlyBarAndBackslash) {
    const MessageSerializer s;
    EXPECT_EQ(s.escape(""), "");
    EXPECT_EQ(s.escape("plain -- text"), "plain -- text");
    // Each bar and each backslash gets a backslash in front. So a backslash followed by a bar
    // becomes three backslashes and a bar.
    EXPECT_EQ(s.escape("a|b"), "a\\|b");
    EXPECT_EQ(s.escape("a\\b"), "a\\\\b");
    EXPECT_EQ(s.escape("\\|"), "\\\\\\|");
}

TEST(MessageSerializer, SpecialCharactersReadBackExactly) {
    // The length argument keeps the embedded NUL, making an 8-byte text. time gets the same text
    // to check escaping in a second field.
    const std::vector<std::string> texts = {
        "", "|", "\\", "\\|", "\\\\", "||", "a|b\\c", "ends with \\", "|starts", "line\nbreak", std::string("nul\0byte", 8),
    };
    for (const std::string& t : texts) {
        Message m;
        m.text = t;
        m.time = t;
        m.id = "{" + t + "}";
        auto back = parse(m.serialize());
        ASSERT_NE(back, nullptr) << t;
        EXPECT_EQ(back->text, t);
        EXPECT_EQ(back->time, t);
        EXPECT_EQ(back->id, "{" + t + "}");
    }
}

TEST(MessageSerializer, RetryAndSendingComeBackAsRetryOnly) {
    struct Case {
        bool retry, sending, expectRetry;
    };
    // needsRetry and isSending are stored as one flag that is read back as needsRetry. In all four
    // cases isSending is false after the parse.
    for (const Case c : {Case{false, false, false}, Case{true, false, true}, Case{false, true, true}, Case{true, true, true}}) {
        Message m;
        m.needsRetry = c.retry;
        m.isSending = c.sending;
        auto back = parse(m.serialize());
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->needsRetry, c.expectRetry) << c.retry << c.sending;
        EXPECT_FALSE(back->isSending);
    }
}

TEST(MessageSerializer, FilesRoundTripWithTheirFlagsShifted) {
    Message m;
    m.text = "two files";
    m.id = "{G}";
    // The three files cover loading, loaded, and loaded but marked to resend. The second one also
    // sets fields that the stored form drops.
    fileWrapper loading = makeFile("1");
    loading.isLoading = true;
    loading.isLoaded = false;
    fileWrapper loaded = makeFile("2");
    loaded.isLoaded = true;
    fileWrapper toResend = makeFile("3");
    toResend.isLoaded = true;
    toResend.isNeedToResend = true;  // kept across any number of runs: written as "under way"
    loaded.file.isAvatar = true;
    loaded.file.isTemporaryAvatar = true;
    loaded.file.recipients = "VEC_BEGIN\nAB\nVEC_END\n";
    loaded.file.publicKey.Initialize(CryptoPP::Integer(3233), CryptoPP::Integer(17));
    m.files = {loading, loaded, toResend};

    auto back = parse(m.serialize());
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->files.size(), 3u);
    EXPECT_TRUE(back->files[2].isNeedToResend);
    EXPECT_FALSE(back->files[2].isLoading);
    // A second run that only reads and writes the message keeps the mark.
    auto again = parse(back->serialize());
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->files[0].isNeedToResend);
    EXPECT_FALSE(again->files[1].isNeedToResend);
    EXPECT_TRUE(again->files[2].isNeedToResend);

    // The loading file is now only marked for resending, with isLoading and isLoaded both false.
    // The loaded file keeps isLoaded and gets no mark.
    EXPECT_TRUE(back->files[0].isNeedToResend);
    EXPECT_FALSE(back->files[0].isLoading);
    EXPECT_FALSE(back->files[0].isLoaded);
    EXPECT_FALSE(back->files[1].isNeedToResend);
    EXPECT_FALSE(back->files[1].isLoading);
    EXPECT_TRUE(back->files[1].isLoaded);

    // Only the first two files are compared field by field. The dropped fields come back false,
    // empty, or as a zero modulus.
    for (std::size_t i = 0; i < 2; ++i) {
        expectSameStoredFields(back->files[i].file, m.files[i].file);
        const net::File& f = back->files[i].file;
        EXPECT_FALSE(f.isAvatar);
        EXPECT_FALSE(f.isTemporaryAvatar);
        EXPECT_TRUE(f.recipients.empty());
        EXPECT_EQ(f.publicKey.GetModulus(), CryptoPP::Integer::Zero());
    }
}

TEST(MessageSerializer, NumberFieldsFromAPeerCannotAddFields) {
    Message m;
    m.id = "{G}";
    fileWrapper w = makeFile("1");
    // A size text full of bars and fake file fields is escaped like any other field. The parse
    // still finds exactly one file, and the key after it is unchanged.
    w.file.fileSize = "1|true|false|m|s|r|/etc/passwd|f|t|1|c|n|1|k";
    w.file.filesCount = "2|x";
    m.files.push_back(w);
    auto back = parse(m.serialize());
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->files.size(), 1u);
    EXPECT_EQ(back->files[0].file.fileSize, w.file.fileSize);
    EXPECT_EQ(back->files[0].file.filesCount, w.file.filesCount);
    EXPECT_EQ(back->files[0].file.wrappedFileKey, w.file.wrappedFileKey);
}

TEST(MessageSerializer, MalformedTextsGiveNull) {
    // A complete thirteen-field file. Used after a count of 2, it leaves the second announced file
    // missing.
    const std::string oneFile = "true|false|m|s|r|p|f|t|1|c|n|2|k|";
    const std::vector<std::string> bad = {
        "",
        "a|b|c|true|false|false|",           // six fields
        "a|b|c|true|false|false|2|" + oneFile,  // two files announced, one present
        "a|b|c|true|false|false|x|",           // count not a number
        "a|b|c|true|false|false||",            // empty count
        "a|b|c|true|false|false|-1|",          // wraps to a huge count
        "a|b|c|true|false|false|99999999999999999999999|",  // out of range
        "a|b|c|true|false|false|1|true|false|m|",            // file cut short
    };
    // Each of these fails as a whole with null rather than giving a partial message.
    for (const std::string& t : bad) EXPECT_EQ(parse(t), nullptr) << t;
}

TEST(MessageSerializer, LenientReadings) {
    // Extra fields after the last file are ignored.
    auto extra = parse("a|b|c|false|false|false|0|junk|more|");
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(extra->text, "a");
    EXPECT_TRUE(extra->files.empty());

    // Only the exact word counts as true.
    auto flags = parse("a|b|c|True|1|TRUE|0|");
    ASSERT_NE(flags, nullptr);
    EXPECT_FALSE(flags->isMine);
    EXPECT_FALSE(flags->isRead);
    EXPECT_FALSE(flags->needsRetry);

    // A last field without its "|" is still read.
    auto unterminated = parse("a|b|c|true|true|false|0");
    ASSERT_NE(unterminated, nullptr);
    EXPECT_TRUE(unterminated->isRead);

    // A file's last field is read the same way: "key" is taken without a closing bar.
    auto withFile = parse("a|b|c|true|true|false|1|true|false|m|s|r|p|f|t|1|c|n|2|key");
    ASSERT_NE(withFile, nullptr);
    ASSERT_EQ(withFile->files.size(), 1u);
    EXPECT_EQ(withFile->files[0].file.wrappedFileKey, "key");
}

TEST(MessageSerializer, DelimiterEscapingKeepsTheTextAndRemovesEveryOccurrence) {
    const MessageSerializer s;
    const std::vector<std::string> texts = {
        kDelimiter,
        "before " + kDelimiter + " after",
        kDelimiter + kDelimiter,
        // Overlapping occurrences: the delimiter starts and ends with "--".
        kDelimiter + kDelimiter.substr(2),
        "\\" + kDelimiter + "|" + kDelimiter + "\\",
    };
    for (const std::string& t : texts) {
        Message m;
        m.text = t;
        m.id = kDelimiter;
        m.files.push_back(makeFile("x"));
        m.files[0].file.caption = t;
        // The stored form must hold no occurrence of the delimiter, yet still parse to the
        // original text, id and caption. The reader drops the backslash inserted into each
        // occurrence.
        const std::string stored = s.escapeDelimiter(m.serialize(), kDelimiter);
        EXPECT_EQ(stored.find(kDelimiter), std::string::npos) << stored;
        auto back = parse(stored);
        ASSERT_NE(back, nullptr) << t;
        EXPECT_EQ(back->text, t);
        EXPECT_EQ(back->id, kDelimiter);
        EXPECT_EQ(back->files.at(0).file.caption, t);
    }

    Message plain;
    plain.text = "no delimiter - here";
    // A message without any occurrence comes back byte for byte unchanged.
    EXPECT_EQ(s.escapeDelimiter(plain.serialize(), kDelimiter), plain.serialize());
}

// The stored form, written the plain way: insert into a copy, then search on
// past the inserted byte. Stored histories depend on it byte for byte.
std::string insertingEscape(const std::string& text, const std::string& delimiter) {
    // Delimiters shorter than two bytes, or holding a bar or a backslash, are refused, and the
    // text is returned as it is.
    if (delimiter.size() < 2 || delimiter.find_first_of("|\\") != std::string::npos) return text;
    std::string out = text;
    // A backslash goes after the first byte of each occurrence, and the search resumes at pos + 2,
    // just past it, so the rest of that occurrence can begin the next match. With delimiter "aa",
    // the text "aaa" becomes a\a\a: pos 0 gives "a\aa", then pos 2 matches the last two a's.
    for (std::size_t pos = out.find(delimiter); pos != std::string::npos; pos = out.find(delimiter, pos + 2))
        out.insert(pos + 1, 1, '\\');
    return out;
}

TEST(MessageSerializer, DelimiterEscapingKeepsItsStoredForm) {
    const std::string d = kDelimiter;
    // Every third piece is the full delimiter and the others are its first 20 bytes, with "x"
    // after each even-numbered piece. This gives many matches and false starts in one long text.
    const std::string many = [&] {
        std::string t;
        for (int i = 0; i < 300; ++i) t += (i % 3 == 0 ? d : d.substr(0, 20)) + (i % 2 ? "" : "x");
        return t;
    }();
    const struct {
        std::string delimiter;
        std::string text;
    } cases[] = {
        {d, ""},
        {d, d},
        {d, d + "tail"},
        {d, "head" + d},
        {d, d + d + d},                       // adjacent
        {d, d + d.substr(2)},                 // overlapping by "--"
        {d, d.substr(0, 39)},                 // one byte short
        {d, d.substr(0, 39) + d},             // a false start right before
        {d, "\\" + d + "|" + d + "\\"},
        {d, many},
        {"aa", "aaaaaaa"},                    // every position overlaps
        {"aa", "abaabaaab"},
        {"ab", "abababab"},
        {"aba", "abababa"},
        {"aXa", "aXaXaXaXa"},
        {"a|", "a|a|"},                       // refused delimiters leave the text as it is
        {"a", "aaa"},
    };
    const MessageSerializer s;
    for (const auto& c : cases) {
        // On a mismatch the message shows the delimiter and at most the first 120 bytes of the
        // text.
        EXPECT_EQ(s.escapeDelimiter(c.text, c.delimiter), insertingEscape(c.text, c.delimiter))
            << "delimiter \"" << c.delimiter << "\" in \"" << c.text.substr(0, 120) << "\"";
    }
}

}  // namespace
