/*
 * Sets a socket's keepalive idle time, probe interval and probe count, plus a user timeout equal
 * to their total.
 */
#include "platform/KeepAlive.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace platform {

bool setKeepAliveTimes(int fd, const KeepAliveTimes& times) {
    // Idle 30 s, interval 10 s and 3 probes give a user timeout of 60 s, passed as 60000 ms.
    const int idle = static_cast<int>(times.idle.count());
    const int interval = static_cast<int>(times.interval.count());
    const int probes = times.probes;
    // TCP_USER_TIMEOUT is in milliseconds.
    const unsigned int userTimeout =
        static_cast<unsigned int>(std::chrono::milliseconds(times.idle + times.interval * times.probes).count());
    // Every option is tried even after one fails; ok is true only when all were accepted.
    bool ok = ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0;
    ok = ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0 && ok;
    ok = ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) == 0 && ok;
    ok = ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout) == 0 && ok;
    return ok;
}

}  // namespace platform
