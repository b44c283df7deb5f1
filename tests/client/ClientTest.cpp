/*
 * Unit tests of Client through a RecordingClient whose frames() and files() hold what it would
 * have sent. Each request type is checked for its message id, its frame size and its body, line by
 * line, using BodyCheck's fields: key lines are unwrapped with the private key of whoever the body
 * is for (the server pair or the friend pair set by addChat), and encrypted lines are decrypted
 * with the recovered key. Other tests check state changes in the config, the chats map, the
 * database of requested files and the calls recorded by RecordingWorkerUI. A few tests use a real
 * Client against a LoopbackServer, and the last one reads the server settings from the
 * environment.
 */
#include "client/Client.h"

#include "BodyCheck.h"
#include "Loopback.h"
#include "Timeouts.h"
#include "RecordingClient.h"
#include "RecordingWorkerUI.h"
#include "TempDir.h"
#include "TestKeys.h"
#include "client/MessageType.h"
#include "client/ServerSettings.h"
#include "model/Avatar.h"
#include "model/Chat.h"
#include "model/Message.h"
#include "model/SendOutcome.h"
#include "model/Utils.h"
#include "security/Crypto.h"
#include "storage/ConfigManager.h"
#include "storage/Database.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

using namespace testutil;
namespace fs = std::filesystem;

namespace {

class ClientTest : public TempDirTest {
protected:
    // Wired in the constructor so every user-interface call a test triggers is counted in ui.
    ClientTest() { client.setWorkerUI(&ui); }

    ConfigManager& config() { return *client.getConfigManager(); }

    // A signed-in user: own hashes, own key pair and the server's key.
    void signIn() {
        config().login = "me";
        config().loginHash = sha256Hex("me");
        config().passwordHash = sha256Hex("secret");
        config().name = "Me";
        client.setServerPublicKey(serverPair().publicKey);
        client.setPublicKey(ownPair().publicKey);
        client.setPrivateKey(ownPair().privateKey);
    }

    // The Chat is inserted under the state lock, keyed by the login hash, and always carries
    // friendPair's public key, so friend-keyed bodies are unwrapped with friendPair().privateKey.
    Chat* addChat(const std::string& login) {
        auto lock = client.lockState();
        auto* chat = new Chat;
        chat->friendLogin = login;
        chat->friendPublicKey = friendPair().publicKey;
        client.chats()[sha256Hex(login)] = chat;
        return chat;
    }

    // The one request captured so far, with its type and text.
    std::string onlyRequest(MessageType type) {
        const auto frames = client.frames();
        EXPECT_EQ(frames.size(), 1u);
        // Returns early after a wrong count so frames[0] is never read from an empty list.
        if (frames.size() != 1) return {};
        EXPECT_EQ(frames[0].id, toId(type));
        const std::string text = RecordingClient::textOf(frames[0]);
        // The frame counts the text, its 4-byte length and the header.
        EXPECT_EQ(frames[0].size, 8 + text.size() + 4);
        return text;
    }

    // Builds the fields of a request that ends in a chat list: VEC_BEGIN, one plain line per hash,
    // then VEC_END.
    std::vector<Field> list(std::vector<Field> head, const std::vector<std::string>& hashes) {
        head.push_back(P("VEC_BEGIN"));
        for (const auto& h : hashes) head.push_back(P(h));
        head.push_back(P("VEC_END"));
        return head;
    }

    RecordingWorkerUI ui;
    RecordingClient client{true};
};

// ---- senders that change state first

TEST_F(ClientTest, AuthorizeStoresHashesAndSendsThem) {
    const std::string login = sha256Hex("alice"), pass = sha256Hex("pw");
    client.authorize(login, pass);
    EXPECT_EQ(config().loginHash, login);
    EXPECT_EQ(config().passwordHash, pass);
    // The hashes are stored before the request goes out; this body ends with a line feed.
    EXPECT_EQ(onlyRequest(MessageType::Authorize), "GET\n" + login + "\n" + pass + "\n");
}

TEST_F(ClientTest, RegisterSendsOnlyTheHashesAndKeepsTheName) {
    client.registerUser("alice", "pw", "Alice Liddell");
    EXPECT_EQ(config().login, "alice");
    EXPECT_EQ(config().loginHash, sha256Hex("alice"));
    EXPECT_EQ(config().name, "Alice Liddell");
    EXPECT_EQ(config().passwordHash, sha256Hex("pw"));
    // Only the two hashes go to the server here; the login and the display name stay in the local
    // config.
    EXPECT_EQ(onlyRequest(MessageType::Register), "GET\n" + sha256Hex("alice") + "\n" + sha256Hex("pw") + "\n");

    // The name goes to the server after the registration reply.
    client.clear();
    // clear() empties the capture; the server key is set because the registration info body is
    // keyed to the server, and it is the only body in these tests checked with a final line feed.
    client.setServerPublicKey(serverPair().publicKey);
    client.sendRegistrationInfo();
    expectBody(onlyRequest(MessageType::RegistrationInfo), serverPair().privateKey,
               {P("GET"), K(), E("alice"), E("Alice Liddell")}, true);
}

TEST_F(ClientTest, ChangeNameAndPasswordStoreFirst) {
    signIn();
    addChat("bob");
    client.changeName("New Name");
    EXPECT_EQ(config().name, "New Name");
    expectBody(onlyRequest(MessageType::ChangeName), serverPair().privateKey,
               list({P("GET"), K(), P(config().loginHash), E("New Name")}, {sha256Hex("bob")}), false);

    client.clear();
    client.changePassword(sha256Hex("new"));
    EXPECT_EQ(config().passwordHash, sha256Hex("new"));
    // The change-password body has no final line feed.
    EXPECT_EQ(onlyRequest(MessageType::ChangePassword), "GET\n" + config().loginHash + "\n" + sha256Hex("new"));
}

TEST_F(ClientTest, UnbuildableBodyThrowsSendsNothingAndKeepsTheNewState) {
    // Only the login hash is set, so there is no server key to wrap the request key with.
    config().loginHash = sha256Hex("me");  // no server key yet
    EXPECT_THROW(client.changeName("Changed"), std::exception);
    // The name is stored before the body fails to build, so the new value stays even though
    // nothing went out.
    EXPECT_EQ(config().name, "Changed");
    EXPECT_THROW(client.findUser("x"), std::exception);
    EXPECT_TRUE(client.frames().empty());
}

// ---- the other requests

TEST_F(ClientTest, PlainRequests) {
    signIn();
    const std::string me = config().loginHash;
    struct Case {
        const char* what;
        std::function<void()> send;
        MessageType type;
        std::string text;
    };
    // Each case starts from a cleared capture and must yield exactly one frame of its type; none
    // of these bodies is encrypted.
    const std::vector<Case> cases = {
        {"create chat", [&] { client.createChat("bob"); }, MessageType::CreateChat,
         "GET\n" + me + "\n" + sha256Hex("bob") + "\n"},
        {"verify password", [&] { client.verifyPassword(sha256Hex("typed")); }, MessageType::VerifyPassword,
         "GET\n" + me + "\n" + sha256Hex("typed")},
        {"statuses without chats", [&] { client.requestStatuses(); }, MessageType::RequestStatuses,
         "GET\n" + me + "\nVEC_BEGIN\nVEC_END"},
        {"sender info: recipient first", [&] { client.requestSenderInfo(sha256Hex("bob"), me); },
         MessageType::RequestSenderInfo, "GET\n" + me + "\n" + sha256Hex("bob") + "\n"},
        {"own public key", [&] { client.sendPublicKey(); }, MessageType::PublicKey,
         "GET\n" + me + "\n" + ownPair().publicText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        client.clear();
        c.send();
        EXPECT_EQ(onlyRequest(c.type), c.text);
    }
}

TEST_F(ClientTest, ServerKeyedRequests) {
    signIn();
    addChat("bob");
    addChat("carol");
    const std::string me = config().loginHash;
    // The expected status list is taken from getChatLoginHashes, so the test relies on it using
    // the same order as the status body.
    const auto hashes = client.getChatLoginHashes();
    ASSERT_EQ(hashes.size(), 2u);
    // The version to ask for is sent encrypted as the last line of the update request.
    config().newVersionNumber = "2.0.1";
    struct Case {
        const char* what;
        std::function<void()> send;
        MessageType type;
        std::vector<Field> fields;
    };
    const std::vector<Case> cases = {
        {"find user", [&] { client.findUser("bo"); }, MessageType::FindUser, {P("GET"), K(), P(me), E("bo")}},
        {"request update", [&] { client.requestUpdate(); }, MessageType::RequestUpdate,
         {P("GET"), K(), P(me), E("2.0.1")}},
        {"status lists the chats in map order", [&] { client.broadcastStatus("online"); }, MessageType::Status,
         list({P("BROADCAST"), K(), E("online"), P(me)}, hashes)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        client.clear();
        c.send();
        expectBody(onlyRequest(c.type), serverPair().privateKey, c.fields, false);
    }
}

TEST_F(ClientTest, FriendKeyedRequestsUseTheChatsKey) {
    signIn();
    addChat("bob");
    const std::string me = config().loginHash, bob = sha256Hex("bob");
    Message m;
    m.id = "{00000000-1111-2222-3333-444444444444}";
    m.text = "hi";
    m.time = "10:00";

    // The body names bob, then me, then a key line wrapped with bob's public key; the message id
    // stays plain while the text and time are encrypted.
    client.sendChatMessage(friendPair().publicKey, "bob", &m);
    expectBody(onlyRequest(MessageType::ChatMessage), friendPair().privateKey,
               {P("RPL"), P(bob), P(me), K(), P(m.id), E("hi"), E("10:00")}, false);

    client.clear();
    client.sendReadReceipt("bob", &m);
    expectBody(onlyRequest(MessageType::ReadReceipt), friendPair().privateKey,
               {P("RPL"), P(bob), P(me), K(), E(m.id)}, false);

    client.clear();
    // true is sent as the encrypted text "1".
    client.sendTyping("bob", true);
    expectBody(onlyRequest(MessageType::Typing), friendPair().privateKey, {P("RPL"), P(bob), P(me), K(), E("1")},
               false);
}

// What the histories or the profile keep has changed: the user interface is
// told, so that a save comes soon; a typing notice changes nothing kept.
TEST_F(ClientTest, ChangesThatAreKeptAskForASave) {
    signIn();
    addChat("bob");
    // The chat screen counts as complete, as in a running program, before the events below fire.
    client.isUiReady = true;
    Message m;
    m.id = "{00000000-1111-2222-3333-444444444444}";
    m.text = "hi";
    net::File file;
    file.receiverLoginHash = sha256Hex("bob");
    const struct {
        const char* what;
        std::function<void()> event;
        int saves;
    } cases[] = {
        {"a typing notice arrives", [&] { client.onMessage(net::Message(toId(MessageType::Typing)) << std::string()); }, 0},
        {"search results arrive", [&] { client.onMessage(net::Message(toId(MessageType::FindUserResults)) << std::string()); }, 0},
        {"a status list arrives", [&] { client.onMessage(net::Message(toId(MessageType::StatusesRefresh)) << std::string()); }, 1},
        {"a message arrives", [&] { client.onMessage(net::Message(toId(MessageType::ChatMessage)) << std::string()); }, 1},
        {"a file arrives", [&] { client.onFile(net::File()); }, 1},
        {"a message is sent", [&] { client.sendChatMessage(friendPair().publicKey, "bob", &m); }, 1},
        {"a read receipt is sent", [&] { client.sendReadReceipt("bob", &m); }, 1},
        {"files are sent", [&] { client.sendFiles(&m); }, 1},
        {"a file is half sent", [&] { client.onFileSendProgress(file, 50); }, 0},
        {"a file is sent", [&] { client.onFileSendProgress(file, 100); }, 1},
        {"all files are sent", [&] { client.onAllFilesSent(); }, 1},
        {"a new own avatar goes out", [&] { client.uploadAvatar(Avatar()); }, 1},
        {"a file fails", [&] { client.onFileSendError(std::make_error_code(std::errc::broken_pipe), file); }, 0},
    };
    for (const auto& c : cases) {
        // Reset before each case so the count belongs to that event alone.
        ui.profileChanges = 0;
        c.event();
        EXPECT_EQ(ui.profileChanges.load(), c.saves) << c.what;
    }

    // A message that did not go out is marked for retry: that mark is kept too.
    {
        auto lock = client.lockState();
        // A copy with m's id now sits in bob's chat, so the failure below can find the message its
        // file belongs to.
        client.chats()[sha256Hex("bob")]->messages.push_back(new Message(m));
    }
    file.messageId = m.id;
    ui.profileChanges = 0;
    // The earlier failure found no message with the file's id and asked for no save; this one
    // marks the stored message for retry and asks for one.
    client.onFileSendError(std::make_error_code(std::errc::broken_pipe), file);
    EXPECT_EQ(ui.profileChanges.load(), 1);
}

TEST_F(ClientTest, SendersForUnknownChatsSendNothing) {
    signIn();
    addChat("bob");
    Message m;
    m.id = "{x}";
    client.sendReadReceipt("nobody", &m);
    client.sendTyping("nobody", false);
    // Neither sender finds a chat for the unknown login, so nothing is sent and, as checked below,
    // no chat is created.
    EXPECT_TRUE(client.frames().empty());
    auto lock = client.lockState();
    EXPECT_EQ(client.chats().size(), 1u);
}

TEST_F(ClientTest, BroadcastStatusBeforeSignInSendsNothing) {
    config().loginHash = sha256Hex("me");
    client.broadcastStatus("online");
    // Neither a missing server key nor a 1024-bit one yields a frame.
    client.setServerPublicKey(testKey(kKey1024).publicKey);  // too weak to pass validation
    client.broadcastStatus("online");
    EXPECT_TRUE(client.frames().empty());
}

TEST_F(ClientTest, CheckLoginWithTheCurrentLoginReportsAndStillSends) {
    signIn();
    client.checkLogin("me");
    EXPECT_EQ(ui.count("showLoginAlreadyTaken"), 1u);
    expectBody(onlyRequest(MessageType::CheckLogin), serverPair().privateKey,
               {P("GET"), K(), P(config().loginHash), E("me")}, false);

    client.clear();
    client.checkLogin("someone else");
    // The count stays at 1: a different login is not reported, yet its request is still sent.
    EXPECT_EQ(ui.count("showLoginAlreadyTaken"), 1u);
    EXPECT_EQ(client.frames().size(), 1u);
}

TEST_F(ClientTest, CheckLoginTreatsTwoEmptyLoginsAsEqual) {
    signIn();
    config().login.clear();
    // An empty stored login equals an empty typed login, so it counts as taken.
    client.checkLogin("");
    EXPECT_EQ(ui.count("showLoginAlreadyTaken"), 1u);
}

TEST_F(ClientTest, ChangeLoginWithTheCurrentLoginDoesNothing) {
    signIn();
    // The avatar file is named after the login hash; an unchanged login must leave it where it is.
    const std::string avatar = getDataFolder() + "/" + config().loginHash + ".qmr";
    writeFile(avatar, "avatar");
    client.changeLogin("me");
    EXPECT_TRUE(client.frames().empty());
    EXPECT_EQ(config().loginHash, sha256Hex("me"));
    EXPECT_TRUE(fs::exists(avatar));
}

TEST_F(ClientTest, ChangeLoginRenamesFilesAndTableThenSends) {
    signIn();
    addChat("bob");
    const std::string oldHash = config().loginHash, newHash = sha256Hex("me2");
    const std::string folder = getDataFolder() + "/";
    writeFile(folder + oldHash + ".qmr", "avatar");
    writeFile(folder + oldHash + ".json", "{}");
    client.openDatabase(oldHash);

    client.changeLogin("me2");
    // The renames happen on the save thread, so the test waits for pending saves before looking at
    // the files.
    config().waitForSaves();  // the files follow on the save thread
    EXPECT_EQ(config().login, "me2");
    EXPECT_EQ(config().loginHash, newHash);
    EXPECT_TRUE(fs::exists(folder + newHash + ".qmr"));
    EXPECT_FALSE(fs::exists(folder + oldHash + ".qmr"));
    EXPECT_TRUE(fs::exists(folder + newHash + ".json"));
    // The body carries the old and new hashes in plain text and the new login encrypted, followed
    // by the chat list.
    expectBody(onlyRequest(MessageType::ChangeLogin), serverPair().privateKey,
               list({P("GET"), K(), P(oldHash), P(newHash), E("me2")}, {sha256Hex("bob")}), false);
}

TEST_F(ClientTest, EmptyChatListInEveryListedRequest) {
    signIn();
    const std::string me = config().loginHash;
    client.changeName("N");
    client.broadcastStatus("online");
    client.requestStatuses();
    const auto frames = client.frames();
    ASSERT_EQ(frames.size(), 3u);
    for (const auto& f : frames) {
        const std::string text = RecordingClient::textOf(f);
        // 18 is the length of "\nVEC_BEGIN\nVEC_END" (1 + 9 + 1 + 7), so each of the three bodies
        // ends in an empty list with no final line feed.
        EXPECT_EQ(text.substr(text.size() - 18), "\nVEC_BEGIN\nVEC_END") << f.id;
    }
}

// ---- files

TEST_F(ClientTest, SendFilesSkipsReceiversWithoutAChat) {
    signIn();
    addChat("bob");
    Message m;
    net::File toBob, toNobody;
    toBob.receiverLoginHash = sha256Hex("bob");
    toBob.fileName = "a.txt";
    toNobody.receiverLoginHash = sha256Hex("nobody");
    toNobody.fileName = "b.txt";
    // The file without a chat comes first, so skipping it must not stop the one for bob.
    m.files = {fileWrapper(false, toNobody), fileWrapper(false, toBob)};

    client.sendFiles(&m);
    EXPECT_EQ(ui.count("disableProfileButton"), 1u);
    const auto files = client.files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].fileName, "a.txt");
    // The queued file carries the chat's friend key, compared by modulus and exponent.
    EXPECT_EQ(files[0].publicKey.GetModulus(), friendPair().publicKey.GetModulus());
    EXPECT_EQ(files[0].publicKey.GetPublicExponent(), friendPair().publicKey.GetPublicExponent());
    auto lock = client.lockState();
    EXPECT_EQ(client.chats().size(), 1u);
}

TEST_F(ClientTest, SendFilesToNobodyStillDisablesTheProfileButton) {
    signIn();
    Message m;
    net::File f;
    f.receiverLoginHash = sha256Hex("nobody");
    m.files = {fileWrapper(false, f)};
    // The profile button is disabled even when no file gets queued.
    client.sendFiles(&m);
    EXPECT_TRUE(client.files().empty());
    EXPECT_EQ(ui.count("disableProfileButton"), 1u);
}

TEST_F(ClientTest, ResendFilesOnlyThoseMarked) {
    signIn();
    addChat("bob");
    Message m;
    for (const char* name : {"1", "2", "3"}) {
        net::File f;
        f.receiverLoginHash = sha256Hex("bob");
        f.fileName = name;
        m.files.emplace_back(false, f);
    }
    // Only the middle file is marked, so it alone is queued again.
    m.files[1].isNeedToResend = true;
    client.resendFiles(&m);
    const auto files = client.files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].fileName, "2");
}

// A files message stored by an earlier version kept no file marks: "Send again"
// sends every file, so that the message does not stay "sending" with nothing under way.
TEST_F(ClientTest, SendAgainOfAMessageStoredWithoutFileMarksSendsEveryFile) {
    signIn();
    addChat("bob");
    Message sent;
    sent.id = "{m}";
    sent.isMine = true;
    sent.needsRetry = true;
    for (const char* name : {"1", "2"}) {
        net::File f;
        f.receiverLoginHash = sha256Hex("bob");
        f.messageId = sent.id;
        f.fileId = name;
        f.fileName = name;
        sent.files.emplace_back(true, f);
    }
    // Read back from its stored text, as after a restart.
    std::unique_ptr<Message> m(Message::deserialize(sent.serialize()));
    ASSERT_TRUE(m);
    ASSERT_TRUE(sendOutcome::offersResend(*m));
    sendOutcome::noteResending(*m);  // as the button does
    client.resendFiles(m.get());
    const auto files = client.files();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].fileName, "1");
    EXPECT_EQ(files[1].fileName, "2");
    // Both files are queued, the message counts as sending, and the resend offer is gone.
    EXPECT_TRUE(m->isSending);
    EXPECT_FALSE(sendOutcome::offersResend(*m));
}

// A file sent again goes under the key it first went under, also after a restart
// (the message read back from its stored text): a receiver that holds its first
// announcement asks for it with that key, whichever copy the server kept.
TEST_F(ClientTest, AFileKeepsItsKeyAcrossResendsAndRestarts) {
    signIn();
    addChat("bob");
    Message m;
    m.id = "{m}";
    m.isMine = true;
    net::File f;
    f.receiverLoginHash = sha256Hex("bob");
    f.messageId = m.id;
    f.fileId = "{f}";
    m.files.emplace_back(true, f);
    m.files[0].isLoading = true;
    client.sendFiles(&m);
    ASSERT_EQ(client.files().size(), 1u);
    const CryptoPP::SecByteBlock first = client.files()[0].fileKey;
    // The first send makes a 32-byte file key and keeps its wrapped form on the message's file.
    ASSERT_EQ(first.size(), 32u);
    EXPECT_FALSE(m.files[0].file.wrappedFileKey.empty()) << "kept with the message";

    std::unique_ptr<Message> stored(Message::deserialize(m.serialize()));
    ASSERT_TRUE(stored);
    // The copy read back from its stored text carries the resend mark.
    ASSERT_TRUE(stored->files[0].isNeedToResend);
    client.resendFiles(stored.get());
    // Marks the in-memory message as failed so its file is sent again too.
    sendOutcome::noteFailed(m);
    client.resendFiles(&m);
    ASSERT_EQ(client.files().size(), 3u);
    // Entries 1 and 2 come from the stored copy and from the in-memory message; both unwrap the
    // kept key back to the first one.
    EXPECT_TRUE(client.files()[1].fileKey == first) << "after a restart";
    EXPECT_TRUE(client.files()[2].fileKey == first) << "in the same run";

    // A key pair replaced since cannot open the kept key: the file gets a new one, kept from then on.
    client.setPrivateKey(friendPair().privateKey);
    client.setPublicKey(friendPair().publicKey);
    client.resendFiles(stored.get());
    client.resendFiles(stored.get());
    ASSERT_EQ(client.files().size(), 5u);
    EXPECT_EQ(client.files()[3].fileKey.size(), 32u);
    EXPECT_FALSE(client.files()[3].fileKey == first);
    // The second resend of the same stored copy reuses entry 3's key, so the new wrapped key was
    // written back onto that copy.
    EXPECT_TRUE(client.files()[4].fileKey == client.files()[3].fileKey);
}

TEST_F(ClientTest, UploadAvatarWithNoChats) {
    signIn();
    Avatar avatar;
    avatar.fileSize = 1234;
    client.uploadAvatar(avatar);
    const auto files = client.files();
    ASSERT_EQ(files.size(), 1u);
    // With no chats the recipient list is empty but still ends in a line feed.
    EXPECT_EQ(files[0].recipients, "VEC_BEGIN\nVEC_END\n");
    EXPECT_TRUE(files[0].isAvatar);
    EXPECT_FALSE(files[0].isTemporaryAvatar);
    EXPECT_EQ(files[0].senderLoginHash, config().loginHash);
    // The size is carried as its decimal text.
    EXPECT_EQ(files[0].fileSize, "1234");
    EXPECT_EQ(files[0].filePath, "./Data_Kel_Varn/" + config().loginHash + ".qmr");
    EXPECT_TRUE(files[0].receiverLoginHash.empty());
    EXPECT_TRUE(files[0].fileName.empty());
}

TEST_F(ClientTest, UploadAvatarListsEveryChat) {
    signIn();
    addChat("bob");
    client.uploadAvatar(Avatar());
    const auto files = client.files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].recipients, "VEC_BEGIN\n" + sha256Hex("bob") + "\nVEC_END\n");
}

class RequestFileClientTest : public ClientTest {
protected:
    // The file key is wrapped with the own public key, so requestFile can unwrap it with the own
    // private key.
    void SetUp() override {
        signIn();
        client.openDatabase(config().loginHash);
        generateAesKey(fileKey);
        wrapper.file.wrappedFileKey = rsaEncrypt(ownPair().publicKey, fileKey);
        wrapper.file.senderLoginHash = sha256Hex("bob");
        wrapper.file.fileName = "photo.png";
        wrapper.file.fileId = "{F0000000-0000-0000-0000-000000000001}";
        wrapper.file.fileSize = "8193";
        wrapper.file.time = "12:00";
        wrapper.file.messageId = "{M0000000-0000-0000-0000-000000000001}";
        wrapper.file.filesCount = "2";
    }

    std::vector<std::string> requested() {
        // The database is read under the state lock.
        auto lock = client.lockState();
        return client.database().getRequestedFiles(config().loginHash);
    }

    CryptoPP::SecByteBlock fileKey;
    fileWrapper wrapper;
};

TEST_F(RequestFileClientTest, RecordsTheIdAndSendsElevenLines) {
    client.requestFile(wrapper);
    const auto& f = wrapper.file;
    // This body has no key line, so its encrypted lines are read under the file key itself; it has
    // eleven lines, the tenth empty and none ending in a line feed.
    expectBodyWithKey(onlyRequest(MessageType::RequestFile), fileKey,
                      {P("GET"), P(f.wrappedFileKey), P(config().loginHash), P(f.fileId), P(f.messageId),
                       P(f.senderLoginHash), E("photo.png"), P("8193"), E("12:00"), P(""), P("2")},
                      false);
    EXPECT_EQ(requested(), std::vector<std::string>{f.fileId});
}

TEST_F(RequestFileClientTest, KeyThatDoesNotUnwrapRecordsNothing) {
    // Wrapped for the friend, so the own private key cannot unwrap it.
    wrapper.file.wrappedFileKey = rsaEncrypt(friendPair().publicKey, fileKey);  // not ours
    EXPECT_THROW(client.requestFile(wrapper), std::exception);
    EXPECT_TRUE(client.frames().empty());
    // Unwrapping fails before a frame is built or the id is recorded.
    EXPECT_TRUE(requested().empty());
}

// ---- chats map and keys

TEST_F(ClientTest, ChatsMapOperations) {
    Chat* bob = addChat("bob");
    addChat("carol");
    // findChat gives std::nullopt for an unknown hash instead of a null pointer.
    EXPECT_EQ(client.findChat(sha256Hex("bob")), std::optional<Chat*>(bob));
    EXPECT_EQ(client.findChat(sha256Hex("nobody")), std::nullopt);

    // Removing an unknown hash leaves the map as it was.
    client.removeChat(sha256Hex("nobody"));
    EXPECT_EQ(client.getChatLoginHashes().size(), 2u);
    client.removeChat(sha256Hex("bob"));
    EXPECT_EQ(client.getChatLoginHashes(), std::vector<std::string>{sha256Hex("carol")});
}

TEST_F(ClientTest, KeysAndKeyString) {
    client.setPrivateKey(ownPair().privateKey);
    client.setPublicKey(ownPair().publicKey);
    {
        auto lock = client.lockState();
        const auto& k = client.getPrivateKey();
        EXPECT_EQ(k.GetPrime1(), ownPair().privateKey.GetPrime1());
        EXPECT_EQ(k.GetMultiplicativeInverseOfPrime2ModPrime1(),
                  ownPair().privateKey.GetMultiplicativeInverseOfPrime2ModPrime1());
        EXPECT_TRUE(keysMatch(client.getPublicKey(), client.getPrivateKey()));
    }
    // A loaded pair stays as it is.
    client.ensureKeyPair();
    {
        auto lock = client.lockState();
        EXPECT_EQ(client.getPublicKey().GetModulus(), ownPair().publicKey.GetModulus());
    }

    config().passwordHash = "PW";
    client.setServerKeyString("SRV");
    // The key string is the password hash followed by the server key string: "PW" + "SRV" gives
    // "PWSRV".
    EXPECT_EQ(client.getConfigKeyString(), "PWSRV");
}

TEST_F(ClientTest, NewPublicKeyReplacesThePairAndSendsIt) {
    signIn();
    client.sendNewPublicKey(config().loginHash);
    std::string keyText;
    {
        auto lock = client.lockState();
        // The pair was replaced by a fresh one that matches itself but not ownPair.
        EXPECT_NE(client.getPublicKey().GetModulus(), ownPair().publicKey.GetModulus());
        EXPECT_TRUE(keysMatch(client.getPublicKey(), client.getPrivateKey()));
        // Read under the lock, as the sender reads it, to build the expected body.
        keyText = serializeKeyToBase64(client.getPublicKey());
    }
    EXPECT_EQ(onlyRequest(MessageType::NewPublicKey), "GET\n" + config().loginHash + "\n" + keyText);
}

TEST(ClientSkipLinesTest, DropsUpToCountLines) {
    std::istringstream in("a\nb\nc");
    // Two lines dropped leave "c".
    Client::skipLines(in, 2);
    std::string rest;
    std::getline(in, rest);
    EXPECT_EQ(rest, "c");
    // Asking for 5 more lines with one left stops at the end with eof set.
    Client::skipLines(in, 5);  // past the end: stops
    EXPECT_TRUE(in.eof());
}

// ---- transport and threads

TEST_F(ClientTest, WaitConnectedGivesUpWhenNoHandshakeComes) {
    nettest::LoopbackServer server;  // listens, never answers the client
    Client real;
    real.connectTo("127.0.0.1", server.port());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(real.waitConnected(300));
    // The wait lasts at least the full 300 ms timeout before it gives up.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

TEST_F(ClientTest, ReconnectWithoutHandshakeSendsNothing) {
    nettest::LoopbackServer server;  // listens, never answers the client
    client.connectTo("127.0.0.1", server.port());
    // Without a handshake, reconnect reports failure and queues nothing.
    EXPECT_FALSE(client.reconnect());
    EXPECT_TRUE(client.frames().empty());
}

TEST_F(ClientTest, RequestsReachTheServerFramedAsBuilt) {
    nettest::LoopbackServer server;
    Client real;
    real.connectTo("127.0.0.1", server.port());
    const auto peer = server.accept();
    // The client connects only after this handshake, so waitConnected below can succeed.
    peer->messagesHandshake();  // throws on a wrong answer
    ASSERT_TRUE(real.waitConnected(10000));
    EXPECT_EQ(real.getHost(), "127.0.0.1");
    EXPECT_EQ(real.getPort(), server.port());

    const std::string login = sha256Hex("a"), pass = sha256Hex("b");
    real.authorize(login, pass);                       // ends with a line feed
    real.verifyPassword(pass);                         // does not
    // Frames are read in the order they were sent.
    const std::vector<net::Message> frames{peer->readFrame(), peer->readFrame()};
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].id, 0u);
    // Raw ids are compared here: 0 for authorize and 13 for password verification; 134 and 133 are
    // the text lengths, as the final line feed appears only in the first.
    EXPECT_EQ(frames[0].size, 8u + 134u + 4u);
    EXPECT_EQ(RecordingClient::textOf(frames[0]), "GET\n" + login + "\n" + pass + "\n");
    EXPECT_EQ(frames[1].id, 13u);
    EXPECT_EQ(frames[1].size, 8u + 133u + 4u);
}

class DeliveryClient : public Client {
public:
    // The delivery thread is stopped before the derived part is destroyed, since it calls the
    // overridden onMessage.
    ~DeliveryClient() override { stopThreads(); }
    void onMessage(net::Message message) override {
        const uint32_t id = message.id;
        Client::onMessage(std::move(message));
        // Recorded once the handler is done, so idleness is read after it.
        received.store(id);
    }
    // incomingMessages is the queue the delivery thread started by runThread reads from.
    void push(net::Message m) { incomingMessages.push_back(m); }
    std::atomic<uint32_t> received{0};
};

TEST_F(ClientTest, RunThreadDeliversAndTheClientStopsIt) {
    DeliveryClient delivering;
    delivering.runThread();
    delivering.push(net::Message(toId(MessageType::StatusesRefresh)) << std::string());
    testutil::waitUntil([&] { return delivering.received.load() != 0; }, std::chrono::seconds(10));
    EXPECT_EQ(delivering.received.load(), toId(MessageType::StatusesRefresh));
    EXPECT_TRUE(delivering.isIdle.load());
}

TEST_F(ClientTest, WaitUntilUiReadyReturnsOnceSet) {
    std::atomic<bool> passed{false};
    std::thread waiter([&] {
        // Blocks until isUiReady is set.
        client.waitUntilUiReady();
        passed = true;
    });
    EXPECT_FALSE(passed.load());
    client.isUiReady = true;
    // join returns only once waitUntilUiReady has seen the flag.
    waiter.join();
    EXPECT_TRUE(passed.load());
}

// The GUI thread sends while the delivery thread changes the chats map under
// the state lock; the sanitizer build checks that nothing races.
TEST_F(ClientTest, SendersAndHandlersShareStateUnderTheLock) {
    signIn();
    addChat("bob");
    std::atomic<bool> stop{false};
    std::thread delivery([&] {
        // friend0 to friend4 are added and removed in turn under the state lock, and the profile
        // name changes on each turn; bob is never touched.
        for (int i = 0; !stop; ++i) {
            auto lock = client.lockState();
            const std::string login = "friend" + std::to_string(i % 5);
            if (client.findChat(sha256Hex(login))) {
                client.removeChat(sha256Hex(login));
            } else {
                auto* chat = new Chat;
                chat->friendLogin = login;
                chat->friendPublicKey = friendPair().publicKey;
                client.chats()[sha256Hex(login)] = chat;
            }
            config().name = "name " + std::to_string(i);
        }
    });
    Message m;
    m.id = "{id}";
    for (int i = 0; i < 20; ++i) {
        client.broadcastStatus("online");
        client.sendTyping("friend" + std::to_string(i % 5), true);
        client.sendReadReceipt("bob", &m);
        EXPECT_FALSE(client.getChatLoginHashes().empty());
    }
    stop = true;
    delivery.join();
    // Each of the 20 rounds sends a status and a read receipt to bob, 40 frames at least; typing
    // notices add one only when that friend's chat exists at that moment.
    EXPECT_GE(client.frames().size(), 40u);
}

// ---- settings

TEST(ServerSettingsTest, EnvironmentOrDefaults) {
    struct Case {
        const char* host;
        const char* port;
        std::string expectedHost;
        int expectedPort;
    };
    // Unset or empty values give the defaults; a port that is not a number, 0 or 65536 also gives
    // 8080, while 65535 is accepted.
    const std::vector<Case> cases = {
        {nullptr, nullptr, "127.0.0.1", 8080}, {"example.test", "9000", "example.test", 9000},
        {"", "", "127.0.0.1", 8080},           {nullptr, "80x", "127.0.0.1", 8080},
        {nullptr, "0", "127.0.0.1", 8080},     {nullptr, "65536", "127.0.0.1", 8080},
        {nullptr, "65535", "127.0.0.1", 65535},
    };
    for (const auto& c : cases) {
        // setenv with 1 overwrites what the previous case left.
        c.host ? setenv("VESPERIN_HOST", c.host, 1) : unsetenv("VESPERIN_HOST");
        c.port ? setenv("VESPERIN_PORT", c.port, 1) : unsetenv("VESPERIN_PORT");
        EXPECT_EQ(serverHostSetting(), c.expectedHost) << (c.host ? c.host : "(unset)");
        EXPECT_EQ(serverPortSetting(), c.expectedPort) << (c.port ? c.port : "(unset)");
    }
    // Cleared so later tests see neither variable.
    unsetenv("VESPERIN_HOST");
    unsetenv("VESPERIN_PORT");
}

}  // namespace
