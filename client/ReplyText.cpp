#include "client/ReplyText.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>

namespace reply {

int parseNumber(const std::string& text, int min, int max, const char* what) {
    int value = 0;
    const char* end = text.data() + text.size();
    const bool digits = !text.empty() && std::all_of(text.begin(), text.end(),
                                                     [](unsigned char c) { return std::isdigit(c) != 0; });
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (!digits || error != std::errc() || stop != end || value < min || value > max)
        throw std::runtime_error(std::string(what) + " \"" + text.substr(0, 32) + "\" is not a number from " +
                                 std::to_string(min) + " to " + std::to_string(max));
    return value;
}


}  // namespace reply
