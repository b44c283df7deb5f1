#include "net/Message.h"

#include <stdexcept>

namespace net {
namespace {

void putLe32(uint8_t* out, uint32_t v) {
    out[0] = static_cast<uint8_t>(v);
    out[1] = static_cast<uint8_t>(v >> 8);
    out[2] = static_cast<uint8_t>(v >> 16);
    out[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t getLe32(const uint8_t* in) {
    return static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
           (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24);
}

}  // namespace

Message& Message::operator<<(const std::string& text) {
    body.insert(body.end(), text.begin(), text.end());
    uint8_t count[4];
    putLe32(count, static_cast<uint32_t>(text.size()));
    body.insert(body.end(), count, count + 4);
    size = static_cast<uint32_t>(body.size() + kHeaderSize);
    return *this;
}

Message& Message::operator>>(std::string& text) {
    if (body.size() < 4) throw std::runtime_error("Message body too small for data type");
    const uint32_t count = getLe32(body.data() + body.size() - 4);
    body.resize(body.size() - 4);
    size = static_cast<uint32_t>(body.size() + kHeaderSize);
    if (body.size() < count) throw std::runtime_error("Message body too small for string");
    text.assign(reinterpret_cast<const char*>(body.data()), count);
    body.erase(body.begin(), body.begin() + count);
    size = static_cast<uint32_t>(body.size() + kHeaderSize);
    return *this;
}

void Message::encodeHeader(uint8_t out[kHeaderSize]) const {
    putLe32(out, id);
    putLe32(out + 4, size);
}

Message Message::decodeHeader(const uint8_t in[kHeaderSize]) {
    Message m;
    m.id = getLe32(in);
    m.size = getLe32(in + 4);
    return m;
}

}  // namespace net
