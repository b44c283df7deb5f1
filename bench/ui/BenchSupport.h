#pragma once

#include "ui/conversation/ConversationHost.h"

#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace benchsupport {

inline long residentBytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE);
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

}  // namespace benchsupport
