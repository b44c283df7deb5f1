// Reply handling without a server: bodies are handed to the client as the
// transport would, requests are captured instead of sent.

#include "RecordingClient.h"
#include "RecordingWorkerUI.h"
#include "Sealed.h"
#include "TempDir.h"
#include "TestKeys.h"
#include "Timeouts.h"
#include "client/MessageType.h"
#include "client/ServerSettings.h"
#include "model/Chat.h"
#include "model/Message.h"
#include "model/StagedFiles.h"
#include "model/Utils.h"
#include "security/Crypto.h"
#include "security/UpdateSignature.h"
#include "storage/ConfigManager.h"
#include "storage/Database.h"
#include "model/WorkPool.h"
#include "ScopedEnv.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <thread>
#include <utility>

using namespace testutil;
namespace fs = std::filesystem;

namespace {

// Every ReplyTest sets the trusted publisher variable to this pair's public text, so update files
// signed with its private key are the ones expected to be accepted.
const TestKeyPair& publisherPair() {
    return testKey(kKey1024);
}

// push places a frame or a file on the client's incoming queues, as the transport would, for the
// delivery thread that runThread starts. ReplyTest::deliver bypasses this and calls onMessage
// directly.
class DeliveringClient : public RecordingClient {
public:
    DeliveringClient() : RecordingClient(true) {}
    // Stops the threads in the most derived destructor, before the members they read are
    // destroyed.
    ~DeliveringClient() override { stopThreads(); }
    void push(const net::Message& message) { incomingMessages.push_back(message); }
    void push(const net::File& file) { incomingFiles.push_back(file); }
};

class ReplyTest : public TempDirTest {
protected:
    // Sets up a signed-in account called "me". The config fields come first, then the server key,
    // the own key pair, and the database opened under the login hash. Last comes a random account
    // key, which the avatar test below uses to encrypt a stored picture.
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

    // Creates a chat under the state lock and stores it in the client's map, keyed by the hash of
    // the login. The chat is given friendPair's public key.
    Chat* addChat(const std::string& login, int layoutIndex = 0) {
        auto lock = client.lockState();
        auto* chat = new Chat;
        chat->friendLogin = login;
        chat->friendPublicKey = friendPair().publicKey;
        chat->layoutIndex = layoutIndex;
        client.chats()[sha256Hex(login)] = chat;
        return chat;
    }

    // A frame that carries the type's id and the body text, as the transport hands it over.
    static net::Message frame(MessageType type, const std::string& text) {
        net::Message m(toId(type));
        m << text;
        return m;
    }
    // Runs the handler on the test thread, so tests read the UI recording right after it returns
    // without waiting.
    void deliver(MessageType type, const std::string& text) { client.onMessage(frame(type, text)); }

    // Filters the requests the client captured instead of sending them, keeping their order.
    std::vector<net::Message> framesOf(MessageType type) {
        std::vector<net::Message> out;
        for (const auto& f : client.frames())
            if (f.id == toId(type)) out.push_back(f);
        return out;
    }

    // A relayed message from a friend, its key wrapped for me: recipient / sender / K / fields.
    std::string relayed(const std::string& senderLogin, const std::vector<std::string>& plain,
                        const std::vector<std::string>& encrypted) {
        // For example, relayed("bob", {"{m1}"}, {"first", "10:00"}) gives six lines: my hash,
        // bob's hash, the key line, "{m1}", then the sealed "first" and "10:00". The plain lines
        // always precede the sealed ones.
        const SealedFor s(ownPair().publicKey);
        std::string body = me() + "\n" + sha256Hex(senderLogin) + "\n" + s.keyLine;
        for (const auto& p : plain) body += "\n" + p;
        for (const auto& e : encrypted) body += "\n" + s.field(e);
        return body;
    }

    // Declared before ui and client, so the variable is set before the client is built and removed
    // only after it is destroyed. ui is declared before client, so the client and its threads go
    // first and never report to a destroyed recorder.
    ScopedEnv publisher_{"VESPERIN_TRUSTED_PUBLISHER_KEY", publisherPair().publicText.c_str()};
    RecordingWorkerUI ui;
    DeliveringClient client;
};

// ---- waiting for the chat screen

TEST_F(ReplyTest, WaitingMessagesHoldBackNoSignInReplyAndKeepTheirOrder) {
    // The avatar is stored, encrypted with the account key, at the path named by bob's hash, and
    // handed over as an avatar file from bob.
    Chat* bob = addChat("bob");
    const std::string avatarPath = getDataFolder() + "/" + sha256Hex("bob") + ".qmr";
    writeFile(avatarPath, encryptAesGcmToBase64(client.accountKey(), "picture"));
    net::File avatar;
    avatar.isAvatar = true;
    avatar.senderLoginHash = sha256Hex("bob");
    avatar.filePath = avatarPath;

    // From here on, frames go through the delivery thread. isUiReady is still false, so work for
    // the chat screen waits.
    client.runThread();
    client.push(frame(MessageType::ChatMessage, relayed("bob", {"{m1}"}, {"first", "10:00"})));
    // Pushed behind the chat message, the sign-in reply must still be handled. The key string it
    // carries is expected below with the password hash in front of it.
    client.push(frame(MessageType::AuthorizationSuccess, "key string\n" + testKey(0).publicText));
    testutil::waitUntil([&] { return client.isAuthorized.load(); }, std::chrono::seconds(10));
    ASSERT_TRUE(client.isAuthorized.load()) << "the sign-in reply waited behind the chat message";
    // The flag comes first in the handler, the key string after it: wait for the handler's end.
    testutil::waitUntil([&] { return client.isIdle.load(); }, std::chrono::seconds(2), std::chrono::milliseconds(1));
    EXPECT_EQ(client.getConfigKeyString(), sha256Hex("secret") + "key string");

    // Once a message waits, a file delivered after it waits behind it.
    client.push(avatar);
    client.push(frame(MessageType::Typing, relayed("bob", {}, {"1"})));
    client.push(frame(MessageType::RegistrationFail, ""));
    // The registration failure does not wait for the chat screen, so it is the only call until
    // isUiReady is set, even though the avatar and typing frames were pushed first.
    ASSERT_TRUE(ui.waitFor("updateRegistrationUIRedBorder"));
    testutil::waitUntil([&] { return client.isIdle.load(); }, std::chrono::seconds(2), std::chrono::milliseconds(1));
    EXPECT_EQ(ui.names(), std::vector<std::string>{"updateRegistrationUIRedBorder"});
    ui.clear();

    client.isUiReady = true;  // wakes the delivery thread without a new message
    ASSERT_TRUE(ui.waitFor("startTypingIndicator"));
    // Everything is released in arrival order: the chat message, the avatar file, then typing,
    // even though the file came on a separate queue.
    EXPECT_EQ(ui.names(),
              (std::vector<std::string>{"onMessageReceived", "setFriendAvatar", "startTypingIndicator"}));
    // The chat's messages and avatar belong to the client state, so they are read under its lock.
    auto lock = client.lockState();
    ASSERT_EQ(bob->messages.size(), 1u);
    EXPECT_EQ(bob->messages[0]->text, "first");
    ASSERT_NE(bob->avatar, nullptr);
    // The avatar data arrives decrypted with the account key.
    EXPECT_EQ(bob->avatar->data, "picture");
}

TEST_F(ReplyTest, ProgressBeforeTheChatScreenIsDroppedWithoutWaiting) {
    net::File file;
    file.senderLoginHash = sha256Hex("bob");
    file.receiverLoginHash = sha256Hex("carol");
    client.onFileReceiveProgress(file, 40);  // returns: the network thread must not wait here
    client.onFileSendProgress(file, 50);
    // Neither report reaches the UI before the chat screen is ready.
    EXPECT_TRUE(ui.calls().empty());

    client.isUiReady = true;
    client.onFileReceiveProgress(file, 60);
    client.onFileSendProgress(file, 70);
    // Receive progress is reported under the sender's hash and send progress under the receiver's:
    // bob's hash for 60 and carol's for 70.
    EXPECT_EQ(ui.last("setProgress").args, (std::vector<std::string>{sha256Hex("bob"), "60"}));
    EXPECT_EQ(ui.last("setSendProgress").args, (std::vector<std::string>{sha256Hex("carol"), "70"}));
}

// ---- relayed messages, statuses, chats

TEST_F(ReplyTest, TypingIsOnOnlyForOne) {
    client.isUiReady = true;
    addChat("bob");
    // Only the exact text "1" starts the indicator; "0", "11" and "true" all stop it.
    const std::vector<std::pair<std::string, const char*>> cases = {{"1", "startTypingIndicator"},
                                                                    {"0", "stopTypingIndicator"},
                                                                    {"11", "stopTypingIndicator"},
                                                                    {"true", "stopTypingIndicator"}};
    for (const auto& [value, expected] : cases) {
        ui.clear();
        deliver(MessageType::Typing, relayed("bob", {}, {value}));
        EXPECT_EQ(ui.names(), std::vector<std::string>{expected}) << value;
        // The indicator calls carry the friend's login, not its hash.
        EXPECT_EQ(ui.last(expected).args, std::vector<std::string>{"bob"});
    }
    ui.clear();
    // A receipt for an id that no message holds, and typing from a sender without a chat, both
    // leave the UI untouched.
    deliver(MessageType::ReadReceipt, relayed("bob", {}, {"{no such message}"}));
    deliver(MessageType::Typing, relayed("stranger", {}, {"1"}));
    EXPECT_TRUE(ui.calls().empty());
}

TEST_F(ReplyTest, StatusesListStoresReportsAndAnswersUnlessHidden) {
    client.isUiReady = true;
    Chat* bob = addChat("bob");
    // The same body is handled with hiding off and then on. Only the outgoing Status request
    // depends on it.
    for (const bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "hidden" : "shown");
        client.setHidden(hidden);
        // Drops the frames captured in the previous pass, so the count below is per pass.
        client.clear();
        ui.clear();
        const SealedFor s(ownPair().publicKey);
        // Two entries sit between VEC_BEGIN and VEC_END, followed by a trailing line the handler
        // is expected to ignore. The first entry splits at its first comma into bob's hash and
        // "last seen: 1, 2", keeping the later comma. "no comma" has no comma and is reported as
        // both hash and status.
        const std::string body = s.keyLine + "\nVEC_BEGIN\n" +
                                 s.field(sha256Hex("bob") + ",last seen: 1, 2") + "\n" + s.field("no comma") +
                                 "\nVEC_END\nnot read";
        deliver(MessageType::Statuses, body);
        EXPECT_EQ(ui.last("updateChatStatuses").args,
                  (std::vector<std::string>{sha256Hex("bob"), "last seen: 1, 2", "no comma", "no comma"}));
        // The chat's stored last-seen text is the status from bob's entry.
        EXPECT_EQ(bob->friendLastSeen, "last seen: 1, 2");
        EXPECT_EQ(framesOf(MessageType::Status).size(), hidden ? 0u : 1u);
    }
}

TEST_F(ReplyTest, ChatCreationForAnExistingChatOnlyMovesTheList) {
    client.isUiReady = true;
    Chat* bob = addChat("bob", 0);
    const SealedFor s(ownPair().publicKey);
    // The reply's login field names bob, who already has a chat at index 0.
    deliver(MessageType::CreateChatSuccess, s.keyLine + "\n" + s.field("bob") + "\n" + s.field("Bob") + "\n" +
                                                s.field("false") + "\n" + s.field("online") + "\n" +
                                                friendPair().publicText);
    // No UI call is expected, there is still one chat, bob moves from index 0 to 1, and no config
    // file is written for me.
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
    // The last field, "robert", asks to move bob onto a login that robert's chat already holds.
    deliver(MessageType::UserInfoSuccess, s.keyLine + "\n" + s.field("bob") + "\n" + s.field("Bob B") + "\n" +
                                              s.field("online") + "\n" + s.field("false") + "\n" +
                                              friendPair().publicText + "\n" + s.field("robert"));
    // The other fields are still applied to bob: updateChatInfo reports bob's chat and his name
    // becomes "Bob B". Both map keys and bob's login stay as they were.
    EXPECT_EQ(ui.last("updateChatInfo").pointer, bob);
    auto lock = client.lockState();
    ASSERT_EQ(client.chats().size(), 2u);
    EXPECT_EQ(*client.findChat(sha256Hex("bob")), bob);
    EXPECT_EQ(*client.findChat(sha256Hex("robert")), robert);
    EXPECT_EQ(bob->friendLogin, "bob");
    EXPECT_EQ(bob->friendName, "Bob B");
}

// ---- unwraps that run ahead of the handling

// Records std::cerr line by line with the number of user-interface calls made
// when each line was written, so that a log line can be placed among them.
class PlacedLog : public std::streambuf {
public:
    // The constructor swaps this buffer into std::cerr and keeps the old one, which the destructor
    // restores. With no put area set, every character written goes through overflow.
    explicit PlacedLog(const RecordingWorkerUI& ui) : ui_(ui), old_(std::cerr.rdbuf(this)) {}
    ~PlacedLog() override { std::cerr.rdbuf(old_); }

    // (position, line) of every line that starts with prefix.
    std::vector<std::pair<std::size_t, std::string>> lines(const std::string& prefix) {
        // The mutex guards lines_ against the delivery thread writing at the same time.
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::pair<std::size_t, std::string>> out;
        for (const auto& entry : lines_)
            if (entry.second.rfind(prefix, 0) == 0) out.push_back(entry);
        return out;
    }

protected:
    int overflow(int c) override {
        // eof is not a character, so nothing is added for it.
        if (c == traits_type::eof()) return 0;
        std::lock_guard<std::mutex> lock(mutex_);
        if (c == '\n') {
            // The position is the number of UI calls recorded when the line feed arrives. Text
            // left without a final line feed is never recorded.
            lines_.emplace_back(ui_.calls().size(), current_);
            current_.clear();
        } else {
            current_ += static_cast<char>(c);
        }
        return c;
    }

private:
    // Lock order: overflow holds mutex_ and then takes the recorder's lock inside ui_.calls().
    const RecordingWorkerUI& ui_;
    std::streambuf* old_;
    std::mutex mutex_;
    std::string current_;
    std::vector<std::pair<std::size_t, std::string>> lines_;
};

// Waits until every unwrap handed to the shared pool so far has finished: once
// every worker runs one of these at the same time, each has finished what it
// took before.
void drainSharedPool() {
    WorkPool& pool = WorkPool::shared();
    // The counter and condition variable are locals shared by reference with the tasks. Every
    // future is waited on before return, so no task uses them after they go.
    std::mutex mutex;
    std::condition_variable arrived;
    unsigned count = 0;
    std::vector<std::future<void>> done;
    // One task per worker. Each task keeps its worker blocked until the count reaches pool.size(),
    // which happens only once every worker has picked one up.
    for (unsigned i = 0; i < pool.size(); ++i)
        done.push_back(pool.submit([&] {
            std::unique_lock<std::mutex> lock(mutex);
            ++count;
            arrived.notify_all();
            arrived.wait(lock, [&] { return count == pool.size(); });
        }));
    for (auto& d : done) d.get();
}

// A chat message received again is dropped wherever the first one is in the
// history and however it got there; an id the history no longer holds is taken.
TEST_F(ReplyTest, ARepeatIsDroppedWhereverItsFirstIsInTheHistory) {
    client.isUiReady = true;
    Chat* bob = addChat("bob");
    auto say = [&](const std::string& id, const std::string& text) {
        deliver(MessageType::ChatMessage, relayed("bob", {id}, {text, "10:00"}));
    };
    // Thirty history messages, with ids {h0} to {h29}.
    for (int i = 0; i < 30; ++i) say("{h" + std::to_string(i) + "}", "history " + std::to_string(i));
    {
        auto lock = client.lockState();
        auto* sent = new Message;  // appended as the send path does, past the reply handlers
        sent->id = "{sent}";
        sent->isMine = true;
        bob->messages.push_back(sent);
    }
    // After this, bob holds 32 messages: the 30 history messages, {sent} and {after}.
    say("{after}", "after");
    ui.clear();
    // Repeats of the oldest, a middle one, one added outside the reply path, and the newest all
    // show nothing.
    for (const char* id : {"{h0}", "{h15}", "{sent}", "{after}"}) say(id, "again");
    EXPECT_TRUE(ui.calls().empty()) << ui.names().front();

    {
        auto lock = client.lockState();
        ASSERT_EQ(bob->messages.size(), 32u);
        // Keeps messages 15 onward and deletes the first 15, so {h0} to {h14} leave the history.
        // Seventeen remain: {h15} to {h29}, {sent} and {after}.
        std::vector<Message*> kept(bob->messages.begin() + 15, bob->messages.end());
        for (std::size_t i = 0; i < 15; ++i) delete bob->messages[i];
        bob->messages = kept;
    }
    // {h0} is no longer held, so it is taken as new, making 18. {h15} is still held and is
    // dropped, so there is one onMessageReceived in all.
    say("{h0}", "h0 once more");
    say("{h15}", "again");
    EXPECT_EQ(ui.count("onMessageReceived"), 1u);
    auto lock = client.lockState();
    ASSERT_EQ(bob->messages.size(), 18u);
    EXPECT_EQ(bob->messages.back()->text, "h0 once more");
}

// A script of received messages, each with what the user interface must show
// for it, in order; `dropped` marks one that must be logged as dropped instead.
class LookAheadTest : public ReplyTest {
protected:
    LookAheadTest() { bob_ = addChat("bob"); }

    // frame is what gets pushed. shown lists the UI calls it must produce once handled. dropped
    // means it must produce a drop log line instead, placed among those calls.
    struct Step {
        net::Message frame;
        std::vector<std::string> shown;  // calls as text: name, then the arguments
        bool dropped = false;
    };

    // Records the id in ids_, so later receipt and repeat steps can refer to a real message and
    // the final message count can be checked against ids_.
    Step chat(const std::string& id, const std::string& text) {
        ids_.push_back(id);
        return {frame(MessageType::ChatMessage, relayed("bob", {id}, {text, "10:00"})),
                {"onMessageReceived " + sha256Hex("bob") + " " + text}};
    }
    Step repeat(const std::string& id) {  // a chat message already received: ignored
        return {frame(MessageType::ChatMessage, relayed("bob", {id}, {"again", "10:00"})), {}};
    }
    // The receipt's call carries the friend's login and the message id.
    Step receipt(const std::string& id) {
        return {frame(MessageType::ReadReceipt, relayed("bob", {}, {id})), {"setIsRead bob " + id}};
    }
    Step typing(bool on) {
        return {frame(MessageType::Typing, relayed("bob", {}, {on ? "1" : "0"})),
                {std::string(on ? "startTypingIndicator" : "stopTypingIndicator") + " bob"}};
    }
    // The key is wrapped for my own key unless another is given. The shown call carries bob's hash
    // and the text.
    Step status(const std::string& text, const CryptoPP::RSAFunction& wrappedFor = ownPair().publicKey) {
        const SealedFor s(wrappedFor);
        return {frame(MessageType::Status, s.keyLine + "\n" + sha256Hex("bob") + "\n" + s.field(text)),
                {"setFriendStatus " + sha256Hex("bob") + " " + text}};
    }
    // A chat message whose key line does not unwrap with my key.
    Step unreadable(const std::string& keyLine, const std::string& id) {
        // The fields are sealed under my key, but the key line comes from the caller, so the
        // message cannot be read: shown is empty and dropped is set.
        const SealedFor s(ownPair().publicKey);
        return {frame(MessageType::ChatMessage,
                      me() + "\n" + sha256Hex("bob") + "\n" + keyLine + "\n" + id + "\n" + s.field("lost") + "\n" +
                          s.field("10:00")),
                {},
                true};
    }
    Step wrappedFor(const CryptoPP::RSAFunction& key, const std::string& id, const std::string& text) {
        const SealedFor s(key);
        return {frame(MessageType::ChatMessage, me() + "\n" + sha256Hex("bob") + "\n" + s.keyLine + "\n" + id +
                                                    "\n" + s.field(text) + "\n" + s.field("10:00")),
                {"onMessageReceived " + sha256Hex("bob") + " " + text}};
    }
    Step signInReply() {  // never waits for the chat screen
        return {frame(MessageType::RegistrationFail, ""), {"updateRegistrationUIRedBorder"}};
    }

    // A long mix of every relayed type, with keys that do not unwrap and repeats.
    std::vector<Step> mixedSteps(const std::string& tag, int count) {
        // i % 9 picks the step: 0, 3 and 6 give chat messages; 1 a receipt for the middle recorded
        // id; 2 an unreadable message; 4 typing; 5 a status; 7 a repeat of the newest id; 8 a
        // sign-in reply. Over 180 steps that makes 20 of each slot, including 60 chat messages.
        std::vector<Step> steps;
        const std::string otherKeyLine = SealedFor(friendPair().publicKey).keyLine;
        for (int i = 0; i < count; ++i) {
            const std::string id = "{" + tag + std::to_string(i) + "}";
            switch (i % 9) {
                case 0: case 3: case 6: steps.push_back(chat(id, tag + " text " + std::to_string(i))); break;
                case 1: steps.push_back(receipt(ids_[ids_.size() / 2])); break;
                // For i = 2, 20, 38 and so on, the key line is a literal that is not a wrapped
                // key. For i = 11, 29 and so on, it is a real key line wrapped for the friend
                // instead of me.
                case 2: steps.push_back(unreadable(i % 2 ? otherKeyLine : "bm90IGEga2V5", id)); break;
                // Typing turns on when i is divisible by 4, at i = 4, 40, 76 and so on, and off at
                // the other steps of this slot.
                case 4: steps.push_back(typing(i % 4 == 0)); break;
                case 5:
                    // The last status in the script becomes the friend's stored last-seen text,
                    // which is checked at the end.
                    lastStatus_ = "seen " + tag + std::to_string(i);
                    steps.push_back(status(lastStatus_));
                    break;
                case 7: steps.push_back(repeat(ids_.back())); break;
                case 8: steps.push_back(signInReply()); break;
            }
        }
        return steps;
    }

    void push(const std::vector<Step>& steps) {
        for (const Step& step : steps) {
            client.push(step.frame);
            // Counts the sign-in replies pushed, because each one shows a call that settle must
            // wait past.
            signInReplies_ += step.frame.id == toId(MessageType::RegistrationFail) ? 1 : 0;
        }
    }

    // Everything pushed so far has been taken in: a sign-in reply pushed last is shown.
    void settle() {
        push({signInReply()});
        // The wanted count includes every sign-in reply pushed so far plus this one. The long
        // ceiling covers the big scripts, and the idle wait confirms the handler has returned.
        ASSERT_TRUE(ui.waitFor("updateRegistrationUIRedBorder", signInReplies_, std::chrono::seconds(60)));
        testutil::waitUntil([&] { return client.isIdle.load(); }, std::chrono::seconds(30));
    }

    // The user interface calls as text, with the text of every received message.
    std::vector<std::string> shown() {
        // The lock is held while reading text through each recorded Message pointer, because those
        // messages live in the chat that the handlers change.
        auto lock = client.lockState();
        std::vector<std::string> out;
        for (const auto& call : ui.calls()) {
            std::string line = call.name;
            for (const auto& arg : call.args) line += " " + arg;
            // For onMessageReceived, the message text is appended after the hash, which matches
            // the shown text that chat() builds.
            if (call.name == "onMessageReceived") line += " " + static_cast<const Message*>(call.pointer)->text;
            out.push_back(line);
        }
        return out;
    }

    // What the script must show, in order, and where its drops must be logged;
    // the sign-in replies of `early` come first since they never wait.
    static void expect(const std::vector<Step>& early, const std::vector<Step>& later,
                       std::vector<std::string>& calls, std::vector<std::size_t>& dropsAt) {
        // Sign-in replies from early are shown first, in script order, because they were handled
        // while the chat screen was not ready.
        for (const Step& step : early)
            if (step.frame.id == toId(MessageType::RegistrationFail)) calls.push_back(step.shown[0]);
        calls.push_back("updateRegistrationUIRedBorder");  // settle()
        auto add = [&](const Step& step) {
            // A drop's position is the number of calls expected before it, the same measure that
            // PlacedLog records for its log line.
            if (step.dropped) dropsAt.push_back(calls.size());
            calls.insert(calls.end(), step.shown.begin(), step.shown.end());
        };
        // The rest of early follows in script order, released once isUiReady is set, and then
        // every step of later.
        for (const Step& step : early)
            if (step.frame.id != toId(MessageType::RegistrationFail)) add(step);
        for (const Step& step : later) add(step);
        calls.push_back("updateRegistrationUIRedBorder");  // settle()
    }

    Chat* bob_ = nullptr;
    std::vector<std::string> ids_;
    std::string lastStatus_;
    std::size_t signInReplies_ = 0;
};

// Stops the delivery thread before the log that it writes to goes.
struct StopsDelivery {
    Client& client;
    ~StopsDelivery() { client.stopThreads(); }
};

TEST_F(LookAheadTest, HandlingOrderAndDropsStayAsWithoutIt) {
    // Two runs of ahead-of-time unwraps: a backlog set aside until the chat
    // screen is ready, then messages that arrive while it is shown.
    ids_.push_back("{none}");
    // "{none}" is seeded in ids_ before the scripts are built, and the final check subtracts it,
    // so bob must hold exactly one message per chat step.
    const std::vector<Step> waiting = mixedSteps("w", 180);
    const std::vector<Step> live = mixedSteps("l", 120);
    PlacedLog log(ui);
    StopsDelivery stops{client};

    // The backlog is pushed before the delivery thread starts, so all of it is queued from the
    // first take.
    push(waiting);
    client.runThread();
    settle();
    ASSERT_EQ(ui.count("onMessageReceived"), 0u) << "a chat message was handled before the chat screen";
    client.isUiReady = true;
    push(live);
    settle();
    client.stopThreads();

    std::vector<std::string> calls;
    std::vector<std::size_t> dropsAt;
    expect(waiting, live, calls, dropsAt);
    const std::vector<std::string> seen = shown();
    ASSERT_EQ(seen.size(), calls.size());
    // Calls are compared one by one, so the first difference reports its index.
    for (std::size_t i = 0; i < calls.size(); ++i) ASSERT_EQ(seen[i], calls[i]) << "at " << i;

    std::vector<std::size_t> loggedAt;
    // The drop lines are matched by their fixed prefix. Their positions must equal where the
    // dropped steps fall among the expected calls.
    for (const auto& [at, line] : log.lines("Reply of type 10 dropped: ")) loggedAt.push_back(at);
    EXPECT_EQ(loggedAt, dropsAt);
    auto lock = client.lockState();
    EXPECT_EQ(bob_->messages.size(), ids_.size() - 1);
    // bob keeps one message per chat step and the last status of the live script.
    EXPECT_EQ(bob_->friendLastSeen, lastStatus_);
}

TEST_F(LookAheadTest, UnwrapsMadeBeforeTheKeyChangedAreNotUsed) {
    // Set aside with my current key, handled after the profile brought another:
    // only what is wrapped for the key in use by then may be read.
    const CryptoPP::RSAFunction& profileKey = testKey(0).publicKey;
    std::vector<Step> waiting;
    // Odd i are wrapped for the profile's key and must show. Even i are wrapped for my starting
    // key; handled after the switch, they must be logged as dropped with nothing shown.
    for (int i = 0; i < 40; ++i) {
        const std::string id = "{k" + std::to_string(i) + "}";
        if (i % 2)
            waiting.push_back(wrappedFor(profileKey, id, "for the profile's key " + std::to_string(i)));
        else
            waiting.push_back({wrappedFor(ownPair().publicKey, id, "old").frame, {}, true});
    }
    // A status under the old key shows nothing and is not marked dropped, so it stays out of
    // dropsAt and is counted by the separate prefix checked last. The status under the new key
    // must show.
    waiting.push_back({status("old key", ownPair().publicKey).frame, {}, false});
    waiting.push_back(status("new key", profileKey));
    PlacedLog log(ui);
    StopsDelivery stops{client};

    push(waiting);
    client.runThread();
    settle();
    drainSharedPool();  // every unwrap that ran ahead with the old key has finished
    // The key switch comes after the early unwraps ran but before isUiReady releases the backlog,
    // so every backlog message is handled under the profile's key.
    client.setPrivateKey(testKey(0).privateKey);
    client.isUiReady = true;
    settle();
    client.stopThreads();

    std::vector<std::string> calls;
    std::vector<std::size_t> dropsAt;
    // Nothing is pushed live, so expect gets an empty later list.
    expect(waiting, {}, calls, dropsAt);
    EXPECT_EQ(shown(), calls);
    std::vector<std::size_t> loggedAt;
    for (const auto& [at, line] : log.lines("Reply of type 10 dropped: ")) loggedAt.push_back(at);
    EXPECT_EQ(loggedAt, dropsAt);
    EXPECT_EQ(log.lines("Reply of type 12 dropped: ").size(), 1u);
}

// ---- file groups

class NoticeTest : public ReplyTest {
protected:
    // An incoming-file notice of bob's for me; the file key wrapped for me.
    std::string notice(const std::string& messageId, const std::string& fileId, int count,
                       const std::string& caption = "", const std::string& sender = "bob") {
        // Layout: key line, file id, message id, my hash, sender's hash, sealed file name
        // "<fileId>.txt", size 12, sealed time, the sealed caption or an empty line, and the
        // group's file count.
        const SealedFor s(ownPair().publicKey);
        return s.keyLine + "\n" + fileId + "\n" + messageId + "\n" + me() + "\n" + sha256Hex(sender) + "\n" +
               s.field(fileId + ".txt") + "\n12\n" + s.field("08:15") + "\n" +
               (caption.empty() ? "" : s.field(caption)) + "\n" + std::to_string(count);
    }

    // True when the one message shown since ui.clear() is the chat's newest, the
    // whole group in order with its caption, and nothing of it is left pending.
    bool shownWhole(Chat* chat, const std::string& group, const std::vector<std::string>& fileIds) {
        // Fails early unless exactly one message showed, because the pointer checks below would
        // otherwise read the wrong call.
        if (ui.count("onMessageReceived") != 1u) {
            ADD_FAILURE() << ui.count("onMessageReceived") << " messages shown";
            return false;
        }
        // Once the group is shown, the store must hold no pending blob for it.
        EXPECT_FALSE(client.database().blobExists(me(), group));
        auto lock = client.lockState();
        const auto* m = static_cast<const Message*>(ui.last("onMessageReceived").pointer);
        EXPECT_EQ(m, chat->messages.back());
        EXPECT_EQ(m->id, group);
        // Expects the caption "cap", which every group these tests complete carries on its last
        // file.
        EXPECT_EQ(m->text, "cap");
        std::vector<std::string> ids;
        for (const fileWrapper& w : m->files) ids.push_back(w.file.fileId);
        EXPECT_EQ(ids, fileIds);
        return !testing::Test::HasFailure();
    }
};

TEST_F(NoticeTest, ThreeNoticesMakeOneMessageShownOnceComplete) {
    client.isUiReady = true;
    addChat("bob");
    deliver(MessageType::IncomingFile, notice("{g}", "{f1}", 3));
    // The first notice only raises the incoming-files indicator, under bob's hash.
    EXPECT_EQ(ui.names(), std::vector<std::string>{"showIncomingFilesIndicator"});
    EXPECT_EQ(ui.last("showIncomingFilesIndicator").args, std::vector<std::string>{sha256Hex("bob")});
    deliver(MessageType::IncomingFile, notice("{g}", "{f2}", 3));
    deliver(MessageType::IncomingFile, notice("{g}", "{f1}", 3));  // the same notice again
    // The second notice and a repeat of the first add no calls, so there is one call in total so
    // far.
    EXPECT_EQ(ui.calls().size(), 1u);
    deliver(MessageType::IncomingFile, notice("{g}", "{f3}", 3, "the caption"));

    // The third notice completes the group. It shows once, as one message with the group id, the
    // last notice's caption and time, and the three files in arrival order, none loaded and each
    // keeping its wrapped key.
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
    // A chat for carol is created at index 0 and holds the one-file message, pushing bob to index
    // 1.
    const auto carol = client.findChat(sha256Hex("carol"));
    ASSERT_TRUE(carol);
    EXPECT_EQ((*carol)->layoutIndex, 0);
    EXPECT_EQ(bob->layoutIndex, 1);
    ASSERT_EQ((*carol)->messages.size(), 1u);
    EXPECT_EQ((*carol)->messages[0]->files.size(), 1u);
    // One sender-info request goes out, naming me first and carol's hash second.
    const auto asked = framesOf(MessageType::RequestSenderInfo);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(RecordingClient::textOf(asked[0]), "GET\n" + me() + "\n" + sha256Hex("carol") + "\n");
}

// A sender that sends a delivered group again (its "Send again" after it lost
// the report of the end) must not make the friend get it twice, by notice or
// with the content.
TEST_F(NoticeTest, AGroupTheChatHoldsAlreadyIsNotDeliveredAgain) {
    client.isUiReady = true;
    Chat* bob = addChat("bob");
    deliver(MessageType::IncomingFile, notice("{g}", "{f1}", 2));
    deliver(MessageType::IncomingFile, notice("{g}", "{f2}", 2, "cap"));
    ASSERT_EQ(ui.count("onMessageReceived"), 1u);
    ui.clear();

    // Notices in a different order, and then the content of {f1}, all for a group that bob's chat
    // already holds.
    deliver(MessageType::IncomingFile, notice("{g}", "{f2}", 2, "cap"));
    deliver(MessageType::IncomingFile, notice("{g}", "{f1}", 2));
    writeFile("again.bin", "content");
    net::File file;
    file.fileId = "{f1}";
    file.messageId = "{g}";
    file.filesCount = "2";
    file.senderLoginHash = sha256Hex("bob");
    file.receiverLoginHash = me();
    file.fileName = "again.bin";
    file.filePath = (fs::current_path() / "again.bin").string();
    client.onFile(file);

    EXPECT_TRUE(ui.calls().empty()) << ui.names().front();
    EXPECT_FALSE(fs::exists(file.filePath)) << "the copy nothing shows stays in the downloads";
    EXPECT_FALSE(client.database().blobExists(me(), "{g}"));
    auto lock = client.lockState();
    ASSERT_EQ(bob->messages.size(), 1u);
    // bob still holds one message with two files.
    EXPECT_EQ(bob->messages[0]->files.size(), 2u);
}

// A file of a group that comes twice (resent after a kill or a lost end while
// the group was still arriving) is counted once, whatever way either copy came:
// the group waits for the files it lacks, and every file of it stays.
TEST_F(NoticeTest, AFileThatComesAgainIsCountedOnceWhereverItComes) {
    client.isUiReady = true;
    Chat* bob = addChat("bob");
    enum Way { Notice, Content };
    int run = 0;
    // A count of 2 gives 3 (repeated, after) pairs and a count of 3 gives 6. Each pair is tried
    // with 4 pairs of ways, making 36 runs with one group each.
    for (const int count : {2, 3}) {
        for (int repeated = 0; repeated < count; ++repeated) {
            // The copy comes right after the arrival at `after` (the last: once the group is shown).
            for (int after = repeated; after < count; ++after) {
                for (const Way first : {Notice, Content}) {
                    for (const Way again : {Notice, Content}) {
                        ++run;
                        SCOPED_TRACE("files " + std::to_string(count) + ", file " + std::to_string(repeated) +
                                     " again after arrival " + std::to_string(after) +
                                     (first == Notice ? ", by notices" : ", with content") +
                                     (again == Notice ? ", again by notice" : ", again with content"));
                        // Each run has its own group and file ids, so runs cannot see each other's
                        // files.
                        const std::string group = "{g" + std::to_string(run) + "}";
                        auto fileId = [&](int i) { return "{" + std::to_string(run) + "-" + std::to_string(i) + "}"; };
                        std::string copyPath;
                        auto arrive = [&](int i, Way way, const std::string& copy) {
                            // Only the last file carries the caption, so the group's text is "cap"
                            // whichever file completes it.
                            const std::string caption = i == count - 1 ? "cap" : "";
                            if (way == Notice) {
                                deliver(MessageType::IncomingFile, notice(group, fileId(i), count, caption));
                                return;
                            }
                            // A copy is written under a name ending in " again", so its path
                            // differs from the first arrival's and copyPath checks that copy
                            // alone.
                            const fs::path path = fs::current_path() / (fileId(i) + copy + ".bin");
                            writeFile(path.string(), "content of " + fileId(i) + copy);
                            if (!copy.empty()) copyPath = path.string();
                            net::File file;
                            file.fileId = fileId(i);
                            file.messageId = group;
                            file.filesCount = std::to_string(count);
                            file.senderLoginHash = sha256Hex("bob");
                            file.receiverLoginHash = me();
                            file.fileName = fileId(i) + ".bin";
                            file.caption = caption;
                            file.time = "08:15";
                            file.filePath = path.string();
                            client.onFile(file);
                        };
                        ui.clear();
                        for (int i = 0; i < count; ++i) {
                            arrive(i, first, "");
                            // The repeat of file `repeated` comes right after arrival `after`.
                            // With after == count - 1, it comes once the group is already shown.
                            if (i == after) arrive(repeated, again, " again");
                        }

                        std::vector<std::string> ids;
                        for (int i = 0; i < count; ++i) ids.push_back(fileId(i));
                        ASSERT_TRUE(shownWhole(bob, group, ids));
                        auto lock = client.lockState();
                        const Message* m = bob->messages.back();
                        for (int i = 0; i < count; ++i) {
                            // Notices give unloaded files and content gives loaded ones. A copy
                            // never changes which, and content that came first must still be on
                            // disk.
                            EXPECT_EQ(m->files[i].isLoaded, first == Content);
                            if (first == Content) {
                                EXPECT_TRUE(fs::exists(m->files[i].file.filePath)) << "a file of the group was deleted";
                            }
                        }
                        if (again == Content) {
                            EXPECT_FALSE(fs::exists(copyPath)) << "the copy nothing shows stays in the downloads";
                        }
                    }
                }
            }
        }
    }
    auto lock = client.lockState();
    // One message per run, 36 in all.
    EXPECT_EQ(bob->messages.size(), static_cast<std::size_t>(run));
}

// A group whose first file comes while another program holds the store (or it
// did not open) waits in memory instead of being lost, and goes to the store
// once it takes writes again, so a restart would keep what came.
TEST_F(NoticeTest, AGroupTheStoreCannotTakeWaitsInMemoryAndGoesThereOnceItCan) {
    client.isUiReady = true;
    Chat* bob = addChat("bob");
    struct Case {
        int count;
        int heldUntil;  // the store is held while this many files arrive
    };
    // The cases cover every held span for groups of one to three files. In {3, 1}, file 0 arrives
    // while the store is held; the store is freed before file 1, and after file 1 it reports 2
    // received.
    const Case cases[] = {{1, 1}, {2, 1}, {2, 2}, {3, 1}, {3, 2}, {3, 3}};
    int run = 0;
    for (const Case& c : cases) {
        ++run;
        SCOPED_TRACE(std::to_string(c.count) + " files, the store held for " + std::to_string(c.heldUntil));
        const std::string group = "{h" + std::to_string(run) + "}";
        auto fileId = [&](int i) { return "{h" + std::to_string(run) + "-" + std::to_string(i) + "}"; };
        sqlite3* holder = nullptr;
        // A second connection to the database file, with an exclusive transaction, keeps the
        // client from writing until it is rolled back.
        ASSERT_EQ(sqlite3_open(Database::kFileName, &holder), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
        ui.clear();
        for (int i = 0; i < c.count; ++i) {
            if (i == c.heldUntil) {
                sqlite3_exec(holder, "ROLLBACK;", nullptr, nullptr, nullptr);
                sqlite3_close(holder);
                holder = nullptr;
            }
            deliver(MessageType::IncomingFile, notice(group, fileId(i), c.count, i == c.count - 1 ? "cap" : ""));
            // The first file is delivered twice; the repeat must not raise the received count.
            if (i == 0) deliver(MessageType::IncomingFile, notice(group, fileId(0), c.count));  // a repeat
            // Checked only once the store is free and before the last file. Every file so far,
            // including those that came while it was held, must be counted there.
            if (holder == nullptr && i + 1 < c.count) {
                EXPECT_TRUE(client.database().blobExists(me(), group)) << "after file " << i;
                EXPECT_EQ(client.database().getFilesReceived(me(), group), i + 1);
            }
        }
        // In {1, 1}, {2, 2} and {3, 3} the store is held for every file, so it is freed only here,
        // after the group completed in memory.
        if (holder != nullptr) {
            sqlite3_exec(holder, "ROLLBACK;", nullptr, nullptr, nullptr);
            sqlite3_close(holder);
        }
        std::vector<std::string> ids;
        for (int i = 0; i < c.count; ++i) ids.push_back(fileId(i));
        EXPECT_TRUE(shownWhole(bob, group, ids));
    }
}

// A file the user asked for that the server sends under a message that does
// not hold it shows nowhere: it leaves the downloads, and the request stays
// for the file its own message waits for.
TEST_F(NoticeTest, ARequestedFileSentUnderAnotherMessageLeavesTheDownloads) {
    client.isUiReady = true;
    Chat* bob = addChat("bob");
    deliver(MessageType::IncomingFile, notice("{g1}", "{f1}", 1));
    deliver(MessageType::IncomingFile, notice("{g2}", "{f2}", 1));
    // Only {f1} is requested. {g1} holds {f1} and {g2} holds {f2}.
    client.database().addRequestedFile(me(), "{f1}");
    const struct {
        const char* messageId;
        bool loaded;
    } cases[] = {{"{no such message}", false}, {"{g2}", false}, {"{g1}", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.messageId);
        ui.clear();
        const std::string path = (fs::current_path() / "f1.bin").string();
        writeFile(path, "content");
        net::File file;
        file.fileId = "{f1}";
        file.messageId = c.messageId;
        file.filesCount = "1";
        file.senderLoginHash = sha256Hex("bob");
        file.receiverLoginHash = me();
        file.fileName = "f1.bin";
        file.filePath = path;
        client.onFile(file);

        // The file stays on disk and counts as loaded only when its message id is the one that
        // holds it. Otherwise it leaves the downloads and nothing is shown.
        EXPECT_EQ(fs::exists(path), c.loaded);
        EXPECT_EQ(ui.count("requestedFileLoaded"), c.loaded ? 1u : 0u);
        EXPECT_EQ(client.database().getRequestedFiles(me()).empty(), c.loaded);
        auto lock = client.lockState();
        EXPECT_EQ(bob->messages[0]->files[0].isLoaded, c.loaded);
        // {g2}'s file is never marked loaded, whichever case ran.
        EXPECT_FALSE(bob->messages[1]->files[0].isLoaded);
    }
}

// A file asked for while another program held the store still finds its
// message when it comes: the request is kept for this run, not only on disk.
TEST_F(NoticeTest, AFileAskedForWhileTheStoreIsHeldIsLoadedWhenItComes) {
    client.isUiReady = true;
    Chat* bob = addChat("bob");
    deliver(MessageType::IncomingFile, notice("{g1}", "{f1}", 1));
    fileWrapper asked;
    {
        auto lock = client.lockState();
        asked = bob->messages[0]->files[0];
    }
    {
        sqlite3* holder = nullptr;
        ASSERT_EQ(sqlite3_open(Database::kFileName, &holder), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
        // The request is made while another connection holds the exclusive lock, so the store
        // cannot take it.
        client.requestFile(asked);
        sqlite3_exec(holder, "ROLLBACK;", nullptr, nullptr, nullptr);
        sqlite3_close(holder);
    }
    // The store has no record of it, so the match below must come from the request the client
    // keeps in memory.
    ASSERT_TRUE(client.database().getRequestedFiles(me()).empty()) << "the store took the request after all";
    ui.clear();
    const std::string path = (fs::current_path() / "f1.bin").string();
    writeFile(path, "content");
    net::File file = asked.file;
    file.receiverLoginHash = me();
    file.filePath = path;
    client.onFile(file);

    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(ui.count("requestedFileLoaded"), 1u);
    auto lock = client.lockState();
    EXPECT_TRUE(bob->messages[0]->files[0].isLoaded);
    // The in-memory request is consumed once the file loads.
    EXPECT_FALSE(client.isRequestedFile(me(), "{f1}"));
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

    // Four requests go out, in this order: the chat message, the read receipt, the file request
    // and the status broadcast.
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

    // Handing every request back as a failed send shows setRetry for the chat message and an error
    // for the file request. The receipt and the status show nothing.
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
    // needsRetry is reset first, so the check below shows that the file send error sets it again.
    mine->needsRetry = false;
    // A failed file send for {mine} to bob marks that same message for retry.
    client.onFileSendError(asio::error::broken_pipe, sent);
    EXPECT_EQ(ui.names(), std::vector<std::string>{"setRetry"});
    EXPECT_TRUE(mine->needsRetry);

    ui.clear();
    // A receive error with no file only reports the connection. With the asked file, it also
    // reports that file as not loaded.
    client.onFileReceiveError(asio::error::eof, std::nullopt);
    client.onFileReceiveError(asio::error::eof, asked.file);
    EXPECT_EQ(ui.names(), (std::vector<std::string>{"showConnectionError", "showConnectionError",
                                                    "requestedFileUnLoadedError"}));

    ui.clear();
    // Once bob's chat is gone, the chat message's return shows nothing, but the file request still
    // reports its error.
    client.removeChat(sha256Hex("bob"));
    for (const net::Message& f : client.frames()) client.onMessageSendError(asio::error::connection_reset, f);
    EXPECT_EQ(ui.names(), std::vector<std::string>{"requestedFileUnLoadedError"});  // no chat needed for it
}

// A save passes over a chat whose history did not change since the store got
// it, so every path that changes a stored field must count the change: each
// case saves, changes one chat through the client, saves again, and finds the
// chat's history in the store as it is in memory.
TEST_F(ReplyTest, EveryChangeOfAStoredFieldReachesTheNextSave) {
    client.isUiReady = true;
    struct Held {
        Chat* chat = nullptr;
        std::string login;
        Message* mine = nullptr;       // a text sent
        Message* theirs = nullptr;     // a text received, read
        Message* sentFile = nullptr;   // a file under way
        Message* askedFile = nullptr;  // a file received, not loaded
        net::Message frame;            // the last request the case's first step sent
    };
    // The last captured request of a type, or an empty frame when none was sent.
    const auto lastFrame = [&](MessageType type) {
        const auto frames = framesOf(type);
        return frames.empty() ? net::Message() : frames.back();
    };
    // Each case's before step runs ahead of the first save, so requests it makes are not part of
    // the change. change is the single step whose effect must reach the store.
    const struct {
        const char* name;
        std::function<void(Held&)> before;  // ahead of the first save
        std::function<void(Held&)> change;
    } cases[] = {
        {"a message arrives", {},
         [&](Held& h) { deliver(MessageType::ChatMessage, relayed(h.login, {"{new}"}, {"hi", "10:00"})); }},
        {"a message is sent", {}, [&](Held& h) { client.sendChatMessage(friendPair().publicKey, h.login, h.mine); }},
        {"a sent message is delivered",
         [&](Held& h) {
             client.sendChatMessage(friendPair().publicKey, h.login, h.mine);
             h.frame = lastFrame(MessageType::ChatMessage);
         },
         [&](Held& h) { client.onMessageDelivered(h.frame); }},
        {"a read receipt comes back",
         [&](Held& h) {
             client.sendReadReceipt(h.login, h.theirs);
             h.frame = lastFrame(MessageType::ReadReceipt);
         },
         [&](Held& h) { client.onMessageSendError(asio::error::connection_reset, h.frame); }},
        {"a read receipt arrives", {},
         [&](Held& h) { deliver(MessageType::ReadReceipt, relayed(h.login, {}, {h.mine->id})); }},
        {"files are sent", {}, [&](Held& h) { client.sendFiles(h.sentFile); }},
        {"a file's end is reported", {},
         [&](Held& h) { client.onFileSendProgress(h.sentFile->files[0].file, 100); }},
        {"a requested file arrives", [&](Held&) { client.database().addRequestedFile(me(), "{asked}"); },
         [&](Held& h) {
             net::File file = h.askedFile->files[0].file;
             file.filePath = (fs::current_path() / (h.login + ".bin")).string();
             writeFile(file.filePath, "content");
             client.onFile(file);
         }},
    };
    // Saves every chat under the state lock in one call, with the client's keys, key string,
    // hidden flag and database.
    const auto save = [&] {
        auto lock = client.lockState();
        config().save(client.getPublicKey(), client.getPrivateKey(), client.getConfigKeyString(), client.chats(),
                      client.isHidden(), client.database());
    };
    // A message's serialize text stands for its stored fields, so comparing these lists compares
    // what the store should hold.
    const auto texts = [](const std::vector<Message*>& messages) {
        std::vector<std::string> out;
        for (const Message* m : messages) out.push_back(m->serialize());
        return out;
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Held h;
        // A new friend per case, so each case starts from a chat the store has not seen.
        h.login = "friend" + std::to_string(n++);
        h.chat = addChat(h.login);
        const std::string hash = sha256Hex(h.login);
        auto message = [&](const char* id, bool mine) {
            auto* m = new Message;
            m->id = std::string("{") + id + "}";
            m->text = id;
            m->time = "09:00";
            m->isMine = mine;
            return m;
        };
        h.mine = message("mine", true);
        h.theirs = message("theirs", false);
        // theirs starts as read, so the returned-receipt case can clear it.
        h.theirs->isRead = true;
        auto file = [](const char* id, const Message* of, const std::string& from, const std::string& to,
                       const char* name) {
            net::File f;
            f.fileId = std::string("{") + id + "}";
            f.messageId = of->id;
            f.senderLoginHash = from;
            f.receiverLoginHash = to;
            f.fileName = name;
            f.filesCount = "1";
            return f;
        };
        h.sentFile = message("sent file", true);
        h.sentFile->isSending = true;
        // The sent file is marked as loading, with isSending set on its message, like a send under
        // way.
        fileWrapper sending(true, file("sent", h.sentFile, me(), hash, "sent.txt"));
        sending.isLoading = true;
        h.sentFile->files.push_back(sending);
        h.askedFile = message("asked file", false);
        // The asked file is an unloaded file from the friend to me. Its id {asked} matches the
        // request that the last case adds.
        h.askedFile->files.emplace_back(false, file("asked", h.askedFile, hash, me(), "asked.bin"));
        {
            auto lock = client.lockState();
            h.chat->messages = {h.mine, h.theirs, h.sentFile, h.askedFile};
        }
        if (c.before) c.before(h);
        // The first save records the chat, and saved holds the serialized history at that point.
        save();
        std::vector<std::string> saved;
        {
            auto lock = client.lockState();
            saved = texts(h.chat->messages);
        }

        c.change(h);
        save();
        std::vector<std::string> held;
        {
            auto lock = client.lockState();
            held = texts(h.chat->messages);
        }
        // A case that changed nothing in memory would pass the store check without proving
        // anything, so it fails here instead.
        ASSERT_NE(held, saved) << "the case changed nothing stored";
        std::vector<Message*> stored;
        // The history is read back with my private key, and every loaded message is deleted after
        // the comparison.
        client.database().loadMessages(ownPair().privateKey, config().login, h.login, stored);
        EXPECT_EQ(texts(stored), held);
        for (Message* m : stored) delete m;
    }
}

// Transfer reports and handed-back messages carry the friend's hash from the
// time of the send; a friend who changes login meanwhile keeps the outcome.
TEST_F(ReplyTest, OutcomesReachAMessageWhoseFriendChangedLoginDuringTheSend) {
    client.isUiReady = true;
    Chat* bob = addChat("bob");
    auto* text = new Message;
    text->id = "{text}";
    text->text = "hello";
    text->isMine = true;
    auto* files = new Message;
    files->id = "{files}";
    files->isMine = true;
    files->isSending = true;
    // Two files of one message, under way to bob's hash, both loading.
    for (int i = 0; i < 2; ++i) {
        net::File f;
        f.fileId = "{f" + std::to_string(i) + "}";
        f.messageId = files->id;
        f.receiverLoginHash = sha256Hex("bob");
        fileWrapper w(true, f);
        w.isLoading = true;
        files->files.push_back(w);
    }
    auto* acknowledged = new Message;
    acknowledged->id = "{acknowledged}";
    acknowledged->text = "arrives";
    acknowledged->isMine = true;
    {
        auto lock = client.lockState();
        bob->messages = {text, files, acknowledged};
    }
    // Both texts are sent while the friend is still bob, so their frames carry bob's hash.
    client.sendChatMessage(friendPair().publicKey, "bob", text);
    client.sendChatMessage(friendPair().publicKey, "bob", acknowledged);
    ASSERT_EQ(framesOf(MessageType::ChatMessage).size(), 2u);

    const SealedFor s(ownPair().publicKey);
    // The reply renames bob's chat to robert; the map then finds the same chat under robert's
    // hash.
    deliver(MessageType::UserInfoSuccess, s.keyLine + "\n" + s.field("bob") + "\n" + s.field("Bob B") + "\n" +
                                              s.field("online") + "\n" + s.field("false") + "\n" +
                                              friendPair().publicText + "\n" + s.field("robert"));
    {
        auto lock = client.lockState();
        ASSERT_EQ(*client.findChat(sha256Hex("robert")), bob);
    }
    ui.clear();

    // Each outcome refers to bob's old hash: file 0 finishes, file 1 fails, the first text is
    // handed back, and the second is acknowledged.
    client.onFileSendProgress(files->files[0].file, 100);
    client.onFileSendError(asio::error::broken_pipe, files->files[1].file);
    client.onMessageSendError(asio::error::connection_reset, framesOf(MessageType::ChatMessage)[0]);
    client.onMessageDelivered(framesOf(MessageType::ChatMessage)[1]);

    auto lock = client.lockState();
    EXPECT_FALSE(acknowledged->isSending) << "delivered, yet offered again after a restart";
    EXPECT_FALSE(acknowledged->needsRetry);
    EXPECT_FALSE(files->files[0].isLoading || files->files[0].isNeedToResend) << "its end was lost";
    EXPECT_TRUE(files->files[1].isNeedToResend);
    EXPECT_TRUE(files->needsRetry);
    EXPECT_FALSE(files->isSending);
    EXPECT_TRUE(text->needsRetry);
    // Two retries are expected, for the failed file's message and for the handed-back text, both
    // reported under the new login.
    ASSERT_EQ(ui.count("setRetry"), 2u);
    for (const auto& call : ui.calls()) {
        if (call.name == "setRetry") {
            EXPECT_EQ(call.args, std::vector<std::string>{"robert"});
        }
    }
}

// ---- staged copies of sent files

// The sender's own bubble shows and opens its files from the staged copies, so
// they outlive the upload: a copy removed when its last byte went out left a
// picture to decode from nothing and a file row that opened nothing.
TEST_F(ReplyTest, StagedCopiesStayOnceTheirFilesHaveArrived) {
    client.isUiReady = true;
    Chat* bob = addChat("bob");
    auto* m = new Message;
    m->id = "{m}";
    m->isMine = true;
    writeFile("original", "content");
    for (int i = 0; i < 2; ++i) {
        net::File f;
        f.fileId = "{f" + std::to_string(i) + "}";
        f.messageId = m->id;
        f.receiverLoginHash = sha256Hex("bob");
        f.fileName = "x.png";
        // stageCopy gives an empty path on failure, which is checked next. Both copies come from
        // the same original.
        f.filePath = stageCopy(f.fileId, "original", f.fileName);
        ASSERT_FALSE(f.filePath.empty());
        fileWrapper w(true, f);
        w.isLoading = true;
        m->files.push_back(w);
    }
    {
        auto lock = client.lockState();
        bob->messages.push_back(m);
    }
    // Both files report their last byte, and their copies must still exist afterwards.
    for (const fileWrapper& w : m->files) client.onFileSendProgress(w.file, 100);
    std::vector<std::string> paths;
    for (const fileWrapper& w : m->files) paths.push_back(w.file.filePath);
    for (const std::string& p : paths) EXPECT_TRUE(fs::exists(p)) << p;
    client.removeChat(sha256Hex("bob"));  // deletes m
    // Removing the message is what deletes its copies.
    for (const std::string& p : paths) EXPECT_FALSE(fs::exists(p)) << p;
}

TEST_F(ReplyTest, StagedCopiesGoWithTheirChat) {
    Chat* bob = addChat("bob");
    Chat* carol = addChat("carol");
    writeFile("original", "content");
    // Adds a message with one file at path to chat and returns the path. No lock is taken, since
    // no client thread runs in this test.
    auto message = [](Chat* chat, const std::string& fileId, bool mine, const std::string& path) {
        auto* m = new Message;
        m->id = "{m" + fileId + "}";
        m->isMine = mine;
        net::File f;
        f.fileId = fileId;
        f.filePath = path;
        m->files.emplace_back(true, f);
        chat->messages.push_back(m);
        return path;
    };
    const std::string bobs = message(bob, "{b}", true, stageCopy("{b}", "original", "b.txt"));
    const std::string carols = message(carol, "{c}", true, stageCopy("{c}", "original", "c.txt"));
    writeFile("Downloads/received.txt", "from bob");
    const std::string received = message(bob, "{r}", false, "Downloads/received.txt");
    writeFile("elsewhere.txt", "not a staged copy");
    message(bob, "{e}", true, "elsewhere.txt");

    client.removeChat(sha256Hex("bob"));
    // Bob's staging folder goes as a whole. Carol's copy, the file bob sent me in Downloads, and a
    // file of mine outside staging all remain.
    EXPECT_FALSE(fs::exists(fs::path(bobs).parent_path()));
    EXPECT_TRUE(fs::exists(carols));
    EXPECT_TRUE(fs::exists(received));
    EXPECT_TRUE(fs::exists("elsewhere.txt"));
}

// ---- update files

class UpdateFileTest : public ReplyTest {
protected:
    // An update file as the transport stores it, signed by `signer`.
    net::File updateFile(const std::string& name, const std::string& messageId, int count,
                         const CryptoPP::InvertibleRSAFunction& signer) {
        // The sender is "server" and the receiver is me. The file is written at the updater path,
        // holding the payload signed by signer.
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
    // versions.txt lists the offer's file names in arrival order, one per line. part2.exe holds
    // only the payload, without its signature.
    EXPECT_EQ(readFile("updaterTemporary/versions.txt"), "part1\npart2\n");
    EXPECT_EQ(readFile("updaterTemporary/part2.exe"), "payload of part2");
}

TEST_F(UpdateFileTest, FilesTheTrustedPublisherDidNotSignAreDeleted) {
    client.isUiReady = true;
    net::File tampered = updateFile("tampered", "{a}", 1, publisherPair().privateKey);
    std::string bytes = readFile(tampered.filePath);
    // One bit flipped at byte 3, which must break the signature.
    bytes[3] ^= 1;
    writeFile(tampered.filePath, bytes);
    const net::File unsignedFile = [&] {
        net::File f = updateFile("unsigned", "{b}", 1, publisherPair().privateKey);
        writeFile(f.filePath, "no trailer at all");
        return f;
    }();
    // Signed by the wrong key, altered, and without a signature: each file is deleted on arrival,
    // and none starts an update.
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
    // The file holds the key text with a blank line and spaces around it, which the setting must
    // trim.
    writeFile("publisher.txt", "\n  KEYTEXTFROMFILE \n");
    struct Case {
        const char* key;
        const char* file;
        std::string expected;
    };
    // The key variable wins when it is non-empty, and an empty one falls through to the file. A
    // missing file gives an empty result, and with neither set the result is also empty, so there
    // is no default key.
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
        // The failure message names both inputs, with "-" for a null one.
        EXPECT_EQ(trustedPublisherKeySetting(), c.expected)
            << (c.key ? c.key : "-") << " " << (c.file ? c.file : "-");
    }
}

}  // namespace
