// What a picture would make its decoder do, read from its bytes first: a
// table of files per format, each with the verdict, the size and the scans.

#include "PictureBytes.h"

#include "model/PictureWalk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using picturewalk::Format;
using picturewalk::Verdict;

// The pixel limit every walk gets. The table passes 5000 x 10000 = 50,000,000 and refuses 30000 x
// 30000 = 900,000,000, so a count equal to the limit is allowed.
constexpr std::int64_t kPixels = 50'000'000;
// 1,048,576 bytes, so 8 * kMB is the 8 MB used by the large chunk rows.
constexpr std::size_t kMB = 1 << 20;

// One table row: the bytes, and whether the walk covers the whole file, as a decode would, or
// stops after the header. Then the expected format, verdict, size and scan count.
struct Case {
    const char* name;
    std::string bytes;
    bool wholeFile;
    Format format;
    Verdict verdict;
    int width;  // -1: not checked
    int height;
    int scans;  // -1: not checked
};

// Each row runs on its own MemorySource, with kPixels and the row's wholeFile flag as the walk's
// options.
void runTable(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        // Puts the row's name on every failure reported inside this iteration.
        SCOPED_TRACE(c.name);
        picturewalk::MemorySource source(c.bytes);
        const picturewalk::Walk w = picturewalk::walk(source, {kPixels, c.wholeFile});
        EXPECT_EQ(w.format, c.format);
        EXPECT_EQ(w.verdict, c.verdict) << w.reason;
        // A width of -1 skips both width and height. It is used for rows refused before a size is
        // settled, and for a width that does not fit an int.
        if (c.width >= 0) {
            EXPECT_EQ(w.width, c.width);
            EXPECT_EQ(w.height, c.height);
        }
        if (c.scans >= 0) {
            EXPECT_EQ(w.scans, c.scans);
        }
        // A reason must be given exactly when the verdict is not Pass, and it is printed with any
        // mismatch.
        EXPECT_EQ(w.reason.empty(), w.verdict == Verdict::Pass) << w.reason;
    }
}

TEST(PictureWalk, PngChunks) {
    using namespace picbytes;
    // Built once and shared by three rows, since it is large.
    const std::string zTxt8 = zTxt(8 * kMB);
    // 9 + 70 * 1024 = 71,689 bytes go into one zTXt, the row that exceeds the compressed bound.
    std::string tooLong = std::string("Comment\0\0", 9) + std::string(70 * 1024, 'x');
    std::vector<std::string> texts;  // 2 MB of plain text chunks
    // 32 chunks of 64 KB give the 2 MB row. None of them is compressed, and the table still
    // expects Hostile.
    for (int i = 0; i < 32; ++i) texts.push_back(chunk("tEXt", std::string("Comment\0", 8) + std::string(64 * 1024, 't')));
    // A text chunk sits between the signature and IHDR, so the header chunk is not first.
    std::string noIhdr = kSignature + chunk("tEXt", std::string("a\0b", 3)) + ihdr(16, 16) + blackIdat(16, 16);
    const Format P = Format::Png;
    // Six zTXt of 200 KB, 1200 KB in all, are Hostile though each alone is under the bound. A zTXt
    // after the pixels passes a header walk and is Hostile only with wholeFile. A file cut at byte
    // 40 still passes with its 16 x 16 size.
    runTable({
        {"ordinary", png(16, 16), true, P, Verdict::Pass, 16, 16, -1},
        {"at the pixel limit", kSignature + ihdr(5000, 10000), false, P, Verdict::Pass, 5000, 10000, -1},
        {"above the pixel limit", kSignature + ihdr(30000, 30000), false, P, Verdict::TooLarge, 30000, 30000, -1},
        {"above any int", kSignature + ihdr(0x80000000u, 1), false, P, Verdict::TooLarge, -1, -1, -1},
        {"empty", kSignature + ihdr(0, 16), false, P, Verdict::Unreadable, -1, -1, -1},
        {"IHDR not first", noIhdr, false, P, Verdict::Unreadable, -1, -1, -1},
        {"cut inside its header", (kSignature + ihdr(16, 16) + zTxt(1000)).substr(0, 40), true, P, Verdict::Pass, 16, 16, -1},
        {"small compressed texts and profile", png(16, 16, {zTxt(1000), iTxt(1000), iccp(3000)}), true, P, Verdict::Pass, 16, 16, -1},
        {"one zTXt of 8 MB", png(16, 16, {zTxt8}), false, P, Verdict::Hostile, 16, 16, -1},
        {"24 zTXt of 8 MB", pngRepeating(16, 16, zTxt8, 24), false, P, Verdict::Hostile, -1, -1, -1},
        {"zTXt under the bound one by one, over it together", pngRepeating(16, 16, zTxt(200 * 1024), 6), false, P,
         Verdict::Hostile, -1, -1, -1},
        {"zTXt of more than the compressed bound", png(16, 16, {chunk("zTXt", tooLong)}), false, P, Verdict::Hostile, -1, -1, -1},
        {"compressed iTXt of 8 MB", png(16, 16, {iTxt(8 * kMB)}), false, P, Verdict::Hostile, -1, -1, -1},
        {"plain iTXt of 200 KB", png(16, 16, {chunk("iTXt", std::string("C\0\0\0\0\0", 6) + std::string(200 * 1024, 'i'))}),
         false, P, Verdict::Pass, 16, 16, -1},
        {"iCCP of 8 MB", png(16, 16, {iccp(8 * kMB)}), false, P, Verdict::Hostile, -1, -1, -1},
        {"iCCP declaring 8 MB", png(16, 16, {iccp(3000, 8 * kMB)}), false, P, Verdict::Hostile, -1, -1, -1},
        {"2 MB of tEXt", png(16, 16, texts), false, P, Verdict::Hostile, -1, -1, -1},
        // libpng reads the chunks after the pixels only when the picture is decoded.
        {"zTXt of 8 MB after the pixels, header", png(16, 16, {}, {zTxt8}), false, P, Verdict::Pass, 16, 16, -1},
        {"zTXt of 8 MB after the pixels, decode", png(16, 16, {}, {zTxt8}), true, P, Verdict::Hostile, -1, -1, -1},
    });
}

TEST(PictureWalk, JpegSegments) {
    using namespace picbytes;
    const Format J = Format::Jpeg;
    // Segments that jpegSegments puts into the file; the rows using them say what each holds.
    const std::string app0("\xff\xe0\x00\x00", 4), com("\xff\xfe\x00\x01", 4), app1("\xff\xe1\x00\x00", 4);
    // 100 scans pass and 101 are refused. In the 1010-scan rows the expected count stops at 101,
    // so the walk stops counting at the first scan over the limit. A header walk of such a file
    // counts 1, and a file cut at byte 15 passes with 640 x 480 and no scan.
    runTable({
        {"100 scans", jpegSegments(640, 480, 100), true, J, Verdict::Pass, 640, 480, 100},
        {"101 scans", jpegSegments(640, 480, 101), true, J, Verdict::TooManyScans, -1, -1, 101},
        // libjpeg skips nothing for a short APPn, COM or DNL and reads on.
        {"APP0 of length 0", jpegSegments(640, 480, 1010, app0), true, J, Verdict::TooManyScans, -1, -1, 101},
        {"COM of length 1", jpegSegments(640, 480, 1010, com), true, J, Verdict::TooManyScans, -1, -1, 101},
        {"APP1 of length 0", jpegSegments(640, 480, 1010, app1), true, J, Verdict::TooManyScans, -1, -1, 101},
        {"DNL of length 0", jpegSegments(640, 480, 1010, std::string("\xff\xdc\x00\x00", 4)), true, J,
         Verdict::TooManyScans, -1, -1, 101},
        {"APP0 of length 2", jpegSegments(640, 480, 3, std::string("\xff\xe0\x00\x02", 4)), true, J, Verdict::Pass, 640, 480, 3},
        {"fill bytes and junk between segments", jpegSegments(640, 480, 3, std::string("\x12\x34\xff\xff\xfe\x00\x02", 7)), true, J,
         Verdict::Pass, 640, 480, 3},
        {"DQT of length 0", jpegSegments(640, 480, 3, std::string("\xff\xdb\x00\x00", 4)), true, J, Verdict::Unreadable, -1, -1, -1},
        {"DHT of length 1", jpegSegments(640, 480, 3, std::string("\xff\xc4\x00\x01", 4)), true, J, Verdict::Unreadable, -1, -1, -1},
        {"an unknown marker", jpegSegments(640, 480, 3, std::string("\xff\xf0\x00\x04\x00\x00", 6)), true, J,
         Verdict::Unreadable, -1, -1, -1},
        // The header ends at the first scan: the others are counted when it is decoded.
        {"1010 scans, header", jpegSegments(640, 480, 1010, app0), false, J, Verdict::Pass, 640, 480, 1},
        {"above the pixel limit", jpegSegments(10000, 10000, 1), false, J, Verdict::TooLarge, 10000, 10000, -1},
        {"cut after its frame", jpegSegments(640, 480, 3).substr(0, 15), true, J, Verdict::Pass, 640, 480, 0},
    });
}

TEST(PictureWalk, GifScreenAndIcons) {
    using namespace picbytes;
    // Builds a GIF89a with a logical screen of sw x sh and one frame of fw x fh placed at left 2,
    // top 3.
    auto gif = [](int sw, int sh, int fw, int fh) {
        std::string out("GIF89a");
        le16(out, static_cast<unsigned>(sw));
        le16(out, static_cast<unsigned>(sh));
        out += std::string("\x80\x00\x00\x00\x00\x00\xff\xff\xff", 9);
        out += std::string("\x21\xf9\x04\x00\x01\x00\x00\x00", 8);  // a graphic control extension
        out.push_back('\x2c');
        le16(out, 2);
        le16(out, 3);
        le16(out, static_cast<unsigned>(fw));
        le16(out, static_cast<unsigned>(fh));
        out += std::string("\x00\x02\x01\x2c\x00\x3b", 6);
        return out;
    };
    // 7000 x 7000 = 49,000,000 pixels, under kPixels, with a 1 x 1 IDAT, so the size comes from
    // the header alone.
    const std::string big = kSignature + ihdr(7000, 7000) + blackIdat(1, 1);
    const Format G = Format::Gif, I = Format::Icon;
    // An empty screen falls back to the frame's extent: left plus width, 2 + 10 = 12, and top plus
    // height, 3 + 20 = 23. An icon's PNG is held to a smaller bound than kPixels, since 257 x 1 is
    // TooLarge while 256 x 256 passes. An unknown format passes as Unknown with a 0 x 0 size.
    runTable({
        {"GIF screen", gif(640, 480, 10, 10), false, G, Verdict::Pass, 640, 480, -1},
        {"GIF screen bomb", gif(8000, 8000, 10, 10), false, G, Verdict::TooLarge, 8000, 8000, -1},
        {"GIF screen empty: the frame's extent", gif(0, 0, 10, 20), false, G, Verdict::Pass, 12, 23, -1},
        {"GIF without a screen or frame", std::string("GIF89a\0\0\0\0\0\0\0", 13), false, G, Verdict::Unreadable, -1, -1, -1},
        // The directory says 16 x 16; Qt decodes the embedded PNG at its own size.
        {"icon around a 7000 x 7000 PNG", icon(big, 16, 16), false, I, Verdict::TooLarge, 7000, 7000, -1},
        {"cursor around a 7000 x 7000 PNG", icon(big, 16, 16, 2), true, I, Verdict::TooLarge, 7000, 7000, -1},
        {"icon around a 257 x 1 PNG", icon(kSignature + ihdr(257, 1), 0, 1), false, I, Verdict::TooLarge, -1, -1, -1},
        {"icon around a 256 x 256 PNG", icon(png(256, 256), 0, 0), true, I, Verdict::Pass, 256, 256, -1},
        {"icon around a PNG of 8 MB of text", icon(png(64, 64, {zTxt(8 * kMB)}), 64, 64), false, I, Verdict::Hostile, -1, -1, -1},
        {"icon bitmap", icon(iconBitmap(32, 32), 32, 32), false, I, Verdict::Pass, 32, 32, -1},
        {"icon bitmap sized by its header", icon(iconBitmap(48, 48), 0, 0), false, I, Verdict::Pass, 48, 48, -1},
        {"icon bitmap whose header says 1000 x 1000", icon(iconBitmap(1, 1, 1000, 2000), 0, 0), false, I,
         Verdict::TooLarge, 1000, 1000, -1},
        {"icon whose picture lies past its end", icon("", 16, 16), false, I, Verdict::Unreadable, -1, -1, -1},
        {"not a picture the walker knows", "BM not walked", false, Format::Unknown, Verdict::Pass, 0, 0, -1},
    });
}

}  // namespace
