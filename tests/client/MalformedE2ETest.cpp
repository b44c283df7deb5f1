// Replies and files that cannot be read are dropped; the client carries on.

#include "E2ETest.h"

#include "model/Utils.h"
#include "net/Endian.h"

#include <cryptopp/osrng.h>

#include <filesystem>
#include <stdexcept>

namespace e2e {
namespace {

namespace fs = std::filesystem;
using testutil::testKey;

// The text of a public key with a modulus of exactly `bits` bits that passes the
// library's own checks; made in no time, unlike a real key of that size.
std::string keyTextOfBits(unsigned bits) {
    CryptoPP::AutoSeededRandomPool rng;
    // A random number of the given size. Setting the top bit fixes its length at exactly bits, so
    // 8193 yields an 8193-bit modulus, and setting bit 0 makes it odd.
    CryptoPP::Integer modulus(rng, bits);
    modulus.SetBit(bits - 1);
    modulus.SetBit(0);
    CryptoPP::RSAFunction key;
    key.Initialize(modulus, CryptoPP::Integer(17));
    return serializeKeyToBase64(key);
}

std::string le32(uint32_t value) {
    // Packs value into four bytes with put32. fileStream uses it for the frame's two leading
    // fields, and the reply list uses it for a text count.
    uint8_t bytes[4];
    net::le::put32(bytes, value);
    return std::string(reinterpret_cast<const char*>(bytes), 4);
}

// An incoming-file notice for alice, sealed as bob's client would; fields can be spoiled.
std::string notice(const std::string& receiver, const std::string& count) {
    // Every field except receiver and count is built the same way each time, so each case below
    // spoils only the receiver or the count.
    const SealedFor s(testKey(0).publicKey);
    return s.keyLine + "\n" + generateGuid() + "\n" + generateGuid() + "\n" + receiver + "\n" +
           hashOf("bob") + "\n" + s.field("name.txt") + "\n5\n" + s.field("10:00") + "\n\n" + count;
}

// A whole file on the files connection: its info and one encrypted record.
std::string fileStream(const std::string& receiver, const std::string& count) {
    // Builds the info block, frames it, and follows it with one chunk holding "junk!" encrypted
    // with the sealing key. The declared size matches the 5-byte content.
    const SealedFor s(testKey(0).publicKey);
    const std::string content = "junk!";
    const std::string info = s.keyLine + "\n" + generateGuid() + "\n" + generateGuid() + "\n" + receiver +
                             "\n" + hashOf("bob") + "\n" + std::to_string(content.size()) + "\n" +
                             s.field("junk.txt") + "\n" + s.field("10:00") + "\n" + count + "\n";
    const std::string body = framed(info);
    ChunkPlain block{};
    // The chunk is zero-filled before the content is copied in, so every byte after the fifth is
    // zero.
    std::copy(content.begin(), content.end(), block.begin());
    const ChunkRecord record = encryptFileChunk(s.key, block);
    // The second field is 8 plus the size of the framed info, which counts the two 4-byte fields
    // themselves. The encrypted record follows outside that count.
    return le32(23) + le32(static_cast<uint32_t>(8 + body.size())) + body +
           std::string(reinterpret_cast<const char*>(record.data()), record.size());
}

TEST_F(E2ETest, MalformedRepliesAndFilesAreDroppedAndTheClientCarriesOn) {
    ClientHost& alice = registered("alice", 0);
    ClientHost& bob = registered("bob", 1);
    befriend(alice, "alice", bob, "bob");
    const std::string me = hashOf("alice");
    const SealedFor s(testKey(0).publicKey);
    // One well-formed search result with carol's key. It starts with a newline so it can follow a
    // count field.
    const std::string oneResult = "\n" + s.field("mallory") + "\n" + s.field("Mallory") + "\n" +
                                  s.field("online") + "\n" + s.field("false") + "\n" + testKey(2).publicText;

    struct Bad {
        const char* what;
        uint32_t id;
        std::string body;
    };
    // Each entry spoils one thing: a body too short, a count past the end, a key or field that
    // cannot be unwrapped, decrypted or parsed, a bad search or files count, a bad receiver, or an
    // unknown type.
    const std::vector<Bad> replies = {
        {"a body of two bytes", 29, "ab"},
        {"a text count beyond the body", 41, "xyz" + le32(1000)},
        {"a key that does not unwrap", 10,
         framed(me + "\n" + hashOf("bob") + "\nbm90IGEga2V5\n{id}\nAAAA\nAAAA")},
        {"a field that does not decrypt", 12,
         framed(s.keyLine + "\n" + hashOf("bob") + "\nQUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo=")},
        {"a key text that does not parse", 30,
         framed(s.keyLine + "\n" + s.field("mallory") + "\n" + s.field("M") + "\n" + s.field("false") + "\n" +
                s.field("online") + "\nbm90IGEga2V5")},
        {"a search count that is no number", 41, framed(s.keyLine + "\n" + s.field("two") + oneResult)},
        {"a search count beyond its lines", 41, framed(s.keyLine + "\n" + s.field("5") + oneResult)},
        {"a huge search count", 41, framed(s.keyLine + "\n" + s.field("2147483647") + oneResult)},
        {"a notice for a receiver of 63 characters", 42, framed(notice(me.substr(1), "1"))},
        {"a notice with files count 0", 42, framed(notice(me, "0"))},
        {"a notice with files count 11", 42, framed(notice(me, "11"))},
        {"a notice with files count -1", 42, framed(notice(me, "-1"))},
        {"a notice with a files count that is no number", 42, framed(notice(me, "x"))},
        {"an unknown type", 43, framed("whatever")},
    };
    // The loop stops at the first injection the server refuses and names that case.
    for (const Bad& bad : replies) ASSERT_TRUE(server->injectFrame(me, bad.id, bad.body)) << bad.what;
    // Three file streams go on the files connection: a files count of zero, a count that is no
    // number, and a receiver cut to 62 characters.
    for (const std::string& stream :
         {fileStream(me, "0"), fileStream(me, "twelve"), fileStream(me.substr(2), "1")})
        ASSERT_TRUE(server->injectRaw(me, stream, testserver::Channel::Files));

    // Both connections still carry what a friend sends.
    say(bob, "alice", "still there?");
    // Each delivery proves that one connection still reads after the junk: the text proves it for
    // the messages, the file for the files connection.
    ASSERT_TRUE(alice.ui.waitFor("onMessageReceived", 1, kWait));
    auto withFile = filesMessage(bob, "bob", "alice", {{"real.txt", "real"}}, "");
    bob.run([&](HostedClient& c) { c.sendFiles(withFile.get()); });
    ASSERT_TRUE(alice.ui.waitFor("onMessageReceived", 2, kWait));

    // Waiting for idle lets any late handling of the junk show up before the counts below are
    // read.
    waitUntil([&] { return alice.client().isIdle.load(); }, "alice idle");
    EXPECT_TRUE(alice.client().isConnected());
    EXPECT_EQ(alice.ui.count("onMessageReceived"), 2u);
    EXPECT_EQ(alice.ui.count("supplyNewFriendsList"), 0u);
    EXPECT_EQ(alice.ui.count("showIncomingFilesIndicator"), 0u);
    EXPECT_EQ(alice.ui.count("setFriendStatus"), 0u);
    // The only chat is bob's, from befriend. The key text that does not parse created no chat for
    // mallory.
    EXPECT_EQ(alice.ui.count("onChatCreated"), 1u);
    EXPECT_EQ(alice.ui.count("showConnectionError"), 0u);
    auto lock = alice.client().lockState();
    EXPECT_EQ(alice.client().chats().size(), 1u);
    const auto* last = static_cast<const Message*>(alice.ui.last("onMessageReceived").pointer);
    ASSERT_EQ(last->files.size(), 1u);
    EXPECT_EQ(last->files[0].file.fileName, "real.txt");
    // The dropped files did not stay behind in the downloads.
    std::vector<std::string> downloaded;
    // Only the real file is left. junk.txt from the dropped streams was not kept.
    for (const auto& entry : fs::directory_iterator(alice.downloads()))
        downloaded.push_back(entry.path().filename().string());
    EXPECT_EQ(downloaded, std::vector<std::string>{"real.txt"});
}

TEST_F(E2ETest, FriendKeysAboveTheBoundAreRefusedWhereverTheyArrive) {
    ClientHost& alice = registered("alice", 0);
    ClientHost& bob = registered("bob", 1);
    befriend(alice, "alice", bob, "bob");
    const std::string me = hashOf("alice");
    const SealedFor s(testKey(0).publicKey);
    // Built once and reused in three cases. It is four times the 8192-bit bound that the other
    // cases probe from both sides.
    const std::string huge = keyTextOfBits(32768);

    // Builds a new-chat body. Its sealed flag and status come as "false" then "online", the
    // reverse of the order in found below.
    auto chatCreated = [&](const std::string& login, const std::string& keyText) {
        return framed(s.keyLine + "\n" + s.field(login) + "\n" + s.field("Name") + "\n" + s.field("false") + "\n" +
                      s.field("online") + "\n" + keyText);
    };
    auto found = [&](const std::string& login, const std::string& keyText) {
        return "\n" + s.field(login) + "\n" + s.field("Name") + "\n" + s.field("online") + "\n" +
               s.field("false") + "\n" + keyText;
    };
    struct Case {
        const char* what;
        uint32_t id;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"a new chat with a 32768-bit key", 30, chatCreated("mallory", huge)},
        {"a new chat with a key one bit too large", 30, chatCreated("trudy", keyTextOfBits(8193))},
        {"a new chat with a key at the bound", 30, chatCreated("oscar", keyTextOfBits(8192))},
        {"search results, one with a 32768-bit key", 41,
         framed(s.keyLine + "\n" + s.field("2") + found("mallory", huge) + found("carol", testKey(2).publicText))},
        {"a friend's details with a 32768-bit key", 32,
         framed(s.keyLine + "\n" + s.field("bob") + "\n" + s.field("Bob") + "\n" + s.field("online") + "\n" +
                s.field("false") + "\n" + huge + "\n")},
    };
    for (const Case& c : cases) ASSERT_TRUE(server->injectFrame(me, c.id, c.body)) << c.what;
    // Waiting for a later message from bob gives the injected frames time to be handled before the
    // checks.
    say(bob, "alice", "after them");
    ASSERT_TRUE(alice.ui.waitFor("onMessageReceived", 1, kWait));

    // The 8193-bit and 32768-bit keys are refused, while the 8192-bit key is accepted.
    EXPECT_EQ(alice.ui.count("onChatCreated"), 2u);  // bob, and oscar at the bound
    // Bob's details with the huge key changed nothing: there is no update, and his stored key is
    // still the one from befriend.
    EXPECT_EQ(alice.ui.count("updateChatInfo"), 0u);
    std::vector<std::unique_ptr<FriendInfo>> results;
    // Only carol's result survives. The FriendInfo objects are owned and deleted through results.
    for (FriendInfo* f : alice.ui.last("supplyNewFriendsList").friends) results.emplace_back(f);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]->getLogin(), "carol");
    {
        auto lock = alice.client().lockState();
        EXPECT_EQ(alice.client().chats().size(), 2u);
        EXPECT_TRUE(sameKey(chatWith(alice, "bob")->friendPublicKey, testKey(1).publicKey));
        // A key that came some other way is never wrapped for either.
        chatWith(alice, "bob")->friendPublicKey = deserializePublicKey(huge);
    }
    // With an oversize key on the chat, sendTyping throws, and run passes the exception on to the
    // test.
    EXPECT_THROW(alice.run([](HostedClient& c) { c.sendTyping("bob", true); }), std::runtime_error);
}

}  // namespace
}  // namespace e2e
