#pragma once

#include <QElapsedTimer>
#include <QObject>

#include <functional>

class QTimer;

// Saves the profile a short quiet time after the last change, or at the latest
// a maximum delay after the first unsaved one, so that a killed program loses
// only the last seconds. A save waits while the client is busy with a
// received message. A failed save is not repeated on its own: the next change
// schedules another.
class ProfileSaver : public QObject {
public:
    static constexpr int kQuietMs = 3000;
    static constexpr int kMaxDelayMs = 15000;
    static constexpr int kBusyRetryMs = 200;

    // save writes the profile and reports its own failure; idle answers whether a save may run now.
    ProfileSaver(std::function<void()> save, std::function<bool()> idle, QObject* parent = nullptr);

    void setDelays(int quietMs, int maxDelayMs, int busyRetryMs);
    void changed();
    // Forgets the unsaved change: the caller saves itself (the close), or nothing may be saved any more.
    void stop();
    bool pending() const { return pending_; }

private:
    void attempt();

    std::function<void()> save_;
    std::function<bool()> idle_;
    QTimer* timer_;
    QElapsedTimer sinceFirstChange_;
    int quietMs_ = kQuietMs;
    int maxDelayMs_ = kMaxDelayMs;
    int busyRetryMs_ = kBusyRetryMs;
    bool pending_ = false;
    bool stopped_ = false;
};
