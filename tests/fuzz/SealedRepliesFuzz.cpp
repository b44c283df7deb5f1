// Replies whose sealed fields are the input: what the handlers make of the
// texts a friend or the server puts under a reply's key (message texts,
// statuses and status lists, names and logins, search counts, file names),
// which mutations of a sealed reply never reach because the field's tag
// breaks.
//
// Input: one or more replies, split at each 0x1E byte. In each, one byte picks
// the type, the rest are the body's lines, split at each line feed. A line
// that starts with 0x01 is sealed under the reply's key (in its text 0x02
// stands for a line feed, 0x03 for 0x1E); a line that is exactly 0x04 is the
// reply's key wrapped for the client, 0x05 a friend's public key text, 0x06
// and 0x07 the login hashes of bob and of the client. Other lines stay as
// they are.

#include "FuzzSupport.h"
#include "ReplyClient.h"
#include "ReplyTypes.h"
#include "RecordingWorkerUI.h"
#include "Sealed.h"
#include "model/Chat.h"
#include "model/Message.h"
#include "net/Message.h"
#include "security/Crypto.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kMaxReplies = 8;

// Every text sealed into the input: nothing else may show as a message's text.
std::set<std::string> sealedTexts;

std::string plainOf(const std::string& line) {
    std::string text = line.substr(1);
    for (char& c : text) {
        if (c == '\x02') c = '\n';
        else if (c == '\x03') c = '\x1E';
    }
    return text;
}

net::Message frameOf(const std::string& reply) {
    net::Message frame(static_cast<uint32_t>(
        fuzz::kReplyTypes[static_cast<unsigned char>(reply[0]) % fuzz::kReplyTypeCount]));
    const testutil::SealedFor sealed(fuzz::ownPair().publicKey);
    std::string body;
    std::size_t start = 1;
    while (true) {
        const std::size_t end = reply.find('\n', start);
        const std::string line = reply.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (start > 1) body += '\n';
        if (!line.empty() && line[0] == '\x01') {
            const std::string plain = plainOf(line);
            sealedTexts.insert(plain);
            body += sealed.field(plain);
        } else if (line == "\x04") {
            body += sealed.keyLine;
        } else if (line == "\x05") {
            body += fuzz::friendPair().publicText;
        } else if (line == "\x06") {
            body += sha256Hex("bob");
        } else if (line == "\x07") {
            body += sha256Hex("me");
        } else {
            body += line;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    frame << body;
    return frame;
}

// What the chat list holds after any replies: a chat with a login is kept
// under its login's hash, no two chats share a place, no chat holds a
// message twice, and every message's text is one that was sent.
void checkChats(fuzz::ReplyClient& client) {
    auto lock = client.lockState();
    std::set<int32_t> places;
    for (const auto& [hash, chat] : client.chats()) {
        FUZZ_EXPECT(chat != nullptr);
        if (!chat->friendLogin.empty()) FUZZ_EXPECT(hash == sha256Hex(chat->friendLogin));
        FUZZ_EXPECT(places.insert(chat->layoutIndex).second);
        std::set<std::string> ids;
        for (const Message* m : chat->messages) {
            FUZZ_EXPECT(ids.insert(m->id).second);
            FUZZ_EXPECT(m->text.empty() || sealedTexts.count(m->text) == 1);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::initializeReplyTarget();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const fuzz::WorkDir::Input input;
    sealedTexts.clear();
    testutil::RecordingWorkerUI ui;
    fuzz::ReplyClient client;
    client.setWorkerUI(&ui);
    client.signIn();
    client.isUiReady = true;

    std::deque<net::Message> arriving;
    const std::string text = fuzz::text(data, size);
    for (std::size_t at = 0; at < text.size() && arriving.size() < kMaxReplies;) {
        std::size_t next = text.find('\x1E', at);
        if (next == std::string::npos) next = text.size();
        if (next > at) arriving.push_back(frameOf(text.substr(at, next - at)));
        at = next + 1;
    }
    client.deliver(std::move(arriving));
    client.checkRequests();
    checkChats(client);
    client.stopThreads();
    fuzz::releaseFound(ui);
    return 0;
}
