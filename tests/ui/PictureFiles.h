#pragma once

// Large pictures for decoding tests, made without holding them whole in memory:
// PNGs are written row by row through zlib, so a 4000 x 8000 one costs one row.

#include <zlib.h>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageWriter>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>

namespace picfiles {

inline void put32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

inline void chunk(std::string& out, const char* type, const std::string& data) {
    put32(out, static_cast<uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    out += body;
    put32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

inline std::string header(int w, int h) {
    std::string out("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    put32(ihdr, static_cast<uint32_t>(w));
    put32(ihdr, static_cast<uint32_t>(h));
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace
    chunk(out, "IHDR", ihdr);
    return out;
}

// An 8-bit RGB PNG of one colour, w x h.
inline std::string solidPng(int w, int h, QColor colour) {
    z_stream z{};
    if (deflateInit(&z, 1) != Z_OK) throw std::runtime_error("deflateInit");
    std::string packed;
    char buffer[1 << 16];
    auto feed = [&](const std::string& in, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z.avail_in = static_cast<uInt>(in.size());
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, flush);
            packed.append(buffer, sizeof buffer - z.avail_out);
        } while (z.avail_out == 0 || (flush == Z_FINISH && z.avail_in != 0));
    };
    // The first row carries the colour; the others repeat the row above ("up" filter: zeros).
    std::string first(1 + 3 * static_cast<std::size_t>(w), '\0');
    for (int x = 0; x < w; ++x) {
        first[1 + 3 * x] = static_cast<char>(colour.red());
        first[2 + 3 * x] = static_cast<char>(colour.green());
        first[3 + 3 * x] = static_cast<char>(colour.blue());
    }
    std::string up(first.size(), '\0');
    up[0] = 2;
    feed(first, Z_NO_FLUSH);
    for (int y = 1; y < h; ++y) feed(up, Z_NO_FLUSH);
    feed(std::string(), Z_FINISH);
    deflateEnd(&z);
    std::string out = header(w, h);
    chunk(out, "IDAT", packed);
    chunk(out, "IEND", "");
    return out;
}

// A valid header for w x h followed by a few bytes of picture data: its size
// reads, its pixels never could.
inline std::string headerOnlyPng(int w, int h) {
    std::string out = header(w, h);
    chunk(out, "IDAT", std::string("\x78\x01\x00\x00\x00", 5));
    return out;
}

inline void le16(std::string& out, int v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>((v >> 8) & 0xff));
}

// A GIF whose logical screen is screenW x screenH around one empty frame of
// frameW x frameH: a few dozen bytes that Qt decodes into the whole screen.
inline std::string gifScreenBomb(int screenW, int screenH, int frameW, int frameH) {
    std::string out("GIF89a");
    le16(out, screenW);
    le16(out, screenH);
    out += std::string("\x80\x00\x00", 3);                   // a global table of two colours
    out += std::string("\x00\x00\x00\xff\xff\xff", 6);
    out.push_back('\x2c');
    le16(out, 0);
    le16(out, 0);
    le16(out, frameW);
    le16(out, frameH);
    out.push_back('\0');
    // Code size 2: a clear code and the end code, in one sub-block.
    out += std::string("\x02\x01\x2c\x00\x3b", 5);
    return out;
}

// An animated GIF, side x side: a first frame of colour 1 of four over the whole
// screen, then frames - 1 frames of one pixel, 23 bytes each.
inline std::string manyFrameGif(int side, int frames) {
    std::string out("GIF89a");
    le16(out, side);
    le16(out, side);
    out += std::string("\x81\x00\x00", 3);  // a global table of four colours
    out += std::string("\x00\x00\x00\x14\xa0\x5a\xff\xff\xff\x80\x80\x80", 12);
    auto frame = [](int w, int h) {
        // Code width 3; a clear code before every two pixels keeps it there.
        std::string data;
        uint32_t bits = 0;
        int held = 0;
        auto code = [&](uint32_t c) {
            bits |= c << held;
            held += 3;
            while (held >= 8) {
                data.push_back(static_cast<char>(bits & 0xff));
                bits >>= 8;
                held -= 8;
            }
        };
        const int pixels = w * h;
        for (int i = 0; i < pixels; i += 2) {
            code(4);
            code(1);
            if (i + 1 < pixels) code(1);
        }
        code(5);
        if (held > 0) data.push_back(static_cast<char>(bits & 0xff));
        // A graphic control extension first: 10 ms, as animations have.
        std::string f("\x21\xf9\x04\x00\x01\x00\x00\x00\x2c", 9);
        le16(f, 0);
        le16(f, 0);
        le16(f, w);
        le16(f, h);
        f.push_back('\0');
        f.push_back('\x02');
        for (std::size_t at = 0; at < data.size(); at += 255) {
            const std::size_t n = std::min<std::size_t>(255, data.size() - at);
            f.push_back(static_cast<char>(n));
            f.append(data, at, n);
        }
        f.push_back('\0');
        return f;
    };
    out += frame(side, side);
    const std::string tiny = frame(1, 1);
    out.reserve(out.size() + static_cast<std::size_t>(frames) * tiny.size() + 1);
    for (int i = 1; i < frames; ++i) out += tiny;
    out.push_back('\x3b');
    return out;
}

// A progressive JPEG, w x h in one colour, as libjpeg writes it, with its last
// scan written extra more times.
inline std::string progressiveJpeg(int w, int h, int extra, QColor colour = QColor(30, 90, 200)) {
    QImage image(w, h, QImage::Format_RGB888);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "JPG");
    writer.setProgressiveScanWrite(true);
    writer.setQuality(80);
    if (!writer.write(image)) throw std::runtime_error("cannot write a progressive JPEG");
    std::string out = bytes.toStdString();
    // Entropy-coded data never holds 0xFF 0xDA (a 0xFF there is followed by 0x00).
    const std::size_t last = out.rfind(std::string("\xff\xda", 2));
    if (last == std::string::npos || out.size() < 2 || out.compare(out.size() - 2, 2, "\xff\xd9") != 0)
        throw std::runtime_error("unexpected JPEG layout");
    const std::string scan = out.substr(last, out.size() - 2 - last);
    out.resize(out.size() - 2);
    for (int i = 0; i < extra; ++i) out += scan;
    out += "\xff\xd9";
    return out;
}

inline void write(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

// A colour JPEG, w x h: Qt would decode it at full size into 4 bytes a pixel.
inline void writeJpeg(const std::string& path, int w, int h) {
    QImage image(w, h, QImage::Format_RGB888);
    image.fill(QColor(200, 60, 40));
    if (!image.save(QString::fromStdString(path), "JPG", 80)) throw std::runtime_error("cannot write " + path);
}

}  // namespace picfiles
