/*
 * Turns typed text into the text that is sent, and builds the chat-list previews of messages.
 * Blankness and trimming consider the ASCII space only.
 */
#include "ui/conversation/ComposerText.h"

#include "model/Message.h"
#include "ui/common/PlainText.h"

#include <QCoreApplication>

#include <algorithm>

namespace composer {

bool isBlank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' '; });
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(' ');
    // Example: "  hi  " gives first 2 and last 3, so substr(2, 2) yields "hi".
    return text.substr(first, last - first + 1);
}

std::string withLineFeedIfLong(std::string text) {
    // The text has already been trimmed, so edge spaces do not count. Size is in bytes. "hello
    // there my friend" has 3 spaces and 21 bytes, so it gains "\n". "a b c" has 2 spaces but only
    // 5 bytes, so it stays unchanged.
    if (std::count(text.begin(), text.end(), ' ') > 1 && text.size() > 18) text += "\n";
    return text;
}

std::optional<std::string> outgoingText(const std::string& typed) {
    if (isBlank(typed)) return std::nullopt;
    return withLineFeedIfLong(trimmed(typed));
}

}  // namespace composer

namespace preview {

QString ofSent(const QStringList& selectedFiles, const QString& input,
               const std::optional<QString>& caption) {
    // Without files the input is returned untrimmed.
    if (selectedFiles.isEmpty()) return input;
    const std::string source = caption.value_or(input).toStdString();
    if (!composer::isBlank(source)) return QString::fromStdString(composer::trimmed(source));
    // Only the last selected file's suffix matters, compared case-insensitively, so "x.PNG" yields
    // "Photo".
    static const char* pictures[] = {".jpg", ".jpeg", ".png", ".gif", ".bmp", ".webp", ".tiff", ".svg"};
    const QString& last = selectedFiles.last();
    const bool picture = std::any_of(std::begin(pictures), std::end(pictures), [&](const char* suffix) {
        return last.endsWith(QLatin1String(suffix), Qt::CaseInsensitive);
    });
    // The pane's own words, so that they keep its translations.
    return picture ? QCoreApplication::translate("MessagingAreaComponent", "Photo")
                   : QCoreApplication::translate("MessagingAreaComponent", "File");
}

// A preview shows a few characters of the text: only its start is read.
QString ofArrival(const Message& newest) {
    return newest.files.empty() ? plaintext::head(newest.text, plaintext::kShownNameLength) : QStringLiteral("file");
}

QString ofStoredLast(const std::vector<Message*>& messages) {
    if (messages.empty()) return QStringLiteral("no messages yet");
    const Message* last = messages.back();
    return last->files.empty() ? plaintext::head(last->text, plaintext::kShownNameLength) : QStringLiteral("File");
}

}  // namespace preview
