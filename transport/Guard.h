#pragma once

#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace net::detail {

// Runs one completion handler's work; nothing thrown may reach the I/O context's run loop.
template <typename F>
void guarded(const char* where, F&& work) noexcept {
    try {
        work();
    } catch (const std::exception& e) {
        std::cerr << std::string(where) + ": " + e.what() + "\n";
    } catch (...) {
        std::cerr << std::string(where) + ": unknown error\n";
    }
}

// File paths travel as UTF-8 text.
inline std::filesystem::path pathFromUtf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// Makes sure a file exists with owner-only access whatever the umask, so that
// a stream opened on it afterwards writes nothing others can read. A failure
// is left to the open that follows.
inline void createPrivateFile(const std::filesystem::path& path) {
#ifndef _WIN32
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) return;
    (void)::fchmod(fd, S_IRUSR | S_IWUSR);
    ::close(fd);
#else
    (void)path;
#endif
}

}  // namespace net::detail
