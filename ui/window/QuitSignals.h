#pragma once

#include <QObject>

#include <csignal>
#include <functional>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP (a desktop log-out, a terminal's Ctrl+C or
// hang-up) into a call on the GUI thread, so that they end the program the
// way closing its window does. The handler only writes a byte to a socket
// pair; the notifier reads it in the event loop. One at a time; the previous
// handlers come back when it is destroyed.
class QuitSignals : public QObject {
public:
    explicit QuitSignals(std::function<void()> onSignal, QObject* parent = nullptr);
    ~QuitSignals() override;
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // Whether the handlers are in place (false when the socket pair could not be made).
    bool installed() const { return installed_; }

private:
    void onReadable();

    std::function<void()> onSignal_;
    int fds_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
    bool installed_ = false;
    struct sigaction previous_[3] = {};
};
