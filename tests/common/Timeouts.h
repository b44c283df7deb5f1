#pragma once

// The ceilings of the tests' waits. A wait polls for the state it awaits and
// returns as soon as that holds; its ceiling only keeps a fault from hanging
// the run, so it is generous, and it grows by one factor on slow runs:
// VESPERIN_TEST_TIMEOUT_SCALE when set (a number, e.g. 4 or 2.5); otherwise
// larger under the sanitizers, which slow every step several times over, and
// larger again on a machine with more runnable work than processors.

#include <sched.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESPERIN_TEST_UNDER_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define VESPERIN_TEST_UNDER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VESPERIN_TEST_UNDER_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#define VESPERIN_TEST_UNDER_TSAN 1
#endif

namespace testutil {

inline double sanitizerSlowdown() {
#if defined(VESPERIN_TEST_UNDER_TSAN)
    return 6.0;
#elif defined(VESPERIN_TEST_UNDER_ASAN)
    return 4.0;
#else
    return 1.0;
#endif
}

inline int usableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    return std::max(1, get_nprocs());
}

// The one factor every ceiling is multiplied by; read once.
inline double timeoutScale() {
    static const double scale = [] {
        if (const char* text = std::getenv("VESPERIN_TEST_TIMEOUT_SCALE")) {
            char* end = nullptr;
            const double value = std::strtod(text, &end);
            if (end != text && value > 0) return value;
        }
        // Load per processor over the last minute: above one, every process waits its turn.
        // The processors are the ones this process may run on: a run pinned to
        // two of eight shares those two with whatever else is pinned there.
        double load[1] = {0};
        const double perCpu = getloadavg(load, 1) == 1 ? load[0] / usableProcessors() : 0;
        return sanitizerSlowdown() * std::clamp(perCpu, 1.0, 4.0);
    }();
    return scale;
}

template <typename Rep, typename Period>
std::chrono::milliseconds scaled(std::chrono::duration<Rep, Period> ceiling) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(ceiling).count();
    return std::chrono::milliseconds(static_cast<long long>(static_cast<double>(ms) * timeoutScale()));
}

inline int scaledMs(int ceilingMs) { return static_cast<int>(scaled(std::chrono::milliseconds(ceilingMs)).count()); }

// Polls until done holds or the scaled ceiling has passed; answers whether it held.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds ceiling,
                      std::chrono::milliseconds every = std::chrono::milliseconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + scaled(ceiling);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(every);
    }
    return true;
}

}  // namespace testutil
