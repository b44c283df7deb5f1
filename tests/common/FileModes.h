/*
 * Sets the process umask for a scope and restores it afterwards, and reads a path's permission
 * bits, so tests can control and check file modes.
 */
#pragma once

#include <sys/stat.h>

#include <filesystem>

namespace testutil {

// Sets the process umask for one scope.
class ScopedUmask {
public:
    // umask returns the previous mask, which the destructor puts back; copying is deleted so that
    // mask is restored only once.
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t old_;
};

inline std::filesystem::perms permsOf(const std::filesystem::path& p) {
    return std::filesystem::status(p).permissions() & std::filesystem::perms::mask;
}

}  // namespace testutil
