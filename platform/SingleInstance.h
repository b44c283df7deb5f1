#pragma once

// Single-instance guard: a one-byte QSharedMemory segment held by the running
// instance. On Unix a System V segment outlives a process that was killed, so
// a companion lock file (flock, released by the kernel when its holder dies)
// tells a live holder from a stale segment. A lock file that is not this
// user's own regular file (made first by someone else in a shared temp
// folder) is not used: the segment alone guards then.

#include <QSharedMemory>
#include <QString>

#include <memory>

namespace platform {

class SingleInstanceGuard {
public:
    explicit SingleInstanceGuard(const QString& key);
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // True when another live process holds the guard. Otherwise this object
    // takes it (a stale segment is removed first) and holds it until destroyed.
    bool anotherInstanceRunning();

    // The lock file that stands beside the segment.
    const QString& lockPath() const { return lockPath_; }

private:
    QSharedMemory memory_;
    QString lockPath_;
    int lockFd_ = -1;
    bool held_ = false;
};

}  // namespace platform
