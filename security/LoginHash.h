#pragma once

#include <algorithm>
#include <string_view>

// A login hash names a user's profile file, avatar files and store tables, so
// text from the network or the disk is used as one only when it is exactly 64
// hexadecimal characters: nothing else can reach a path or a table name.
inline bool isLoginHash(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](unsigned char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}
