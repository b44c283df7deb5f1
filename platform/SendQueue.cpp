#include "platform/SendQueue.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

namespace platform {

std::optional<std::size_t> unacknowledgedSendBytes(int fd) {
    int queued = 0;
    // The distance between the last byte written and the last one acknowledged.
    if (fd < 0 || ::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued < 0) return std::nullopt;
    return static_cast<std::size_t>(queued);
}

}  // namespace platform
