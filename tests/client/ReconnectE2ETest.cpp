// Connection loss, the re-login after a reconnect, and its refusal.

#include "E2ETest.h"

#include "client/MessageType.h"
#include "model/Avatar.h"
#include "model/Utils.h"

#include <asio/error.hpp>

namespace e2e {
namespace {

TEST_F(E2ETest, ConnectionLossAndReconnectLoseNothingSilently) {
    ClientHost& alice = registered("alice", 0);
    ClientHost& bob = registered("bob", 1);
    befriend(alice, "alice", bob, "bob");

    ASSERT_GT(server->dropUser(hashOf("bob")), 0u);
    ASSERT_TRUE(bob.ui.waitFor("showConnectionError", 1, kWait));
    waitUntil([&] { return !bob.client().isConnected() && !account("bob").online; }, "bob offline");

    // What bob sends while down comes back and is marked for a retry.
    Message* unsent = say(bob, "alice", "are you there?");
    ASSERT_TRUE(bob.ui.waitFor("setRetry", 1, kWait));
    EXPECT_EQ(bob.ui.last("setRetry").args, std::vector<std::string>{"alice"});
    EXPECT_EQ(bob.ui.last("setRetry").pointer, unsent);
    {
        auto lock = bob.client().lockState();
        EXPECT_TRUE(unsent->needsRetry);
    }
    // What alice sends meanwhile waits at the server.
    say(alice, "bob", "while you were away");

    ASSERT_TRUE(bob.run([](HostedClient& c) { return c.reconnect(); }));
    ASSERT_TRUE(bob.ui.waitFor("removeConnectionDownLabel", 1, kWait));
    waitUntil([&] { return account("bob").filesOnline; }, "bob's files connection again");
    ASSERT_TRUE(bob.ui.waitFor("onMessageReceived", 1, kWait));
    {
        auto lock = bob.client().lockState();
        EXPECT_EQ(static_cast<const Message*>(bob.ui.last("onMessageReceived").pointer)->text,
                  "while you were away");
    }

    // The retry goes through now.
    bob.run([&](HostedClient& c) {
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

TEST_F(E2ETest, RefusedReloginReturnsToTheSignInScreen) {
    ClientHost& alice = registered("alice", 0);

    ASSERT_GT(server->dropUser(hashOf("alice")), 0u);
    ASSERT_TRUE(alice.ui.waitFor("showConnectionError", 1, kWait));

    // Meanwhile the password changed elsewhere: the re-login is refused.
    {
        auto lock = alice.client().lockState();
        alice.config().passwordHash = sha256Hex("an old password");
    }
    ASSERT_TRUE(alice.run([](HostedClient& c) { return c.reconnect(); }));
    ASSERT_TRUE(alice.ui.waitFor("setupLoginWidget", 1, kWait));
    EXPECT_EQ(alice.ui.count("removeConnectionDownLabel"), 0u);
}

class OwnChangesTest : public E2ETest {
protected:
    void drop(ClientHost& host, const std::string& login) {
        const std::size_t seen = host.ui.count("showConnectionError");
        ASSERT_GT(server->dropUser(hashOf(login)), 0u);
        ASSERT_TRUE(host.ui.waitFor("showConnectionError", seen + 1, kWait));
        waitUntil([&] { return !host.client().isConnected() && !account(login).online; }, login + " offline");
    }
    void relogin(ClientHost& host) {
        const std::size_t back = host.ui.count("removeConnectionDownLabel");
        ASSERT_TRUE(host.run([](HostedClient& c) { return c.reconnect(); }));
        ASSERT_TRUE(host.ui.waitFor("removeConnectionDownLabel", back + 1, kWait));
        EXPECT_EQ(host.ui.count("setupLoginWidget"), 0u);
    }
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
    drop(bob, "bob");

    const std::string picture = "a picture of the new bob";
    bob.run([&](HostedClient& c) {
        c.changeName("Robert");
        c.changeLogin("robert");  // as after the server said the login is free
        c.sendNewPublicKey(hashOf("robert"));
        const std::string path = getDataFolder() + "/" + hashOf("robert") + ".qmr";
        testutil::writeFile(path, encryptAesGcmToBase64(c.accountKey(), picture));
        c.uploadAvatar(Avatar(c.accountKey(), path));
    });
    relogin(bob);

    waitUntil([&] { return account("robert").filesOnline && account("robert").avatarBytes > 0; },
              "robert's files connection and avatar");
    const testserver::AccountView robert = account("robert");
    EXPECT_EQ(robert.login, "robert");
    EXPECT_EQ(robert.name, "Robert");
    EXPECT_TRUE(account("bob").loginHash.empty());
    // The partner hears of the new login, name and key.
    waitUntil(
        [&] {
            auto lock = alice.client().lockState();
            Chat* chat = chatWith(alice, "robert");
            return chat && chat->friendName == "Robert" && sameKey(chat->friendPublicKey, testutil::testKey(2).publicKey);
        },
        "alice's chat with robert up to date");
    say(alice, "robert", "hello robert");
    ASSERT_TRUE(bob.ui.waitFor("onMessageReceived", 1, kWait));
}

TEST_F(OwnChangesTest, PasswordChangeThatCouldNotBeSentIsUndoneAndTheReloginUsesTheOldOne) {
    ClientHost& alice = registered("alice", 0);
    drop(alice, "alice");

    alice.run([](HostedClient& c) { c.changePassword(sha256Hex("never sent")); });
    ASSERT_TRUE(alice.ui.waitFor("showErrorLabelPasswordInput", 1, kWait));
    {
        auto lock = alice.client().lockState();
        EXPECT_EQ(alice.config().passwordHash, sha256Hex(passwordOf("alice")));
    }
    relogin(alice);
    waitUntil([&] { return account("alice").filesOnline; }, "alice's files connection");
}

// A change that came back while its write was under way had in fact reached the
// server: the re-login finds the account as the change left it.
TEST_F(OwnChangesTest, ChangeThatArrivedThoughHandedBackIsFoundByTheRelogin) {
    const std::string newPassword = sha256Hex("fresh secret");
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
             host.run([](HostedClient& c) { c.verifyPassword(sha256Hex(passwordOf("amy"))); });
             ASSERT_TRUE(host.ui.waitFor("showNewPasswordInput", 1, kWait));
             host.run([&](HostedClient& c) { c.changePassword(newPassword); });
             // 36 for the new password: the server has it.
             host.run([&](HostedClient& c) { c.verifyPassword(newPassword); });
             ASSERT_TRUE(host.ui.waitFor("showNewPasswordInput", 2, kWait));
         },
         MessageType::ChangePassword, "GET\n" + hashOf("amy") + "\n" + newPassword, "amy", newPassword},
        {"login", "ann",
         [&](ClientHost& host) {
             host.run([](HostedClient& c) { c.changeLogin("anna"); });
             waitUntil([&] { return !account("anna").loginHash.empty(); }, "the account moved");
         },
         MessageType::ChangeLogin, "GET\nK\n" + hashOf("ann") + "\n" + hashOf("anna") + "\nE\nVEC_BEGIN\nVEC_END\n",
         "anna", sha256Hex(passwordOf("ann"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClientHost& host = registered(c.login, 0);
        c.change(host);
        handBack(host, c.type, c.returnedBody);
        drop(host, c.loginAfter);
        relogin(host);
        waitUntil([&] { return account(c.loginAfter).filesOnline; }, "the files connection");
        auto lock = host.client().lockState();
        EXPECT_EQ(host.config().loginHash, hashOf(c.loginAfter));
        EXPECT_EQ(host.config().passwordHash, c.passwordHashAfter);
    }
}

}  // namespace
}  // namespace e2e
