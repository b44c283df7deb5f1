// The update offer, a correctly signed update file and one the client does not trust.

#include "E2ETest.h"

#include <filesystem>

namespace e2e {
namespace {

namespace fs = std::filesystem;

const std::string kUpdateBytes = std::string("MZ") + std::string(9000, '\x90') + "the new version";

void offerUpdate(testserver::TestServer& server, ClientHost& host, const std::string& login,
                 const std::string& filesCount = "1") {
    server.setUpdate("2.0.1", "vesperin_update", kUpdateBytes, filesCount);
    ASSERT_EQ(server.announceUpdate(hashOf(login), "2.0.1"), testserver::AnnounceResult::Sent);
    ASSERT_TRUE(host.ui.waitFor("showUpdateButton", 1, kWait));
    auto lock = host.client().lockState();
    EXPECT_TRUE(host.config().isNeedToUpdate);
    EXPECT_EQ(host.config().newVersionNumber, "2.0.1");
}

TEST_F(E2ETest, SignedUpdateIsRecordedAndAsksForOneRestart) {
    // The signature decides trust; a count that is no number of files makes an offer of one.
    const std::vector<std::string> counts = {"1", "0", "11", "-1", "x", ""};
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const std::string& count = counts[i];
        SCOPED_TRACE("files count \"" + count + "\"");
        const std::string login = "user" + std::to_string(i);
        ClientHost& alice = registered(login, 0);
        offerUpdate(*server, alice, login, count);

        alice.run([](HostedClient& c) { c.requestUpdate(); });
        ASSERT_TRUE(alice.ui.waitFor("updateAndRestart", 1, kWait));
        const fs::path folder = alice.folder() / "updaterTemporary";
        EXPECT_EQ(testutil::readFile(folder / "versions.txt"), "vesperin_update\n");
        // The updater gets the file as published, without its signature.
        EXPECT_TRUE(testutil::readFile(folder / "vesperin_update.exe") == kUpdateBytes);
        EXPECT_EQ(alice.ui.count("updateAndRestart"), 1u);
    }
}

// The server signs with its publisher key; these clients trust another one.
class UntrustedPublisherTest : public E2ETest {
protected:
    testserver::ServerOptions serverOptions() override {
        testserver::ServerOptions o = E2ETest::serverOptions();
        o.liveForwardMaxBytes = 0;  // files are announced, so one can be fetched on cue
        return o;
    }
    std::string trustedPublisher() override { return testutil::testKey(testutil::kKey2048).publicText; }
};

TEST_F(UntrustedPublisherTest, UpdateSignedByAnotherKeyIsDeleted) {
    ClientHost& alice = registered("alice", 0);
    ClientHost& bob = registered("bob", 1);
    befriend(alice, "alice", bob, "bob");
    offerUpdate(*server, alice, "alice");

    // A file from bob, announced, gives a cue: fetched after the update, it arrives after it.
    auto cue = filesMessage(bob, "bob", "alice", {{"cue.txt", "cue"}}, "");
    bob.run([&](HostedClient& c) { c.sendFiles(cue.get()); });
    ASSERT_TRUE(alice.ui.waitFor("onMessageReceived", 1, kWait));
    fileWrapper announced;
    {
        auto lock = alice.client().lockState();
        announced = static_cast<const Message*>(alice.ui.last("onMessageReceived").pointer)->files.at(0);
    }

    alice.run([&](HostedClient& c) {
        c.requestUpdate();
        c.requestFile(announced);
    });
    ASSERT_TRUE(alice.ui.waitFor("requestedFileLoaded", 1, kWait));
    EXPECT_EQ(alice.ui.count("updateAndRestart"), 0u);
    const fs::path folder = alice.folder() / "updaterTemporary";
    EXPECT_TRUE(fs::exists(folder));  // the transport did store it
    EXPECT_FALSE(fs::exists(folder / "vesperin_update.exe"));
    EXPECT_FALSE(fs::exists(folder / "versions.txt"));
}

}  // namespace
}  // namespace e2e
