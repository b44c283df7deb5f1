#pragma once

#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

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

}  // namespace net::detail
