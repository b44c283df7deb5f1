#pragma once

#include <QString>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// What a bubble shows of a message, and where each shown offset came from in
// the message itself, so that copying can give the message as it was sent.
//
// Invariants: text() holds at most kMaxCharacters characters before the
// marker, at most kMaxLines line breaks ("\n"; a "\r\n" pair and a lone "\r"
// show as one), and no character carries more than kMarksPerBase combining
// marks; text() ends with plaintext::kShortenedMarker exactly when isCut().
// storedOffset is non-decreasing, storedOffset(0) == 0 and it never exceeds
// the stored size. Made from the model's UTF-8, at most kReadBytes of it are
// read, converted and walked, and no more than the walk needs to reach a bound
// (it shows as all of kReadBytes would); when the message is longer than what
// was read, that is its start (readsPart()), storedSize() is the size of that
// start, and the rest of the message shows as the marker.
class ShownText {
public:
    static constexpr qsizetype kMaxCharacters = 4000;
    static constexpr int kMaxLines = 200;
    // Enough for every script's stacked marks; a pile of thousands is not text.
    static constexpr int kMarksPerBase = 8;
    // Several times what kMaxCharacters characters take (three bytes a code
    // unit at most), so only marks or breaks that never show cut a text short
    // here; a message of megabytes of them costs no more than this.
    static constexpr std::size_t kReadBytes = 64 * 1024;

    ShownText() = default;
    explicit ShownText(const QString& stored);
    // The start of the message's UTF-8, up to kReadBytes cut at a code-point boundary.
    explicit ShownText(const std::string& stored);

    const QString& text() const { return text_; }
    bool isCut() const { return cut_ < text_.size(); }
    // Where the marker starts; text().size() when the whole message shows.
    qsizetype cutAt() const { return cut_; }
    qsizetype storedSize() const { return storedSize_; }
    // Only the start of the message was read: it is longer than storedSize().
    bool readsPart() const { return partial_; }
    // Whether stored is the message this was made of (or, when only its start
    // was read, one that starts as long as that start), so storedSlice may read it.
    bool standsFor(const QString& stored) const {
        return partial_ ? stored.size() >= storedSize_ : stored.size() == storedSize_;
    }

    // The offset in the message that shown offset at stands for; past the cut: the message's end.
    qsizetype storedOffset(qsizetype at) const;

    // The part of stored (the message) that the shown selection [from, to) stands
    // for. visibleEnd is where the shown characters stop (the cut, or an earlier
    // one of the layout); a selection that reaches past it runs to the message's end.
    QString storedSlice(const QString& stored, qsizetype from, qsizetype to, qsizetype visibleEnd) const;

private:
    ShownText(const QString& stored, bool partial);

    QString text_;
    qsizetype cut_ = 0;
    qsizetype storedSize_ = 0;
    bool partial_ = false;
    bool boundReached_ = false;  // a bound cut the walk before what was read ran out
    // (shown offset, stored minus shown from there on), ascending.
    std::vector<std::pair<qsizetype, qsizetype>> jumps_;
};
