#pragma once

#include "ui/conversation/ConversationHost.h"

#include <QApplication>
#include <QByteArray>
#include <QElapsedTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <time.h>
#include <unistd.h>

namespace benchsupport {

// The calling thread's processor time.
inline double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

inline long residentBytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

// Warnings and errors only: the program's own notes would drown the figures.
inline void quietDebug(QtMsgType type, const QMessageLogContext&, const QString& msg) {
    if (type != QtDebugMsg && type != QtInfoMsg) std::fprintf(stderr, "%s\n", qPrintable(msg));
}

// A 1920x1080 screen for the offscreen platform, described in a file in the current folder.
inline void useFullHdScreen() {
    {
        std::ofstream screens("screens.json");
        screens << R"({"screens": [{"name": "bench", "x": 0, "y": 0, "width": 1920, "height": 1080,)"
                << R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
    }
    const std::string platform = "offscreen:configfile=" + (std::filesystem::current_path() / "screens.json").string();
    setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
}

// A chat screen with no client behind it: the panes under measurement talk to nobody.
class Screen : public ConversationHost {
public:
    Client* getClient() override { return nullptr; }
    QWidget* getMainWindow() override { return &window; }
    MessagingAreaComponent* getCurrentMessagingAreaComponent() override { return open; }
    std::string ownLogin() override { return "alice"; }
    void popUpChatEntry(Chat*) override {}
    void setChatEntryPreview(Chat*, const QString&) override {}
    void onSendMessageData(Message*, Chat*) override {}
    void onFilesData(Message*, Chat*, std::size_t) override {}
    void onChatDelete(const QString&) override {}
    QWidget window;
    MessagingAreaComponent* open = nullptr;
};

// Times each event the GUI thread delivers (outermost ones only, while timing is on), to name the longest.
class TimedApp : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        if (depth_++ > 0 || !timing) {
            const bool r = QApplication::notify(receiver, event);
            --depth_;
            return r;
        }
        QElapsedTimer t;
        t.start();
        const int type = event->type();
        const QByteArray name = receiver->metaObject()->className();
        const bool recorded = events && receiver != unrecorded;
        const double cpuBefore = recorded ? threadCpuMs() : 0;
        const bool r = QApplication::notify(receiver, event);
        --depth_;
        const double ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
        if (recorded) events->push_back({ms, threadCpuMs() - cpuBefore, name, type});
        if (ms > longestMs) {
            longestMs = ms;
            longest = name + " event " + QByteArray::number(type);
        }
        return r;
    }
    void startTiming() {
        longestMs = 0;
        longest.clear();
        timing = true;
    }
    // Each outermost event timed, when set; those to `unrecorded` (a benchmark's own probe) left out.
    struct Event {
        double ms;
        double cpuMs;  // the GUI thread's processor time in it
        QByteArray receiver;
        int type;
    };
    std::vector<Event>* events = nullptr;
    const QObject* unrecorded = nullptr;
    bool timing = false;
    double longestMs = 0;
    QByteArray longest;

private:
    int depth_ = 0;
};

}  // namespace benchsupport
