#pragma once

// How soon a TCP connection whose peer went away without a word is given up.

#include <chrono>

namespace platform {

struct KeepAliveTimes {
    std::chrono::seconds idle;      // quiet time before the first probe
    std::chrono::seconds interval;  // between probes
    int probes;                     // unanswered probes before the connection is dropped
};

// Sets the keepalive times of the TCP socket fd (keepalive itself is switched
// on by the caller), and bounds by the same total how long written data may
// stay unacknowledged: probes are only sent while nothing is outstanding.
// False when the system refused one of them.
bool setKeepAliveTimes(int fd, const KeepAliveTimes& times);

}  // namespace platform
