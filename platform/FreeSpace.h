#pragma once

// How much room is left on the disk a file is written to.
//
// The query in force is process-wide and may be replaced (tests do, to play a
// disk that fills up); replacing it and calling it are safe from any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace platform {

// Bytes an unprivileged writer may still put on the file system holding path
// (a file or folder that exists; UTF-8). Empty when the system cannot tell.
std::optional<uint64_t> systemFreeSpace(const std::string& path);

using FreeSpaceQuery = std::function<std::optional<uint64_t>(const std::string& path)>;

// The query in force: systemFreeSpace unless one was put in its place.
std::optional<uint64_t> freeSpace(const std::string& path);

// Puts query in place of the one in force for a scope; an empty query means systemFreeSpace.
class ScopedFreeSpaceQuery {
public:
    explicit ScopedFreeSpaceQuery(FreeSpaceQuery query);
    ~ScopedFreeSpaceQuery();
    ScopedFreeSpaceQuery(const ScopedFreeSpaceQuery&) = delete;
    ScopedFreeSpaceQuery& operator=(const ScopedFreeSpaceQuery&) = delete;

private:
    FreeSpaceQuery saved_;
};

}  // namespace platform
