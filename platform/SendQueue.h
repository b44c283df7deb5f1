#pragma once

// How much of what was written into a TCP socket its peer has not acknowledged.

#include <cstddef>
#include <optional>

namespace platform {

// Bytes written into the connected TCP socket fd that the peer has not
// acknowledged yet (sent or still queued). Still answers after the peer reset
// the connection, as long as fd is open. Empty when the system cannot tell.
std::optional<std::size_t> unacknowledgedSendBytes(int fd);

}  // namespace platform
