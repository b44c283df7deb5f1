#pragma once

// What a picture file makes its decoder do before it decodes a pixel, read
// from its bytes before any decoder sees them: a PNG's chunks, a JPEG's
// segments, a GIF's logical screen, an icon's embedded picture.
//
// Invariants: a walk reads forward through the source at most once per byte
// it looks at, skips what it need not look at, and inflates at most
// kMaxInflated bytes in all, so it costs little more than reading the bytes it
// is given. A picture it passes makes libpng inflate at most kMaxInflated bytes
// of metadata and keep at most kMaxMetadata bytes of chunks besides its pixels,
// makes libjpeg read at most kMaxJpegScans scans (when the whole file was
// walked), and has a size (when the walk found one) within the pixel limit;
// an icon's picture is at most kMaxIconSide a side, as the icon format can
// state no more.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace picturewalk {

// libjpeg's own progressive script writes 10 scans (6 for grey), encoders that
// optimise the script a few more; each scan costs a pass over every
// coefficient, so a file that repeats scans costs time without limit.
inline constexpr int kMaxJpegScans = 100;

// A compressed text or profile chunk (zTXt, compressed iTXt, iCCP) holds
// at most this many bytes: ordinary colour profiles take a few KB compressed.
inline constexpr std::uint32_t kMaxCompressedChunk = 64 * 1024;

// What all of a PNG's compressed chunks may inflate to, together, and what
// an embedded colour profile may declare as its length: libpng would inflate
// up to 8 MB a chunk for up to 1000 chunks before the first pixel.
inline constexpr std::uint64_t kMaxInflated = 1 << 20;

// A PNG's chunks other than picture data, in all: libpng keeps its text chunks.
inline constexpr std::uint64_t kMaxMetadata = 1 << 20;

// The largest side the icon format can state; Qt decodes an embedded PNG at
// its own size whatever the icon's directory says.
inline constexpr int kMaxIconSide = 256;

// The bytes of a picture, read at any offset.
class Source {
public:
    virtual ~Source() = default;
    // Up to n bytes at offset at into out; fewer only at the end (or the read budget).
    virtual std::size_t readAt(std::uint64_t at, char* out, std::size_t n) = 0;
};

// A source over bytes in memory.
class MemorySource final : public Source {
public:
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
    std::size_t readAt(std::uint64_t at, char* out, std::size_t n) override;

private:
    std::string_view bytes_;
};

enum class Format { Unknown, Png, Jpeg, Gif, Icon };

enum class Verdict {
    Pass,          // nothing seen that the decoder would pay for beyond the size
    TooLarge,      // its size exceeds the pixel limit (or an icon's side limit)
    TooManyScans,  // a JPEG of more than kMaxJpegScans scans
    Unreadable,    // its decoder could not read it either
    Hostile,       // it would make its decoder inflate, keep or read without bound
};

struct Walk {
    Format format = Format::Unknown;
    Verdict verdict = Verdict::Pass;
    std::string reason;  // for the log when not passed
    // The size its decoder will allocate for, when the walk found it (0 x 0 otherwise).
    int width = 0;
    int height = 0;
    int scans = 0;  // JPEG: start-of-scan markers counted
};

struct Limits {
    std::int64_t pixels = 0;  // width x height at most
    // Walk the whole file (a decode): a JPEG's every scan, a PNG's chunks after its pixels.
    // Otherwise only what a header read takes.
    bool wholeFile = false;
};

// The format by its first bytes, and a walk of it; Unknown formats pass.
Format formatOf(Source& source);
Walk walk(Source& source, const Limits& limits);

// One format each, from offset 0 of source.
Walk walkPng(Source& source, const Limits& limits);
Walk walkJpeg(Source& source, const Limits& limits);
Walk walkGif(Source& source, const Limits& limits);
Walk walkIcon(Source& source, const Limits& limits);

}  // namespace picturewalk
