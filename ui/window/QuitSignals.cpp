/*
 * A signal handler writes one byte to the write end of a non-blocking socket pair, published in
 * writeFd. A notifier on the read end calls onReadable in the event loop, which drains the pair
 * and runs the callback. The actions saved at construction are restored before the pair is closed.
 */
#include "ui/window/QuitSignals.h"

#include <QSocketNotifier>
#include <QtDebug>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr int kSignals[3] = {SIGTERM, SIGINT, SIGHUP};

volatile sig_atomic_t writeFd = -1;

void onQuitSignal(int) {
    // Saved and restored so the interrupted code does not see errno changed by the write.
    const int saved = errno;
    const char byte = 1;
    // Nothing else is safe here; a full pair already holds a wake-up.
    [[maybe_unused]] const ssize_t n = ::write(writeFd, &byte, 1);
    errno = saved;
}

}  // namespace

QuitSignals::QuitSignals(std::function<void()> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds_) != 0) {
        qWarning() << "quit signals not handled: socket pair failed:" << std::strerror(errno);
        fds_[0] = fds_[1] = -1;
        return;
    }
    writeFd = fds_[1];
    notifier_ = new QSocketNotifier(fds_[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QuitSignals::onReadable);

    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &action, &previous_[i]);
    installed_ = true;
}

QuitSignals::~QuitSignals() {
    if (installed_)
        for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &previous_[i], nullptr);
    writeFd = -1;
    delete notifier_;
    for (int fd : fds_)
        if (fd >= 0) ::close(fd);
}

void QuitSignals::onReadable() {
    char buffer[64];
    // Drains every queued byte, so signals that arrive together give one callback; the
    // non-blocking read returns -1 once the pair is empty.
    while (::read(fds_[0], buffer, sizeof buffer) > 0) {
    }
    qInfo() << "quit signal received: closing";
    if (onSignal_) onSignal_();
}
