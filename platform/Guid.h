#pragma once

// Random GUIDs from the system's random source.

#include <cstddef>
#include <cstdint>

namespace platform {

struct Guid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    uint8_t data4[8] = {};
};

// Fills buffer with n bytes from the kernel's random source; on failure
// returns false and sets error to the errno value.
bool randomBytes(void* buffer, std::size_t n, int& error);

// A new random (version 4, RFC 4122 variant) GUID; false with the errno value
// in error when no random bytes can be had.
bool createGuid(Guid& guid, int& error);

}  // namespace platform
