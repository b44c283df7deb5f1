/*
 * Encodes same-sized frames as an endlessly looping animated GIF with one global palette.
 * encodeGif writes the header, colour table and loop extension. For each frame, paletteIndices
 * maps pixels to palette indices, lzw compresses them, and the data is split into sub-blocks.
 * Palette entry 0 is kept for transparency: pixels with alpha below 128 get it, and each frame's
 * graphic control marks it transparent.
 */
#include "GifWriter.h"

#include <climits>
#include <unordered_map>

namespace {

// Little-endian 16-bit; for example, 300 is written as 0x2C then 0x01.
void putWord(QByteArray& out, int v) {
    out.append(char(v & 0xFF));
    out.append(char((v >> 8) & 0xFF));
}

// Variable-width LZW as GIF wants it: codes packed least significant bit first,
// a clear code first, the table restarted when it reaches 4096 entries.
QByteArray lzw(const QByteArray& indices, int minCodeSize) {
    // For example, minCodeSize 2 gives clear 4, end 5, first free code 6 and a starting width of
    // 3.
    const int clearCode = 1 << minCodeSize;
    const int endCode = clearCode + 1;
    QByteArray out;
    uint32_t bits = 0;
    int bitCount = 0;
    int width = minCodeSize + 1;
    auto put = [&](int code) {
        bits |= uint32_t(code) << bitCount;
        bitCount += width;
        while (bitCount >= 8) {
            out.append(char(bits & 0xFF));
            bits >>= 8;
            bitCount -= 8;
        }
    };

    std::unordered_map<uint32_t, int> table;  // (prefix code << 8 | next index) -> code
    int nextCode = endCode + 1;
    put(clearCode);
    // At least one index is assumed, since indices[0] is read unconditionally.
    int prefix = uchar(indices[0]);
    for (qsizetype i = 1; i < indices.size(); ++i) {
        const uchar k = uchar(indices[i]);
        // A prefix code below 4096 shifted over an 8-bit index fits in 32 bits, so each key is
        // unique.
        const uint32_t key = (uint32_t(prefix) << 8) | k;
        if (auto it = table.find(key); it != table.end()) {
            prefix = it->second;
            continue;
        }
        put(prefix);
        if (nextCode < 4096) {
            // The width grows once nextCode reaches 2^width; for example, at width 3 and nextCode
            // 8, width becomes 4.
            if (nextCode == (1 << width)) ++width;
            table.emplace(key, nextCode++);
        } else {
            // When the table is full, a clear code restarts it, and the current pair is not added.
            put(clearCode);
            table.clear();
            nextCode = endCode + 1;
            width = minCodeSize + 1;
        }
        prefix = k;
    }
    put(prefix);
    put(endCode);
    // Leftover bits are flushed as one last byte with zero padding.
    if (bitCount > 0) out.append(char(bits & 0xFF));
    return out;
}

}  // namespace

QByteArray paletteIndices(const QImage& frame, const QList<QRgb>& palette) {
    const QImage img = frame.convertToFormat(QImage::Format_ARGB32);
    QByteArray indices;
    indices.reserve(img.width() * img.height());
    for (int y = 0; y < img.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            const QRgb c = row[x];
            int best = 0;
            // Opaque pixels search from index 1, so palette[0] is never chosen for them. On a tie
            // in squared RGB distance, the lower index is kept.
            if (qAlpha(c) >= 128) {
                int bestDistance = INT_MAX;
                for (int i = 1; i < palette.size(); ++i) {
                    const int dr = qRed(c) - qRed(palette[i]);
                    const int dg = qGreen(c) - qGreen(palette[i]);
                    const int db = qBlue(c) - qBlue(palette[i]);
                    const int d = dr * dr + dg * dg + db * db;
                    if (d < bestDistance) {
                        bestDistance = d;
                        best = i;
                    }
                }
            }
            indices.append(char(best));
        }
    }
    return indices;
}

QByteArray encodeGif(const QList<QImage>& frames, const QList<QRgb>& palette, int delayCentiseconds) {
    // Every frame is described as this first frame's size, and at least one frame is required.
    const int w = frames.first().width();
    const int h = frames.first().height();
    int depth = 1;
    while ((1 << depth) < palette.size()) ++depth;

    QByteArray out("GIF89a");
    putWord(out, w);
    putWord(out, h);
    // Bit 7 flags a global table. Colour resolution and table size are both depth - 1, and a size
    // field of N means 2^(N+1) entries.
    out.append(char(0x80 | ((depth - 1) << 4) | (depth - 1)));  // global colour table
    out.append(char(0));                                          // background index
    out.append(char(0));                                          // square pixels
    for (int i = 0; i < (1 << depth); ++i) {
        const QRgb c = i < palette.size() ? palette[i] : 0;
        out.append(char(qRed(c)));
        out.append(char(qGreen(c)));
        out.append(char(qBlue(c)));
    }
    // Loop forever.
    out.append("\x21\xFF\x0B" "NETSCAPE2.0" "\x03\x01", 16);
    putWord(out, 0);
    out.append(char(0));

    // GIF needs a minimum LZW code size of at least 2, so a 2-colour palette still uses 2.
    const int minCodeSize = depth < 2 ? 2 : depth;
    for (const QImage& frame : frames) {
        // Graphic control: clear to transparent after each frame, index 0 transparent.
        out.append("\x21\xF9\x04", 3);
        // Disposal method 2 sits in bits 2 to 4 and the transparency flag in bit 0. The delay,
        // transparent index 0 and the block terminator follow.
        out.append(char((2 << 2) | 1));
        putWord(out, delayCentiseconds);
        out.append(char(0));
        out.append(char(0));

        // The image descriptor places the frame at 0,0 with full size and no local colour table.
        out.append(char(0x2C));
        putWord(out, 0);
        putWord(out, 0);
        putWord(out, w);
        putWord(out, h);
        out.append(char(0));

        out.append(char(minCodeSize));
        const QByteArray data = lzw(paletteIndices(frame, palette), minCodeSize);
        // The data goes out in sub-blocks of at most 255 bytes, each preceded by its length. A
        // zero-length block ends the frame.
        for (qsizetype pos = 0; pos < data.size(); pos += 255) {
            const qsizetype n = qMin<qsizetype>(255, data.size() - pos);
            out.append(char(n));
            out.append(data.mid(pos, n));
        }
        out.append(char(0));
    }
    // The trailer byte ends the file.
    out.append(char(0x3B));
    return out;
}
