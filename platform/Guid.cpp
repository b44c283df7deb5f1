/*
 * Fills buffers from getrandom, falling back to reading /dev/urandom when the kernel lacks that
 * call, and shapes 16 such bytes into a version 4 GUID.
 */
#include "platform/Guid.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace platform {

namespace {

bool readUrandom(unsigned char* out, std::size_t n, int& error) {
    // O_CLOEXEC keeps the descriptor out of any child process started while it is open.
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    std::size_t done = 0;
    while (done < n) {
        ssize_t got = ::read(fd, out + done, n - done);
        if (got < 0 && errno == EINTR) continue;
        // A read that returns 0 before n bytes have come sets EIO, since errno says nothing in
        // that case.
        if (got <= 0) {
            error = got < 0 ? errno : EIO;
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return true;
}

}  // namespace

bool randomBytes(void* buffer, std::size_t n, int& error) {
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < n) {
        // With flags 0 it blocks only until the kernel's pool is seeded; a call may return fewer
        // bytes than asked, so the loop continues from done.
        ssize_t got = ::getrandom(out + done, n - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            // Kernels without getrandom still have the device.
            if (errno == ENOSYS) return readUrandom(out + done, n - done, error);
            error = errno;
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

bool createGuid(Guid& guid, int& error) {
    unsigned char b[16];
    if (!randomBytes(b, sizeof b, error)) return false;
    // The high bits are replaced and the rest stay random: b[6] = 0xAB becomes 0x4B, and b[8] =
    // 0xFF becomes 0xBF.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    // The bytes are read big-endian into the fields, so b[0] is the highest byte of data1.
    guid.data1 = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    guid.data2 = static_cast<uint16_t>((b[4] << 8) | b[5]);
    guid.data3 = static_cast<uint16_t>((b[6] << 8) | b[7]);
    for (int i = 0; i < 8; ++i) guid.data4[i] = b[8 + i];
    return true;
}

}  // namespace platform
