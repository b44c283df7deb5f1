// The picture walker against a plain reading of what the decoders would read:
// whatever the walker lets through makes libpng inflate and keep no more than
// the bounds, libjpeg read no more scans than the limit, and has the size
// the format's own header gives (a GIF's screen, an icon's embedded PNG).

#include "FuzzSupport.h"
#include "model/PictureWalk.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using picturewalk::Verdict;
namespace pw = picturewalk;

// The pixel bound passed to both walks and held against every size read back: 4096 × 4096 =
// 16,777,216 pixels.
constexpr std::int64_t kPixels = 4096LL * 4096;

// Reads four bytes from at as one big-endian value; the caller keeps at + 3 inside b, since
// string_view's operator[] does not check its index.
std::uint32_t be32(std::string_view b, std::size_t at) {
    return (std::uint32_t(static_cast<unsigned char>(b[at])) << 24) |
           (std::uint32_t(static_cast<unsigned char>(b[at + 1])) << 16) |
           (std::uint32_t(static_cast<unsigned char>(b[at + 2])) << 8) | static_cast<unsigned char>(b[at + 3]);
}
// Little-endian 16 bits, so the bytes 0x40 0x01 give 0x0140 = 320.
unsigned le16(std::string_view b, std::size_t at) {
    return static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8);
}
// The low half comes from at and the high half from at + 2.
std::uint32_t le32(std::string_view b, std::size_t at) { return le16(b, at) | (std::uint32_t(le16(b, at + 2)) << 16); }

// Every byte a zlib stream inflates to, counted up to cap + 1.
std::uint64_t inflateAll(std::string_view in, std::uint64_t cap) {
    // Zero-initialised, so zalloc, zfree and opaque are null and zlib uses its own allocator; a
    // failed init reports cap + 1, which is over any bound.
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return cap + 1;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    std::vector<unsigned char> out(4096);
    std::uint64_t total = 0;
    int rc = Z_OK;
    // Stops at the stream's end, at any error, or once total passes cap; the result can exceed cap
    // by up to one 4096-byte buffer.
    while (rc == Z_OK && total <= cap) {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        rc = inflate(&z, Z_SYNC_FLUSH);
        const std::size_t made = out.size() - z.avail_out;
        total += made;
        // No output while inflate still answers Z_OK means the input ran out mid-stream, so the
        // loop ends instead of spinning.
        if (made == 0 && rc == Z_OK) break;
    }
    inflateEnd(&z);
    return total;
}

// A PNG as libpng reads it in the whole: IHDR's size, the largest compressed
// chunk, what the compressed chunks inflate to, the other chunks' bytes.
struct PngReading {
    bool ihdr = false;
    std::uint32_t width = 0, height = 0;
    // largestCompressed is the full length of the largest zTXt, iCCP or compressed iTXt chunk,
    // inflated is the sum of what their streams give, and metadata is the byte count of every
    // non-IDAT chunk after IHDR.
    std::uint64_t largestCompressed = 0, inflated = 0, metadata = 0;
};

PngReading readPng(std::string_view b) {
    PngReading r;
    // The 8-byte signature is skipped unchecked; each chunk is a 4-byte length, a 4-byte type, its
    // data and a 4-byte CRC.
    std::size_t at = 8;
    while (at + 8 <= b.size()) {
        const std::uint32_t length = be32(b, at);
        const std::string_view type = b.substr(at + 4, 4);
        // A length above 2^31 − 1 ends the walk there.
        if (length > 0x7fffffffu) break;
        const std::size_t data = at + 8;
        // The body is clamped to what remains, so body.size() < length marks a truncated chunk.
        const std::string_view body = b.substr(std::min(data, b.size()), length);
        if (!r.ihdr) {
            // The first chunk must be IHDR with at least 13 bytes; otherwise nothing is read and
            // ihdr stays false.
            if (type != "IHDR" || body.size() < 13) break;
            r.ihdr = true;
            r.width = be32(body, 0);
            r.height = be32(body, 4);
        } else if (type == "IEND") {
            break;
        } else if (type != "IDAT") {
            if (body.size() < length) break;  // cut short: never inflated
            r.metadata += length;
            std::size_t start = std::string_view::npos;
            const std::size_t nul = body.find('\0');
            if (nul != std::string_view::npos) {
                if (type == "zTXt" || type == "iCCP") {
                    // zTXt and iCCP hold a keyword, a NUL and one method byte, so the stream
                    // starts at nul + 2.
                    start = nul + 2;
                } else if (type == "iTXt" && nul + 1 < body.size() && body[nul + 1] != 0) {
                    const std::size_t language = body.find('\0', nul + 3);
                    const std::size_t translated = language == std::string_view::npos ? language : body.find('\0', language + 1);
                    if (translated != std::string_view::npos) start = translated + 1;
                }
            }
            if (start != std::string_view::npos) {
                r.largestCompressed = std::max<std::uint64_t>(r.largestCompressed, length);
                // A start at or past the body's end leaves no stream to inflate.
                if (start < body.size()) r.inflated += inflateAll(body.substr(start), pw::kMaxInflated);
            }
        }
        // Computed in 64 bits: data + length + 4 skips the CRC, and a jump past the end ends the
        // loop.
        at = data + std::uint64_t{length} + 4;
    }
    return r;
}

void checkPng(std::string_view b, const pw::Walk& whole) {
    // Only files the walk passes are held to the decoders' reading.
    if (whole.verdict != Verdict::Pass) return;
    const PngReading r = readPng(b);
    FUZZ_EXPECT(r.ihdr);
    FUZZ_EXPECT(r.largestCompressed <= pw::kMaxCompressedChunk);
    FUZZ_EXPECT(r.inflated <= pw::kMaxInflated);
    FUZZ_EXPECT(r.metadata <= pw::kMaxMetadata);
    FUZZ_EXPECT(whole.width == static_cast<int>(r.width) && whole.height == static_cast<int>(r.height));
    FUZZ_EXPECT(std::int64_t{r.width} * r.height <= kPixels);
}

// libjpeg's markers over the whole file, byte by byte: scans and the first frame.
void checkJpeg(std::string_view b, const pw::Walk& whole) {
    if (whole.verdict != Verdict::Pass) return;
    int scans = 0;
    int width = 0, height = 0;
    bool frame = false;
    // Starts after the two SOI bytes without checking them.
    std::size_t i = 2;
    while (i + 1 < b.size()) {
        if (static_cast<unsigned char>(b[i]) != 0xFF) {
            ++i;
            continue;
        }
        std::size_t m = i + 1;
        while (m < b.size() && static_cast<unsigned char>(b[m]) == 0xFF) ++m;
        if (m >= b.size()) break;
        const int marker = static_cast<unsigned char>(b[m]);
        i = m + 1;
        if (marker == 0xD9) break;
        // Stuffed 0x00, TEM, RST0–RST7 and SOI carry no length field.
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;
        if (i + 2 > b.size()) break;
        const int length = (static_cast<unsigned char>(b[i]) << 8) | static_cast<unsigned char>(b[i + 1]);
        const bool appOrCom = (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE || marker == 0xDC;
        FUZZ_EXPECT(appOrCom || length >= 2);  // libjpeg stops at any other
        // SOFn markers are C0–CF except DHT (C4), JPG (C8) and DAC (CC); the frame header holds
        // length, precision, height and width, so height sits at i + 3 and width at i + 5.
        if (!frame && marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC &&
            length >= 7 && i + 7 <= b.size()) {
            frame = true;
            height = (static_cast<unsigned char>(b[i + 3]) << 8) | static_cast<unsigned char>(b[i + 4]);
            width = (static_cast<unsigned char>(b[i + 5]) << 8) | static_cast<unsigned char>(b[i + 6]);
        }
        if (marker == 0xDA) ++scans;
        // A length below 2 still moves on by 2, so the loop always advances.
        i += length >= 2 ? static_cast<std::size_t>(length) : 2;
    }
    FUZZ_EXPECT(scans <= pw::kMaxJpegScans);
    FUZZ_EXPECT(whole.scans == scans);
    if (frame) {
        FUZZ_EXPECT(whole.width == width && whole.height == height);
        FUZZ_EXPECT(std::int64_t{width} * height <= kPixels);
    }
}

void checkGif(std::string_view b, const pw::Walk& whole) {
    // The logical screen's width and height sit little-endian at bytes 6 and 8 of the 13-byte
    // header and screen descriptor.
    if (whole.verdict != Verdict::Pass || b.size() < 13) return;
    const unsigned w = le16(b, 6), h = le16(b, 8);
    // A zero screen side is not compared, but the walk's own size must still be positive and
    // within the bound.
    if (w > 0 && h > 0) FUZZ_EXPECT(whole.width == static_cast<int>(w) && whole.height == static_cast<int>(h));
    FUZZ_EXPECT(std::int64_t{whole.width} * whole.height <= kPixels && whole.width > 0 && whole.height > 0);
}

// Qt decodes the first entry: an embedded PNG at its own size.
void checkIcon(std::string_view b, const pw::Walk& whole) {
    if (whole.verdict != Verdict::Pass) return;
    // A 6-byte directory plus one 16-byte entry; the first entry's byte count sits at 14 and its
    // image offset at 18.
    FUZZ_EXPECT(b.size() >= 22);
    const std::uint64_t bytes = le32(b, 14), offset = le32(b, 18);
    FUZZ_EXPECT(whole.width <= pw::kMaxIconSide && whole.height <= pw::kMaxIconSide);
    if (offset >= b.size()) return;
    // substr clamps the byte count to what remains of the file.
    const std::string_view image = b.substr(offset, bytes);
    // Only an embedded PNG is compared; any other entry is held only to the side bound.
    if (image.size() >= 8 && image.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) {
        const PngReading r = readPng(image);
        FUZZ_EXPECT(r.ihdr && whole.width == static_cast<int>(r.width) && whole.height == static_cast<int>(r.height));
        FUZZ_EXPECT(r.largestCompressed <= pw::kMaxCompressedChunk && r.inflated <= pw::kMaxInflated);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    pw::MemorySource source(bytes);
    // The same source is walked twice, once with the flag false into header and once with it true
    // into whole.
    const pw::Walk header = pw::walk(source, {kPixels, false});
    const pw::Walk whole = pw::walk(source, {kPixels, true});
    // The whole file holds its header: what the header read refuses, the decode refuses.
    FUZZ_EXPECT(header.format == whole.format);
    // Only this direction must hold: a file whose header passes may still fail the whole walk.
    if (header.verdict != Verdict::Pass) FUZZ_EXPECT(whole.verdict != Verdict::Pass);
    switch (whole.format) {
    case pw::Format::Png: checkPng(bytes, whole); break;
    case pw::Format::Jpeg: checkJpeg(bytes, whole); break;
    case pw::Format::Gif: checkGif(bytes, whole); break;
    case pw::Format::Icon: checkIcon(bytes, whole); break;
    // A format the walker does not recognise must pass.
    case pw::Format::Unknown: FUZZ_EXPECT(whole.verdict == Verdict::Pass); break;
    }
    return 0;
}
