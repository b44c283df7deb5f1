/*
 * Answers free-space questions through one process-wide query kept in a function-local static
 * behind a mutex; a scoped object swaps in another query and puts the old one back when it ends.
 */
#include "platform/FreeSpace.h"

#include <sys/statvfs.h>

#include <mutex>
#include <utility>

namespace platform {
namespace {

std::mutex& queryMutex() {
    static std::mutex mutex;
    return mutex;
}

FreeSpaceQuery& queryInForce() {
    static FreeSpaceQuery query;
    return query;
}

}  // namespace

std::optional<uint64_t> systemFreeSpace(const std::string& path) {
    struct statvfs info {};
    // An empty path is reported as unknown without asking the system.
    if (path.empty() || ::statvfs(path.c_str(), &info) != 0) return std::nullopt;
    // f_bavail, not f_bfree: the blocks kept for the superuser are not ours to fill.
    return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
}

std::optional<uint64_t> freeSpace(const std::string& path) {
    FreeSpaceQuery query;
    {
        std::lock_guard<std::mutex> lock(queryMutex());
        // Copied under the lock and called outside it, so a slow query never blocks a swap, and a
        // swap during the call leaves the running query alone.
        query = queryInForce();
    }
    return query ? query(path) : systemFreeSpace(path);
}

ScopedFreeSpaceQuery::ScopedFreeSpaceQuery(FreeSpaceQuery query) {
    std::lock_guard<std::mutex> lock(queryMutex());
    // The replaced query is kept and restored by the destructor, so nested scopes unwind in
    // reverse order.
    saved_ = std::exchange(queryInForce(), std::move(query));
}

ScopedFreeSpaceQuery::~ScopedFreeSpaceQuery() {
    std::lock_guard<std::mutex> lock(queryMutex());
    queryInForce() = std::move(saved_);
}

}  // namespace platform
