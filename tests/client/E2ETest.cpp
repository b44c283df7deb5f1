/*
 * Fixture for end-to-end tests. SetUp starts the test server and exports the publisher key that
 * clients trust. Helpers then create clients in per-login folders, register them or sign them in
 * again, make them friends and send text or files messages, and TearDown destroys the clients
 * before stopping the server. Client work goes through host.run, which hands back the lambda's
 * value, and server state is read from snapshots and polled with waitUntil. Every wait is bounded
 * by kWait, so a fault fails the test instead of hanging it.
 */
#include "E2ETest.h"

#include "model/Utils.h"

#include <cctype>
#include <filesystem>

namespace e2e {

namespace fs = std::filesystem;

void E2ETest::SetUp() {
    server = std::make_unique<testserver::TestServer>(serverOptions());
    // start() returns the loopback port that each newHost connects to.
    port = server->start();
    // Read by each client when it is made, before any client thread runs.
    publisher_ =
        std::make_unique<testutil::ScopedEnv>("VESPERIN_TRUSTED_PUBLISHER_KEY", trustedPublisher().c_str());
}

// Clients are destroyed while the server still runs; the publisher variable is restored last.
void E2ETest::TearDown() {
    hosts_.clear();
    server->stop();
    publisher_.reset();
}

testserver::ServerOptions E2ETest::serverOptions() {
    testserver::ServerOptions o;
    o.serverKey = testserver::KeyPair{testutil::testKey(kServerKey).privateKey,
                                      testutil::testKey(kServerKey).publicKey};
    o.publisherKey = testserver::KeyPair{testutil::testKey(kPublisherKey).privateKey,
                                         testutil::testKey(kPublisherKey).publicKey};
    o.verbose = false;
    return o;
}

std::string E2ETest::trustedPublisher() {
    // Needs the server made in SetUp, which reads this before any client exists.
    return server->publisherPublicKeyText();
}

ClientHost& E2ETest::newHost(const std::string& folder, int keyIndex, int newKeyIndex) {
    // The vector holds unique_ptrs, so the returned reference stays valid as more hosts are added,
    // until quit or TearDown destroys that host.
    hosts_.push_back(std::make_unique<ClientHost>(tmp() / folder, keyIndex, newKeyIndex));
    ClientHost& host = *hosts_.back();
    host.connect(port);
    return host;
}

ClientHost& E2ETest::registered(const std::string& login, int keyIndex) {
    ClientHost& host = newHost(login, keyIndex);
    std::string name = login;
    // Capitalises only the first character, e.g. "alice" gives the name "Alice".
    name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    host.run([&](HostedClient& c) { c.registerUser(login, passwordOf(login), name); });
    EXPECT_TRUE(host.ui.waitFor("setupGreetWidget", 1, kWait)) << login << " saw no welcome screen";
    // Waits for the server to report the files connection before the UI is marked ready.
    waitUntil([&] { return account(login).filesOnline; }, login + "'s files connection");
    host.uiReady();
    return host;
}

void E2ETest::befriend(ClientHost& a, const std::string& loginA, ClientHost& b, const std::string& loginB) {
    // Counts are taken first so each wait asks for one more onChatCreated than before, not for the
    // total.
    const std::size_t createdA = a.ui.count("onChatCreated"), createdB = b.ui.count("onChatCreated");
    a.run([&](HostedClient& c) { c.createChat(loginB); });
    // ASSERT returns from befriend on failure, so b never sends its request.
    ASSERT_TRUE(a.ui.waitFor("onChatCreated", createdA + 1, kWait));
    b.run([&](HostedClient& c) { c.createChat(loginA); });
    ASSERT_TRUE(b.ui.waitFor("onChatCreated", createdB + 1, kWait));
}

ClientHost& E2ETest::signedInAgain(const std::string& login) {
    // Key index -1 with the same folder as registered(), so the client can only sign in from the
    // saved auto-login profile.
    ClientHost& host = newHost(login, -1);
    const bool found = host.run([](HostedClient& c) {
        ConfigManager& cm = *c.getConfigManager();
        if (!cm.findAutoLoginFile()) return false;
        cm.readAutoLoginLoginHash();
        cm.readAutoLoginPasswordHash();
        c.authorize(cm.loginHash, cm.passwordHash);
        return true;
    });
    EXPECT_TRUE(found) << login << " has no saved profile";
    EXPECT_TRUE(host.ui.waitFor("setupChatsWidget", 1, kWait)) << login << " saw no chat screen";
    waitUntil([&] { return account(login).filesOnline; }, login + "'s files connection");
    host.uiReady();
    return host;
}

void E2ETest::quit(ClientHost& host, const std::string& login) {
    for (auto it = hosts_.begin(); it != hosts_.end(); ++it) {
        if (it->get() != &host) continue;
        hosts_.erase(it);
        break;
    }
    // The host is already destroyed here; this waits until the server sees both of its connections
    // drop.
    waitUntil([&] { return !account(login).online && !account(login).filesOnline; }, login + " gone");
}

std::unique_ptr<Message> E2ETest::filesMessage(ClientHost& from, const std::string& fromLogin,
                                               const std::string& toLogin,
                                               const std::vector<Attachment>& attachments,
                                               const std::string& caption) {
    auto message = std::make_unique<Message>();
    message->id = generateGuid();
    message->isMine = true;
    message->text = caption;
    // Each file copies the message id and time but gets its own fileId; filesCount is the total,
    // e.g. "2" for two attachments.
    message->time = "09:05";
    for (std::size_t i = 0; i < attachments.size(); ++i) {
        const fs::path path = from.folder() / "VesperinStorage" / attachments[i].name;
        fs::create_directories(path.parent_path());
        testutil::writeFile(path, attachments[i].content);
        net::File f;
        f.messageId = message->id;
        f.senderLoginHash = hashOf(fromLogin);
        f.receiverLoginHash = hashOf(toLogin);
        f.filePath = path.string();
        f.fileName = attachments[i].name;
        f.fileId = generateGuid();
        f.time = message->time;
        f.fileSize = std::to_string(attachments[i].content.size());
        f.filesCount = std::to_string(attachments.size());
        // Only the last file carries the caption.
        if (i + 1 == attachments.size()) f.caption = caption;
        message->files.emplace_back(false, f);
    }
    return message;
}

Chat* E2ETest::chatWith(ClientHost& host, const std::string& friendLogin) {
    const auto chat = host.client().findChat(hashOf(friendLogin));
    return chat ? *chat : nullptr;
}

Message* E2ETest::say(ClientHost& host, const std::string& friendLogin, const std::string& text) {
    return host.run([&](HostedClient& c) -> Message* {
        auto* m = new Message;
        m->text = text;
        m->time = "12:34";
        m->id = generateGuid();
        m->isMine = true;
        CryptoPP::RSAFunction key;
        {
            auto lock = c.lockState();
            // The chat must already exist, e.g. through befriend; findChat's result is
            // dereferenced unchecked.
            Chat* chat = *c.findChat(hashOf(friendLogin));
            chat->messages.push_back(m);
            // The friend's key is copied under the lock, so the send runs without holding it.
            key = chat->friendPublicKey;
        }
        c.sendChatMessage(key, friendLogin, m);
        return m;
    });
}

testserver::AccountView E2ETest::account(const std::string& login) {
    const std::string hash = hashOf(login);
    for (const auto& a : server->snapshot().accounts)
        if (a.loginHash == hash) return a;
    // A login the server does not know yields a default AccountView.
    return {};
}

void E2ETest::waitUntil(const std::function<bool()>& done, const std::string& what) {
    const auto deadline = std::chrono::steady_clock::now() + testutil::scaled(kWait);
    while (!done()) {
        // On timeout ASSERT records the failure and returns from waitUntil only; the caller keeps
        // running.
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "never came about: " << what;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace e2e
