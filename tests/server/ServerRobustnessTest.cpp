// Malformed frames, wrong handshakes and forged senders: dropped or refused, never fatal.

#include "ServerFixture.h"

#include "Protocol.h"
#include "security/Crypto.h"

#include <random>

namespace servertest {
namespace {

namespace id = testserver::id;
using testserver::frame;
using testserver::rawFrame;
using namespace std::chrono_literals;

// Each test gets a 300 ms handshake timeout and a 100000-byte cap on file records, which the size
// cases below cross by one.
class ServerRobustnessTest : public ServerTest {
protected:
    void SetUp() override {
        testserver::ServerOptions o = testOptions();
        o.handshakeTimeout = 300ms;
        o.maxFileBytes = 100000;
        startServer(o);
    }

    // The connection still answers: a 9 gets its 29 (frames that came before are kept aside).
    static void stillAnswers(ScriptedUser& u, const std::string& after) {
        u.requestStatuses({});
        EXPECT_NO_THROW(u.peer.expect(id::Statuses)) << "after " << after;
    }

    // A K line for the server and the fields under it, one per line.
    static std::string sealedForServer(const ScriptedUser& u, const std::vector<std::string>& plains) {
        // A fresh AES key is wrapped with RSA for the server's key to form the first line. Each
        // plain field follows, encrypted under that key with AES-GCM in Base64, so at(0) is the
        // key line and at(1) the first field.
        CryptoPP::SecByteBlock k;
        generateAesKey(k);
        std::string out = rsaEncrypt(u.serverKey, k);
        for (const std::string& p : plains) out += "\n" + encryptAesGcmToBase64(k, p);
        return out;
    }
};

TEST_F(ServerRobustnessTest, MalformedRequestsAreDroppedAndTheConnectionStays) {
    auto alice = registered("alice", 0);
    auto bob = registered("bob", 1);
    // A 64-character hash that names no account.
    const std::string nobody(64, 'D');
    const std::string empty = sealedForServer(*alice, {""});
    const std::string tooLong = sealedForServer(*alice, {std::string(300, 'n')});
    // k and e take the key line and the first sealed field, so a case can pair a valid key with
    // fields chosen to fail.
    const auto k = [&](const std::string& sealed) { return lines(sealed).at(0); };
    const auto e = [&](const std::string& sealed) { return lines(sealed).at(1); };

    // Each case is a frame the server must drop while keeping alice's messages connection open.
    // They cover short and truncated bodies, an unknown type, bad keys, out-of-bound fields, and
    // requests or relays made in another user's name.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"body of 3 bytes", rawFrame(id::RequestStatuses, "abc")},
        {"count beyond the body", rawFrame(id::RequestStatuses, std::string("ab\x05\0\0\0", 6))},
        {"header only", rawFrame(id::Status, "")},
        {"unknown type", frame(43, "GET\n")},
        {"status without its keyword", frame(id::Status, "GET\n" + k(empty) + "\nx\n" + alice->hash)},
        {"status with a key line that is no key", frame(id::Status, "BROADCAST\n!!!\nx\n" + alice->hash)},
        {"key wrapped for another key", frame(id::FindUser, "GET\n" + rsaEncrypt(bob->publicKey, CryptoPP::SecByteBlock(32)) +
                                                                "\n" + alice->hash + "\n" + e(empty))},
        {"empty encrypted field", frame(id::ChangeName, "GET\n" + k(empty) + "\n" + alice->hash + "\n" + e(empty) +
                                                            "\nVEC_BEGIN\nVEC_END")},
        {"name above the bound", frame(id::ChangeName, "GET\n" + k(tooLong) + "\n" + alice->hash + "\n" + e(tooLong) +
                                                           "\nVEC_BEGIN\nVEC_END")},
        {"statuses asked in another's name", frame(id::RequestStatuses, "GET\n" + bob->hash + "\nVEC_BEGIN\nVEC_END")},
        {"relay to nobody", frame(id::ChatMessage, "RPL\n" + nobody + "\n" + alice->hash + "\nk\nid\nx\ny")},
        {"relay of one line", frame(id::ChatMessage, "RPL")},
        {"request for a file never stored", frame(id::RequestFile, "GET\nk\n" + alice->hash + "\n{NOPE}\nm\ns\nx\n1\nx\n\n1")},
        {"public key that is none", frame(id::NewPublicKey, "GET\n" + alice->hash + "\nAAAA")},
        {"public key of 1024 bits", frame(id::NewPublicKey, "GET\n" + alice->hash + "\n" +
                                                                testutil::testKey(testutil::kKey1024).publicText)},
        {"login change whose hash does not match",
         frame(id::ChangeLogin, "GET\n" + k(tooLong) + "\n" + alice->hash + "\n" + nobody + "\n" + e(tooLong) +
                                    "\nVEC_BEGIN\nVEC_END")},
        {"password change in another's name", frame(id::ChangePassword, "GET\n" + bob->hash + "\n" + nobody)},
        {"registration details for another login",
         frame(id::RegistrationInfo, "GET\n" + sealedForServer(*alice, {"bob", "Bob"}) + "\n")},
        {"update request with an unreadable version", frame(id::RequestUpdate, "GET\n" + k(empty) + "\n" + alice->hash +
                                                                                   "\n" + e(empty))},
    };
    // All cases go over one connection in order. After each one, a statuses request must still get
    // its reply.
    for (const auto& [what, bytes] : cases) {
        alice->peer.sendRaw(bytes);
        stillAnswers(*alice, what);
    }
    // None of it reached bob or changed alice.
    const std::string mid = alice->sendMessage(*bob, "still here");
    EXPECT_EQ(lines(bob->peer.next().text).at(3), mid);
    // Name, login and key are unchanged, so neither the rename cases nor the bad public keys took
    // effect.
    const auto a = account(alice->hash);
    EXPECT_EQ(a.name, "Name of alice");
    EXPECT_EQ(a.login, "alice");
    EXPECT_TRUE(a.hasPublicKey);
}

TEST_F(ServerRobustnessTest, BadHandshakesAndOversizedFramesCloseOnlyThatConnection) {
    auto alice = registered("alice", 0);
    // A lower-case copy of alice's hash, which must not be accepted as her files login.
    std::string lower = alice->hash;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    struct Case {
        const char* what;
        std::function<void(testpeer::Peer&)> act;
        bool files;
    };
    // Each case uses its own peer, and only that peer's connection may close.
    const std::vector<Case> cases = {
        {"wrong answer", [](testpeer::Peer& p) { p.openMessages(1); }, false},
        {"no answer in time", [](testpeer::Peer& p) { p.connectOnly(); }, false},
        {"files answer with a login of 1000 bytes", [&](testpeer::Peer& p) { p.openFiles(alice->hash, 1000); }, true},
        {"files login of nobody", [](testpeer::Peer& p) { p.openFiles(std::string(64, 'A')); }, true},
        {"files login in lower case", [&](testpeer::Peer& p) { p.openFiles(lower); }, true},
        {"frame of 4 GiB", [](testpeer::Peer& p) {
             p.openMessages();
             // The header's length field claims about 4 GiB; the connection is closed instead of
             // that body being read.
             p.sendRaw(std::string("\x09\0\0\0\xff\xff\xff\xff", 8));
         }, false},
        {"frame just above the bound", [](testpeer::Peer& p) {
             p.openMessages();
             // (1u << 20) + 1 is 1048577 bytes, one past 1 MiB.
             p.sendRaw(rawFrame(id::RequestStatuses, std::string((1u << 20) + 1, 'x')));
         }, false},
    };
    for (const Case& c : cases) {
        testpeer::Peer p(port);
        c.act(p);
        EXPECT_TRUE(c.files ? p.filesClosed() : p.messagesClosed()) << c.what;
    }
    // alice's files connection stays online, so a bad files login naming her hash did not evict
    // hers.
    stillAnswers(*alice, "the bad connections");
    EXPECT_TRUE(account(alice->hash).filesOnline);
    // Registering a new user shows the server still completes handshakes.
    registered("bob", 1);
}

TEST_F(ServerRobustnessTest, FramesBeforeSignInAreIgnored) {
    auto bob = registered("bob", 1);
    auto alice = user("alice", 0);
    alice->registerAccount(false);
    alice->peer.closeAll();
    // The account now exists, but its next connection starts unauthenticated.
    waitFor([&] { return !account(alice->hash).online; });

    // Stale frames on a fresh connection (a client's queue after a loss) come before its 21.
    alice->peer.openMessages();
    // A chat message, a statuses request and a malformed status arrive before the reconnect. None
    // may be answered or relayed.
    alice->peer.send(id::ChatMessage, "RPL\n" + bob->hash + "\n" + alice->hash + "\nk\nid\nx\ny");
    alice->peer.send(id::RequestStatuses, "GET\n" + alice->hash + "\nVEC_BEGIN\nVEC_END");
    alice->peer.sendRaw(rawFrame(id::Status, "\x01\x02"));
    alice->peer.send(id::Reconnect, "GET\n" + alice->hash + "\n" + alice->passwordHash + "\n");
    // The first reply is the reconnect success, so none of the earlier frames got an answer.
    EXPECT_EQ(alice->peer.next().id, id::ReconnectSuccess);
    const std::string mid = alice->sendMessage(*bob, "after the stale ones");
    // Bob's next frame is the later message, so the stale chat message never reached him.
    EXPECT_EQ(lines(bob->peer.next().text).at(3), mid);
}

TEST_F(ServerRobustnessTest, FilesConnectionStaysInStepOrClosesOnUnreadableInfo) {
    auto alice = registered("alice", 0);
    auto bob = registered("bob", 1);
    // ghost never registers, so a file sent to it has no receiver.
    ScriptedUser ghost(port, "ghost", 2);
    const std::string content(9000, 'c');

    // Files that cannot be delivered are read to their end; the next file arrives whole.
    alice->sendFile(*bob, testserver::makeGuid(), content, "forged.txt", 1, "", bob->hash);
    alice->sendFile(ghost, testserver::makeGuid(), content, "lost.txt", 1);
    const auto good = alice->sendFile(*bob, testserver::makeGuid(), content, "good.txt", 1);
    // Bob's next file is good.txt, with all 9000 bytes intact.
    const FileStream got = bob->peer.expectFile(id::FileInfo);
    EXPECT_EQ(lines(got.text).at(1), good.fileId);
    EXPECT_EQ(bob->decryptFile(got), content);

    // Info that does not say how many records follow closes the files connection alone.
    const std::vector<std::pair<const char*, std::string>> fatal = {
        {"size that is no number", frame(id::FileInfo, "k\nf\nm\n" + bob->hash + "\n" + alice->hash + "\nabc\nn\nt\n1\n")},
        {"size above the bound", frame(id::FileInfo, "k\nf\nm\n" + bob->hash + "\n" + alice->hash + "\n100001\nn\nt\n1\n")},
        {"negative size", frame(id::FileInfo, "k\nf\nm\n" + bob->hash + "\n" + alice->hash + "\n-5\nn\nt\n1\n")},
        {"avatar size that is no number", frame(id::PlainFileInfo, alice->hash + "\n12x\nVEC_BEGIN\nVEC_END\n")},
        {"info type no client sends", frame(99, "x")},
        {"info without a text", rawFrame(id::FileInfo, "ab")},
        {"info above the bound", rawFrame(id::FileInfo, std::string((64u << 10) + 1, 'i'))},
    };
    // Each case needs a fresh files connection, because the previous case closed the last one.
    // 100001 is one over the fixture's 100000, and (64u << 10) + 1 is 65537 bytes, one over 64
    // KiB. The messages connection must keep answering throughout.
    for (const auto& [what, bytes] : fatal) {
        alice->peer.openFiles(alice->hash);
        alice->peer.sendFiles(bytes);
        EXPECT_TRUE(alice->peer.filesClosed()) << what;
        stillAnswers(*alice, what);
    }
}

TEST_F(ServerRobustnessTest, MutatedRequestsNeverStopTheServer) {
    auto alice = registered("alice", 0);
    auto bob = registered("bob", 1);

    // Every request that does not change alice's identity, as her client would send it.
    std::vector<std::pair<uint32_t, std::string>> seeds;
    // While recording points at seeds, the peer appends the type and body of each frame it sends.
    alice->peer.recording = &seeds;
    alice->requestStatuses({bob->hash});
    alice->broadcast("online", {bob->hash});
    alice->findUser("bob");
    alice->createChat("bob");
    alice->senderInfo(bob->hash);
    alice->changeName("Alice", {bob->hash});
    alice->checkLogin("free-login");
    alice->verifyPassword("wrong");
    const std::string mid = alice->sendMessage(*bob, "text");
    alice->readReceipt(*bob, mid);
    alice->typing(*bob, true);
    alice->requestUpdate("1.0");
    alice->peer.recording = nullptr;
    // Each of the twelve calls above records exactly one frame.
    ASSERT_EQ(seeds.size(), 12u);

    // A fixed seed makes the mutations the same on every run, so a failure can be reproduced.
    std::mt19937 rng(20261215);
    // n of 0 returns 0, which avoids a modulo by zero.
    auto pick = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
    int sent = 0;
    for (const auto& [type, body] : seeds) {
        for (int variant = 0; variant < 12; ++variant) {
            std::string m = body;
            // Variants 0 to 11 cycle twice through six mutations: flip one byte, truncate, insert
            // a newline, insert a run of one random byte, erase up to 80 bytes, or insert a CRLF
            // and VEC_END to break list parsing.
            switch (variant % 6) {
                // 1 + pick(255) lies in 1..255, so the XOR always changes the byte.
                case 0: m[pick(m.size())] ^= static_cast<char>(1 + pick(255)); break;
                case 1: m.resize(pick(m.size())); break;
                case 2: m.insert(pick(m.size()), "\n"); break;
                case 3: m.insert(pick(m.size()), std::string(pick(64), static_cast<char>(pick(256)))); break;
                case 4: m.erase(pick(m.size()), pick(80)); break;
                case 5: m.insert(pick(m.size()), "\r\nVEC_END\n"); break;
            }
            // Only variant 11 also swaps the type for one in 0..59.
            const uint32_t mutatedType = variant == 11 ? static_cast<uint32_t>(pick(60)) : type;
            if (mutatedType == id::Authorize || mutatedType == id::Register || mutatedType == id::Reconnect ||
                mutatedType == id::ChangeLogin || mutatedType == id::ChangePassword ||
                mutatedType == id::NewPublicKey || mutatedType == id::PublicKey)
                continue;  // these would change who alice is; they have their own tests
            alice->peer.send(mutatedType, m);
            ++sent;
        }
    }
    // Skipped identity-changing types still leave well over 100 mutated frames sent.
    EXPECT_GT(sent, 100);
    stillAnswers(*alice, "the mutated requests");
    // Mutated chat messages may reach bob first, so frames are read until the one carrying the
    // last message's id arrives.
    const std::string last = alice->sendMessage(*bob, "the end");
    for (;;) {
        const auto l = lines(bob->peer.expect(id::ChatMessage).text);
        if (l.size() > 3 && l[3] == last) break;
    }
}

TEST_F(ServerRobustnessTest, InjectedFramesReachTheUserAsGiven) {
    auto alice = registered("alice", 0);
    // "ab" goes out unchanged even though it is too short to be well formed, which the peer then
    // reports.
    ASSERT_TRUE(server->injectFrame(alice->hash, id::AuthorizationFail, "ab"));
    const Frame f = alice->peer.next();
    EXPECT_EQ(f.id, id::AuthorizationFail);
    EXPECT_EQ(f.body, "ab");
    EXPECT_FALSE(f.wellFormed);

    // The raw bytes are a type-47 info whose second line says 3, followed by the records of "xyz";
    // they go out on the files connection as given.
    ASSERT_TRUE(server->injectRaw(alice->hash, frame(47, alice->hash + "\n3\n") + testserver::plainRecords("xyz"),
                                  testserver::Channel::Files));
    EXPECT_EQ(alice->peer.expectFile(47).records.substr(0, 3), "xyz");
    // A hash with no connected user makes injectFrame return false.
    EXPECT_FALSE(server->injectFrame(std::string(64, 'E'), 1, ""));
}

}  // namespace
}  // namespace servertest
