/*
 * Checks the request bodies RequestBuilder writes, line by line. Bodies without keys are compared
 * whole with expected strings. Bodies that carry a wrapped key go to expectBody, together with the
 * private key that must unwrap them and their expected fields. The file request, whose key arrives
 * already wrapped, goes to expectBodyWithKey together with that key. Further tests check that each
 * build draws a new key and new ciphertexts, that a key unwraps only with its target's private
 * key, and that unusable keys throw.
 */
#include "client/RequestBuilder.h"

#include "BodyCheck.h"
#include "TestKeys.h"
#include "model/Message.h"
#include "security/Crypto.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace testutil;

namespace {

// Four distinct 64-character values, so each shows where it lands in a body and any two swapped
// lines fail the comparison.
const std::string kMe(64, 'A');
const std::string kFriend(64, 'B');
const std::string kOther(64, 'C');
const std::string kPass(64, 'D');

// Slot 0 plays the server and slot 1 the friend. Bodies are built with the public half and read
// back with the matching private half.
const CryptoPP::RSAFunction& serverKey() { return testKey(0).publicKey; }
const CryptoPP::InvertibleRSAFunction& serverPrivate() { return testKey(0).privateKey; }
const CryptoPP::RSAFunction& friendKey() { return testKey(1).publicKey; }
const CryptoPP::InvertibleRSAFunction& friendPrivate() { return testKey(1).privateKey; }

// The text holds a line feed, yet the keyed layouts below expect it as a single line of the body,
// so the builder must not let it break the line structure.
Message makeMessage() {
    Message m;
    m.id = "{01234567-89AB-CDEF-0123-456789ABCDEF}";
    m.text = "hello\nsecond line";
    m.time = "09:07";
    return m;
}

// One builder is shared by every test, and only const build methods are called on it.
const RequestBuilder builder;

TEST(RequestBuilderPlainTest, BodiesAreExactText) {
    struct Case {
        const char* what;
        std::string body;
        std::string expected;
    };
    // The expected strings pin down trailing line feeds exactly: the hash pair, reconnect,
    // sender-info and recipient-list bodies end with one, while the password, statuses and
    // public-key bodies do not. buildRequestSenderInfo takes the recipient first but writes kMe on
    // the line before it.
    const std::vector<Case> cases = {
        {"hash pair", builder.buildHashPair(kMe, kPass), "GET\n" + kMe + "\n" + kPass + "\n"},
        {"reconnect", builder.buildReconnect(kMe, kPass), "GET\n" + kMe + "\n" + kPass + "\n"},
        {"sender info: recipient first", builder.buildRequestSenderInfo(kFriend, kMe),
         "GET\n" + kMe + "\n" + kFriend + "\n"},
        {"password: no final LF", builder.buildPassword(kMe, kPass), "GET\n" + kMe + "\n" + kPass},
        {"statuses, empty list", builder.buildRequestStatuses(kMe, {}), "GET\n" + kMe + "\nVEC_BEGIN\nVEC_END"},
        {"statuses, two chats", builder.buildRequestStatuses(kMe, {kFriend, kOther}),
         "GET\n" + kMe + "\nVEC_BEGIN\n" + kFriend + "\n" + kOther + "\nVEC_END"},
        {"recipients, empty", builder.buildRecipientList({}), "VEC_BEGIN\nVEC_END\n"},
        {"recipients, one", builder.buildRecipientList({kFriend}), "VEC_BEGIN\n" + kFriend + "\nVEC_END\n"},
        {"public key", builder.buildPublicKey(kMe, friendKey()),
         "GET\n" + kMe + "\n" + testKey(1).publicText},
    };
    // The case name goes into the failure message, so a mismatch shows which body broke.
    for (const auto& c : cases) EXPECT_EQ(c.body, c.expected) << c.what;
}

// Bodies whose key is wrapped for the server or a friend: every line checked,
// the key line unwrapped and the encrypted lines decrypted with it.
TEST(RequestBuilderKeyedTest, BodiesDecryptToTheirFields) {
    // build is deferred, so each body is made inside its own trace in the loop below. owner points
    // at the private key that must unwrap the key line, and finalLineFeed says whether the body
    // ends with a line feed.
    struct Case {
        const char* what;
        std::function<std::string()> build;
        const CryptoPP::InvertibleRSAFunction* owner;
        std::vector<Field> fields;
        bool finalLineFeed;
    };
    // Outlives the lambdas that capture it by reference, because the cases run within this test.
    const Message msg = makeMessage();
    const std::vector<Case> cases = {
        {"registration info", [] { return builder.buildRegistrationInfo(serverKey(), "alice", "Alice A"); },
         &serverPrivate(), {P("GET"), K(), E("alice"), E("Alice A")}, true},
        {"encrypted value", [] { return builder.buildEncryptedValue(serverKey(), kMe, "new login"); },
         &serverPrivate(), {P("GET"), K(), P(kMe), E("new login")}, false},
        {"request update", [] { return builder.buildRequestUpdate(serverKey(), kMe, "1.2.3"); }, &serverPrivate(),
         {P("GET"), K(), P(kMe), E("1.2.3")}, false},
        {"status", [] { return builder.buildStatus(serverKey(), "online", kMe, {kFriend, kOther}); },
         &serverPrivate(),
         {P("BROADCAST"), K(), E("online"), P(kMe), P("VEC_BEGIN"), P(kFriend), P(kOther), P("VEC_END")}, false},
        {"status, no chats", [] { return builder.buildStatus(serverKey(), "last seen: x", kMe, {}); },
         &serverPrivate(), {P("BROADCAST"), K(), E("last seen: x"), P(kMe), P("VEC_BEGIN"), P("VEC_END")}, false},
        {"change name", [] { return builder.buildChangeName(serverKey(), kMe, "Bob", {kFriend}); },
         &serverPrivate(), {P("GET"), K(), P(kMe), E("Bob"), P("VEC_BEGIN"), P(kFriend), P("VEC_END")}, false},
        {"change name, no chats", [] { return builder.buildChangeName(serverKey(), kMe, "Bob", {}); },
         &serverPrivate(), {P("GET"), K(), P(kMe), E("Bob"), P("VEC_BEGIN"), P("VEC_END")}, false},
        {"change login", [] { return builder.buildChangeLogin(serverKey(), kMe, kOther, "carol", {kFriend}); },
         &serverPrivate(),
         {P("GET"), K(), P(kMe), P(kOther), E("carol"), P("VEC_BEGIN"), P(kFriend), P("VEC_END")}, false},
        {"change login, no chats", [] { return builder.buildChangeLogin(serverKey(), kMe, kOther, "carol", {}); },
         &serverPrivate(), {P("GET"), K(), P(kMe), P(kOther), E("carol"), P("VEC_BEGIN"), P("VEC_END")}, false},
        {"chat message: id plain", [&msg] { return builder.buildChatMessage(friendKey(), kMe, kFriend, msg); },
         &friendPrivate(), {P("RPL"), P(kFriend), P(kMe), K(), P(msg.id), E(msg.text), E(msg.time)}, false},
        {"read receipt: id encrypted", [&msg] { return builder.buildReadReceipt(friendKey(), kMe, kFriend, msg); },
         &friendPrivate(), {P("RPL"), P(kFriend), P(kMe), K(), E(msg.id)}, false},
        {"typing on", [] { return builder.buildTyping(friendKey(), kMe, kFriend, true); }, &friendPrivate(),
         {P("RPL"), P(kFriend), P(kMe), K(), E("1")}, false},
        {"typing off", [] { return builder.buildTyping(friendKey(), kMe, kFriend, false); }, &friendPrivate(),
         {P("RPL"), P(kFriend), P(kMe), K(), E("0")}, false},
    };
    for (const auto& c : cases) {
        // The trace names the case for every failure that expectBody reports.
        SCOPED_TRACE(c.what);
        expectBody(c.build(), *c.owner, c.fields, c.finalLineFeed);
    }
}

TEST(RequestBuilderKeyedTest, EveryBodyGetsAFreshKeyAndEveryFieldAFreshIv) {
    const std::string a = builder.buildEncryptedValue(serverKey(), kMe, "same");
    const std::string b = builder.buildEncryptedValue(serverKey(), kMe, "same");
    const auto la = splitLines(a), lb = splitLines(b);
    EXPECT_NE(la[1], lb[1]);
    EXPECT_NE(la[3], lb[3]);
    // Unwrapping both key lines with the server's private key shows that the keys themselves
    // differ, not only their wrapping.
    const auto ka = rsaDecrypt(serverPrivate(), la[1]);
    const auto kb = rsaDecrypt(serverPrivate(), lb[1]);
    EXPECT_NE(std::string(ka.begin(), ka.end()), std::string(kb.begin(), kb.end()));

    // Two equal values in one body: same key, different ciphertexts.
    const auto reg = splitLines(builder.buildRegistrationInfo(serverKey(), "same", "same"));
    EXPECT_NE(reg[2], reg[3]);
    const auto key = rsaDecrypt(serverPrivate(), reg[1]);
    EXPECT_EQ(decryptAesGcmBase64(key, reg[2]), "same");
    EXPECT_EQ(decryptAesGcmBase64(key, reg[3]), "same");
}

TEST(RequestBuilderKeyedTest, KeyIsWrappedOnlyForItsTarget) {
    const auto lines = splitLines(builder.buildTyping(friendKey(), kMe, kFriend, true));
    // The server's private key must fail on it and the friend's must succeed, so the wrap is bound
    // to the key passed in.
    EXPECT_ANY_THROW(rsaDecrypt(serverPrivate(), lines[3]));
    EXPECT_NO_THROW(rsaDecrypt(friendPrivate(), lines[3]));
}

TEST(RequestBuilderKeyedTest, UnusableKeyThrows) {
    // A default-constructed RSAFunction carries no usable modulus, so every build that wraps with
    // it must throw.
    const CryptoPP::RSAFunction zero;
    EXPECT_ANY_THROW(builder.buildStatus(zero, "online", kMe, {}));
    EXPECT_ANY_THROW(builder.buildChatMessage(zero, kMe, kFriend, makeMessage()));
    // Here the failure is on the unwrapping side: the text is not a key wrapped for serverPrivate,
    // so the file request cannot recover its key.
    EXPECT_ANY_THROW(builder.buildRequestFile(serverPrivate(), "not a wrapped key", kMe, kFriend, "a.txt",
                                              "{id}", "10", "09:07", "", "{m}", "1"));
}

// Each test gets a fresh file key, wrapped in SetUp for testKey 2. build hands testKey 2's private
// key to the builder along with that wrapped text.
class RequestFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        generateAesKey(fileKey);
        // The notice's key was wrapped by the sending friend for us (testKey 2).
        wrapped = rsaEncrypt(testKey(2).publicKey, fileKey);
    }

    std::string build(const std::string& caption) const {
        return builder.buildRequestFile(testKey(2).privateKey, wrapped, kMe, kFriend, "report.pdf",
                                        "{11111111-2222-3333-4444-555555555555}", "20000", "13:45", caption,
                                        "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}", "3");
    }

    std::vector<Field> expected(Field captionLine) const {
        return {P("GET"),
                P(wrapped),
                P(kMe),
                P("{11111111-2222-3333-4444-555555555555}"),
                P("{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}"),
                P(kFriend),
                E("report.pdf"),
                P("20000"),
                E("13:45"),
                std::move(captionLine),
                P("3")};
    }

    CryptoPP::SecByteBlock fileKey;
    std::string wrapped;
};

TEST_F(RequestFileTest, ElevenLinesUnderTheFilesOwnKey) {
    expectBodyWithKey(build("see page 2"), fileKey, expected(E("see page 2")), false);
}

TEST_F(RequestFileTest, WithoutCaptionLineTenIsEmpty) {
    // With an empty caption, line ten is empty. The body then ends with the time line's line feed,
    // the empty line, another line feed and the count: "\n\n3".
    const std::string body = build("");
    expectBodyWithKey(body, fileKey, expected(P("")), false);
    EXPECT_NE(body.find("\n\n3"), std::string::npos);
    // The suffix check pins that sequence to the very end of the body, beyond the find above.
    EXPECT_EQ(body.substr(body.size() - 3), "\n\n3");
}

}  // namespace
