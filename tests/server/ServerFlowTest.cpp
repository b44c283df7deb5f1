// Sign-in, relays, statuses, users and profile changes, seen from scripted clients.

#include "ServerFixture.h"

#include "Protocol.h"
#include "security/Crypto.h"

namespace servertest {
namespace {

namespace id = testserver::id;
using namespace std::chrono_literals;

TEST_F(ServerTest, RegistrationAndSignInFollowTheClientsOrder) {
    auto alice = user("alice", 0);
    alice->registerAccount();  // throws unless 27 and 48 are the first two frames
    // The client's copy of the server key must serialize to the same base64 text the server
    // reports as its public key.
    EXPECT_EQ(serializeKeyToBase64(alice->serverKey), server->serverPublicKeyText());
    EXPECT_FALSE(alice->serverKeyString.empty());
    ASSERT_EQ(alice->accountKey.size(), 32u);
    // The server records the account on its own, so the test polls for the stored key and login
    // before it reads the name.
    waitFor([&] { return account(alice->hash).hasPublicKey && account(alice->hash).login == "alice"; });
    EXPECT_EQ(account(alice->hash).name, "Name of alice");

    // A second registration of the same login is refused.
    auto again = user("alice", 1);
    again->peer.openMessages();
    // Built by hand on a fresh messages connection; the login hash is already registered, so the
    // very first reply must be the failure.
    again->peer.send(id::Register, "GET\n" + again->hash + "\n" + again->passwordHash + "\n");
    EXPECT_EQ(again->peer.next().id, id::RegistrationFail);

    // Every account gets the same account key: each client opens every avatar.
    auto bob = registered("bob", 1);
    EXPECT_EQ(bob->accountKey, alice->accountKey);

    // While alice's session lives a second sign-in is refused; a wrong password too.
    auto second = user("alice", 0);
    second->peer.openMessages();
    // alice's first session is still open, so correct credentials are refused as well.
    second->authorize();
    EXPECT_EQ(second->peer.next().id, id::AuthorizationFail);
    // The same connection stays usable after a refusal; bob's hash paired with alice's password
    // hash must also fail.
    second->peer.send(id::Authorize, "GET\n" + bob->hash + "\n" + alice->passwordHash + "\n");
    EXPECT_EQ(second->peer.next().id, id::AuthorizationFail);

    // Once the first session is gone the sign-in works: 25, 48, then own details and a refresh.
    alice->peer.closeAll();
    waitFor([&] { return !account(alice->hash).online; });
    alice->signIn();
    const Frame mine = alice->peer.expect(id::MyInfo);
    const auto l = lines(mine.text);
    ASSERT_EQ(l.size(), 5u);
    const auto opened = alice->open(l[0]);
    EXPECT_EQ(opened(l[1]), "alice");
    EXPECT_EQ(opened(l[2]), "Name of alice");
    EXPECT_FALSE(opened(l[3]).empty());
    EXPECT_EQ(opened(l[4]), "false");
    // Read with next(), which pins the refresh as the frame that comes right after MyInfo.
    EXPECT_EQ(alice->peer.next().id, id::StatusesRefresh);
}

TEST_F(ServerTest, RelaysReachTheFriendUnchangedAndUnreadableToTheServer) {
    auto alice = registered("alice", 0);
    auto bob = registered("bob", 1);

    const std::string mid = alice->sendMessage(*bob, "hello bob");
    const Frame m = bob->peer.expect(id::ChatMessage);
    const auto l = lines(m.text);
    // Six lines: recipient, sender, wrapped key, message id, then the text and time, both sealed
    // with that key.
    ASSERT_EQ(l.size(), 6u);
    EXPECT_EQ(l[0], bob->hash);
    EXPECT_EQ(l[1], alice->hash);
    EXPECT_EQ(l[3], mid);
    const auto opened = bob->open(l[2]);
    EXPECT_EQ(opened(l[4]), "hello bob");
    EXPECT_EQ(opened(l[5]), "12:34");
    // The key was wrapped for bob only.
    EXPECT_ANY_THROW(rsaDecrypt(testutil::testKey(2).privateKey, l[2]));

    bob->readReceipt(*alice, mid);
    const auto r = lines(alice->peer.expect(id::ReadReceipt).text);
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[1], bob->hash);
    EXPECT_EQ(alice->open(r[2])(r[3]), mid);

    bob->typing(*alice, true);
    const auto t = lines(alice->peer.expect(id::Typing).text);
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(alice->open(t[2])(t[3]), "1");

    // A relay whose sender line is not the signed-in user is not passed on: bob's next
    // frame is the genuine message sent after it.
    CryptoPP::SecByteBlock k;
    generateAesKey(k);
    // The sender line carries bob's hash while alice is the one signed in on this connection.
    alice->peer.send(id::ChatMessage, "RPL\n" + bob->hash + "\n" + bob->hash + "\n" + rsaEncrypt(bob->publicKey, k) +
                                          "\nforged\n" + encryptAesGcmToBase64(k, "x") + "\n" +
                                          encryptAesGcmToBase64(k, "x"));
    const std::string genuine = alice->sendMessage(*bob, "second");
    // next() is used so that a forwarded forgery would show up here in place of the genuine
    // message id.
    EXPECT_EQ(lines(bob->peer.next().text).at(3), genuine);
}

TEST_F(ServerTest, StatusesAreReencryptedForEachRecipient) {
    auto alice = registered("alice", 0);
    auto bob = registered("bob", 1);
    // A well-formed 64-character hash that belongs to no account.
    const std::string stranger(64, 'A');

    // Only bob is online and known; the stranger's entry must not stop his delivery.
    alice->broadcast("last seen: 2026-01-02 03:04:05", {bob->hash, stranger});
    const auto s = lines(bob->peer.expect(id::Status).text);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[1], alice->hash);
    EXPECT_EQ(bob->open(s[0])(s[2]), "last seen: 2026-01-02 03:04:05");

    alice->requestStatuses({bob->hash, stranger});
    const auto l = lines(alice->peer.expect(id::Statuses).text);
    // One sealed entry for each requested hash, between VEC_BEGIN and VEC_END, after the key line:
    // two hashes give 1 + 1 + 2 + 1 = 5 lines.
    ASSERT_EQ(l.size(), 5u);
    const auto opened = alice->open(l[0]);
    EXPECT_EQ(l[1], "VEC_BEGIN");
    EXPECT_EQ(opened(l[2]), bob->hash + ",online");
    EXPECT_EQ(opened(l[3]), stranger + ",requested status of unknown user");
    EXPECT_EQ(l[4], "VEC_END");

    // A user gone without a last status reads as last seen at that moment.
    bob->peer.closeAll();
    waitFor([&] { return !account(bob->hash).online; });
    alice->requestStatuses({bob->hash});
    const auto after = lines(alice->peer.expect(id::Statuses).text);
    ASSERT_EQ(after.size(), 4u);
    // A starts-with check, because the server fills in the moment of the request; a single hash
    // gives four lines.
    EXPECT_EQ(alice->open(after[0])(after[2]).rfind(bob->hash + ",last seen: 20", 0), 0u);
}

TEST_F(ServerTest, MessagesForAnOfflineUserWaitForItsSignIn) {
    auto alice = registered("alice", 0);
    auto bob = registered("bob", 1);
    bob->peer.closeAll();
    waitFor([&] { return !account(bob->hash).online; });

    const std::string mid = alice->sendMessage(*bob, "while you were away");
    alice->typing(*bob, true);  // not kept: stale by then
    alice->readReceipt(*bob, "{SOME-ID}");
    // The message and the receipt count, and the typing flag does not, which gives 2.
    waitFor([&] { return account(bob->hash).queued == 2; });

    bob->signIn();
    // Queued frames come only after the sign-in's own details and refresh, in the order they were
    // sent.
    EXPECT_EQ(bob->peer.next().id, id::MyInfo);
    EXPECT_EQ(bob->peer.next().id, id::StatusesRefresh);
    const Frame m = bob->peer.next();
    EXPECT_EQ(m.id, id::ChatMessage);
    EXPECT_EQ(lines(m.text).at(3), mid);
    EXPECT_EQ(bob->peer.next().id, id::ReadReceipt);
    // Delivery at sign-in empties the queue.
    EXPECT_EQ(account(bob->hash).queued, 0u);
}

TEST_F(ServerTest, SearchChatCreationAndSenderDetails) {
    auto alice = registered("alice", 0);
    auto bob = registered("bob", 1);
    auto carol = registered("carol", testutil::kKey2048);

    // The uppercase query still finds login bob; f[1] is the match count and f[6] is bob's public
    // key in plain text.
    carol->findUser("BO");
    const auto f = lines(carol->peer.expect(id::FindUserResults).text);
    ASSERT_EQ(f.size(), 7u);
    const auto found = carol->open(f[0]);
    EXPECT_EQ(found(f[1]), "1");
    EXPECT_EQ(found(f[2]), "bob");
    EXPECT_EQ(found(f[3]), "Name of bob");
    EXPECT_EQ(found(f[4]), "online");
    EXPECT_EQ(found(f[5]), "false");
    EXPECT_EQ(f[6], bob->publicKeyText);

    carol->findUser("nobody-has-this");
    const auto none = lines(carol->peer.expect(id::FindUserResults).text);
    // A query with no match still answers, with a count of 0.
    EXPECT_EQ(carol->open(none.at(0))(none.at(1)), "0");

    // 30 carries the flag before the last-seen text.
    carol->createChat("alice");
    const auto c = lines(carol->peer.expect(id::CreateChatSuccess).text);
    ASSERT_EQ(c.size(), 6u);
    const auto created = carol->open(c[0]);
    EXPECT_EQ(created(c[1]), "alice");
    EXPECT_EQ(created(c[2]), "Name of alice");
    EXPECT_EQ(created(c[3]), "false");
    EXPECT_EQ(created(c[4]), "online");
    EXPECT_EQ(c[5], alice->publicKeyText);
    // Both a login that does not exist and the requester's own login are refused.
    for (const std::string& login : {std::string("nobody"), std::string("carol")}) {
        carol->createChat(login);
        EXPECT_EQ(carol->peer.next().id, id::CreateChatFail) << login;
    }

    // 32 carries the last-seen text before the flag, and an empty seventh line.
    carol->senderInfo(bob->hash);
    const Frame info = carol->peer.expect(id::UserInfoSuccess);
    // The text ends in a newline after the empty seventh line; lines() gives six entries here,
    // against seven when a new login is carried.
    ASSERT_EQ(info.text.back(), '\n');
    const auto u = lines(info.text);
    ASSERT_EQ(u.size(), 6u);
    const auto details = carol->open(u[0]);
    EXPECT_EQ(details(u[1]), "bob");
    EXPECT_EQ(details(u[3]), "online");
    EXPECT_EQ(details(u[4]), "false");
    // An unknown 64-character hash gets the failure frame.
    carol->senderInfo(std::string(64, 'B'));
    EXPECT_EQ(carol->peer.next().id, id::UserInfoFail);
}

TEST_F(ServerTest, NameLoginAndKeyChangesArePushedToPartners) {
    auto alice = registered("alice", 0);
    auto bob = registered("bob", 1);
    const std::string oldHash = alice->hash;

    alice->changeName("Alice Cooper", {bob->hash});
    auto u = lines(bob->peer.expect(id::UserInfoSuccess).text);
    ASSERT_EQ(u.size(), 6u);  // line 7 empty: the login stays
    EXPECT_EQ(bob->open(u[0])(u[2]), "Alice Cooper");

    // A taken login gets no answer; the next check's 38 is the first frame alice sees.
    alice->checkLogin("bob");
    alice->checkLogin("alicia");
    const auto ok = lines(alice->peer.next().text);
    EXPECT_EQ(alice->open(ok.at(0))(ok.at(1)), "alicia");

    // The checked login stays free for alice alone until her 6.
    auto thief = user("alicia", testutil::kKey2048);
    thief->peer.openMessages();
    // Another user registering the checked login is refused while alice holds it.
    thief->peer.send(id::Register, "GET\n" + thief->hash + "\n" + thief->passwordHash + "\n");
    EXPECT_EQ(thief->peer.next().id, id::RegistrationFail);

    alice->changeLogin("alicia", {bob->hash});
    u = lines(bob->peer.expect(id::UserInfoSuccess).text);
    ASSERT_EQ(u.size(), 7u);
    auto opened = bob->open(u[0]);
    EXPECT_EQ(opened(u[1]), "alice");
    EXPECT_EQ(opened(u[6]), "alicia");
    waitFor([&] { return account(alice->hash).login == "alicia"; });
    EXPECT_TRUE(account(alice->hash).online);
    // The old hash no longer matches any account, so account() returns the default view.
    EXPECT_TRUE(account(oldHash).loginHash.empty());

    // The session moved with the account: relays go out under the new hash.
    alice->sendMessage(*bob, "new name, same me");
    // alice->hash already holds the new hash after changeLogin, and the relay's sender line must
    // match it.
    EXPECT_EQ(lines(bob->peer.expect(id::ChatMessage).text).at(1), alice->hash);

    alice->useKey(testutil::kKey2048);
    alice->sendNewPublicKey();
    u = lines(bob->peer.expect(id::UserInfoSuccess).text);
    ASSERT_EQ(u.size(), 6u);
    // After a key change the update has six lines, with the new public key text in plain at u[5].
    EXPECT_EQ(u[5], alice->publicKeyText);
}

TEST_F(ServerTest, PasswordChangeNeedsAVerifiedPassword) {
    auto alice = registered("alice", 0);

    alice->changePassword("never-verified");  // ignored: no 13 before it
    alice->verifyPassword("wrong");
    // A wrong password is refused and leaves nothing verified.
    EXPECT_EQ(alice->peer.next().id, id::VerifyPasswordFail);
    // A failed verification does not allow a change, so this one is ignored too.
    alice->changePassword("still-not");
    alice->verifyPassword(alice->password);
    EXPECT_EQ(alice->peer.next().id, id::VerifyPasswordSuccess);
    // Only this change follows a successful verification, and the next check confirms it took
    // effect.
    alice->changePassword("fresh-secret");
    alice->verifyPassword("fresh-secret");
    EXPECT_EQ(alice->peer.next().id, id::VerifyPasswordSuccess);

    alice->peer.closeAll();
    waitFor([&] { return !account(alice->hash).online; });
    // The two ignored passwords and the original one must all be refused at sign-in.
    for (const std::string& refused : {std::string("never-verified"), std::string("still-not"), alice->password}) {
        alice->peer.openMessages();
        alice->peer.send(id::Authorize, "GET\n" + alice->hash + "\n" + sha256Hex(refused) + "\n");
        EXPECT_EQ(alice->peer.next().id, id::AuthorizationFail) << refused;
    }
    // The client must present the new password hash for its sign-in.
    alice->passwordHash = sha256Hex("fresh-secret");
    alice->signIn();
}

TEST_F(ServerTest, ReconnectRestoresBothConnections) {
    auto alice = registered("alice", 0);
    auto bob = registered("bob", 1);

    bob->reconnect();
    // The reconnect reattaches the files connection as well, and a refresh follows on the messages
    // connection.
    waitFor([&] { return account(bob->hash).filesOnline; });
    EXPECT_EQ(bob->peer.expect(id::StatusesRefresh).id, id::StatusesRefresh);
    alice->sendMessage(*bob, "after the reconnect");
    EXPECT_EQ(bob->peer.expect(id::ChatMessage).id, id::ChatMessage);

    // A stale session of the same user gives way to the re-login.
    auto bobAgain = user("bob", 1);
    // A fresh client for the same login and key, which takes bob's copy of the server key before
    // reconnecting.
    bobAgain->serverKey = bob->serverKey;
    bobAgain->reconnect();
    // The new reconnect takes over and closes the old messages connection.
    EXPECT_TRUE(bob->peer.messagesClosed());

    auto wrong = user("bob", 1);
    wrong->peer.openMessages();
    // A reconnect with a wrong password hash is refused.
    wrong->peer.send(id::Reconnect, "GET\n" + wrong->hash + "\n" + sha256Hex("guess") + "\n");
    EXPECT_EQ(wrong->peer.next().id, id::ReconnectFail);

    // Dropping a user closes both of its connections.
    waitFor([&] { return account(bobAgain->hash).filesOnline; });
    // 2 means the messages connection and the files connection; a second drop finds none and
    // returns 0.
    EXPECT_EQ(server->dropUser(bobAgain->hash), 2u);
    EXPECT_TRUE(bobAgain->peer.messagesClosed());
    EXPECT_TRUE(bobAgain->peer.filesClosed());
    EXPECT_EQ(server->dropUser(bobAgain->hash), 0u);
}

}  // namespace
}  // namespace servertest
