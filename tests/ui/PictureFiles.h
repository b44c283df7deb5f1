#pragma once

// Large pictures for decoding tests, made without holding them whole in memory:
// PNGs are written row by row through zlib, so a 4000 x 8000 one costs one row.

#include <zlib.h>

#include <QColor>
#include <QImage>
#include <QString>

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
