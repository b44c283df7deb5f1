/*
 * Puts a text into a frame body followed by its length and takes it back out, and turns the 8-byte
 * header into wire bytes and back; size is reset to body length plus 8 after each change.
 */
#include "net/Message.h"

#include "net/Endian.h"

#include <stdexcept>

namespace net {

Message& Message::operator<<(const std::string& text) {
    // "hi" makes the body 'h' 'i' 02 00 00 00 and size 14.
    body.insert(body.end(), text.begin(), text.end());
    uint8_t count[4];
    le::put32(count, static_cast<uint32_t>(text.size()));
    body.insert(body.end(), count, count + 4);
    size = static_cast<uint32_t>(body.size() + kHeaderSize);
    return *this;
}

Message& Message::operator>>(std::string& text) {
    if (body.size() < 4) throw std::runtime_error("Message body too small for data type");
    const uint32_t count = le::get32(body.data() + body.size() - 4);
    // The trailing length is dropped and size updated before the length is checked, so size still
    // matches the body if the next check throws.
    body.resize(body.size() - 4);
    size = static_cast<uint32_t>(body.size() + kHeaderSize);
    if (body.size() < count) throw std::runtime_error("Message body too small for string");
    // The text is read from the front of the body, where operator<< put it.
    text.assign(reinterpret_cast<const char*>(body.data()), count);
    body.erase(body.begin(), body.begin() + count);
    size = static_cast<uint32_t>(body.size() + kHeaderSize);
    return *this;
}

void Message::encodeHeader(uint8_t out[kHeaderSize]) const {
    le::put32(out, id);
    le::put32(out + 4, size);
}

Message Message::decodeHeader(const uint8_t in[kHeaderSize]) {
    Message m;
    m.id = le::get32(in);
    // The body stays empty; size is taken as it arrived, unchecked here.
    m.size = le::get32(in + 4);
    return m;
}

}  // namespace net
