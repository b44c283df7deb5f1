#pragma once

#include "client/UnwrapAhead.h"
#include "net/File.h"
#include "net/Message.h"

#include <cryptopp/secblock.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

class Avatar;
class Client;
class ConfigManager;
class Message;
class WorkPool;
class WorkerUI;

// Dispatches every message received on the messages connection, and every
// file the files connection delivers, to its handler. Runs on the delivery
// thread, one message or file at a time, in the order of arrival.
//
// Until the chat screen is ready (Client::isUiReady) a message other than the
// sign-in and registration replies is set aside, and so is everything that
// arrives behind it, so that the replies that need no waiting still pass;
// what was set aside is handled, still in order, once the screen is ready.
//
// A reply or file that cannot be read (bad framing, a key that does not
// unwrap, a field that does not decrypt, a number that is not one) is logged
// and dropped; what the handler changed before the failure stays changed.
//
// The key unwraps of relayed messages (chat messages, read receipts, statuses,
// typing notices) start on the work pool as soon as the delivery loop takes
// the messages in (lookAhead); handling itself stays one at a time, in order.
class ResponseHandler {
public:
    ResponseHandler(Client* client, std::shared_ptr<ConfigManager> configManager);
    ResponseHandler(Client* client, std::shared_ptr<ConfigManager> configManager, WorkPool& pool);
    ~ResponseHandler();
    ResponseHandler(const ResponseHandler&) = delete;
    ResponseHandler& operator=(const ResponseHandler&) = delete;

    void handleMessage(net::Message& message);
    // The routing of Client::onFile: search-result avatars, avatars, then ordinary files.
    void handleFile(const net::File& file);
    // Handles what was set aside, if the chat screen is ready by now.
    void handleWaiting();
    // A message the delivery loop has taken in and will deliver later.
    void lookAhead(const net::Message& message);
    std::size_t lookAheadDepth() const { return unwrapAhead_.depth(); }

    // Set once by the window before the client connects; read on every thread.
    void setWorkerUI(WorkerUI* worker) { workerUI_.store(worker); }
    WorkerUI* workerUI() const { return workerUI_.load(); }

    // Sign-in and registration.
    void onAuthorizationSuccess(const std::string& body);
    void onAuthorizationFail();
    void onRegistrationSuccess(const std::string& body);
    void onLoginSuccess(const std::string& body);
    void onMyInfo(const std::string& body);

    // Chats, messages and statuses.
    void onChatMessage(const std::string& body);
    void onReadReceipt(const std::string& body);
    void onStatus(const std::string& body);
    void onTyping(const std::string& body);
    void onStatuses(const std::string& body);
    void onCreateChatSuccess(const std::string& body);
    void onUserInfoSuccess(const std::string& body);
    void onCheckLoginSuccess(const std::string& body);
    void onFindUserResults(const std::string& body);

    // Files, avatars and updates.
    void onIncomingFile(const std::string& body);
    void onFileReceived(const net::File& file);
    void onRequestedFileReceived(const net::File& file);
    void addFileToMessage(Message* message, const net::File& file, bool isLoaded);
    void deliverMessage(Message* message, const std::string& senderHash, const std::string& recipientHash);
    void onAvatarFile(const net::File& file);
    void onFoundUserAvatarFile(const net::File& file);
    void onNewVersion(const std::string& body);
    void onUpdaterFile(net::File file);

private:
    using Waiting = std::variant<net::Message, net::File>;

    void dispatch(net::Message& message);
    void routeFile(const net::File& file);
    void groupStep(const net::File& file, bool isLoaded, const std::string& suffix, const std::string& uid,
                   int count);
    void recordUpdateFile(const net::File& file, int count);
    void saveProfile();
    // Appends to the sender's chat and returns the message, or makes a chat for a
    // sender without one, asks for the sender's details and returns null.
    Message* appendReceived(std::unique_ptr<Message> message, const std::string& senderHash,
                            const std::string& recipientHash, const std::string* preview);
    CryptoPP::SecByteBlock unwrapForMe(const std::string& wrappedKey);

    // Calls the user interface, if there is one yet.
    template <typename Report>
    void report(Report&& call) const {
        if (WorkerUI* worker = workerUI()) call(*worker);
    }

    std::atomic<WorkerUI*> workerUI_{nullptr};
    Client* client_;
    std::shared_ptr<ConfigManager> configManager_;

    // Delivery thread only.
    UnwrapAhead unwrapAhead_;
    std::optional<UnwrapAhead::Claim> claimed_;  // the unwrap of the message being dispatched
    std::deque<Waiting> waiting_;
    std::map<std::string, int> updateFilesRecorded_;  // message id of an update offer -> files recorded

    // Under the client lock: file groups whose first file the store could not take.
    struct UnstoredGroup {
        std::unique_ptr<Message> message;
        int received = 0;
    };
    std::map<std::string, UnstoredGroup> unstoredGroups_;  // by message id
    // Chat avatars that were replaced; widgets may still hold them.
    std::vector<std::unique_ptr<Avatar>> replacedAvatars_;
};
