#pragma once

// The client the reply targets deliver to: signed in, with one chat (bob's),
// its keys in place and the chat screen ready, requests captured unsent.
// Replies are delivered as the delivery thread does: every message is shown
// to the look-ahead first, up to its depth before its turn, so that key
// unwraps run ahead on the work pool and are claimed (or passed over) by the
// handlers.

#include "FuzzSupport.h"
#include "RecordingClient.h"
#include "RecordingWorkerUI.h"
#include "TestKeys.h"
#include "model/Chat.h"
#include "model/FriendInfo.h"
#include "net/Message.h"
#include "security/Crypto.h"
#include "storage/ConfigManager.h"

#include <QtGlobal>

#include <cryptopp/rsa.h>
#include <cryptopp/secblock.h>

#include <cstddef>
#include <cstdlib>
#include <deque>
#include <string>
#include <utility>

namespace fuzz {

// Own keys are small so that unwrapping stays cheap; a new key pair is never generated.
inline const testutil::TestKeyPair& ownPair() { return testutil::testKey(testutil::kKey1024); }
inline const testutil::TestKeyPair& friendPair() { return testutil::testKey(testutil::kKey2048); }

class ReplyClient : public testutil::RecordingClient {
public:
    ReplyClient() : RecordingClient(true) {}
    ~ReplyClient() override { stopThreads(); }

    void signIn() {
        ConfigManager& cm = *getConfigManager();
        cm.login = "me";
        cm.loginHash = sha256Hex("me");
        cm.passwordHash = sha256Hex("secret");
        setServerPublicKey(testutil::testKey(0).publicKey);
        setServerKeyString("key string");
        setPublicKey(ownPair().publicKey);
        setPrivateKey(ownPair().privateKey);
        openDatabase(cm.loginHash);
        CryptoPP::SecByteBlock accountKey(32);
        for (std::size_t i = 0; i < accountKey.size(); ++i) accountKey[i] = static_cast<CryptoPP::byte>(i + 3);
        setAccountKey(accountKey);
        isAuthorized = true;

        auto lock = lockState();
        auto* bob = new Chat;
        bob->friendLogin = "bob";
        bob->friendName = "Bob";
        bob->friendPublicKey = friendPair().publicKey;
        bob->layoutIndex = 0;
        chats()[sha256Hex("bob")] = bob;
    }

    // Nothing the server sends may leave the look-ahead or a handler as an exception.
    void deliver(std::deque<net::Message> arriving) {
        try {
            const std::size_t depth = lookAheadDepth();
            std::deque<net::Message> takenIn;
            while (!arriving.empty() || !takenIn.empty()) {
                while (takenIn.size() <= depth && !arriving.empty()) {
                    takenIn.push_back(std::move(arriving.front()));
                    arriving.pop_front();
                    lookAhead(takenIn.back());
                }
                net::Message frame = std::move(takenIn.front());
                takenIn.pop_front();
                onMessage(std::move(frame));
            }
        } catch (...) {
            fail("a reply handler let an exception out", __FILE__, __LINE__);
        }
    }

    // Every request the client answered with is one text the server can read.
    void checkRequests() const {
        for (net::Message sent : frames()) {
            std::string text;
            FUZZ_EXPECT(returnsOrRefuses([&] { sent >> text; }));
            FUZZ_EXPECT(sent.body.empty());
        }
    }

protected:
    void makeKeyPair(CryptoPP::InvertibleRSAFunction& privateKey, CryptoPP::RSAFunction& publicKey) override {
        privateKey = ownPair().privateKey;
        publicKey = ownPair().publicKey;
    }
};

// The user interface owns the search results it is handed.
inline void releaseFound(const testutil::RecordingWorkerUI& ui) {
    for (const auto& call : ui.calls())
        for (FriendInfo* info : call.friends) delete info;
}

inline void dropQtMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

inline void initializeReplyTarget() {
    WorkDir::instance();
    quietStreams();
    qInstallMessageHandler(dropQtMessages);
    setenv("VESPERIN_SECRET_BACKEND", "file", 1);
    setenv("VESPERIN_TRUSTED_PUBLISHER_KEY", testutil::testKey(testutil::kKey1024).publicText.c_str(), 1);
}

}  // namespace fuzz
