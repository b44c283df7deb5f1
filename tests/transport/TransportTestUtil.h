#pragma once

// Helpers the transport test programs share.

#include "Loopback.h"

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace nettest {

// Polls condition every millisecond until it holds (true) or timeout passes (false).
inline bool eventually(const std::function<bool()>& condition, Millis timeout = kTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The login hash the client under test signs in with.
inline const std::string kOwnHash = loginHash('A');

}  // namespace nettest
