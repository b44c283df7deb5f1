// Registration, sign-in, refusals, automatic sign-in and the profile that cannot be loaded.

#include "E2ETest.h"

#include "storage/Database.h"

#include <filesystem>

namespace e2e {
namespace {

namespace fs = std::filesystem;
using testutil::testKey;

TEST_F(E2ETest, RegistrationThenAutomaticSignInFromTheSavedProfile) {
    ClientHost& alice = registered("alice", 0);
    EXPECT_TRUE(alice.client().isNewUser.load());
    EXPECT_TRUE(alice.client().isAuthorized.load());
    EXPECT_EQ(alice.ui.count("setupChatsWidget"), 0u);
    const testserver::AccountView stored = account("alice");
    EXPECT_EQ(stored.login, "alice");  // request 17 reached the server
    EXPECT_EQ(stored.name, "Alice");
    EXPECT_TRUE(stored.hasPublicKey);  // request 19

    ClientHost& bob = registered("bob", 1);
    alice.run([](HostedClient& c) { c.createChat("bob"); });  // the confirmed chat saves the profile
    ASSERT_TRUE(alice.ui.waitFor("onChatCreated", 1, kWait));
    quit(alice, "alice");
    quit(bob, "bob");

    // The next start in the same folder signs in with what the profile keeps.
    ClientHost& again = newHost("alice", -1);
    const bool found = again.run([](HostedClient& c) {
        ConfigManager& cm = *c.getConfigManager();
        if (!cm.findAutoLoginFile()) return false;
        cm.readAutoLoginLoginHash();
        cm.readAutoLoginPasswordHash();
        c.authorize(cm.loginHash, cm.passwordHash);
        return true;
    });
    ASSERT_TRUE(found) << "no automatic sign-in data in the saved profile";
    ASSERT_TRUE(again.ui.waitFor("setupChatsWidget", 1, kWait));
    EXPECT_EQ(again.ui.names().front(), "setTheme");  // the theme comes before the chat screen
    EXPECT_FALSE(again.client().isNewUser.load());
    {
        auto lock = again.client().lockState();
        EXPECT_EQ(again.config().loginHash, hashOf("alice"));
        EXPECT_EQ(again.config().passwordHash, sha256Hex(passwordOf("alice")));
        EXPECT_TRUE(again.config().configLoaded);
        EXPECT_TRUE(sameKey(again.client().getPublicKey(), testKey(0).publicKey));
        Chat* chat = chatWith(again, "bob");
        ASSERT_NE(chat, nullptr);
        EXPECT_TRUE(sameKey(chat->friendPublicKey, testKey(1).publicKey));
    }
    waitUntil([&] { return account("alice").filesOnline; }, "files connection after sign-in");

    // What the server pushed after the login success waited for the chat screen.
    again.uiReady();
    ASSERT_TRUE(again.ui.waitFor("setNameFieldInProfileEditorWidget", 1, kWait));
    EXPECT_EQ(again.ui.last("setNameFieldInProfileEditorWidget").args, std::vector<std::string>{"Alice"});
    ASSERT_TRUE(again.ui.waitFor("updateChatStatuses", 1, kWait));
    const auto statuses = again.ui.last("updateChatStatuses").args;
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0], hashOf("bob"));
}

TEST_F(E2ETest, RefusedRegistrationAndSignIn) {
    ClientHost& alice = registered("alice", 0);
    ClientHost& other = newHost("other", 1);

    other.run([](HostedClient& c) { c.registerUser("alice", "whatever", "Impostor"); });
    ASSERT_TRUE(other.ui.waitFor("updateRegistrationUIRedBorder", 1, kWait));

    struct Case {
        const char* what;
        std::string password;
    };
    const std::vector<Case> refusals = {
        {"wrong password", "not-her-password"},
        {"right password while her session is live", passwordOf("alice")},
    };
    for (std::size_t i = 0; i < refusals.size(); ++i) {
        SCOPED_TRACE(refusals[i].what);
        other.run([&](HostedClient& c) { c.authorize(hashOf("alice"), sha256Hex(refusals[i].password)); });
        ASSERT_TRUE(other.ui.waitFor("updateAuthorizationUIRedBorder", i + 1, kWait));
        auto lock = other.client().lockState();
        // The refused hashes are forgotten, so nothing retries them.
        EXPECT_TRUE(other.config().loginHash.empty());
        EXPECT_TRUE(other.config().passwordHash.empty());
    }
    EXPECT_FALSE(other.client().isAuthorized.load());
    EXPECT_EQ(other.ui.count("setupChatsWidget"), 0u);

    // A user who was signed in is sent back to the sign-in screen instead.
    alice.run([](HostedClient& c) { c.authorize(hashOf("alice"), sha256Hex(passwordOf("alice"))); });
    ASSERT_TRUE(alice.ui.waitFor("setupLoginWidget", 1, kWait));
    EXPECT_EQ(alice.ui.count("updateAuthorizationUIRedBorder"), 0u);
}

TEST_F(E2ETest, ProfileThatCannotBeLoadedGetsANewKeyPairAndNoFilesConnection) {
    ClientHost& first = registered("alice", 0);
    ClientHost& bob = registered("bob", 1);
    bob.run([](HostedClient& c) { c.createChat("alice"); });
    ASSERT_TRUE(bob.ui.waitFor("onChatCreated", 1, kWait));
    quit(first, "alice");

    // Elsewhere there is no profile: the sign-in goes on with a new key pair (test key 2).
    ClientHost& alice = newHost("alice-elsewhere", -1, 2);
    alice.run([](HostedClient& c) { c.authorize(hashOf("alice"), sha256Hex(passwordOf("alice"))); });
    ASSERT_TRUE(alice.ui.waitFor("showConfigLoadErrorDialog", 1, kWait));
    EXPECT_EQ(alice.ui.count("setupChatsWidget"), 0u);
    EXPECT_FALSE(alice.client().isNewUser.load());
    {
        auto lock = alice.client().lockState();
        EXPECT_TRUE(sameKey(alice.client().getPublicKey(), testKey(2).publicKey));
    }

    // Request 8 told the server, which told the partner.
    ASSERT_TRUE(bob.ui.waitFor("updateChatInfo", 1, kWait));
    {
        auto lock = bob.client().lockState();
        Chat* chat = chatWith(bob, "alice");
        ASSERT_NE(chat, nullptr);
        EXPECT_TRUE(sameKey(chat->friendPublicKey, testKey(2).publicKey));
    }
    EXPECT_FALSE(account("alice").filesOnline);

    // The window shows the chat screen under the dialog; the new key opens what bob sends.
    alice.uiReady();
    say(bob, "alice", "can you read this?");
    ASSERT_TRUE(alice.ui.waitFor("updateChatInfo", 1, kWait));
    auto lock = alice.client().lockState();
    Chat* chat = chatWith(alice, "bob");
    ASSERT_NE(chat, nullptr);
    ASSERT_EQ(chat->messages.size(), 1u);
    EXPECT_EQ(chat->messages[0]->text, "can you read this?");
    EXPECT_FALSE(account("alice").filesOnline);
}

TEST_F(E2ETest, UnreadableProfileIsKeptAsideBeforeANewKeyPairReplacesIt) {
    ClientHost& first = registered("alice", 0);
    registered("bob", 1);  // the partner the saved chat names
    first.run([](HostedClient& c) { c.createChat("bob"); });  // the confirmed chat saves the profile
    ASSERT_TRUE(first.ui.waitFor("onChatCreated", 1, kWait));
    quit(first, "alice");

    // The key pair in the profile no longer decrypts; the rest is as saved.
    const fs::path folder = tmp() / "alice" / "Data_Kel_Varn";
    const fs::path profile = folder / (hashOf("alice") + ".json");
    std::string text = testutil::readFile(profile);
    const std::size_t field = text.find("\"public_key\"");
    ASSERT_NE(field, std::string::npos);
    const std::size_t value = text.find('"', text.find(':', field)) + 1;
    text.replace(value, 8, text.compare(value, 8, "AAAAAAAA") == 0 ? "BBBBBBBB" : "AAAAAAAA");
    testutil::writeFile(profile, text);

    ClientHost& alice = newHost("alice", -1, 2);
    alice.run([](HostedClient& c) { c.authorize(hashOf("alice"), sha256Hex(passwordOf("alice"))); });
    ASSERT_TRUE(alice.ui.waitFor("showConfigLoadErrorDialog", 1, kWait));

    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind(hashOf("alice") + ".json.unreadable-", 0) == 0)
            aside.push_back(entry.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(testutil::readFile(aside[0]) == text);
    EXPECT_FALSE(fs::exists(profile));
    // The automatic sign-in never picks the copy up.
    EXPECT_FALSE(alice.run([](HostedClient& c) { return c.getConfigManager()->findAutoLoginFile(); }));

    // The next save writes the new key pair beside it.
    alice.uiReady();
    alice.run([](HostedClient& c) { c.createChat("bob"); });
    ASSERT_TRUE(alice.ui.waitFor("onChatCreated", 1, kWait));
    alice.run([](HostedClient& c) { c.getConfigManager()->waitForSaves(); });  // written on the save thread
    EXPECT_TRUE(fs::exists(profile));
    EXPECT_TRUE(testutil::readFile(aside[0]) == text);
}

}  // namespace
}  // namespace e2e
