/*
 * Finds, checks and, when asked, creates the per-user file holding the 32-byte sealing key.
 * fileKey reads through readKeyFile, whose absent flag tells a missing file from an unusable one.
 * Only a missing file, and only with create, leads to createKeyFile. createKeyFile writes fresh
 * random bytes to a private temporary file and links it into place. When another process links
 * first, its file is read back, so both processes use the same key.
 */
#include "platform/SecretKeyFile.h"
#include "platform/SealingKey.h"

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QtDebug>

#include <cryptopp/osrng.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform::secret {

namespace {

// XDG_CONFIG_HOME counts only when it is absolute. Otherwise HOME is used, or Qt's home path when
// HOME is empty. For example, with XDG_CONFIG_HOME unset and HOME=/home/u, the result is
// /home/u/.config/vesperin.
std::string configFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = (home != nullptr && home[0] != '\0') ? std::string(home) : QDir::homePath().toStdString();
        base += "/.config";
    }
    return base + "/vesperin";
}

// Loops because read may return fewer bytes than asked for. End of file before n bytes (r == 0) is
// a failure, so a file that shrank after fstat is not taken as a short key.
bool readAll(int fd, unsigned char* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        ssize_t r = ::read(fd, out + done, n - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += static_cast<std::size_t>(r);
    }
    return true;
}

bool writeKeyBytes(int fd, const unsigned char* data, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        ssize_t w = ::write(fd, data + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<std::size_t>(w);
    }
    return true;
}

// Empty with absent = true when there is no key file yet.
std::optional<Key> readKeyFile(const std::string& path, bool& absent) {
    absent = false;
    // O_NOFOLLOW makes a symlink fail with an error other than ENOENT. Such a file then counts as
    // unusable rather than absent, so it is never replaced.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        absent = (errno == ENOENT);
        if (!absent) qWarning() << "Secret store: cannot open the key file" << QString::fromStdString(path);
        return std::nullopt;
    }
    struct stat st {};
    // The checks run on the open descriptor, so they describe the very file that is read next.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        st.st_size != static_cast<off_t>(kKeySize)) {
        qWarning() << "Secret store: ignoring a key file that is not this user's 32-byte regular file:"
                   << QString::fromStdString(path);
        ::close(fd);
        return std::nullopt;
    }
    // 077 keeps only the group and other bits; for example, 0644 leaves 044, which is nonzero. The
    // key is returned even if fchmod fails.
    if ((st.st_mode & 077) != 0) {
        // Someone loosened it; the key is only worth anything while private.
        ::fchmod(fd, 0600);
        qWarning() << "Secret store: key file permissions reset to 0600:" << QString::fromStdString(path);
    }
    Key key(kKeySize);
    bool ok = readAll(fd, key.data(), key.size());
    ::close(fd);
    if (!ok) {
        qWarning() << "Secret store: cannot read the key file" << QString::fromStdString(path);
        return std::nullopt;
    }
    return key;
}

// Written in full to a private temporary file, then linked into place, so a
// reader never sees a half-written key and two writers cannot both win.
std::optional<Key> createKeyFile(const std::string& path) {
    const std::string folder = configFolder();
    const QString parent = QFileInfo(QString::fromStdString(folder)).absolutePath();
    // mkpath makes the ancestors. The last folder gets 0700 only when mkdir creates it; an
    // existing one (EEXIST) is accepted with its mode unchanged.
    if (!QDir().mkpath(parent) || (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)) {
        qWarning() << "Secret store: cannot create the folder" << QString::fromStdString(folder);
        return std::nullopt;
    }
    // The temporary file sits beside the final name, so link and rename stay within one file
    // system.
    std::string tmp = path + ".XXXXXX";
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) {
        qWarning() << "Secret store: cannot create the key file in" << QString::fromStdString(folder);
        return std::nullopt;
    }
    Key key(kKeySize);
    CryptoPP::AutoSeededRandomPool rng;
    rng.GenerateBlock(key.data(), key.size());
    // fsync runs before the name appears, so a linked key is already on disk. close always runs
    // and its result counts too.
    bool ok = writeKeyBytes(fd, key.data(), key.size()) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        ::unlink(tmp.c_str());
        qWarning() << "Secret store: cannot write the key file in" << QString::fromStdString(folder);
        return std::nullopt;
    }
    // link fails with EEXIST rather than replacing an existing key file, so the first creator
    // wins.
    int linked = ::link(tmp.c_str(), path.c_str());
    // errno is saved at once because the later unlink may overwrite it.
    int err = errno;
    if (linked != 0 && err != EEXIST) {
        // File systems without hard links: a plain rename, racing only another first start.
        linked = ::rename(tmp.c_str(), path.c_str());
        err = errno;
    }
    ::unlink(tmp.c_str());
    if (linked == 0) return key;
    if (err == EEXIST) {
        bool absent = false;
        return readKeyFile(path, absent);  // another process made it first
    }
    qWarning() << "Secret store: cannot store the key file" << QString::fromStdString(path);
    return std::nullopt;
}

}  // namespace

std::string keyFilePath() { return configFolder() + "/sealing.key"; }

std::optional<Key> fileKey(bool create) {
    const std::string path = keyFilePath();
    bool absent = false;
    std::optional<Key> key = readKeyFile(path, absent);
    // A file that exists but is unusable yields empty and is not recreated.
    if (!key && absent && create) key = createKeyFile(path);
    return key;
}


}  // namespace platform::secret
