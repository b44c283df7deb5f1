/*
 * Writes and reads integers low byte first, whatever the host's byte order, by shifting instead of
 * copying memory.
 */
#pragma once

#include <cstddef>
#include <cstdint>

// Little-endian integers as they travel on both connections.
namespace net::le {

template <typename T>
void put(uint8_t* out, T value) {
    // Byte i takes bits 8i to 8i+7, so put32 of 0x01020304 writes 04 03 02 01.
    for (std::size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

template <typename T>
T get(const uint8_t* in) {
    T value = 0;
    // Walks from the last byte to the first, shifting each earlier one in below, so 04 03 02 01
    // reads back as 0x01020304.
    for (std::size_t i = sizeof(T); i-- > 0;) value = static_cast<T>((value << 8) | in[i]);
    return value;
}

inline void put32(uint8_t* out, uint32_t value) { put(out, value); }
inline void put64(uint8_t* out, uint64_t value) { put(out, value); }
inline uint32_t get32(const uint8_t* in) { return get<uint32_t>(in); }
inline uint64_t get64(const uint8_t* in) { return get<uint64_t>(in); }

}  // namespace net::le
