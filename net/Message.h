#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace net {

// One frame: 8-byte header (id, size = 8 + body length, both little-endian)
// and a body holding one text followed by its 32-bit little-endian length.
struct Message {
    uint32_t id = 0;
    uint32_t size = 8;
    std::vector<uint8_t> body;

    static constexpr std::size_t kHeaderSize = 8;

    Message() = default;
    explicit Message(uint32_t type) : id(type) {}

    Message& operator<<(const std::string& text);
    Message& operator>>(std::string& text);

    // The header as it goes on the wire.
    void encodeHeader(uint8_t out[kHeaderSize]) const;
    static Message decodeHeader(const uint8_t in[kHeaderSize]);
};

}  // namespace net
