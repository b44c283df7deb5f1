#include "model/PictureWalk.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace picturewalk {

std::size_t MemorySource::readAt(std::uint64_t at, char* out, std::size_t n) {
    if (at >= bytes_.size()) return 0;
    const std::size_t count = std::min<std::uint64_t>(n, bytes_.size() - at);
    std::memcpy(out, bytes_.data() + at, count);
    return count;
}

namespace {

constexpr std::size_t kBuffer = 64 * 1024;

// Reads a window [base, end) of a source forward, a buffer at a time; a skip
// only moves on, so skipped bytes are never read.
class Cursor {
public:
    Cursor(Source& source, std::uint64_t base, std::uint64_t end)
        : source_(source), base_(base), end_(std::max(base, end)), buffer_(kBuffer) {}
    explicit Cursor(Source& source) : Cursor(source, 0, std::numeric_limits<std::uint64_t>::max()) {}

    std::uint64_t pos() const { return pos_; }
    void skip(std::uint64_t n) { pos_ = n > end_ - base_ - pos_ ? end_ - base_ : pos_ + n; }
    int get() {
        if (!buffered() && !fill()) return -1;
        return static_cast<unsigned char>(buffer_[static_cast<std::size_t>(pos_++ - bufferAt_)]);
    }
    // Exactly n bytes, or false at the end.
    bool read(char* out, std::size_t n) {
        while (n > 0) {
            if (!buffered() && !fill()) return false;
            const std::size_t from = static_cast<std::size_t>(pos_ - bufferAt_);
            const std::size_t step = std::min(n, bufferLength_ - from);
            std::memcpy(out, buffer_.data() + from, step);
            out += step;
            n -= step;
            pos_ += step;
        }
        return true;
    }
    // Past the next 0xFF byte.
    bool pastFF() {
        for (;;) {
            if (!buffered() && !fill()) return false;
            const std::size_t from = static_cast<std::size_t>(pos_ - bufferAt_);
            const void* hit = std::memchr(buffer_.data() + from, 0xFF, bufferLength_ - from);
            if (hit) {
                pos_ = bufferAt_ + static_cast<std::size_t>(static_cast<const char*>(hit) - buffer_.data()) + 1;
                return true;
            }
            pos_ = bufferAt_ + bufferLength_;
        }
    }

private:
    bool buffered() const { return pos_ >= bufferAt_ && pos_ < bufferAt_ + bufferLength_; }
    bool fill() {
        const std::uint64_t left = end_ - base_ - pos_;
        if (left == 0) return false;
        bufferAt_ = pos_;
        bufferLength_ = source_.readAt(base_ + pos_, buffer_.data(), static_cast<std::size_t>(std::min<std::uint64_t>(kBuffer, left)));
        return bufferLength_ > 0;
    }

    Source& source_;
    std::uint64_t base_;
    std::uint64_t end_;
    std::uint64_t pos_ = 0;
    std::vector<char> buffer_;  // on the heap: decodes run on pool threads
    std::uint64_t bufferAt_ = 0;
    std::size_t bufferLength_ = 0;
};

std::uint32_t be32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (std::uint32_t{u[0]} << 24) | (std::uint32_t{u[1]} << 16) | (std::uint32_t{u[2]} << 8) | u[3];
}
std::uint32_t le32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (std::uint32_t{u[3]} << 24) | (std::uint32_t{u[2]} << 16) | (std::uint32_t{u[1]} << 8) | u[0];
}
int le16(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return u[0] | (u[1] << 8);
}

Walk refused(Walk w, Verdict verdict, std::string reason) {
    w.verdict = verdict;
    w.reason = std::move(reason);
    return w;
}

bool withinPixels(const Walk& w, const Limits& limits) {
    return static_cast<std::int64_t>(w.width) * w.height <= limits.pixels;
}

Walk sized(Walk w, std::uint64_t width, std::uint64_t height, const Limits& limits) {
    constexpr std::uint64_t most = std::numeric_limits<int>::max();
    w.width = static_cast<int>(std::min(width, most));
    w.height = static_cast<int>(std::min(height, most));
    if (width > most || height > most || !withinPixels(w, limits))
        return refused(std::move(w), Verdict::TooLarge, "larger than the pixel limit");
    return w;
}

const char kPngSignature[] = "\x89PNG\r\n\x1a\n";

// What a zlib stream inflates to, counted up to cap (cap + 1 means more); the
// first bytes of its output go to head. A broken stream counts what came out.
std::uint64_t inflated(const char* data, std::size_t size, std::uint64_t cap, std::array<unsigned char, 4>* head) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return cap + 1;
    std::array<unsigned char, 16 * 1024> out{};
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z.avail_in = static_cast<uInt>(size);
    std::uint64_t total = 0;
    for (;;) {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        const int rc = inflate(&z, Z_NO_FLUSH);
        const std::size_t produced = out.size() - z.avail_out;
        if (head && total < head->size())
            std::memcpy(head->data() + total, out.data(), std::min<std::size_t>(produced, head->size() - total));
        total += produced;
        if (total > cap || rc != Z_OK || produced == 0) break;
    }
    inflateEnd(&z);
    return std::min(total, cap + 1);
}

// Where a compressed chunk's zlib stream begins, or npos when libpng would
// find none: after the keyword's NUL and the method byte (zTXt, iCCP), and
// for iTXt only when its flag says compressed, after two more texts.
std::size_t compressedStart(const std::string& type, const std::string& data) {
    const std::size_t keyword = data.find('\0');
    if (keyword == std::string::npos) return std::string::npos;
    if (type != "iTXt") return keyword + 2;
    if (keyword + 1 >= data.size() || data[keyword + 1] == 0) return std::string::npos;
    const std::size_t language = data.find('\0', keyword + 3);
    if (language == std::string::npos) return std::string::npos;
    const std::size_t translated = data.find('\0', language + 1);
    return translated == std::string::npos ? std::string::npos : translated + 1;
}

Walk pngAt(Cursor& in, const Limits& limits) {
    Walk w;
    w.format = Format::Png;
    char signature[8];
    if (!in.read(signature, 8) || std::memcmp(signature, kPngSignature, 8) != 0)
        return refused(w, Verdict::Unreadable, "no PNG signature");
    bool first = true;
    std::uint64_t metadata = 0;
    std::uint64_t inflatedSoFar = 0;
    for (;;) {
        char head[8];
        // Cut short: its decoder stops there too, with nothing to decode before IHDR.
        if (!in.read(head, 8)) return first ? refused(w, Verdict::Unreadable, "no IHDR chunk first") : w;
        const std::uint32_t length = be32(head);
        const std::string type(head + 4, 4);
        if (length > 0x7fffffffu) return refused(w, Verdict::Unreadable, "a chunk length out of range");
        if (first) {
            char ihdr[13];
            if (type != "IHDR" || length != 13 || !in.read(ihdr, 13))
                return refused(w, Verdict::Unreadable, "no IHDR chunk first");
            w = sized(w, be32(ihdr), be32(ihdr + 4), limits);
            if (w.verdict != Verdict::Pass) return w;
            if (w.width == 0 || w.height == 0) return refused(w, Verdict::Unreadable, "an empty IHDR size");
            in.skip(4);
            first = false;
            continue;
        }
        if (type == "IEND") return w;
        if (type == "IDAT") {
            if (!limits.wholeFile) return w;  // the header ends here
            in.skip(std::uint64_t{length} + 4);
            continue;
        }
        metadata += length;
        if (metadata > kMaxMetadata)
            return refused(w, Verdict::Hostile, "more than " + std::to_string(kMaxMetadata) + " bytes of chunks besides its pixels");
        if (type == "zTXt" || type == "iTXt" || type == "iCCP") {
            // Read whole: metadata is bounded above.
            std::string data(length, '\0');
            if (!in.read(data.data(), length)) return w;
            const std::size_t start = compressedStart(type, data);
            if (start != std::string::npos && length > kMaxCompressedChunk)
                return refused(w, Verdict::Hostile, "a compressed " + type + " chunk of " + std::to_string(length) + " bytes");
            if (start < data.size()) {
                std::array<unsigned char, 4> declared{};
                const std::uint64_t left = kMaxInflated - inflatedSoFar;
                inflatedSoFar += inflated(data.data() + start, data.size() - start, left, &declared);
                if (inflatedSoFar > kMaxInflated)
                    return refused(w, Verdict::Hostile,
                                   "compressed chunks inflating to more than " + std::to_string(kMaxInflated) + " bytes");
                // libpng allocates a profile at the length its header declares.
                if (type == "iCCP" && be32(reinterpret_cast<const char*>(declared.data())) > kMaxInflated)
                    return refused(w, Verdict::Hostile, "a colour profile declaring more than " + std::to_string(kMaxInflated) + " bytes");
            }
            in.skip(4);
            continue;
        }
        in.skip(std::uint64_t{length} + 4);
    }
}

// Segments as libjpeg reads them: a marker is 0xFF (any number of them) and a
// byte that is neither 0x00 (a stuffed 0xFF in entropy-coded data) nor a
// restart; bytes between segments are skipped; a segment's length covers its
// payload and itself.
Walk jpegAt(Cursor& in, const Limits& limits) {
    Walk w;
    w.format = Format::Jpeg;
    if (in.get() != 0xFF || in.get() != 0xD8) return refused(w, Verdict::Unreadable, "no start of image");
    bool haveSize = false;
    for (;;) {
        if (!in.pastFF()) return w;
        int marker = 0;
        do {
            marker = in.get();
        } while (marker == 0xFF);
        if (marker < 0 || marker == 0xD9) return w;
        // Stuffed bytes, TEM, restarts and SOI have no length.
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;
        const int high = in.get();
        const int low = in.get();
        if (low < 0) return w;
        const int length = (high << 8) | low;
        // APPn, COM and DNL: libjpeg skips length - 2 bytes when that is
        // positive, and reads on right after the length otherwise.
        const bool skipped = (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE || marker == 0xDC;
        if (skipped) {
            if (length > 2) in.skip(static_cast<std::uint64_t>(length - 2));
            continue;
        }
        // Every other segment with a length below 2 is an error to libjpeg.
        if (length < 2) return refused(w, Verdict::Unreadable, "a segment length below 2");
        // DHP, EXP, JPGn and the reserved markers stop libjpeg; so does JPG.
        if (marker < 0xC0 || marker == 0xC8 || marker == 0xDE || marker == 0xDF || marker >= 0xF0)
            return refused(w, Verdict::Unreadable, "an unknown marker");
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xCC;
        if (frame && !haveSize && length >= 7) {
            char sof[5];
            if (!in.read(sof, 5)) return w;
            const auto* u = reinterpret_cast<const unsigned char*>(sof);
            w = picturewalk::sized(w, (u[3] << 8) | u[4], (u[1] << 8) | u[2], limits);  // height first
            if (w.verdict != Verdict::Pass) return w;
            haveSize = true;
            in.skip(static_cast<std::uint64_t>(length - 7));
            continue;
        }
        in.skip(static_cast<std::uint64_t>(length - 2));
        if (marker == 0xDA) {
            ++w.scans;
            if (!limits.wholeFile) return w;  // the header ends at the first scan
            if (w.scans > kMaxJpegScans)
                return refused(w, Verdict::TooManyScans, "more than " + std::to_string(kMaxJpegScans) + " scans");
        }
    }
}

constexpr std::size_t kGifProbe = 64 * 1024;

// A GIF is decoded into a picture of its logical screen, whatever its frames
// say: the screen from the first bytes (the first frame's extent when the
// screen is left empty).
Walk gifAt(Cursor& in, const Limits& limits) {
    Walk w;
    w.format = Format::Gif;
    std::string head(kGifProbe, '\0');
    std::size_t got = 0;
    while (got < head.size()) {
        const int c = in.get();
        if (c < 0) break;
        head[got++] = static_cast<char>(c);
    }
    head.resize(got);
    const auto screenOf = [&head]() -> std::pair<int, int> {
        if (head.size() < 13) return {0, 0};
        std::pair<int, int> screen(le16(&head[6]), le16(&head[8]));
        if (screen.first > 0 && screen.second > 0) return screen;
        const int flags = static_cast<unsigned char>(head[10]);
        std::size_t at = 13;
        if (flags & 0x80) at += 3u << ((flags & 7) + 1);
        // Extensions (an introducer, a label, sub-blocks) up to the first image descriptor.
        while (at < head.size()) {
            const int introducer = static_cast<unsigned char>(head[at]);
            if (introducer == 0x2C) {
                if (at + 9 >= head.size()) return {0, 0};
                return {le16(&head[at + 1]) + le16(&head[at + 5]), le16(&head[at + 3]) + le16(&head[at + 7])};
            }
            if (introducer != 0x21) return {0, 0};
            at += 2;
            while (at < head.size()) {
                const int length = static_cast<unsigned char>(head[at]);
                at += 1 + static_cast<std::size_t>(length);
                if (length == 0) break;
            }
        }
        return {0, 0};
    };
    const auto [width, height] = screenOf();
    if (width <= 0 || height <= 0) return refused(w, Verdict::Unreadable, "no GIF screen");
    return sized(w, static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), limits);
}

bool iconHeader(const char* h) {
    return h[0] == 0 && h[1] == 0 && (h[2] == 1 || h[2] == 2) && h[3] == 0 && (h[4] != 0 || h[5] != 0);
}

// Qt reads the first entry of the directory: an embedded PNG at its own IHDR
// size (whatever the directory says), a bitmap at the directory's size, or
// its header's when the directory says 0, never above kMaxIconSide.
Walk iconAt(Source& source, Cursor& in, const Limits& limits) {
    Walk w;
    w.format = Format::Icon;
    char dir[6 + 16];
    if (!in.read(dir, sizeof dir) || !iconHeader(dir)) return refused(w, Verdict::Unreadable, "no icon directory");
    const char* entry = dir + 6;
    const std::uint64_t bytes = le32(entry + 8);
    const std::uint64_t offset = le32(entry + 12);
    Cursor image(source, offset, offset + bytes);
    char signature[8];
    if (!image.read(signature, 8)) return refused(w, Verdict::Unreadable, "no icon picture");
    Limits inner = limits;
    inner.pixels = std::min<std::int64_t>(limits.pixels, std::int64_t{kMaxIconSide} * kMaxIconSide);
    if (std::memcmp(signature, kPngSignature, 8) == 0) {
        Cursor png(source, offset, offset + bytes);
        Walk embedded = pngAt(png, inner);
        embedded.format = Format::Icon;
        if (embedded.verdict == Verdict::Pass && (embedded.width > kMaxIconSide || embedded.height > kMaxIconSide))
            return refused(embedded, Verdict::TooLarge, "an icon picture larger than an icon");
        if (embedded.verdict == Verdict::TooLarge) embedded.reason = "an icon picture larger than an icon";
        return embedded;
    }
    char info[12];
    std::memcpy(info, signature, 8);
    if (!image.read(info + 8, 4)) return refused(w, Verdict::Unreadable, "no icon bitmap header");
    const auto headerWidth = static_cast<std::int32_t>(le32(info + 4));
    const auto headerHeight = static_cast<std::int32_t>(le32(info + 8));
    const std::int64_t width = static_cast<unsigned char>(entry[0]) ? static_cast<unsigned char>(entry[0]) : headerWidth;
    const std::int64_t height = static_cast<unsigned char>(entry[1]) ? static_cast<unsigned char>(entry[1]) : headerHeight / 2;
    if (width <= 0 || height <= 0) return refused(w, Verdict::Unreadable, "an empty icon bitmap");
    w = sized(w, static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), inner);
    if (w.verdict == Verdict::Pass && (w.width > kMaxIconSide || w.height > kMaxIconSide))
        return refused(w, Verdict::TooLarge, "an icon picture larger than an icon");
    return w;
}

}  // namespace

Format formatOf(Source& source) {
    char head[8] = {};
    const std::size_t got = source.readAt(0, head, sizeof head);
    if (got >= 8 && std::memcmp(head, kPngSignature, 8) == 0) return Format::Png;
    // As Qt's JPEG reader tells one, and libjpeg skips what follows up to a marker.
    if (got >= 2 && std::memcmp(head, "\xFF\xD8", 2) == 0) return Format::Jpeg;
    if (got >= 6 && (std::memcmp(head, "GIF87a", 6) == 0 || std::memcmp(head, "GIF89a", 6) == 0)) return Format::Gif;
    if (got >= 6 && iconHeader(head)) return Format::Icon;
    return Format::Unknown;
}

Walk walkPng(Source& source, const Limits& limits) {
    Cursor in(source);
    return pngAt(in, limits);
}

Walk walkJpeg(Source& source, const Limits& limits) {
    Cursor in(source);
    return jpegAt(in, limits);
}

Walk walkGif(Source& source, const Limits& limits) {
    Cursor in(source);
    return gifAt(in, limits);
}

Walk walkIcon(Source& source, const Limits& limits) {
    Cursor in(source);
    return iconAt(source, in, limits);
}

Walk walk(Source& source, const Limits& limits) {
    switch (formatOf(source)) {
    case Format::Png: return walkPng(source, limits);
    case Format::Jpeg: return walkJpeg(source, limits);
    case Format::Gif: return walkGif(source, limits);
    case Format::Icon: return walkIcon(source, limits);
    case Format::Unknown: break;
    }
    return {};
}

}  // namespace picturewalk
