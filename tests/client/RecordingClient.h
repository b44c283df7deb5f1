#pragma once

// A Client that needs no server. It records every sender the user interface
// calls and every frame and file the client would hand to the transport.
// With forwardSenders false (the default, for widget tests) a sender is only
// recorded; with true it also runs the real sender, whose requests are then
// captured instead of sent.

#include "client/Client.h"
#include "model/Avatar.h"
#include "model/Chat.h"
#include "model/Message.h"
#include "net/File.h"
#include "net/Message.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace testutil {

// Every subclass stops the threads in its own destructor too (Client::stopThreads):
// a worker may still call in while the destructors below it change the object's type.
class RecordingClient : public Client {
public:
    struct Call {
        std::string name;
        std::vector<std::string> args;
        const void* pointer = nullptr;  // the Message* argument, if any
    };

    explicit RecordingClient(bool forwardSenders = false) : forward_(forwardSenders) {}
    ~RecordingClient() override { stopThreads(); }

    bool reconnectResult = true;  // what reconnect answers when not forwarding

    std::vector<Call> calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    std::vector<net::Message> frames() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_;
    }
    std::vector<net::File> files() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return files_;
    }

    std::size_t count(const std::string& name) const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::size_t n = 0;
        for (const auto& c : calls_) n += c.name == name ? 1 : 0;
        return n;
    }

    // The text of a captured frame, as the server would read it.
    static std::string textOf(net::Message frame) {
        std::string text;
        frame >> text;
        return text;
    }

    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.clear();
        frames_.clear();
        files_.clear();
    }

    void authorize(const std::string& loginHash, const std::string& passwordHash) override {
        record("authorize", {loginHash, passwordHash});
        if (forward_) Client::authorize(loginHash, passwordHash);
    }
    void registerUser(const std::string& login, const std::string& password, const std::string& name) override {
        record("registerUser", {login, password, name});
        if (forward_) Client::registerUser(login, password, name);
    }
    void createChat(const std::string& login) override {
        record("createChat", {login});
        if (forward_) Client::createChat(login);
    }
    void findUser(const std::string& text) override {
        record("findUser", {text});
        if (forward_) Client::findUser(text);
    }
    void broadcastStatus(const std::string& status) override {
        record("broadcastStatus", {status});
        if (forward_) Client::broadcastStatus(status);
    }
    void sendChatMessage(const CryptoPP::RSAFunction& friendKey, const std::string& friendLogin,
                         Message* message) override {
        record("sendChatMessage", {friendLogin}, message);
        if (forward_) Client::sendChatMessage(friendKey, friendLogin, message);
    }
    void sendReadReceipt(const std::string& friendLogin, Message* message) override {
        record("sendReadReceipt", {friendLogin}, message);
        if (forward_) Client::sendReadReceipt(friendLogin, message);
    }
    // Recorded as one receipt each, as the user interface asked for them.
    void sendReadReceipts(const std::string& friendLogin, const std::vector<Message*>& messages) override {
        for (Message* message : messages) record("sendReadReceipt", {friendLogin}, message);
        if (forward_) Client::sendReadReceipts(friendLogin, messages);
    }
    // Not forwarding: marked at once and recorded as one receipt each, oldest first, as if the
    // user interface had asked for them one by one. With holdReadThrough the request is only
    // recorded (the newest as its pointer) and kept: runHeldReadThrough then does what the
    // client's pool would.
    bool holdReadThrough = false;
    void sendReadReceiptsThrough(Chat* chat, const Message* newest) override {
        if (forward_ || holdReadThrough) record("sendReadReceiptsThrough", {}, newest);
        if (forward_) return Client::sendReadReceiptsThrough(chat, newest);
        std::string newestId;
        {
            auto lock = lockState();
            newestId = newest->id;
        }
        if (!holdReadThrough) return markAndRecord(chat, newest, newestId);
        std::lock_guard<std::mutex> lock(mutex_);
        heldReadThrough_.push_back({chat, newest, newestId});
    }
    void runHeldReadThrough() {
        std::vector<HeldReadThrough> held;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            held.swap(heldReadThrough_);
        }
        for (const HeldReadThrough& h : held) markAndRecord(h.chat, h.newest, h.newestId);
    }
    void sendTyping(const std::string& friendLogin, bool isTyping) override {
        record("sendTyping", {friendLogin, isTyping ? "1" : "0"});
        if (forward_) Client::sendTyping(friendLogin, isTyping);
    }
    void changeName(const std::string& name) override {
        record("changeName", {name});
        if (forward_) Client::changeName(name);
    }
    void checkLogin(const std::string& newLogin) override {
        record("checkLogin", {newLogin});
        if (forward_) Client::checkLogin(newLogin);
    }
    void changePassword(const std::string& newPasswordHash) override {
        record("changePassword", {newPasswordHash});
        if (forward_) Client::changePassword(newPasswordHash);
    }
    void verifyPassword(const std::string& passwordHash) override {
        record("verifyPassword", {passwordHash});
        if (forward_) Client::verifyPassword(passwordHash);
    }
    void requestUpdate() override {
        record("requestUpdate", {});
        if (forward_) Client::requestUpdate();
    }
    void requestFile(const fileWrapper& file) override {
        record("requestFile", {file.file.fileId});
        if (forward_) Client::requestFile(file);
    }
    void sendFiles(Message* message) override {
        record("sendFiles", {}, message);
        if (forward_) Client::sendFiles(message);
    }
    void resendFiles(Message* message) override {
        record("resendFiles", {}, message);
        if (forward_) Client::resendFiles(message);
    }
    void uploadAvatar(const Avatar& avatar) override {
        record("uploadAvatar", {avatar.path});
        if (forward_) Client::uploadAvatar(avatar);
    }
    bool reconnect() override {
        record("reconnect", {});
        return forward_ ? Client::reconnect() : reconnectResult;
    }
    void removeChat(const std::string& loginHash) override {
        record("removeChat", {loginHash});
        if (forward_) Client::removeChat(loginHash);
    }
    void deleteChatMessages(const std::string& friendLogin) override {
        record("deleteChatMessages", {friendLogin});
        if (forward_) Client::deleteChatMessages(friendLogin);
    }

protected:
    void queueMessage(const net::Message& message) override {
        std::lock_guard<std::mutex> lock(mutex_);
        frames_.push_back(message);
    }
    void queueFile(const net::File& file) override {
        std::lock_guard<std::mutex> lock(mutex_);
        files_.push_back(file);
    }

private:
    struct HeldReadThrough {
        Chat* chat;
        const Message* newest;
        std::string newestId;
    };
    void markAndRecord(Chat* chat, const Message* newest, const std::string& newestId) {
        std::vector<Message*> read;
        std::string login;
        {
            auto lock = lockState();
            read = markReadThroughLocked(*chat, newest, newestId);
            login = chat->friendLogin;
        }
        for (Message* message : read) record("sendReadReceipt", {login}, message);
    }
    void record(const char* name, std::vector<std::string> args, const void* pointer = nullptr) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back({name, std::move(args), pointer});
    }

    const bool forward_;
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::vector<net::Message> frames_;
    std::vector<net::File> files_;
    std::vector<HeldReadThrough> heldReadThrough_;
};

}  // namespace testutil
