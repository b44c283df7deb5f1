#pragma once

#include "net/File.h"

#include <string>
#include <vector>

// One chat message with its attached files.
class Message {
public:
    std::vector<fileWrapper> files;
    std::string text;  // the text, or the caption of a message with files
    std::string time;  // "%H:%M"
    std::string id;    // braced GUID text
    bool isMine = false;
    bool isRead = false;
    bool needsRetry = false;
    bool isSending = false;

    // The stored text form (fields ended by "|"); deserialize returns null on a malformed text.
    std::string serialize() const;
    static Message* deserialize(const std::string& text);
};
