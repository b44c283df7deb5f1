#pragma once

// Picture files built byte by byte for the walker's and the decoder's tests
// (and the fuzz seeds): PNG chunks, icons around an embedded picture, JPEG
// segments. Needs zlib only.

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace picbytes {

inline void put32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

inline void le16(std::string& out, unsigned v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>((v >> 8) & 0xff));
}

inline void le32(std::string& out, uint32_t v) {
    le16(out, v & 0xffff);
    le16(out, v >> 16);
}

inline std::string chunk(const std::string& type, const std::string& data) {
    std::string out;
    put32(out, static_cast<uint32_t>(data.size()));
    const std::string body = type + data;
    out += body;
    put32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
    return out;
}

inline const std::string kSignature("\x89PNG\r\n\x1a\n", 8);

inline std::string ihdr(uint32_t w, uint32_t h) {
    std::string data;
    put32(data, w);
    put32(data, h);
    data += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace
    return chunk("IHDR", data);
}

// count copies of byte, deflated as zlib does for libpng, without holding them whole.
inline std::string deflated(std::size_t count, char byte = 'a', const std::string& prefix = {}) {
    z_stream z{};
    if (deflateInit(&z, 9) != Z_OK) throw std::runtime_error("deflateInit");
    std::string out;
    char buffer[1 << 16];
    const std::string block(1 << 16, byte);
    auto feed = [&](const char* in, std::size_t n, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
        z.avail_in = static_cast<uInt>(n);
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, flush);
            out.append(buffer, sizeof buffer - z.avail_out);
        } while (z.avail_out == 0 || z.avail_in != 0);
    };
    feed(prefix.data(), prefix.size(), Z_NO_FLUSH);
    for (std::size_t left = count; left > 0;) {
        const std::size_t n = std::min(left, block.size());
        feed(block.data(), n, Z_NO_FLUSH);
        left -= n;
    }
    feed(nullptr, 0, Z_FINISH);
    deflateEnd(&z);
    return out;
}

// A zTXt chunk whose text inflates to inflatedBytes.
inline std::string zTxt(std::size_t inflatedBytes) {
    return chunk("zTXt", std::string("Comment\0\0", 9) + deflated(inflatedBytes));
}

// A compressed iTXt chunk whose text inflates to inflatedBytes.
inline std::string iTxt(std::size_t inflatedBytes) {
    return chunk("iTXt", std::string("Comment\0\x01\x00\0\0", 12) + deflated(inflatedBytes));
}

// An iCCP chunk holding a display profile of profileBytes (its header declares
// declared bytes, profileBytes when 0): a header libpng accepts, then zeros.
inline std::string iccp(std::size_t profileBytes, uint32_t declared = 0) {
    std::string header;
    put32(header, declared ? declared : static_cast<uint32_t>(profileBytes));
    put32(header, 0);
    put32(header, 0x02100000);  // version 2.1
    header += "mntrRGB XYZ ";
    header.append(12, '\0');  // date
    header += "acsp";
    header.append(24, '\0');
    put32(header, 0);  // rendering intent
    put32(header, 0x0000F6D6);  // D50
    put32(header, 0x00010000);
    put32(header, 0x0000D32D);
    header.resize(128, '\0');
    put32(header, 0);  // no tags
    const std::size_t rest = profileBytes > header.size() ? profileBytes - header.size() : 0;
    return chunk("iCCP", std::string("ICC\0\0", 5) + deflated(rest, '\0', header));
}

// The pixel data of a w x h 8-bit RGB picture of zeros, one IDAT chunk.
inline std::string blackIdat(uint32_t w, uint32_t h) {
    std::string rows;
    rows.reserve((1 + 3 * std::size_t{w}) * h);
    for (uint32_t y = 0; y < h; ++y) rows.append(1 + 3 * std::size_t{w}, '\0');
    uLongf size = compressBound(static_cast<uLong>(rows.size()));
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(rows.data()),
             static_cast<uLong>(rows.size()));
    packed.resize(size);
    return chunk("IDAT", packed);
}

// A black w x h PNG with the given chunks (whole, as chunk() makes them) between IHDR and IDAT.
inline std::string png(uint32_t w, uint32_t h, const std::vector<std::string>& before = {},
                       const std::vector<std::string>& after = {}) {
    std::string out = kSignature + ihdr(w, h);
    for (const std::string& c : before) out += c;
    out += blackIdat(w, h);
    for (const std::string& c : after) out += c;
    out += chunk("IEND", "");
    return out;
}

// The same chunk count times between IHDR and IDAT.
inline std::string pngRepeating(uint32_t w, uint32_t h, const std::string& oneChunk, int count) {
    std::string out = kSignature + ihdr(w, h);
    out.reserve(out.size() + oneChunk.size() * static_cast<std::size_t>(count) + 1024);
    for (int i = 0; i < count; ++i) out += oneChunk;
    out += blackIdat(w, h);
    out += chunk("IEND", "");
    return out;
}

// An icon (type 1) or cursor (type 2) whose one directory entry says dirW x
// dirH (256 as 0) around image.
inline std::string icon(const std::string& image, int dirW, int dirH, int type = 1) {
    std::string out;
    le16(out, 0);
    le16(out, static_cast<unsigned>(type));
    le16(out, 1);
    out.push_back(static_cast<char>(dirW & 0xff));
    out.push_back(static_cast<char>(dirH & 0xff));
    out.push_back('\0');  // colours
    out.push_back('\0');
    le16(out, 1);   // planes
    le16(out, 32);  // bits
    le32(out, static_cast<uint32_t>(image.size()));
    le32(out, 6 + 16);
    return out + image;
}

// A 32-bit bitmap as an icon holds it: its header says w x 2h (with the mask),
// then w x h pixels and the mask.
inline std::string iconBitmap(int w, int h, int headerW = 0, int headerH = 0) {
    std::string out;
    le32(out, 40);
    le32(out, static_cast<uint32_t>(headerW ? headerW : w));
    le32(out, static_cast<uint32_t>(headerH ? headerH : 2 * h));
    le16(out, 1);
    le16(out, 32);
    le32(out, 0);
    le32(out, 0);
    le32(out, 0);
    le32(out, 0);
    le32(out, 0);
    le32(out, 0);
    for (int i = 0; i < w * h; ++i) out += std::string("\x40\x80\xc0\xff", 4);
    const int maskRow = ((w + 31) / 32) * 4;
    out.append(static_cast<std::size_t>(maskRow * h), '\0');
    return out;
}

// jpeg with prefix right after its start of image.
inline std::string afterSoi(const std::string& jpeg, const std::string& prefix) {
    return jpeg.substr(0, 2) + prefix + jpeg.substr(2);
}

// A JPEG skeleton of segments only: SOI, a frame of w x h, scans SOS headers
// each followed by a few entropy bytes, EOI. Not decodable; what the walker reads.
inline std::string jpegSegments(int w, int h, int scans, const std::string& prefix = {}) {
    std::string out("\xff\xd8", 2);
    out += prefix;
    out += std::string("\xff\xc2\x00\x0b\x08", 5);
    out.push_back(static_cast<char>((h >> 8) & 0xff));
    out.push_back(static_cast<char>(h & 0xff));
    out.push_back(static_cast<char>((w >> 8) & 0xff));
    out.push_back(static_cast<char>(w & 0xff));
    out += std::string("\x01\x01\x11\x00", 4);
    for (int i = 0; i < scans; ++i) {
        out += std::string("\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00", 10);
        out += std::string("\x12\xff\x00\x34", 4);  // entropy bytes with a stuffed 0xFF
    }
    out += std::string("\xff\xd9", 2);
    return out;
}

}  // namespace picbytes
