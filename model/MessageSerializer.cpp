#include "model/MessageSerializer.h"

#include "model/Message.h"
#include "model/SendOutcome.h"

#include <exception>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace {

constexpr std::size_t kMessageFields = 7;
constexpr std::size_t kFileFields = 13;

const char* flag(bool value) { return value ? "true" : "false"; }

bool isTrue(const std::string& field) { return field == "true"; }

void appendEscaped(std::string& out, const std::string& field) {
    for (char c : field) {
        if (c == '|' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
}

}  // namespace

std::string MessageSerializer::escape(const std::string& field) const {
    std::string out;
    out.reserve(field.size());
    appendEscaped(out, field);
    return out;
}

void MessageSerializer::appendField(std::string& out, const std::string& field) const {
    appendEscaped(out, field);
    out.push_back('|');
}

std::vector<std::string> MessageSerializer::split(const std::string& text) const {
    std::vector<std::string> fields;
    std::string current;
    bool escaped = false;
    for (char c : text) {
        if (escaped) {
            current.push_back(c);
            escaped = false;
        } else if (c == '\\') {
            escaped = true;
        } else if (c == '|') {
            fields.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) fields.push_back(std::move(current));
    return fields;
}

std::string MessageSerializer::escapeDelimiter(const std::string& text, const std::string& delimiter) const {
    // The "\" goes before the delimiter's second byte: its first byte is never
    // a "\", so the reader takes the inserted one as an escape. Occurrences
    // that survive must hold no "\", so none is made by the insertion.
    if (delimiter.size() < 2 || delimiter.find_first_of("|\\") != std::string::npos) return text;
    // Occurrences may overlap: each one found, the search goes on from its
    // second byte. The output is built by appending, never by inserting.
    std::size_t pos = text.find(delimiter);
    if (pos == std::string::npos) return text;
    std::string out;
    out.reserve(text.size() + text.size() / delimiter.size() + 1);
    std::size_t copied = 0;
    while (pos != std::string::npos) {
        out.append(text, copied, pos + 1 - copied);
        out += '\\';
        copied = pos + 1;
        pos = text.find(delimiter, pos + 1);
    }
    out.append(text, copied, std::string::npos);
    return out;
}

std::string Message::serialize() const {
    const MessageSerializer s;
    std::string out;
    // Flags and the digit fields are written as they are.
    auto plain = [&out](std::string_view field) {
        out += field;
        out += '|';
    };
    s.appendField(out, text);
    s.appendField(out, time);
    s.appendField(out, id);
    plain(flag(isMine));
    plain(flag(isRead));
    plain(flag(needsRetry || isSending));
    plain(std::to_string(files.size()));
    for (const fileWrapper& w : files) {
        const net::File& f = w.file;
        plain(flag(w.isLoaded));
        // "Under way" and "to resend" share the field: both read back as "to resend".
        plain(flag(sendOutcome::storedResendMark(w)));
        s.appendField(out, f.messageId);
        s.appendField(out, f.senderLoginHash);
        s.appendField(out, f.receiverLoginHash);
        s.appendField(out, f.filePath);
        s.appendField(out, f.fileId);
        s.appendField(out, f.time);
        // Digits by contract, but they come from the peer: escaping leaves digits
        // unchanged and keeps anything else from adding fields.
        s.appendField(out, f.fileSize);
        s.appendField(out, f.caption);
        s.appendField(out, f.fileName);
        s.appendField(out, f.filesCount);
        s.appendField(out, f.wrappedFileKey);
    }
    return out;
}

Message* Message::deserialize(const std::string& text) {
    try {
        const std::vector<std::string> fields = MessageSerializer().split(text);
        if (fields.size() < kMessageFields) return nullptr;

        auto message = std::make_unique<Message>();
        message->text = fields[0];
        message->time = fields[1];
        message->id = fields[2];
        message->isMine = isTrue(fields[3]);
        message->isRead = isTrue(fields[4]);
        message->needsRetry = isTrue(fields[5]);
        message->isSending = false;

        const unsigned long count = std::stoul(fields[6], nullptr, 10);
        for (unsigned long i = 0; i < count; ++i) {
            // Checked before each file, so a huge announced count fails at the first missing one.
            const std::size_t b = kMessageFields + kFileFields * i;
            if (fields.size() < b + kFileFields) throw std::runtime_error("Not enough tokens for file data");
            fileWrapper w;
            w.isLoaded = isTrue(fields[b]);
            w.isNeedToResend = isTrue(fields[b + 1]);
            w.isLoading = false;
            net::File& f = w.file;
            f.messageId = fields[b + 2];
            f.senderLoginHash = fields[b + 3];
            f.receiverLoginHash = fields[b + 4];
            f.filePath = fields[b + 5];
            f.fileId = fields[b + 6];
            f.time = fields[b + 7];
            f.fileSize = fields[b + 8];
            f.caption = fields[b + 9];
            f.fileName = fields[b + 10];
            f.filesCount = fields[b + 11];
            f.wrappedFileKey = fields[b + 12];
            message->files.push_back(std::move(w));
        }
        return message.release();
    } catch (const std::exception&) {
        return nullptr;
    }
}
