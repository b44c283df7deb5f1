#pragma once

// End-to-end: real clients against the project's test server on loopback.

#include "ClientHost.h"
#include "Sealed.h"
#include "TempDir.h"
#include "TestKeys.h"
#include "TestServer.h"
#include "Timeouts.h"
#include "model/Chat.h"
#include "model/Message.h"
#include "security/Crypto.h"
#include "storage/ConfigManager.h"
#include "ScopedEnv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

// Users start with the 3072-bit test keys 0, 1 and 2; the server has the
// 2048-bit key and signs update files with the 1024-bit one.
constexpr int kServerKey = testutil::kKey2048;
constexpr int kPublisherKey = testutil::kKey1024;

inline std::string hashOf(const std::string& login) {
    return sha256Hex(login);
}
inline std::string passwordOf(const std::string& login) {
    return "pw-" + login;
}

using testutil::framed;
using testutil::SealedFor;

struct Attachment {
    std::string name;
    std::string content;
};

inline bool sameKey(const CryptoPP::RSAFunction& a, const CryptoPP::RSAFunction& b) {
    return a.GetModulus() == b.GetModulus() && a.GetPublicExponent() == b.GetPublicExponent();
}

class E2ETest : public testutil::TempDirTest {
protected:
    void SetUp() override;
    void TearDown() override;

    virtual testserver::ServerOptions serverOptions();
    // The key text the clients trust as the update publisher.
    virtual std::string trustedPublisher();

    // A client in its own folder under the test's folder; connected.
    ClientHost& newHost(const std::string& folder, int keyIndex, int newKeyIndex = 2);
    // Registers login (password "pw-<login>", name = login with a capital) and
    // moves on to the chat screen once the welcome screen and the files connection are up.
    ClientHost& registered(const std::string& login, int keyIndex);
    // Each side has a chat with the other (request 2 from both).
    void befriend(ClientHost& a, const std::string& loginA, ClientHost& b, const std::string& loginB);
    // The next start of login's client in its folder: signs in from the saved
    // profile and moves on to the chat screen once its files connection is up.
    ClientHost& signedInAgain(const std::string& login);
    // Destroys a client; the server has seen it go when this returns.
    void quit(ClientHost& host, const std::string& login);

    // A files message as the conversation pane makes it (one id, the caption on
    // the last file), its files written to the sender's staging folder.
    static std::unique_ptr<Message> filesMessage(ClientHost& from, const std::string& fromLogin,
                                                 const std::string& toLogin,
                                                 const std::vector<Attachment>& attachments,
                                                 const std::string& caption);

    // A's chat with friendLogin, or null.
    static Chat* chatWith(ClientHost& host, const std::string& friendLogin);
    // Adds a message of the own to the chat and sends it, as the conversation pane does.
    static Message* say(ClientHost& host, const std::string& friendLogin, const std::string& text);

    testserver::AccountView account(const std::string& login);
    // Polls until done; the bound only keeps a fault from hanging the run.
    void waitUntil(const std::function<bool()>& done, const std::string& what);

    std::unique_ptr<testserver::TestServer> server;
    uint16_t port = 0;

private:
    testutil::ScopedEnv home_{"HOME", "home"};  // relative: every client's own folder
    testutil::ScopedEnv secrets_{"VESPERIN_SECRET_BACKEND", "file"};
    std::unique_ptr<testutil::ScopedEnv> publisher_;
    std::vector<std::unique_ptr<ClientHost>> hosts_;
};

// The ceiling of one awaited step before scaling: every wait multiplies it by
// testutil::timeoutScale() (RecordingWorkerUI::waitFor does so itself).
constexpr std::chrono::seconds kWait{20};

}  // namespace e2e
