// Files between users, forwarded live or announced and fetched later; avatars.

#include "E2ETest.h"

#include "model/Avatar.h"
#include "model/FriendInfo.h"
#include "model/SendOutcome.h"
#include "model/Utils.h"
#include "storage/Database.h"

#include <filesystem>
#include <memory>

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Every files test here sends these two attachments. The checks compare what arrived with them by
// position, so their order is the order the message carries.
const std::vector<Attachment> kTwoFiles = {
    {"notes.txt", "first file"},
    {"picture.png", std::string(20000, 'p')},  // three chunks, the last one short
};

// Waits for a delivery on the receiving host and checks it against kTwoFiles: the sender's hash as
// the only argument, the text, the time, and for each file its name and loaded flag. Loaded files
// are also compared byte for byte with the copy under the client's folder. Unloaded ones are not
// read.
void expectReceivedGroup(ClientHost& to, const std::string& fromLogin, bool loaded) {
    ASSERT_TRUE(to.ui.waitFor("onMessageReceived", 1, kWait));
    const auto delivered = to.ui.last("onMessageReceived");
    EXPECT_EQ(delivered.args, std::vector<std::string>{hashOf(fromLogin)});
    // The message belongs to the client's state, which the client's own threads change, so the
    // pointer from the UI record is read only while this lock is held.
    auto lock = to.client().lockState();
    const auto* m = static_cast<const Message*>(delivered.pointer);
    EXPECT_EQ(m->text, "two files");
    EXPECT_EQ(m->time, "09:05");
    EXPECT_FALSE(m->isMine);
    ASSERT_EQ(m->files.size(), kTwoFiles.size());
    for (std::size_t i = 0; i < kTwoFiles.size(); ++i) {
        // Names the file in any failure inside this iteration.
        SCOPED_TRACE(kTwoFiles[i].name);
        EXPECT_EQ(m->files[i].file.fileName, kTwoFiles[i].name);
        EXPECT_EQ(m->files[i].isLoaded, loaded);
        if (loaded) {
            EXPECT_TRUE(testutil::readFile(to.folder() / m->files[i].file.filePath) == kTwoFiles[i].content);
        }
    }
    // The indicator is raised once for the whole group, not once per file, and it carries the
    // sender's hash.
    EXPECT_EQ(to.ui.count("showIncomingFilesIndicator"), 1u);
    EXPECT_EQ(to.ui.last("showIncomingFilesIndicator").args, std::vector<std::string>{hashOf(fromLogin)});
}

// Keeps both hosts and the message in members, so derived tests can go on using them after the
// helper returns. The fixture owns the message, so the pointer handed to sendFiles stays valid
// until the test ends.
class FilesTest : public E2ETest {
protected:
    // Alice sends bob the two files; bob has them as one message when this returns.
    void twoFilesFromAliceToBob(bool loaded) {
        alice = &registered("alice", 0);
        bob = &registered("bob", 1);
        befriend(*alice, "alice", *bob, "bob");
        message = filesMessage(*alice, "alice", "bob", kTwoFiles, "two files");
        alice->run([&](HostedClient& c) { c.sendFiles(message.get()); });
        expectReceivedGroup(*bob, "alice", loaded);
    }

    ClientHost* alice = nullptr;
    ClientHost* bob = nullptr;
    std::unique_ptr<Message> message;
};

// With the default server options the files are forwarded at once. Bob gets them loaded, and each
// one also appears in his downloads folder under its own name.
TEST_F(FilesTest, GroupForwardedLive) {
    twoFilesFromAliceToBob(true);
    ClientHost& alice = *this->alice;
    ClientHost& bob = *this->bob;
    for (const auto& a : kTwoFiles)
        EXPECT_TRUE(testutil::readFile(bob.downloads() / a.name) == a.content) << a.name;

    // The sender's profile button is disabled once during the upload and activated again at its
    // end. The last progress report names bob and reaches 100.
    ASSERT_TRUE(alice.ui.waitFor("activateProfileButton", 1, kWait));
    EXPECT_EQ(alice.ui.count("disableProfileButton"), 1u);
    const auto progress = alice.ui.last("setSendProgress");
    EXPECT_EQ(progress.args, (std::vector<std::string>{hashOf("bob"), "100"}));
}

class AnnouncedFilesTest : public FilesTest {
protected:
    // Starts from the base options, so only the forwarding limit differs from FilesTest.
    testserver::ServerOptions serverOptions() override {
        testserver::ServerOptions o = FilesTest::serverOptions();
        o.liveForwardMaxBytes = 0;  // every file is stored and announced (42)
        return o;
    }
};

// Here the group arrives only as an announcement, so both files come unloaded. Bob then asks for
// the second file alone and must end with only that file loaded.
TEST_F(AnnouncedFilesTest, GroupAnnouncedThenRequested) {
    twoFilesFromAliceToBob(false);
    ClientHost& bob = *this->bob;

    const auto* delivered = static_cast<const Message*>(bob.ui.last("onMessageReceived").pointer);
    // A copy taken under the lock, so the request below works on a value and not on the client's
    // own message while that message may change.
    fileWrapper asked;
    {
        auto lock = bob.client().lockState();
        asked = delivered->files[1];
    }
    bob.run([&](HostedClient& c) { c.requestFile(asked); });
    ASSERT_TRUE(bob.ui.waitFor("requestedFileLoaded", 1, kWait));
    const auto loaded = bob.ui.last("requestedFileLoaded");
    EXPECT_EQ(loaded.args, (std::vector<std::string>{hashOf("alice"), "0"}));
    EXPECT_EQ(loaded.file.fileId, asked.file.fileId);
    EXPECT_TRUE(testutil::readFile(bob.folder() / loaded.file.filePath) == kTwoFiles[1].content);
    auto lock = bob.client().lockState();
    // Loading the requested file also marks it in the delivered message, while the file not asked
    // for stays unloaded.
    EXPECT_TRUE(delivered->files[1].isLoaded);
    EXPECT_FALSE(delivered->files[0].isLoaded);
    // Once the load is done, no request is left recorded for bob.
    EXPECT_TRUE(bob.client().database().getRequestedFiles(hashOf("bob")).empty());
}

// The sender is killed before a save records the end of its upload to a friend
// who is offline; after the restart it sends the files again ("Send again"), and
// the server keeps the new copies and announces them again. The friend, who keeps
// the first announcements, still loads both files as they were.
class ResentFilesTest : public AnnouncedFilesTest {
protected:
    // Still derived from AnnouncedFilesTest, so every file is also stored and announced rather
    // than forwarded.
    testserver::ServerOptions serverOptions() override {
        testserver::ServerOptions o = AnnouncedFilesTest::serverOptions();
        o.requestedFileCarriesRequestKey = true;  // as a server may answer 18
        return o;
    }
};

TEST_F(ResentFilesTest, FilesSentAgainAfterARestartLoadFromTheFirstAnnouncement) {
    ClientHost* alice = &registered("alice", 0);
    ClientHost* bob = &registered("bob", 1);
    befriend(*alice, "alice", *bob, "bob");  // each saves its profile with the chat
    // Bob is offline for the whole upload, so the server can only store and announce both files.
    quit(*bob, "bob");

    message = filesMessage(*alice, "alice", "bob", kTwoFiles, "two files");
    {
        auto lock = alice->client().lockState();
        // The flags are set under alice's lock because the client's threads read the same message.
        for (fileWrapper& w : message->files) w.isLoading = true;  // as the pane hands it over
        message->isSending = true;
    }
    alice->run([&](HostedClient& c) { c.sendFiles(message.get()); });
    std::string stored;  // what the last save before the kill wrote: both files still under way
    {
        auto lock = alice->client().lockState();
        // This snapshot is what the restored message stands for after the restart. It is taken
        // under the lock because the sending threads may be updating the message.
        stored = message->serialize();
    }
    // queued counts what the server keeps for bob, so two entries mean both files went through
    // before alice quits.
    waitUntil([&] { return account("bob").queued >= kTwoFiles.size(); }, "both files stored and announced");
    // Remembered so the second wait needs two more entries: with 2 here, it waits for 4.
    const std::size_t announced = account("bob").queued;
    quit(*alice, "alice");

    alice = &signedInAgain("alice");
    std::unique_ptr<Message> restored(Message::deserialize(stored));
    ASSERT_TRUE(restored);
    // The restored copy still carries the under-way flags, so it must offer to be sent again.
    ASSERT_TRUE(sendOutcome::offersResend(*restored));
    alice->run([&](HostedClient& c) {
        {
            auto lock = c.lockState();
            // Marks the restored message as being resent, under the lock, before resendFiles uses
            // it.
            sendOutcome::noteResending(*restored);  // the button
        }
        c.resendFiles(restored.get());
    });
    waitUntil([&] { return account("bob").queued >= announced + kTwoFiles.size(); }, "both files announced again");

    bob = &signedInAgain("bob");
    ASSERT_TRUE(bob->ui.waitFor("onMessageReceived", 1, kWait));
    // Bob sees the group once and requests each of its files from that first announcement.
    const auto* delivered = static_cast<const Message*>(bob->ui.last("onMessageReceived").pointer);
    std::vector<fileWrapper> asked;
    {
        auto lock = bob->client().lockState();
        asked = delivered->files;
    }
    ASSERT_EQ(asked.size(), kTwoFiles.size());
    for (const fileWrapper& w : asked) bob->run([&](HostedClient& c) { c.requestFile(w); });
    ASSERT_TRUE(bob->ui.waitFor("requestedFileLoaded", kTwoFiles.size(), kWait))
        << "a file announced again under a new key does not open with the first announcement's";
    for (const auto& call : bob->ui.calls()) {
        if (call.name != "requestedFileLoaded") continue;
        EXPECT_EQ(call.args, (std::vector<std::string>{hashOf("alice"), "0"}));
        // Loads may finish in either order, so each is matched to its content by fileId. Any id
        // other than the first file's is taken as the second file.
        const auto& a = call.file.fileId == asked[0].file.fileId ? kTwoFiles[0] : kTwoFiles[1];
        EXPECT_TRUE(testutil::readFile(bob->folder() / call.file.filePath) == a.content) << a.name;
    }
    EXPECT_EQ(bob->ui.count("requestedFileUnLoadedError"), 0u);
    EXPECT_EQ(bob->ui.count("onMessageReceived"), 1u) << "the group announced again is shown once";
}

TEST_F(E2ETest, AvatarReachesThePartnerAndASearch) {
    ClientHost& alice = registered("alice", 0);
    ClientHost& bob = registered("bob", 1);
    befriend(alice, "alice", bob, "bob");

    const std::string picture = "\x89PNG not really, but bytes all the same";
    alice.run([&](HostedClient& c) {
        const std::string path = getDataFolder() + "/" + hashOf("alice") + ".qmr";
        // The avatar file holds the picture encrypted with alice's account key, named by her hash,
        // in the data folder.
        testutil::writeFile(path, encryptAesGcmToBase64(c.accountKey(), picture));
        const Avatar avatar(c.accountKey(), path);
        c.uploadAvatar(avatar);
    });
    // Bob's side reports the avatar with alice's login rather than her hash, and his chat keeps
    // the very object the UI was shown.
    ASSERT_TRUE(bob.ui.waitFor("setFriendAvatar", 1, kWait));
    const auto shown = bob.ui.last("setFriendAvatar");
    EXPECT_EQ(shown.args, std::vector<std::string>{"alice"});
    {
        auto lock = bob.client().lockState();
        Chat* chat = chatWith(bob, "alice");
        EXPECT_TRUE(chat->hasAvatar);
        EXPECT_EQ(chat->avatar, shown.pointer);
        EXPECT_EQ(chat->avatar->data, picture);
    }

    ClientHost& carol = registered("carol", 2);
    // A search on the prefix "ali" must find alice alone, flagged as having an avatar. The picture
    // itself then comes in a separate supplyAvatar call.
    carol.run([](HostedClient& c) { c.findUser("ali"); });
    ASSERT_TRUE(carol.ui.waitFor("supplyNewFriendsList", 1, kWait));
    std::vector<std::unique_ptr<FriendInfo>> found;
    // The FriendInfo objects handed to the UI are taken over here and deleted along with found.
    for (FriendInfo* f : carol.ui.last("supplyNewFriendsList").friends) found.emplace_back(f);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0]->getHasAvatar());
    ASSERT_TRUE(carol.ui.waitFor("supplyAvatar", 1, kWait));
    const auto supplied = carol.ui.last("supplyAvatar");
    EXPECT_EQ(supplied.args, std::vector<std::string>{hashOf("alice")});
    // The supplied avatar is likewise owned and deleted by the test.
    std::unique_ptr<const Avatar> avatar(static_cast<const Avatar*>(supplied.pointer));
    EXPECT_EQ(avatar->data, picture);
    // The fetched avatar is also kept on disk under Avatars_Tmp in carol's folder.
    EXPECT_TRUE(fs::exists(carol.folder() / "Avatars_Tmp" / (hashOf("alice") + ".qmr")));
}

}  // namespace
}  // namespace e2e
