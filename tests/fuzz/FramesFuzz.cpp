// Frames as the messages connection reads them: an 8-byte header, then a body
// from which texts are taken one after another; and the line split that every
// reply handler applies to a text.

#include "FuzzSupport.h"
#include "net/Lines.h"
#include "net/Message.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void checkHeader(const uint8_t* data, std::size_t size) {
    if (size < net::Message::kHeaderSize) return;
    const net::Message m = net::Message::decodeHeader(data);
    FUZZ_EXPECT(m.body.empty());
    uint8_t again[net::Message::kHeaderSize];
    m.encodeHeader(again);
    FUZZ_EXPECT(std::equal(again, again + net::Message::kHeaderSize, data));
}

// Each text taken leaves exactly its bytes and its count behind, and size
// always counts the header and what is left of the body.
void checkTexts(const uint8_t* data, std::size_t size) {
    net::Message m(7);
    m.body.assign(data, data + size);
    m.size = static_cast<uint32_t>(size + net::Message::kHeaderSize);
    for (int take = 0; take < 8; ++take) {
        const std::size_t before = m.body.size();
        std::string text;
        if (!fuzz::returnsOrRefuses([&] { m >> text; })) break;
        FUZZ_EXPECT(before == m.body.size() + 4 + text.size());
        FUZZ_EXPECT(m.size == m.body.size() + net::Message::kHeaderSize);
    }
}

// The lines joined again give the text back, less a final line feed, and a
// line past the end reads as empty.
void checkLines(const std::string& text) {
    const net::Lines lines(text);
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) joined += '\n';
        joined += lines[i];
        FUZZ_EXPECT(lines[i].find('\n') == std::string::npos);
    }
    if (!text.empty() && text.back() == '\n') joined += '\n';
    FUZZ_EXPECT(joined == text);
    FUZZ_EXPECT(lines[lines.size()].empty());
    FUZZ_EXPECT(lines[lines.size() + 1000].empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    checkHeader(data, size);
    checkTexts(data, size);
    checkLines(fuzz::text(data, size));
    return 0;
}
