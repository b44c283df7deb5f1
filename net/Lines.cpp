/*
 * Cuts a text into lines once, in the constructor; lookups then only index the stored vector.
 */
#include "net/Lines.h"

namespace net {

Lines::Lines(const std::string& text) {
    std::size_t start = 0;
    // "a\n\nb\n" gives "a", "", "b": the loop ends when start reaches the end, so a final line
    // feed adds nothing and an empty text gives no lines.
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines_.push_back(text.substr(start));
            break;
        }
        lines_.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

const std::string& Lines::operator[](std::size_t index) const {
    // Static, so the reference returned for an index past the end stays valid after the call.
    static const std::string missing;
    return index < lines_.size() ? lines_[index] : missing;
}

}  // namespace net
