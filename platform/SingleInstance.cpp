#include "platform/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QtDebug>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Per-user: the runtime folder when the session has one, else the temp folder
// with the user id in the name.
QString makeLockPath(const QString& key) {
    QString safeKey;
    for (QChar c : key) safeKey += (c.isLetterOrNumber() || c == u'_' || c == u'-') ? c : QChar(u'_');
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    if (runtime && *runtime && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid())
        return QFile::decodeName(runtime) + "/" + safeKey + ".lock";
    return QDir::tempPath() + "/" + safeKey + "-" + QString::number(::getuid()) + ".lock";
}

bool ownLockFile(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

}  // namespace

SingleInstanceGuard::SingleInstanceGuard(const QString& key) : memory_(key), lockPath_(makeLockPath(key)) {}

SingleInstanceGuard::~SingleInstanceGuard() {
    memory_.detach();
    if (lockFd_ >= 0) ::close(lockFd_);
}

bool SingleInstanceGuard::anotherInstanceRunning() {
    if (held_) return false;  // already ours

    QByteArray path = QFile::encodeName(lockPath_);
    int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0 && !ownLockFile(fd)) {
        // In a shared temp folder anyone may have made it first and could hold
        // its lock for ever: only a file of this user counts.
        qWarning() << "Instance lock file is not this user's regular file:" << lockPath_;
        ::close(fd);
        fd = -1;
    }
    if (fd >= 0) {
        int rc;
        do {
            rc = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            int err = errno;
            ::close(fd);
            if (err == EWOULDBLOCK) return true;  // a live holder
            fd = -1;
        }
    }
    if (fd < 0) qWarning() << "Instance lock unavailable:" << lockPath_ << "- relying on the segment alone";

    if (memory_.attach(QSharedMemory::ReadWrite)) {
        if (fd < 0) return true;
        // We hold the lock, so whoever made this segment is gone. Detaching the
        // last attachment removes it.
        memory_.detach();
    }
    if (!memory_.create(1, QSharedMemory::ReadWrite)) {
        qWarning() << "Shared memory error:" << memory_.errorString();
    }
    lockFd_ = fd;
    held_ = true;
    return false;
}

}  // namespace platform
