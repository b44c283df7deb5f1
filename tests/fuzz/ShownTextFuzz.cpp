// Outside text as the windows show it: the start of a long UTF-8 text read
// without the rest, names clipped between characters, texts on one line, a
// message in its bubble. What reads only the start must show what the whole
// text would.
//
// Input: a byte that picks the limit, then the text.

#include "FuzzSupport.h"
#include "ui/common/PlainText.h"
#include "ui/conversation/ShownText.h"

#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// The start read alone decodes as the whole text's start does, and holds at
// least limit units of it.
void checkHead(const std::string& text, qsizetype limit) {
    const QString whole = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    const std::string bytes = plaintext::headBytes(text, limit);
    const QString start = plaintext::head(text, limit);
    FUZZ_EXPECT(text.compare(0, bytes.size(), bytes) == 0);
    FUZZ_EXPECT(start == QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())));
    FUZZ_EXPECT(whole.startsWith(start));
    FUZZ_EXPECT(start.size() >= std::min(limit, whole.size()));
}

// A name shows whole when it fits, else as a start of it with "…" after,
// never more than limit units, never half a pair; from UTF-8 the same.
void checkShownName(const std::string& text, qsizetype limit) {
    const QString whole = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    const QString shown = plaintext::shownName(whole, limit);
    if (whole.size() <= limit) {
        FUZZ_EXPECT(shown == whole);
    } else {
        FUZZ_EXPECT(shown.size() <= std::max<qsizetype>(limit, 1));
        FUZZ_EXPECT(shown.endsWith(QChar(u'\u2026')));
        const QString kept = shown.left(shown.size() - 1);
        FUZZ_EXPECT(whole.startsWith(kept));
        FUZZ_EXPECT(kept.isEmpty() || !kept.back().isHighSurrogate());
    }
    FUZZ_EXPECT(plaintext::shownName(text, limit) == shown);
}

// One line: no break left, nothing else changed; clipped from UTF-8 as from
// the whole; a message shortened to a start of it and the marker.
void checkOneLine(const std::string& text, qsizetype limit) {
    const QString whole = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    const QString line = plaintext::oneLine(whole);
    FUZZ_EXPECT(line.size() == whole.size());
    for (qsizetype i = 0; i < line.size(); ++i) {
        FUZZ_EXPECT(!plaintext::isLineBreak(line.at(i)));
        if (!plaintext::isLineBreak(whole.at(i))) FUZZ_EXPECT(line.at(i) == whole.at(i));
    }
    FUZZ_EXPECT(plaintext::clipped(text, limit) == plaintext::clipped(whole, limit));
    const QString shortened = plaintext::shortened(whole, limit);
    const QString marker = QString::fromUtf8(plaintext::kShortenedMarker);
    if (whole.size() <= limit) {
        FUZZ_EXPECT(shortened == whole);
    } else {
        FUZZ_EXPECT(shortened.endsWith(marker) && shortened.size() <= limit + marker.size());
        FUZZ_EXPECT(whole.startsWith(shortened.chopped(marker.size())));
    }
}

// A message in its bubble: within its bounds, its shown offsets mapping into the message in
// order, read from the UTF-8 as from the whole text.
void checkBubbleText(const std::string& text) {
    const QString whole = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    const ShownText shown(text);
    if (text.size() <= ShownText::kReadBytes) {
        const ShownText all(whole);
        FUZZ_EXPECT(shown.text() == all.text() && shown.cutAt() == all.cutAt() && !shown.readsPart());
    }
    FUZZ_EXPECT(shown.cutAt() <= ShownText::kMaxCharacters);
    FUZZ_EXPECT(shown.text().left(shown.cutAt()).count(u'\n') <= ShownText::kMaxLines);
    FUZZ_EXPECT(shown.isCut() == (shown.cutAt() < shown.text().size()));
    FUZZ_EXPECT(!shown.isCut() || shown.text().endsWith(QString::fromUtf8(plaintext::kShortenedMarker)));
    FUZZ_EXPECT(shown.standsFor(whole));
    qsizetype last = 0;
    for (qsizetype at = 0; at <= shown.cutAt(); ++at) {
        const qsizetype offset = shown.storedOffset(at);
        FUZZ_EXPECT(offset >= last && offset <= whole.size());
        last = offset;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const qsizetype limit = data[0] % 64;
    const std::string text = fuzz::text(data + 1, size - 1);
    checkHead(text, limit);
    checkShownName(text, limit);
    checkOneLine(text, limit);
    checkBubbleText(text);
    return 0;
}
