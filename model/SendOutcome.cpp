#include "model/SendOutcome.h"

#include <algorithm>

namespace sendOutcome {

namespace {

bool isDone(const fileWrapper& w) { return !w.isLoading && !w.isNeedToResend; }

}  // namespace

bool noteProgress(Message& message, const std::string& fileId, int percent) {
    auto file = std::find_if(message.files.begin(), message.files.end(),
                             [&](const fileWrapper& w) { return w.file.fileId == fileId; });
    if (file == message.files.end()) return false;
    if (percent < 100 || !message.isMine) return true;
    file->isLoading = false;
    file->isNeedToResend = false;
    if (std::all_of(message.files.begin(), message.files.end(), isDone)) {
        message.isSending = false;
        message.needsRetry = false;
    }
    return true;
}

void noteFailed(Message& message) {
    message.needsRetry = true;
    message.isSending = false;
    for (fileWrapper& w : message.files) {
        if (isDone(w)) continue;
        w.isLoading = false;
        w.isNeedToResend = true;
    }
}

void noteResending(Message& message) {
    message.isSending = true;
    message.needsRetry = false;
    // Rows of earlier versions kept no file marks: then no file is known to have
    // arrived, and every one goes again (the receiver drops what it holds).
    const bool anyMarked = std::any_of(message.files.begin(), message.files.end(),
                                       [](const fileWrapper& w) { return w.isNeedToResend; });
    for (fileWrapper& w : message.files) {
        if (!anyMarked) w.isNeedToResend = true;
        if (w.isNeedToResend) w.isLoading = true;
    }
}

bool offersResend(const Message& message) {
    if (!message.isMine || !message.needsRetry) return false;
    // A text message has no transfer of its own to wait for.
    return message.files.empty() || !message.isSending;
}

bool storedResendMark(const fileWrapper& file) { return file.isLoading || file.isNeedToResend; }

}  // namespace sendOutcome
