// Replies and notices from the server as the client's delivery side handles
// them: a signed-in client with one chat, its keys in place and the chat
// screen ready, a user interface that records, requests captured unsent.
//
// Input: one or more replies, split at each 0x1E byte. In each, one byte picks
// the type (with its top bit set, the body is taken as it is instead of framed
// as one text), the rest is the body. They are delivered as the delivery
// thread does: every message is shown to the look-ahead first, up to its depth
// before its turn, so that key unwraps run ahead on the work pool and are
// claimed (or passed over) by the handlers.

#include "FuzzSupport.h"
#include "ReplyClient.h"
#include "ReplyTypes.h"
#include "RecordingWorkerUI.h"
#include "net/Message.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace {

// A handful of replies are enough for the look-ahead to run ahead and be passed over.
constexpr std::size_t kMaxReplies = 8;

net::Message frameOf(const uint8_t* data, std::size_t size) {
    net::Message frame(static_cast<uint32_t>(fuzz::kReplyTypes[(data[0] & 0x7F) % fuzz::kReplyTypeCount]));
    const std::string body = fuzz::text(data + 1, size - 1);
    if (data[0] & 0x80) {
        frame.body.assign(body.begin(), body.end());
        frame.size = static_cast<uint32_t>(frame.body.size() + net::Message::kHeaderSize);
    } else {
        frame << body;
    }
    return frame;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::initializeReplyTarget();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const fuzz::WorkDir::Input input;
    testutil::RecordingWorkerUI ui;
    fuzz::ReplyClient client;
    client.setWorkerUI(&ui);
    client.signIn();
    client.isUiReady = true;

    std::deque<net::Message> arriving;
    const uint8_t* const end = data + size;
    for (const uint8_t* at = data; at < end && arriving.size() < kMaxReplies;) {
        const uint8_t* next = std::find(at, end, fuzz::kReplySeparator);
        if (next > at) arriving.push_back(frameOf(at, static_cast<std::size_t>(next - at)));
        at = next + 1;
    }
    client.deliver(std::move(arriving));
    client.checkRequests();
    client.stopThreads();
    fuzz::releaseFound(ui);
    return 0;
}
