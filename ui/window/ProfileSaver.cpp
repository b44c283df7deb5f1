#include "ui/window/ProfileSaver.h"

#include <QTimer>

#include <algorithm>

ProfileSaver::ProfileSaver(std::function<void()> save, std::function<bool()> idle, QObject* parent)
    : QObject(parent), save_(std::move(save)), idle_(std::move(idle)), timer_(new QTimer(this)) {
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, &ProfileSaver::attempt);
}

void ProfileSaver::setDelays(int quietMs, int maxDelayMs, int busyRetryMs) {
    quietMs_ = quietMs;
    maxDelayMs_ = maxDelayMs;
    busyRetryMs_ = busyRetryMs;
}

void ProfileSaver::changed() {
    if (stopped_) return;
    if (!pending_) {
        pending_ = true;
        sinceFirstChange_.start();
    }
    // A steady stream of changes must not put the save off for ever.
    const qint64 left = std::max<qint64>(0, maxDelayMs_ - sinceFirstChange_.elapsed());
    timer_->start(static_cast<int>(std::min<qint64>(quietMs_, left)));
}

void ProfileSaver::stop() {
    stopped_ = true;
    pending_ = false;
    timer_->stop();
}

void ProfileSaver::attempt() {
    if (!pending_) return;
    if (!idle_()) {
        // Only between two received messages is the state whole; look again soon.
        timer_->start(busyRetryMs_);
        return;
    }
    pending_ = false;
    save_();
}
