#pragma once

#include <string>
#include <vector>

namespace net {

// The lines of a text body split at "\n". A final line feed ends the last line
// and adds no empty one; a line asked for past the end reads as empty.
class Lines {
public:
    explicit Lines(const std::string& text);

    const std::string& operator[](std::size_t index) const;
    std::size_t size() const { return lines_.size(); }
    const std::vector<std::string>& all() const { return lines_; }

private:
    std::vector<std::string> lines_;
};

}  // namespace net
