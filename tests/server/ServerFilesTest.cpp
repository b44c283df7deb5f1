// Files between users, avatars and update files on the files connection.

#include "ServerFixture.h"

#include "Protocol.h"
#include "security/UpdateSignature.h"
#include "security/Crypto.h"
#include "security/UpdateSignature.h"

#include <cstring>
#include <random>

namespace servertest {
namespace {

namespace id = testserver::id;

std::string bytesOfSize(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(rng());
    return out;
}

class ServerFilesTest : public ServerTest {
protected:
    void SetUp() override {
        testserver::ServerOptions o = testOptions();
        o.liveForwardMaxBytes = 10000;  // files above it are stored and announced
        startServer(o);
    }
};

TEST_F(ServerFilesTest, GroupWithOneForwardedAndOneAnnouncedFile) {
    auto alice = registered("alice", 0);
    auto bob = registered("bob", 1);
    const std::string mid = testserver::makeGuid();
    const std::string small = bytesOfSize(5000, 1);
    const std::string large = bytesOfSize(20000, 2);  // 3 records, the last one partly padding

    const auto first = alice->sendFile(*bob, mid, small, "notes.txt", 2);
    const auto second = alice->sendFile(*bob, mid, large, "photo.png", 2, "two files");

    // The small one arrives with its content, exactly as alice sent it.
    const FileStream live = bob->peer.expectFile(id::FileInfo);
    const auto info = lines(live.text);
    ASSERT_EQ(info.size(), 9u);
    EXPECT_EQ(info[1], first.fileId);
    EXPECT_EQ(info[3], bob->hash);
    EXPECT_EQ(info[4], alice->hash);
    EXPECT_EQ(bob->decryptFile(live), small);

    // The large one is announced: the notice orders its lines its own way.
    const Frame notice = bob->peer.expect(id::IncomingFile);
    const auto n = lines(notice.text);
    ASSERT_EQ(n.size(), 10u);
    const auto fileKey = bob->open(n[0]);
    EXPECT_EQ(n[1], second.fileId);
    EXPECT_EQ(n[2], mid);
    EXPECT_EQ(n[3], bob->hash);
    EXPECT_EQ(n[4], alice->hash);
    EXPECT_EQ(fileKey(n[5]), "photo.png");
    EXPECT_EQ(n[6], "20000");
    EXPECT_EQ(fileKey(n[7]), "12:35");
    EXPECT_EQ(fileKey(n[8]), "two files");
    EXPECT_EQ(n[9], "2");
    ASSERT_EQ(server->snapshot().storedFiles.size(), 1u);

    // Asked for, it comes as the ten-line info with its records.
    bob->requestFile(notice);
    const FileStream fetched = bob->peer.expectFile(id::FileInfo);
    const auto f = lines(fetched.text);
    ASSERT_EQ(f.size(), 10u);
    EXPECT_EQ(f[1], second.fileId);
    EXPECT_EQ(f[2], mid);
    EXPECT_EQ(f[5], "20000");
    EXPECT_EQ(f[8], "2");
    EXPECT_EQ(fileKey(f[9]), "two files");
    EXPECT_EQ(fetched.records.size(), 3 * testserver::kEncryptedRecord);
    EXPECT_EQ(bob->decryptFile(fetched), large);

    // Another user cannot fetch it: stored files are looked up under the requester. Once
    // carol's 29 is back her 18 has been handled, so her first file tells what it did.
    auto carol = registered("carol", testutil::kKey2048);
    carol->peer.send(id::RequestFile, "GET\n" + n[0] + "\n" + carol->hash + "\n" + n[1] + "\n" + mid + "\n" +
                                          alice->hash + "\nx\n20000\nx\n\n2");
    carol->requestStatuses({});
    carol->peer.expect(id::Statuses);
    const auto toCarol = alice->sendFile(*carol, testserver::makeGuid(), small, "for-carol.txt", 1);
    EXPECT_EQ(lines(carol->peer.expectFile(id::FileInfo).text).at(1), toCarol.fileId);
}

TEST_F(ServerFilesTest, HeldFilesConnectionReadsTheFilesLetThroughAndThenStops) {
    auto alice = registered("alice", 0);
    auto bob = registered("bob", 1);
    EXPECT_FALSE(server->holdFiles(testserver::TestServer::resolveUser("nobody"), 0));
    ASSERT_TRUE(server->holdFiles(alice->hash, 0));
    const std::string mid = testserver::makeGuid();
    const auto first = alice->sendFile(*bob, mid, bytesOfSize(5000, 1), "a.txt", 3);
    const auto second = alice->sendFile(*bob, mid, bytesOfSize(20000, 2), "b.png", 3);
    const auto third = alice->sendFile(*bob, mid, bytesOfSize(700, 3), "c.txt", 3);

    // Held before the first one: the large one is not stored yet.
    waitFor([&] { return server->filesHeld(alice->hash); });
    EXPECT_TRUE(server->snapshot().storedFiles.empty());

    // Two let through: the first comes live, the second is stored and announced, the third waits.
    ASSERT_TRUE(server->holdFiles(alice->hash, 2));
    EXPECT_EQ(lines(bob->peer.expectFile(id::FileInfo).text).at(1), first.fileId);
    EXPECT_EQ(lines(bob->peer.expect(id::IncomingFile).text).at(1), second.fileId);
    waitFor([&] { return server->filesHeld(alice->hash); });
    EXPECT_EQ(server->snapshot().storedFiles.size(), 1u);

    ASSERT_TRUE(server->releaseFiles(alice->hash));
    EXPECT_FALSE(server->filesHeld(alice->hash));
    EXPECT_EQ(lines(bob->peer.expectFile(id::FileInfo).text).at(1), third.fileId);
}

TEST_F(ServerFilesTest, LiveFilesConnectionIsNotTakenOverByItsLoginHash) {
    auto alice = registered("alice", 0);
    auto bob = registered("bob", 1);

    // Someone who knows bob's login hash asks for his file stream.
    testpeer::Peer intruder(port);
    intruder.openFiles(bob->hash);
    EXPECT_TRUE(intruder.filesClosed());
    EXPECT_TRUE(account(bob->hash).filesOnline);
    const auto first = alice->sendFile(*bob, testserver::makeGuid(), bytesOfSize(100, 3), "a.txt", 1);
    EXPECT_EQ(lines(bob->peer.expectFile(id::FileInfo).text)[1], first.fileId);

    // bob's client lost its sockets unseen by the server and signs in again from
    // new ones: its new files connection is taken, the old one closed.
    auto bobAgain = user("bob", 1);
    bobAgain->serverKey = bob->serverKey;
    bobAgain->reconnect();
    EXPECT_TRUE(bob->peer.filesClosed());
    waitFor([&] { return account(bob->hash).filesOnline; });
    const auto second = alice->sendFile(*bobAgain, testserver::makeGuid(), bytesOfSize(100, 4), "b.txt", 1);
    EXPECT_EQ(lines(bobAgain->peer.expectFile(id::FileInfo).text)[1], second.fileId);
}

TEST_F(ServerFilesTest, FileForAnOfflineUserIsAnnouncedAtItsSignIn) {
    auto alice = registered("alice", 0);
    auto bob = registered("bob", 1);
    bob->peer.closeAll();
    waitFor([&] { return !account(bob->hash).online; });

    const std::string content = bytesOfSize(100, 3);
    const auto sent = alice->sendFile(*bob, testserver::makeGuid(), content, "tiny.bin", 1);
    waitFor([&] { return account(bob->hash).queued == 1; });

    bob->signIn();
    const auto n = lines(bob->peer.expect(id::IncomingFile).text);
    ASSERT_EQ(n.size(), 10u);
    EXPECT_EQ(n[1], sent.fileId);
    EXPECT_TRUE(n[8].empty());  // no caption
}

TEST_F(ServerFilesTest, AvatarReachesPartnersSearchersAndItsOwner) {
    auto alice = registered("alice", 0);
    auto bob = registered("bob", 1);
    auto carol = registered("carol", testutil::kKey2048);
    const std::string avatar = bytesOfSize(10000, 4);  // two plain records

    alice->uploadAvatar(avatar, {bob->hash});
    const FileStream toBob = bob->peer.expectFile(id::AvatarFileInfo);
    EXPECT_EQ(lines(toBob.text), (std::vector<std::string>{alice->hash, "10000"}));
    ASSERT_EQ(toBob.records.size(), 2 * testserver::kPlainRecord);
    EXPECT_EQ(toBob.records.substr(0, avatar.size()), avatar);
    EXPECT_EQ(toBob.records.find_first_not_of('\0', avatar.size()), std::string::npos);
    waitFor([&] { return account(alice->hash).avatarBytes == avatar.size(); });

    // A search result with a picture: 41 says so, and 49 brings it.
    carol->findUser("alice");
    const auto f = lines(carol->peer.expect(id::FindUserResults).text);
    ASSERT_EQ(f.size(), 7u);
    EXPECT_EQ(carol->open(f[0])(f[5]), "true");
    const FileStream found = carol->peer.expectFile(id::FoundUserAvatarFileInfo);
    EXPECT_EQ(found.records.substr(0, avatar.size()), avatar);

    // A chat list (9) brings the partners' pictures.
    carol->requestStatuses({alice->hash, bob->hash});
    carol->peer.expect(id::Statuses);
    EXPECT_EQ(lines(carol->peer.expectFile(id::AvatarFileInfo).text).at(0), alice->hash);

    // The owner gets its own picture as soon as its files connection is open.
    alice->peer.closeAll();
    waitFor([&] { return !account(alice->hash).online; });
    alice->signIn();
    EXPECT_EQ(lines(alice->peer.expectFile(id::AvatarFileInfo).text).at(0), alice->hash);

    // A picture sent in someone else's name is read to its end and ignored.
    bob->peer.sendFiles(testserver::frame(id::PlainFileInfo, alice->hash + "\n3\nVEC_BEGIN\nVEC_END\n") +
                        testserver::plainRecords("bad"));
    bob->uploadAvatar("bob's", {});
    waitFor([&] { return account(bob->hash).avatarBytes == 5; });
    EXPECT_EQ(account(alice->hash).avatarBytes, avatar.size());
}

TEST_F(ServerFilesTest, UpdateIsAnnouncedAndServedSigned) {
    auto alice = registered("alice", 0);
    const std::string payload = bytesOfSize(9000, 5);
    server->setUpdate("1.2.3", "vesperin_setup", payload);

    EXPECT_EQ(server->announceUpdate(alice->hash, "1.2.3"), testserver::AnnounceResult::Sent);
    const auto v = lines(alice->peer.expect(id::NewVersion).text);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(alice->open(v[0])(v[1]), "1.2.3");

    alice->requestUpdate("0.0.0");  // not offered: nothing comes
    alice->requestUpdate("1.2.3");
    const FileStream u = alice->peer.expectFile(id::FileInfo);
    const auto l = lines(u.text);
    ASSERT_EQ(l.size(), 9u);
    EXPECT_NO_THROW(rsaDecrypt(alice->privateKey, l[0]));  // the client unwraps line 1 of every file
    EXPECT_EQ(l[3], alice->hash);
    EXPECT_EQ(l[4], "server");
    EXPECT_EQ(l[6], "vesperin_setup");
    EXPECT_EQ(l[7].size(), 5u);
    EXPECT_EQ(l[8], "1");
    const std::size_t size = std::stoull(l[5]);
    ASSERT_EQ(u.records.size(), testserver::plainRecordCount(size) * testserver::kPlainRecord);

    const std::string signedFile = u.records.substr(0, size);
    std::string clientView;
    EXPECT_TRUE(verifyUpdateFile(signedFile, server->publisherPublicKeyText(), &clientView));
    EXPECT_EQ(clientView, payload);

    // An offline user gets the offer at its next sign-in.
    auto bob = registered("bob", 1);
    bob->peer.closeAll();
    waitFor([&] { return !account(bob->hash).online; });
    EXPECT_EQ(server->announceUpdate(bob->hash, "1.2.3"), testserver::AnnounceResult::Queued);
    bob->signIn();
    const auto queued = lines(bob->peer.expect(id::NewVersion).text);
    EXPECT_EQ(bob->open(queued.at(0))(queued.at(1)), "1.2.3");

    EXPECT_EQ(server->announceUpdate(bob->hash, "9.9"), testserver::AnnounceResult::UnknownVersion);
    EXPECT_EQ(server->announceUpdate(std::string(64, 'C'), "1.2.3"), testserver::AnnounceResult::UnknownUser);
    for (const std::string& name : {std::string("../evil"), std::string("a\\b"), std::string("two\nlines"),
                                    std::string()})
        EXPECT_THROW(server->setUpdate("2.0", name, payload), std::invalid_argument) << name;
}

}  // namespace
}  // namespace servertest
