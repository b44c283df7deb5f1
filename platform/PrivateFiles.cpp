/*
 * Makes owner-only folders and copies files into new owner-only files with direct system calls,
 * setting modes exactly instead of leaving them to the umask; on failure errno tells the caller
 * why.
 */
#include "platform/PrivateFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace platform {

bool makePrivateFolder(const std::string& path) {
    // Made owner-only from the start, so no one else can ever step inside.
    if (::mkdir(path.c_str(), S_IRWXU) != 0 && errno != EEXIST) return false;
    struct stat info {};
    // lstat, not stat: a symbolic link in the folder's place is not followed and is refused as not
    // a folder.
    if (::lstat(path.c_str(), &info) != 0) return false;
    if (!S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    // The umask may have taken the owner's own bits; an older folder may be open to others.
    return (info.st_mode & 07777) == S_IRWXU || ::chmod(path.c_str(), S_IRWXU) == 0;
}

namespace {

bool writeAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes would loop forever, so it counts as a failure.
        if (n <= 0) return false;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

bool copyAll(int in, int out) {
    // One 1 MiB buffer per copy; read returning 0 is the end of the file.
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!writeAll(out, buffer.data(), static_cast<std::size_t>(n))) return false;
    }
}

}  // namespace

bool copyToPrivateFile(const std::string& from, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    // O_EXCL fails when anything, even a dangling link, already exists at to, and O_NOFOLLOW
    // refuses a link, so the file written is always a new one.
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (out < 0) {
        // Closing in may change errno, so the error from opening to is restored for the caller.
        const int error = errno;
        ::close(in);
        errno = error;
        return false;
    }
    // The umask may have narrowed the 0600 given to open, so fchmod sets it exactly.
    bool ok = ::fchmod(out, S_IRUSR | S_IWUSR) == 0 && copyAll(in, out);
    // Kept before the closes, which may overwrite errno, so the caller sees the first failure.
    const int error = errno;
    ok = ::close(out) == 0 && ok;
    ::close(in);
    // The file at to was made here under O_EXCL, so unlinking it on failure removes nothing that
    // was there before.
    if (!ok) {
        ::unlink(to.c_str());
        errno = error;
    }
    return ok;
}

}  // namespace platform
