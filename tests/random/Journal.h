#pragma once

// An append-only log of events, one line each: the wall-clock time in
// milliseconds, then tab-separated fields. Each line is one write(2) to a
// file opened with O_APPEND, so a line the process wrote is kept when it is
// killed right after, and lines from several threads never interleave.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace randomrun {

inline int64_t wallMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Tabs and line breaks would split a field: they are written as \t and \n.
inline std::string journalField(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else if (c == '\\') out += "\\\\";
        else out += c;
    }
    return out;
}

class Journal {
public:
    explicit Journal(const std::string& path) : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)) {}
    ~Journal() {
        if (fd_ >= 0) ::close(fd_);
    }
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    bool isOpen() const { return fd_ >= 0; }

    void write(std::initializer_list<std::string> fields) const {
        std::string line = std::to_string(wallMs());
        for (const std::string& f : fields) line += "\t" + journalField(f);
        line += "\n";
        std::size_t done = 0;
        while (done < line.size()) {
            const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }

private:
    int fd_;
};

}  // namespace randomrun
