// Connection loss, the re-login after a reconnect, and its refusal.

#include "E2ETest.h"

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

}  // namespace
}  // namespace e2e
