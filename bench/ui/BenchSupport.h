#pragma once

#include "ui/conversation/ConversationHost.h"

#include <QWidget>

#include <cstdio>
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
