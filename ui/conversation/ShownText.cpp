#include "ui/conversation/ShownText.h"

#include "ui/common/PlainText.h"

#include <algorithm>
#include <initializer_list>

namespace {

bool isCombiningMark(char32_t c) {
    // No mark comes before the combining diacritics: most text needs no table look-up.
    if (c < 0x0300) return false;
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        return false;
    }
}

// isCombiningMark of the last code point asked about again: hostile text repeats one.
class MarkTest {
public:
    bool operator()(char32_t c) {
        if (c != last) {
            last = c;
            mark = isCombiningMark(c);
        }
        return mark;
    }

private:
    char32_t last = 0;
    bool mark = false;
};

// Where the first bytes of stored end, or a little before where that would be inside a
// sequence; a run of stray continuation bytes is no sequence and is cut anywhere.
std::size_t startEnd(const std::string& stored, std::size_t bytes) {
    std::size_t end = std::min(stored.size(), bytes);
    for (int step = 0; step < 3 && end > 0 && end < stored.size(); ++step) {
        if ((static_cast<unsigned char>(stored[end]) & 0xC0) != 0x80) break;
        --end;
    }
    return end;
}

// A first read that holds kMaxCharacters characters of any script (four bytes each at most).
constexpr std::size_t kFirstReadBytes = 16 * 1024;
static_assert(kFirstReadBytes >= 4 * ShownText::kMaxCharacters && kFirstReadBytes <= ShownText::kReadBytes);

}  // namespace

ShownText::ShownText(const QString& stored) : ShownText(stored, false) {}

ShownText::ShownText(const std::string& stored) {
    // Most long messages fill the bubble from their first few kilobytes: the rest of kReadBytes
    // is read only when what was read ran out before a bound cut it (marks or breaks piled up).
    for (const std::size_t bytes : {kFirstReadBytes, kReadBytes}) {
        const std::size_t end = startEnd(stored, bytes);
        *this = ShownText(QString::fromUtf8(stored.data(), static_cast<qsizetype>(end)), end < stored.size());
        if (!partial_ || boundReached_) return;
    }
}

ShownText::ShownText(const QString& stored, bool partial) : storedSize_(stored.size()), partial_(partial) {
    text_.reserve(std::min(stored.size(), kMaxCharacters) + 32);
    qsizetype delta = 0;
    auto skip = [&](qsizetype n, qsizetype at) {
        delta += n;
        if (!jumps_.empty() && jumps_.back().first == at)
            jumps_.back().second = delta;
        else
            jumps_.emplace_back(at, delta);
    };
    int lines = 0;
    int marks = 0;
    bool cut = false;
    MarkTest isMark;
    const qsizetype n = stored.size();
    // The code point at i and its length in code units.
    auto codeAt = [&](qsizetype i, qsizetype& width) -> char32_t {
        const QChar c = stored.at(i);
        const bool pair = c.isHighSurrogate() && i + 1 < n && stored.at(i + 1).isLowSurrogate();
        width = pair ? 2 : 1;
        return pair ? QChar::surrogateToUcs4(c, stored.at(i + 1)) : c.unicode();
    };
    for (qsizetype i = 0; i < n;) {
        const QChar c = stored.at(i);
        if (c == u'\r' || c == u'\n') {
            if (lines == kMaxLines || text_.size() >= kMaxCharacters) {
                cut = true;
                break;
            }
            ++lines;
            marks = 0;
            text_.append(u'\n');
            // "\r\n" is one break: the line feed is left out after it.
            if (c == u'\r' && i + 1 < n && stored.at(i + 1) == u'\n') {
                skip(1, text_.size());
                i += 2;
            } else {
                ++i;
            }
            continue;
        }
        qsizetype width = 1;
        const char32_t code = codeAt(i, width);
        if (isMark(code)) {
            if (++marks > kMarksPerBase) {
                // The rest of the pile is left out at once.
                qsizetype end = i + width;
                while (end < n && isMark(codeAt(end, width))) end += width;
                skip(end - i, text_.size());
                i = end;
                continue;
            }
        } else {
            marks = 0;
        }
        if (text_.size() + width > kMaxCharacters) {
            cut = true;
            break;
        }
        text_.append(stored.constData() + i, width);
        i += width;
    }
    cut_ = text_.size();
    boundReached_ = cut;
    if (cut || partial_) text_ += QString::fromUtf8(plaintext::kShortenedMarker);
}

qsizetype ShownText::storedOffset(qsizetype at) const {
    if (at > cut_) return isCut() ? storedSize_ : std::min(storedSize_, cut_ + (jumps_.empty() ? 0 : jumps_.back().second));
    if (at <= 0) return 0;
    auto it = std::upper_bound(jumps_.begin(), jumps_.end(), at,
                               [](qsizetype value, const std::pair<qsizetype, qsizetype>& j) { return value < j.first; });
    const qsizetype delta = it == jumps_.begin() ? 0 : std::prev(it)->second;
    return std::min(storedSize_, at + delta);
}

QString ShownText::storedSlice(const QString& stored, qsizetype from, qsizetype to, qsizetype visibleEnd) const {
    visibleEnd = std::clamp<qsizetype>(visibleEnd, 0, cut_);
    if (to <= from) return {};
    const qsizetype start = std::min(storedOffset(std::min(from, visibleEnd)), stored.size());
    const bool hiddenPart = to > visibleEnd && (isCut() || visibleEnd < cut_);
    const qsizetype end = hiddenPart ? stored.size() : std::clamp(storedOffset(to), start, stored.size());
    return stored.mid(start, end - start);
}
