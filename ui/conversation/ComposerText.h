#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

class Message;

// What the composer sends of a typed text, and what a chat's entry shows of
// its newest message.
//
// Invariants: only the space (0x20) is trimmed or makes a text blank; line
// feeds and tabs are content. outgoingText gives nothing for a blank text,
// else the text trimmed of spaces, and then with one "\n" added when it holds
// more than one space and more than 18 bytes (the message is stored and sent
// with it). The three previews keep their own words on purpose: a message
// with files the user sends shows its caption or the translated "Photo" or
// "File", an arrival with files "file", a stored last message with files
// "File", and a chat without messages "no messages yet".
namespace composer {

bool isBlank(const std::string& text);
std::string trimmed(const std::string& text);
// A long text of several words ends with a line feed.
std::string withLineFeedIfLong(std::string text);
// The text a typed one is sent as; nothing when it is blank.
std::optional<std::string> outgoingText(const std::string& typed);

}  // namespace composer

namespace preview {

// Of a message the user sends: without selected files the input's text as it
// is; with them the caption (while its editor exists, else the input) trimmed,
// or when that is blank the kind of the last selected file.
QString ofSent(const QStringList& selectedFiles, const QString& input, const std::optional<QString>& caption);
// Of the newest message that arrived in a chat: the start of its text, as much as a preview shows.
QString ofArrival(const Message& newest);
// Of the last stored message of a chat, oldest first; as ofArrival.
QString ofStoredLast(const std::vector<Message*>& messages);

}  // namespace preview
