// Reply handling without a server: bodies are handed to the client as the
// transport would, requests are captured instead of sent.

#include "RecordingClient.h"
#include "RecordingWorkerUI.h"
#include "Sealed.h"
#include "TempDir.h"
#include "TestKeys.h"
#include "client/MessageType.h"
#include "client/ServerSettings.h"
#include "model/Chat.h"
#include "model/Message.h"
#include "model/Utils.h"
#include "security/Crypto.h"
#include "security/UpdateSignature.h"
#include "storage/ConfigManager.h"
#include "storage/Database.h"
#include "ScopedEnv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

using namespace testutil;
namespace fs = std::filesystem;

namespace {

const TestKeyPair& ownPair() {
    return testKey(2);
}
const TestKeyPair& friendPair() {
    return testKey(1);
}
const TestKeyPair& publisherPair() {
    return testKey(kKey1024);
}

class DeliveringClient : public RecordingClient {
public:
    DeliveringClient() : RecordingClient(true) {}
    void push(const net::Message& message) { incomingMessages.push_back(message); }
    void push(const net::File& file) { incomingFiles.push_back(file); }
};

class ReplyTest : public TempDirTest {
protected:
    ReplyTest() {
        client.setWorkerUI(&ui);
        ConfigManager& cm = config();
        cm.login = "me";
        cm.loginHash = sha256Hex("me");
        cm.passwordHash = sha256Hex("secret");
        client.setServerPublicKey(testKey(0).publicKey);
        client.setPublicKey(ownPair().publicKey);
        client.setPrivateKey(ownPair().privateKey);
        client.openDatabase(cm.loginHash);
        CryptoPP::SecByteBlock accountKey;
        generateAesKey(accountKey);
        client.setAccountKey(accountKey);
    }

    ConfigManager& config() { return *client.getConfigManager(); }
    std::string me() { return config().loginHash; }

    Chat* addChat(const std::string& login, int layoutIndex = 0) {
        auto lock = client.lockState();
        auto* chat = new Chat;
        chat->friendLogin = login;
        chat->friendPublicKey = friendPair().publicKey;
        chat->layoutIndex = layoutIndex;
        client.chats()[sha256Hex(login)] = chat;
        return chat;
    }

    static net::Message frame(MessageType type, const std::string& text) {
        net::Message m(toId(type));
        m << text;
        return m;
    }
    void deliver(MessageType type, const std::string& text) { client.onMessage(frame(type, text)); }

    std::vector<net::Message> framesOf(MessageType type) {
        std::vector<net::Message> out;
        for (const auto& f : client.frames())
            if (f.id == toId(type)) out.push_back(f);
        return out;
    }

    // A relayed message from a friend, its key wrapped for me: recipient / sender / K / fields.
    std::string relayed(const std::string& senderLogin, const std::vector<std::string>& plain,
                        const std::vector<std::string>& encrypted) {
        const SealedFor s(ownPair().publicKey);
        std::string body = me() + "\n" + sha256Hex(senderLogin) + "\n" + s.keyLine;
        for (const auto& p : plain) body += "\n" + p;
        for (const auto& e : encrypted) body += "\n" + s.field(e);
        return body;
    }

    ScopedEnv publisher_{"VESPERIN_TRUSTED_PUBLISHER_KEY", publisherPair().publicText.c_str()};
    RecordingWorkerUI ui;
    DeliveringClient client;
};

// ---- waiting for the chat screen

TEST_F(ReplyTest, WaitingMessagesHoldBackNoSignInReplyAndKeepTheirOrder) {
    Chat* bob = addChat("bob");
    const std::string avatarPath = getDataFolder() + "/" + sha256Hex("bob") + ".qmr";
    writeFile(avatarPath, encryptAesGcmToBase64(client.accountKey(), "picture"));
    net::File avatar;
    avatar.isAvatar = true;
    avatar.senderLoginHash = sha256Hex("bob");
    avatar.filePath = avatarPath;

    client.runThread();
    client.push(frame(MessageType::ChatMessage, relayed("bob", {"{m1}"}, {"first", "10:00"})));
    client.push(frame(MessageType::AuthorizationSuccess, "key string\n" + testKey(0).publicText));
    for (int i = 0; i < 2000 && !client.isAuthorized.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(client.isAuthorized.load()) << "the sign-in reply waited behind the chat message";
    EXPECT_EQ(client.getConfigKeyString(), sha256Hex("secret") + "key string");

    // Once a message waits, a file delivered after it waits behind it.
    client.push(avatar);
    client.push(frame(MessageType::Typing, relayed("bob", {}, {"1"})));
    client.push(frame(MessageType::RegistrationFail, ""));
    ASSERT_TRUE(ui.waitFor("updateRegistrationUIRedBorder"));
    for (int i = 0; i < 2000 && !client.isIdle.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(ui.names(), std::vector<std::string>{"updateRegistrationUIRedBorder"});
    ui.clear();

    client.isUiReady = true;  // wakes the delivery thread without a new message
    ASSERT_TRUE(ui.waitFor("startTypingIndicator"));
    EXPECT_EQ(ui.names(),
              (std::vector<std::string>{"onMessageReceived", "setFriendAvatar", "startTypingIndicator"}));
    auto lock = client.lockState();
    ASSERT_EQ(bob->messages.size(), 1u);
    EXPECT_EQ(bob->messages[0]->text, "first");
    ASSERT_NE(bob->avatar, nullptr);
    EXPECT_EQ(bob->avatar->data, "picture");
}

TEST_F(ReplyTest, ProgressBeforeTheChatScreenIsDroppedWithoutWaiting) {
    net::File file;
    file.senderLoginHash = sha256Hex("bob");
    file.receiverLoginHash = sha256Hex("carol");
    client.onFileReceiveProgress(file, 40);  // returns: the network thread must not wait here
    client.onFileSendProgress(file, 50);
    EXPECT_TRUE(ui.calls().empty());

    client.isUiReady = true;
    client.onFileReceiveProgress(file, 60);
    client.onFileSendProgress(file, 70);
    EXPECT_EQ(ui.last("setProgress").args, (std::vector<std::string>{sha256Hex("bob"), "60"}));
    EXPECT_EQ(ui.last("setSendProgress").args, (std::vector<std::string>{sha256Hex("carol"), "70"}));
}

// ---- relayed messages, statuses, chats

TEST_F(ReplyTest, TypingIsOnOnlyForOne) {
    client.isUiReady = true;
    addChat("bob");
    const std::vector<std::pair<std::string, const char*>> cases = {{"1", "startTypingIndicator"},
                                                                    {"0", "stopTypingIndicator"},
                                                                    {"11", "stopTypingIndicator"},
                                                                    {"true", "stopTypingIndicator"}};
    for (const auto& [value, expected] : cases) {
        ui.clear();
        deliver(MessageType::Typing, relayed("bob", {}, {value}));
        EXPECT_EQ(ui.names(), std::vector<std::string>{expected}) << value;
        EXPECT_EQ(ui.last(expected).args, std::vector<std::string>{"bob"});
    }
    ui.clear();
    deliver(MessageType::ReadReceipt, relayed("bob", {}, {"{no such message}"}));
    deliver(MessageType::Typing, relayed("stranger", {}, {"1"}));
    EXPECT_TRUE(ui.calls().empty());
}

TEST_F(ReplyTest, StatusesListStoresReportsAndAnswersUnlessHidden) {
    client.isUiReady = true;
    Chat* bob = addChat("bob");
    for (const bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "hidden" : "shown");
        client.setHidden(hidden);
        client.clear();
        ui.clear();
        const SealedFor s(ownPair().publicKey);
        const std::string body = s.keyLine + "\nVEC_BEGIN\n" +
                                 s.field(sha256Hex("bob") + ",last seen: 1, 2") + "\n" + s.field("no comma") +
                                 "\nVEC_END\nnot read";
        deliver(MessageType::Statuses, body);
        EXPECT_EQ(ui.last("updateChatStatuses").args,
                  (std::vector<std::string>{sha256Hex("bob"), "last seen: 1, 2", "no comma", "no comma"}));
        EXPECT_EQ(bob->friendLastSeen, "last seen: 1, 2");
        EXPECT_EQ(framesOf(MessageType::Status).size(), hidden ? 0u : 1u);
    }
}

TEST_F(ReplyTest, ChatCreationForAnExistingChatOnlyMovesTheList) {
    client.isUiReady = true;
    Chat* bob = addChat("bob", 0);
    const SealedFor s(ownPair().publicKey);
    deliver(MessageType::CreateChatSuccess, s.keyLine + "\n" + s.field("bob") + "\n" + s.field("Bob") + "\n" +
                                                s.field("false") + "\n" + s.field("online") + "\n" +
                                                friendPair().publicText);
    EXPECT_TRUE(ui.calls().empty());
    auto lock = client.lockState();
    EXPECT_EQ(client.chats().size(), 1u);
    EXPECT_EQ(bob->layoutIndex, 1);
    EXPECT_FALSE(fs::exists(getDataFolder() + "/" + me() + ".json"));  // nothing saved
}

TEST_F(ReplyTest, FriendLoginChangeOntoAnotherChatIsRefused) {
    client.isUiReady = true;
    Chat* bob = addChat("bob");
    Chat* robert = addChat("robert");
    const SealedFor s(ownPair().publicKey);
    deliver(MessageType::UserInfoSuccess, s.keyLine + "\n" + s.field("bob") + "\n" + s.field("Bob B") + "\n" +
                                              s.field("online") + "\n" + s.field("false") + "\n" +
                                              friendPair().publicText + "\n" + s.field("robert"));
    EXPECT_EQ(ui.last("updateChatInfo").pointer, bob);
    auto lock = client.lockState();
    ASSERT_EQ(client.chats().size(), 2u);
    EXPECT_EQ(*client.findChat(sha256Hex("bob")), bob);
    EXPECT_EQ(*client.findChat(sha256Hex("robert")), robert);
    EXPECT_EQ(bob->friendLogin, "bob");
    EXPECT_EQ(bob->friendName, "Bob B");
}

// ---- file groups

class NoticeTest : public ReplyTest {
protected:
    // An incoming-file notice of bob's for me; the file key wrapped for me.
    std::string notice(const std::string& messageId, const std::string& fileId, int count,
                       const std::string& caption = "", const std::string& sender = "bob") {
        const SealedFor s(ownPair().publicKey);
        return s.keyLine + "\n" + fileId + "\n" + messageId + "\n" + me() + "\n" + sha256Hex(sender) + "\n" +
               s.field(fileId + ".txt") + "\n12\n" + s.field("08:15") + "\n" +
               (caption.empty() ? "" : s.field(caption)) + "\n" + std::to_string(count);
    }
};

TEST_F(NoticeTest, ThreeNoticesMakeOneMessageShownOnceComplete) {
    client.isUiReady = true;
    addChat("bob");
    deliver(MessageType::IncomingFile, notice("{g}", "{f1}", 3));
    EXPECT_EQ(ui.names(), std::vector<std::string>{"showIncomingFilesIndicator"});
    EXPECT_EQ(ui.last("showIncomingFilesIndicator").args, std::vector<std::string>{sha256Hex("bob")});
    deliver(MessageType::IncomingFile, notice("{g}", "{f2}", 3));
    deliver(MessageType::IncomingFile, notice("{g}", "{f1}", 3));  // the same notice again
    EXPECT_EQ(ui.calls().size(), 1u);
    deliver(MessageType::IncomingFile, notice("{g}", "{f3}", 3, "the caption"));

    ASSERT_EQ(ui.count("onMessageReceived"), 1u);
    auto lock = client.lockState();
    const auto* m = static_cast<const Message*>(ui.last("onMessageReceived").pointer);
    EXPECT_EQ(m->id, "{g}");
    EXPECT_EQ(m->text, "the caption");
    EXPECT_EQ(m->time, "08:15");
    ASSERT_EQ(m->files.size(), 3u);
    const char* ids[] = {"{f1}", "{f2}", "{f3}"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(m->files[i].file.fileId, ids[i]);
        EXPECT_EQ(m->files[i].file.fileName, std::string(ids[i]) + ".txt");
        EXPECT_FALSE(m->files[i].isLoaded);
        EXPECT_FALSE(m->files[i].file.wrappedFileKey.empty());
    }
    EXPECT_FALSE(client.database().blobExists(me(), "{g}"));
}

TEST_F(NoticeTest, SingleFileFromASenderWithoutAChat) {
    client.isUiReady = true;
    Chat* bob = addChat("bob", 0);
    deliver(MessageType::IncomingFile, notice("{g}", "{f}", 1, "", "carol"));
    EXPECT_TRUE(ui.calls().empty());  // shown when carol's details arrive
    auto lock = client.lockState();
    const auto carol = client.findChat(sha256Hex("carol"));
    ASSERT_TRUE(carol);
    EXPECT_EQ((*carol)->layoutIndex, 0);
    EXPECT_EQ(bob->layoutIndex, 1);
    ASSERT_EQ((*carol)->messages.size(), 1u);
    EXPECT_EQ((*carol)->messages[0]->files.size(), 1u);
    const auto asked = framesOf(MessageType::RequestSenderInfo);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(RecordingClient::textOf(asked[0]), "GET\n" + me() + "\n" + sha256Hex("carol") + "\n");
}

// ---- what the transport hands back

TEST_F(ReplyTest, ReturnedRequestsMarkWhatTheyCarried) {
    Chat* bob = addChat("bob");
    auto* mine = new Message;
    mine->id = "{mine}";
    mine->text = "hello";
    mine->isMine = true;
    auto* theirs = new Message;
    theirs->id = "{theirs}";
    theirs->isRead = true;
    bob->messages = {mine, theirs};

    client.sendChatMessage(friendPair().publicKey, "bob", mine);
    client.sendReadReceipt("bob", theirs);
    fileWrapper asked;
    asked.file.fileId = "{file}";
    asked.file.messageId = "{files message}";
    asked.file.senderLoginHash = sha256Hex("bob");
    asked.file.fileName = "a.txt";
    asked.file.time = "10:00";
    asked.file.fileSize = "3";
    asked.file.filesCount = "1";
    {
        CryptoPP::SecByteBlock fileKey;
        generateAesKey(fileKey);
        asked.file.wrappedFileKey = rsaEncrypt(ownPair().publicKey, fileKey);
    }
    client.requestFile(asked);
    client.broadcastStatus("online");
    ASSERT_EQ(client.frames().size(), 4u);

    for (const net::Message& f : client.frames()) client.onMessageSendError(asio::error::connection_reset, f);
    EXPECT_EQ(ui.names(), (std::vector<std::string>{"setRetry", "requestedFileUnLoadedError"}));
    EXPECT_EQ(ui.last("setRetry").args, std::vector<std::string>{"bob"});
    EXPECT_EQ(ui.last("setRetry").pointer, mine);
    EXPECT_TRUE(mine->needsRetry);
    EXPECT_FALSE(theirs->isRead);  // its receipt goes out again
    const auto failed = ui.last("requestedFileUnLoadedError");
    EXPECT_EQ(failed.args, std::vector<std::string>{sha256Hex("bob")});
    EXPECT_EQ(failed.file.fileId, "{file}");
    EXPECT_EQ(failed.file.messageId, "{files message}");
    // The id stays requested, so the file is still matched when it comes.
    EXPECT_EQ(client.database().getRequestedFiles(me()), std::vector<std::string>{"{file}"});

    ui.clear();
    net::File sent;
    sent.receiverLoginHash = sha256Hex("bob");
    sent.messageId = "{mine}";
    mine->needsRetry = false;
    client.onFileSendError(asio::error::broken_pipe, sent);
    EXPECT_EQ(ui.names(), std::vector<std::string>{"setRetry"});
    EXPECT_TRUE(mine->needsRetry);

    ui.clear();
    client.onFileReceiveError(asio::error::eof, std::nullopt);
    client.onFileReceiveError(asio::error::eof, asked.file);
    EXPECT_EQ(ui.names(), (std::vector<std::string>{"showConnectionError", "showConnectionError",
                                                    "requestedFileUnLoadedError"}));

    ui.clear();
    client.removeChat(sha256Hex("bob"));
    for (const net::Message& f : client.frames()) client.onMessageSendError(asio::error::connection_reset, f);
    EXPECT_EQ(ui.names(), std::vector<std::string>{"requestedFileUnLoadedError"});  // no chat needed for it
}

// ---- update files

class UpdateFileTest : public ReplyTest {
protected:
    // An update file as the transport stores it, signed by `signer`.
    net::File updateFile(const std::string& name, const std::string& messageId, int count,
                         const CryptoPP::InvertibleRSAFunction& signer) {
        net::File f;
        f.senderLoginHash = "server";
        f.receiverLoginHash = me();
        f.fileName = name;
        f.messageId = messageId;
        f.filesCount = std::to_string(count);
        f.filePath = getUpdaterPath(name);
        writeFile(f.filePath, signUpdateFile("payload of " + name, signer));
        return f;
    }
};

TEST_F(UpdateFileTest, AnOfferRestartsOnceAfterItsLastFile) {
    client.isUiReady = true;
    client.onFile(updateFile("part1", "{offer}", 2, publisherPair().privateKey));
    EXPECT_EQ(ui.count("updateAndRestart"), 0u);
    client.onFile(updateFile("part2", "{offer}", 2, publisherPair().privateKey));
    EXPECT_EQ(ui.count("updateAndRestart"), 1u);
    EXPECT_EQ(readFile("updaterTemporary/versions.txt"), "part1\npart2\n");
    EXPECT_EQ(readFile("updaterTemporary/part2.exe"), "payload of part2");
}

TEST_F(UpdateFileTest, FilesTheTrustedPublisherDidNotSignAreDeleted) {
    client.isUiReady = true;
    net::File tampered = updateFile("tampered", "{a}", 1, publisherPair().privateKey);
    std::string bytes = readFile(tampered.filePath);
    bytes[3] ^= 1;
    writeFile(tampered.filePath, bytes);
    const net::File unsignedFile = [&] {
        net::File f = updateFile("unsigned", "{b}", 1, publisherPair().privateKey);
        writeFile(f.filePath, "no trailer at all");
        return f;
    }();
    const std::vector<net::File> refused = {updateFile("other", "{c}", 1, testKey(0).privateKey), tampered,
                                            unsignedFile};
    for (const net::File& f : refused) {
        client.onFile(f);
        EXPECT_FALSE(fs::exists(f.filePath)) << f.fileName;
    }
    EXPECT_EQ(ui.count("updateAndRestart"), 0u);
    EXPECT_FALSE(fs::exists("updaterTemporary/versions.txt"));

    // The count does not decide trust: a signed file with a count of 0 is an offer of one.
    client.onFile(updateFile("badcount", "{d}", 0, publisherPair().privateKey));
    EXPECT_EQ(ui.count("updateAndRestart"), 1u);
    EXPECT_EQ(readFile("updaterTemporary/versions.txt"), "badcount\n");
}

// ---- settings

TEST(TrustedPublisherSettingTest, KeyTextOrFileAndNoDefault) {
    ScopedTempDir dir;
    writeFile("publisher.txt", "\n  KEYTEXTFROMFILE \n");
    struct Case {
        const char* key;
        const char* file;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {nullptr, nullptr, ""},
        {"KEYTEXT", nullptr, "KEYTEXT"},
        {nullptr, "publisher.txt", "KEYTEXTFROMFILE"},
        {"KEYTEXT", "publisher.txt", "KEYTEXT"},
        {"", "publisher.txt", "KEYTEXTFROMFILE"},
        {nullptr, "missing.txt", ""},
    };
    for (const Case& c : cases) {
        ScopedEnv key("VESPERIN_TRUSTED_PUBLISHER_KEY", c.key);
        ScopedEnv file("VESPERIN_TRUSTED_PUBLISHER_KEY_FILE", c.file);
        EXPECT_EQ(trustedPublisherKeySetting(), c.expected)
            << (c.key ? c.key : "-") << " " << (c.file ? c.file : "-");
    }
}

}  // namespace
