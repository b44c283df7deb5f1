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
#include "RecordingClient.h"
#include "RecordingWorkerUI.h"
#include "ReplyTypes.h"
#include "TestKeys.h"
#include "model/Chat.h"
#include "model/FriendInfo.h"
#include "security/Crypto.h"
#include "storage/ConfigManager.h"

#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace {

void dropQtMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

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


// Own keys are small so that unwrapping stays cheap; a new key pair is never generated.
const testutil::TestKeyPair& ownPair() { return testutil::testKey(testutil::kKey1024); }
const testutil::TestKeyPair& friendPair() { return testutil::testKey(testutil::kKey2048); }

class FuzzClient : public testutil::RecordingClient {
public:
    FuzzClient() : RecordingClient(true) {}

protected:
    void makeKeyPair(CryptoPP::InvertibleRSAFunction& privateKey, CryptoPP::RSAFunction& publicKey) override {
        privateKey = ownPair().privateKey;
        publicKey = ownPair().publicKey;
    }
};

void signIn(FuzzClient& client) {
    ConfigManager& cm = *client.getConfigManager();
    cm.login = "me";
    cm.loginHash = sha256Hex("me");
    cm.passwordHash = sha256Hex("secret");
    client.setServerPublicKey(testutil::testKey(0).publicKey);
    client.setServerKeyString("key string");
    client.setPublicKey(ownPair().publicKey);
    client.setPrivateKey(ownPair().privateKey);
    client.openDatabase(cm.loginHash);
    CryptoPP::SecByteBlock accountKey(32);
    for (std::size_t i = 0; i < accountKey.size(); ++i) accountKey[i] = static_cast<CryptoPP::byte>(i + 3);
    client.setAccountKey(accountKey);
    client.isAuthorized = true;

    auto lock = client.lockState();
    auto* bob = new Chat;
    bob->friendLogin = "bob";
    bob->friendName = "Bob";
    bob->friendPublicKey = friendPair().publicKey;
    bob->layoutIndex = 0;
    client.chats()[sha256Hex("bob")] = bob;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::WorkDir::instance();
    fuzz::quietStreams();
    qInstallMessageHandler(dropQtMessages);
    setenv("VESPERIN_SECRET_BACKEND", "file", 1);
    setenv("VESPERIN_TRUSTED_PUBLISHER_KEY", testutil::testKey(testutil::kKey1024).publicText.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const fuzz::WorkDir::Input input;
    testutil::RecordingWorkerUI ui;
    FuzzClient client;
    client.setWorkerUI(&ui);
    signIn(client);
    client.isUiReady = true;

    std::deque<net::Message> arriving;
    const uint8_t* const end = data + size;
    for (const uint8_t* at = data; at < end && arriving.size() < kMaxReplies;) {
        const uint8_t* next = std::find(at, end, fuzz::kReplySeparator);
        if (next > at) arriving.push_back(frameOf(at, static_cast<std::size_t>(next - at)));
        at = next + 1;
    }

    // Nothing the server sends may leave the look-ahead or a handler as an exception.
    try {
        const std::size_t depth = client.lookAheadDepth();
        std::deque<net::Message> takenIn;
        while (!arriving.empty() || !takenIn.empty()) {
            while (takenIn.size() <= depth && !arriving.empty()) {
                takenIn.push_back(std::move(arriving.front()));
                arriving.pop_front();
                client.lookAhead(takenIn.back());
            }
            net::Message frame = std::move(takenIn.front());
            takenIn.pop_front();
            client.onMessage(std::move(frame));
        }
    } catch (...) {
        fuzz::fail("a reply handler let an exception out", __FILE__, __LINE__);
    }

    // Every request the client answered with is one text the server can read.
    for (net::Message sent : client.frames()) {
        std::string text;
        FUZZ_EXPECT(fuzz::returnsOrRefuses([&] { sent >> text; }));
        FUZZ_EXPECT(sent.body.empty());
    }
    client.stopThreads();
    // The user interface owns the search results it is handed.
    for (const auto& call : ui.calls())
        for (FriendInfo* info : call.friends) delete info;
    return 0;
}
