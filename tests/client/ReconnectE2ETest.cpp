// Connection loss, the re-login after a reconnect, and its refusal.

#include "E2ETest.h"

#include "client/MessageType.h"
#include "model/Avatar.h"
#include "model/Utils.h"
#include "security/AesCrypto.h"

#include <asio/error.hpp>

#include <filesystem>

namespace e2e {
namespace {

// Bob loses his connection, sends while down, reconnects, gets what waited at the server, and his
// retried message then reaches alice.
TEST_F(E2ETest, ConnectionLossAndReconnectLoseNothingSilently) {
    ClientHost& alice = registered("alice", 0);
    ClientHost& bob = registered("bob", 1);
    befriend(alice, "alice", bob, "bob");

    // Asserted positive so the test stops if the server had nothing of bob's to drop.
    ASSERT_GT(server->dropUser(hashOf("bob")), 0u);
    ASSERT_TRUE(bob.ui.waitFor("showConnectionError", 1, kWait));
    // Both sides must agree bob is gone before he sends; otherwise the message could still go out
    // and never be marked.
    waitUntil([&] { return !bob.client().isConnected() && !account("bob").online; }, "bob offline");

    // What bob sends while down comes back and is marked for a retry.
    Message* unsent = say(bob, "alice", "are you there?");
    // The retry mark names the friend's login and points at the very message that was sent.
    ASSERT_TRUE(bob.ui.waitFor("setRetry", 1, kWait));
    EXPECT_EQ(bob.ui.last("setRetry").args, std::vector<std::string>{"alice"});
    EXPECT_EQ(bob.ui.last("setRetry").pointer, unsent);
    {
        auto lock = bob.client().lockState();
        // Read under the state lock because the client's threads write this flag.
        EXPECT_TRUE(unsent->needsRetry);
    }
    // What alice sends meanwhile waits at the server.
    say(alice, "bob", "while you were away");

    // Runs on bob's host; reconnect has to return true for the test to continue.
    ASSERT_TRUE(bob.run([](HostedClient& c) { return c.reconnect(); }));
    ASSERT_TRUE(bob.ui.waitFor("removeConnectionDownLabel", 1, kWait));
    // The files connection comes back separately, so it is awaited on its own.
    waitUntil([&] { return account("bob").filesOnline; }, "bob's files connection again");
    ASSERT_TRUE(bob.ui.waitFor("onMessageReceived", 1, kWait));
    {
        auto lock = bob.client().lockState();
        // The UI keeps only a raw pointer, which is read under bob's lock.
        EXPECT_EQ(static_cast<const Message*>(bob.ui.last("onMessageReceived").pointer)->text,
                  "while you were away");
    }

    // The retry goes through now.
    bob.run([&](HostedClient& c) {
        // Clears the retry mark and takes the key under the lock, then sends once the lock's scope
        // has ended.
        CryptoPP::RSAFunction key;
        {
            auto lock = c.lockState();
            unsent->needsRetry = false;
            key = chatWith(bob, "alice")->friendPublicKey;
        }
        c.sendChatMessage(key, "alice", unsent);
    });
    ASSERT_TRUE(alice.ui.waitFor("onMessageReceived", 1, kWait));
    auto lock = alice.client().lockState();
    EXPECT_EQ(static_cast<const Message*>(alice.ui.last("onMessageReceived").pointer)->text,
              "are you there?");
}

// A reconnect whose login the server refuses sends the client back to the login widget.
TEST_F(E2ETest, RefusedReloginReturnsToTheSignInScreen) {
    ClientHost& alice = registered("alice", 0);

    ASSERT_GT(server->dropUser(hashOf("alice")), 0u);
    ASSERT_TRUE(alice.ui.waitFor("showConnectionError", 1, kWait));

    // Meanwhile the password changed elsewhere: the re-login is refused.
    {
        auto lock = alice.client().lockState();
        // Replaces the stored hash, so the re-login sends one the server does not accept.
        alice.config().passwordHash = sha256Hex("an old password");
    }
    ASSERT_TRUE(alice.run([](HostedClient& c) { return c.reconnect(); }));
    ASSERT_TRUE(alice.ui.waitFor("setupLoginWidget", 1, kWait));
    // No connection-down label was removed, so the client never counted itself back online.
    EXPECT_EQ(alice.ui.count("removeConnectionDownLabel"), 0u);
}

// Helpers that take a count of the UI calls before waiting, so each wait is for the next call and
// the helpers can run again inside a case loop.
class OwnChangesTest : public E2ETest {
protected:
    void drop(ClientHost& host, const std::string& login) {
        const std::size_t seen = host.ui.count("showConnectionError");
        ASSERT_GT(server->dropUser(hashOf(login)), 0u);
        ASSERT_TRUE(host.ui.waitFor("showConnectionError", seen + 1, kWait));
        // Client and server both have to see the drop before the test goes on, as in the first
        // test.
        waitUntil([&] { return !host.client().isConnected() && !account(login).online; }, login + " offline");
    }
    void relogin(ClientHost& host) {
        const std::size_t back = host.ui.count("removeConnectionDownLabel");
        ASSERT_TRUE(host.run([](HostedClient& c) { return c.reconnect(); }));
        ASSERT_TRUE(host.ui.waitFor("removeConnectionDownLabel", back + 1, kWait));
        // A relogin that worked must not have put up the login widget.
        EXPECT_EQ(host.ui.count("setupLoginWidget"), 0u);
    }
    // Builds a frame of the given type around body and reports it back to the client as an aborted
    // write, as the transport would when a write never finished.
    static void handBack(ClientHost& host, MessageType type, const std::string& body) {
        host.run([&](HostedClient& c) {
            net::Message m(toId(type));
            m << body;
            c.onMessageSendError(asio::error::operation_aborted, m);
        });
    }
};

TEST_F(OwnChangesTest, NameLoginKeyAndAvatarChangedWhileDownReachTheServerAfterTheRelogin) {
    ClientHost& alice = registered("alice", 0);
    ClientHost& bob = registered("bob", 1);  // makes test key 2 when asked for a new pair
    befriend(alice, "alice", bob, "bob");
    // Bob is offline for every change below, so each one has to be kept and sent after the
    // relogin.
    drop(bob, "bob");

    const std::string picture = "a picture of the new bob";
    bob.run([&](HostedClient& c) {
        c.changeName("Robert");
        c.changeLogin("robert");  // as after the server said the login is free
        c.sendNewPublicKey(hashOf("robert"));
        // The avatar file lies under the data folder, is named by the new login's hash, and is
        // encrypted with the account key before the upload.
        const std::string path = getDataFolder() + "/" + hashOf("robert") + ".qmr";
        testutil::writeFile(path, encryptAesGcmToBase64(c.accountKey(), picture));
        c.uploadAvatar(Avatar(c.accountKey(), path));
    });
    relogin(bob);

    // A positive avatarBytes shows the avatar upload reached the server.
    waitUntil([&] { return account("robert").filesOnline && account("robert").avatarBytes > 0; },
              "robert's files connection and avatar");
    const testserver::AccountView robert = account("robert");
    EXPECT_EQ(robert.login, "robert");
    EXPECT_EQ(robert.name, "Robert");
    // The old login's account is gone from the server once the change arrives.
    EXPECT_TRUE(account("bob").loginHash.empty());
    // The partner hears of the new login, name and key.
    waitUntil(
        [&] {
            auto lock = alice.client().lockState();
            Chat* chat = chatWith(alice, "robert");
            return chat && chat->friendName == "Robert" && sameKey(chat->friendPublicKey, testutil::testKey(2).publicKey);
        },
        "alice's chat with robert up to date");
    // Delivery to the new login shows bob's connection now belongs to robert.
    say(alice, "robert", "hello robert");
    ASSERT_TRUE(bob.ui.waitFor("onMessageReceived", 1, kWait));
}

TEST_F(OwnChangesTest, PasswordChangeThatCouldNotBeSentIsUndoneAndTheReloginUsesTheOldOne) {
    ClientHost& alice = registered("alice", 0);
    drop(alice, "alice");

    alice.run([](HostedClient& c) { c.changePassword(sha256Hex("never sent")); });
    // The change could not be sent, so the client shows the error label for the password input.
    ASSERT_TRUE(alice.ui.waitFor("showErrorLabelPasswordInput", 1, kWait));
    {
        auto lock = alice.client().lockState();
        // The stored hash is still the old password's, which is what the relogin then uses.
        EXPECT_EQ(alice.config().passwordHash, sha256Hex(passwordOf("alice")));
    }
    relogin(alice);
    waitUntil([&] { return account("alice").filesOnline; }, "alice's files connection");
}

// A change that came back while its write was under way had in fact reached the
// server: the re-login finds the account as the change left it.
TEST_F(OwnChangesTest, ChangeThatArrivedThoughHandedBackIsFoundByTheRelogin) {
    const std::string newPassword = sha256Hex("fresh secret");
    // A case gives the login to register, a change made while connected, the frame type and body
    // handed back afterwards, and the login and password hash expected after the relogin.
    struct Case {
        const char* what;
        std::string login;
        std::function<void(ClientHost&)> change;  // made while connected
        MessageType type;
        std::string returnedBody;
        std::string loginAfter;
        std::string passwordHashAfter;
    };
    const std::vector<Case> cases = {
        {"password", "amy",
         [&](ClientHost& host) {
             // Checking the old password first brings up the new-password input, the state
             // changePassword is sent from.
             host.run([](HostedClient& c) { c.verifyPassword(sha256Hex(passwordOf("amy"))); });
             ASSERT_TRUE(host.ui.waitFor("showNewPasswordInput", 1, kWait));
             host.run([&](HostedClient& c) { c.changePassword(newPassword); });
             // 36 for the new password: the server has it.
             host.run([&](HostedClient& c) { c.verifyPassword(newPassword); });
             // A second new-password prompt after checking the new password shows the server
             // already holds it.
             ASSERT_TRUE(host.ui.waitFor("showNewPasswordInput", 2, kWait));
         },
         MessageType::ChangePassword, "GET\n" + hashOf("amy") + "\n" + newPassword, "amy", newPassword},
        {"login", "ann",
         [&](ClientHost& host) {
             host.run([](HostedClient& c) { c.changeLogin("anna"); });
             // Waits until the server holds the account under anna, so the change has arrived
             // before anything is handed back.
             waitUntil([&] { return !account("anna").loginHash.empty(); }, "the account moved");
         },
         MessageType::ChangeLogin, "GET\nK\n" + hashOf("ann") + "\n" + hashOf("anna") + "\nE\nVEC_BEGIN\nVEC_END\n",
         "anna", sha256Hex(passwordOf("ann"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClientHost& host = registered(c.login, 0);
        c.change(host);
        // Handed back only after the change arrived, so undoing it here would leave the client out
        // of step with the server.
        handBack(host, c.type, c.returnedBody);
        // Dropped under the login after the change, since the account now lives there.
        drop(host, c.loginAfter);
        relogin(host);
        waitUntil([&] { return account(c.loginAfter).filesOnline; }, "the files connection");
        auto lock = host.client().lockState();
        // Login and password hash must still be the ones the change left.
        EXPECT_EQ(host.config().loginHash, hashOf(c.loginAfter));
        EXPECT_EQ(host.config().passwordHash, c.passwordHashAfter);
    }
}

// The server stops reading alice, so what she writes next stays in her own sockets,
// never acknowledged; a reset loses it there. The client hands it back, and the
// retry after the re-login reaches bob once.
class UnacknowledgedTest : public E2ETest {
protected:
    testserver::ServerOptions serverOptions() override {
        testserver::ServerOptions o = E2ETest::serverOptions();
        // 16 << 10 is 16 KiB.
        o.receiveBufferBytes = 16 << 10;  // the server's windows shut soon
        return o;
    }

    // Adds a files message of one file to alice's chat with bob and sends it; null
    // when it was not written whole into the socket in time.
    Message* sendFile(ClientHost& alice, const std::string& name, const std::string& content) {
        const uint64_t before = alice.client().filesSent().written;
        // Released from its unique_ptr and pushed into bob's chat under the lock, where the chat
        // holds it as a raw pointer.
        Message* m = filesMessage(alice, "alice", "bob", {{name, content}}, name).release();
        alice.run([&](HostedClient& c) {
            {
                auto lock = c.lockState();
                (*c.findChat(hashOf("bob")))->messages.push_back(m);
            }
            c.sendFiles(m);
        });
        // Its info and its one record.
        const bool written = testutil::waitUntil(
            [&] { return alice.client().filesSent().written > before + kChunkRecordSize; }, kWait);
        return written ? m : nullptr;
    }
    // The same for a text message.
    Message* sendText(ClientHost& alice, const std::string& text) {
        const uint64_t before = alice.client().messagesSent().written;
        Message* m = say(alice, "bob", text);
        // Counts as written once the messages counter moves past its value from before the send.
        const bool written =
            testutil::waitUntil([&] { return alice.client().messagesSent().written > before; }, kWait);
        return written ? m : nullptr;
    }

    // Bob's received messages with this id.
    static std::size_t receivedWithId(ClientHost& bob, const std::string& id) {
        // Counts under bob's lock because each recorded pointer is dereferenced.
        std::size_t n = 0;
        auto lock = bob.client().lockState();
        for (const auto& call : bob.ui.calls())
            if (call.name == "onMessageReceived" && static_cast<const Message*>(call.pointer)->id == id) ++n;
        return n;
    }
};

// The close: what the server's system has not acknowledged within the grace is
// handed back, and marked for a retry, before finishSending returns; what it
// has is not.
TEST_F(UnacknowledgedTest, AtTheCloseWhatTheServerDidNotAcknowledgeIsMarkedForARetryBeforeTheSave) {
    // 32u << 10 is 32 KiB of unacknowledged bytes, the point where the loop below takes the
    // server's window as shut.
    constexpr std::size_t kShut = 32u << 10;
    ClientHost& alice = registered("alice", 0);
    ClientHost& bob = registered("bob", 1);
    befriend(alice, "alice", bob, "bob");
    Message* delivered = say(alice, "bob", "before the pause");
    // Waits for the first message to be acknowledged before the pause, so it must come out of
    // finishSending untouched.
    waitUntil(
        [&] {
            auto lock = alice.client().lockState();
            return !delivered->isSending;
        },
        "the first message acknowledged");
    ASSERT_EQ(server->pauseReading(hashOf("alice")), 2u);
    // Makes alice's send buffers larger, 256 KiB, so her side keeps taking writes after the server
    // stops reading.
    alice.client().setSendBuffers(256 << 10);
    // Each filler carries about 4000 bytes, so roughly nine of them pass 32 KiB; 400 rounds bound
    // the loop if the window never shuts.
    for (int i = 0; alice.client().messagesSent().unacknowledged < kShut; ++i) {
        ASSERT_LT(i, 400) << "the server's window never shut";
        ASSERT_NE(sendText(alice, "filler " + std::to_string(i) + " " + std::string(4000, 'm')), nullptr);
    }
    Message* text = sendText(alice, "the one to arrive once");
    ASSERT_NE(text, nullptr);

    // Gives 200 ms of grace; the checks read the flags right after the call returns, without any
    // wait.
    alice.client().finishSending(std::chrono::milliseconds(200));
    auto lock = alice.client().lockState();
    EXPECT_TRUE(text->needsRetry);
    EXPECT_FALSE(text->isSending);
    EXPECT_FALSE(delivered->needsRetry);
    EXPECT_FALSE(delivered->isSending);
}

TEST_F(UnacknowledgedTest, MessageAndFileTheServerNeverAcknowledgedArriveOnceAfterTheRetry) {
    // 32u << 10 is 32 KiB.
    constexpr std::size_t kShut = 32u << 10;  // far beyond what delayed acknowledgements leave open
    ClientHost& alice = registered("alice", 0);
    ClientHost& bob = registered("bob", 1);
    befriend(alice, "alice", bob, "bob");
    ASSERT_EQ(server->pauseReading(hashOf("alice")), 2u);
    alice.client().setSendBuffers(256 << 10);  // room for more once the server's window is shut

    Message* firstFiller = nullptr;
    for (int i = 0; alice.client().messagesSent().unacknowledged < kShut; ++i) {
        ASSERT_LT(i, 400) << "the server's window never shut";
        Message* filler = sendText(alice, "filler " + std::to_string(i) + " " + std::string(4000, 'm'));
        ASSERT_NE(filler, nullptr) << "the writer stalled before the server's window shut";
        if (!firstFiller) firstFiller = filler;
    }
    Message* text = sendText(alice, "the one to arrive once");
    ASSERT_NE(text, nullptr);
    // In flight until the server's system has it, and stored so that a kill now offers it again.
    waitUntil(
        [&] {
            auto lock = alice.client().lockState();
            return !firstFiller->isSending;
        },
        "the first message acknowledged");
    {
        auto lock = alice.client().lockState();
        EXPECT_TRUE(text->isSending);
        EXPECT_FALSE(text->needsRetry);
        // A serialized copy of the in-flight text already says needsRetry, so reloading state
        // after a kill offers it again; the acknowledged filler's copy does not.
        const std::unique_ptr<Message> stored(Message::deserialize(text->serialize()));
        ASSERT_TRUE(stored);
        EXPECT_TRUE(stored->needsRetry);
        const std::unique_ptr<Message> storedFiller(Message::deserialize(firstFiller->serialize()));
        ASSERT_TRUE(storedFiller);
        EXPECT_FALSE(storedFiller->needsRetry);
    }

    // The same filling for the files connection, with 200 rounds as its bound.
    for (int i = 0; alice.client().filesSent().unacknowledged < kShut; ++i) {
        ASSERT_LT(i, 200) << "the server's window never shut";
        ASSERT_NE(sendFile(alice, "filler" + std::to_string(i) + ".bin", std::string(4000, 'f')), nullptr)
            << "the writer stalled before the server's window shut";
    }
    const std::string content = "the file to arrive once";
    Message* files = sendFile(alice, "once.txt", content);
    ASSERT_NE(files, nullptr);
    // Bob has neither yet: both are held in alice's unacknowledged bytes.
    EXPECT_EQ(receivedWithId(bob, text->id), 0u);
    EXPECT_EQ(receivedWithId(bob, files->id), 0u);

    // The reset loses the bytes waiting in alice's sockets, which the client must hand back.
    ASSERT_EQ(server->resetUser(hashOf("alice")), 2u);
    ASSERT_TRUE(alice.ui.waitFor("showConnectionError", 1, kWait));
    waitUntil(
        [&] {
            auto lock = alice.client().lockState();
            return text->needsRetry && files->needsRetry;
        },
        "the message and the file marked for a retry");
    {
        auto lock = alice.client().lockState();
        // Handed back, so the text is no longer counted as in flight.
        EXPECT_FALSE(text->isSending);
    }
    waitUntil([&] { return !alice.client().isConnected() && !account("alice").online; }, "alice offline");

    ASSERT_TRUE(alice.run([](HostedClient& c) { return c.reconnect(); }));
    ASSERT_TRUE(alice.ui.waitFor("removeConnectionDownLabel", 1, kWait));
    // Both connections must be back before the retry, because the message and the file each use
    // their own.
    waitUntil([&] { return account("alice").filesOnline; }, "alice's files connection again");

    // "Send again", as the conversation pane does it.
    alice.run([&](HostedClient& c) {
        CryptoPP::RSAFunction key;
        {
            auto lock = c.lockState();
            // Cleared by hand and sent again, so it can arrive only through this send.
            text->needsRetry = false;
            key = chatWith(alice, "bob")->friendPublicKey;
            files->files[0].isNeedToResend = true;  // not finished: the pane offers it again
            files->files[0].isLoading = true;
        }
        c.sendChatMessage(key, "bob", text);
        c.resendFiles(files);
    });

    // Waits until bob has both the retried text and the retried file.
    waitUntil([&] { return receivedWithId(bob, text->id) > 0 && receivedWithId(bob, files->id) > 0; },
              "bob has the message and the file");
    waitUntil(
        [&] {
            auto lock = alice.client().lockState();
            return !text->isSending && !text->needsRetry;
        },
        "the retried message no longer in flight");
    // What alice sends next comes behind any second copy on either connection.
    Message* laterFile = sendFile(alice, "later.txt", "later");
    ASSERT_NE(laterFile, nullptr);
    Message* later = say(alice, "bob", "later");
    waitUntil([&] { return receivedWithId(bob, later->id) > 0 && receivedWithId(bob, laterFile->id) > 0; },
              "bob has what came later");
    EXPECT_EQ(receivedWithId(bob, text->id), 1u);
    EXPECT_EQ(receivedWithId(bob, files->id), 1u);
    {
        auto lock = bob.client().lockState();
        for (const auto& call : bob.ui.calls()) {
            const auto* m = static_cast<const Message*>(call.pointer);
            if (call.name != "onMessageReceived") continue;
            // The retried text arrives with the content it was sent with.
            if (m->id == text->id) {
                EXPECT_EQ(m->text, "the one to arrive once");
            }
            if (m->id == files->id) {
                ASSERT_EQ(m->files.size(), 1u);
                EXPECT_TRUE(m->files[0].isLoaded);
                // The file is loaded and its bytes on disk match what alice sent.
                EXPECT_TRUE(testutil::readFile(bob.folder() / m->files[0].file.filePath) == content);
            }
        }
    }
    std::size_t copies = 0;
    // Counts the downloaded files whose names start with "once"; exactly one means the file was
    // stored only once.
    for (const auto& entry : std::filesystem::directory_iterator(bob.downloads()))
        if (entry.path().filename().string().rfind("once", 0) == 0) ++copies;
    EXPECT_EQ(copies, 1u);
}

}  // namespace
}  // namespace e2e
