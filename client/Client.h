#pragma once

#include "transport/ClientInterface.h"
#include "net/File.h"
#include "net/Message.h"
#include "storage/ProfileOwner.h"

#include <cryptopp/rsa.h>
#include <cryptopp/secblock.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

class Avatar;
class Chat;
class ConfigManager;
class Database;
class Message;
class ReceiptQueue;
class RequestBuilder;
class ResponseHandler;
class WorkPool;
class WorkerUI;

// The messenger's client: the signed-in user's state, the chats map, one
// sender per request type and the transport callbacks.
//
// Locking. The chats map, the Chat and Message objects in it, the
// ConfigManager, the Database handle, the account key, the server key string,
// the three RSA keys and the own changes kept for the re-login are shared by
// the GUI, delivery and network threads.
// One recursive mutex guards all of them (lockState()):
//   - code outside this class holds it around every access, reply handlers
//     for the whole of their work on shared state (also around
//     setServerPublicKey, which the transport does not lock);
//   - the senders and accessors of this class take it themselves, so a caller
//     that already holds it may call them;
//   - lock order: a widget's own lock, then this one, then leaf locks (the
//     store's, the transport's queues); never the other way round;
//   - it is never held while waiting (for the user interface, a connection,
//     a key generation) or while calling WorkerUI: hand pointers to the user
//     interface after releasing it, and call checkLogin, sendFiles,
//     resendFiles, reconnect, ensureKeyPair and sendNewPublicKey without
//     holding it, since they report, wait or generate a key pair.
// The flags are atomics and need no lock.
//
// Senders that build an encrypted body let the cryptographic helpers'
// exception (std::runtime_error or CryptoPP::Exception) pass when a key is
// unusable; nothing is queued then and state changed before stays changed.
// Every caller in the user interface catches std::exception.
// Client::isUiReady: an atomic flag that also wakes the delivery thread when
// it is first set, so that the messages set aside until then are handled.
class UiReadyFlag {
public:
    explicit UiReadyFlag(std::function<void()> onSet) : onSet_(std::move(onSet)) {}
    UiReadyFlag(const UiReadyFlag&) = delete;
    UiReadyFlag& operator=(const UiReadyFlag&) = delete;

    UiReadyFlag& operator=(bool value) {
        store(value);
        return *this;
    }
    void store(bool value) {
        if (!value_.exchange(value) && value) onSet_();
    }
    bool load() const { return value_.load(); }
    operator bool() const { return load(); }

private:
    std::atomic<bool> value_{false};
    std::function<void()> onSet_;
};

class Client : public net::ClientInterface, public ProfileOwner {
public:
    using StateLock = std::unique_lock<std::recursive_mutex>;

    static constexpr const char* kHistoryDelimiter = "--8d45f2a1-3c7b-4e9d-a2f6-1b0c9e3d5a7f--";
    // Queued to the delivery thread, bodiless, when the chat screen becomes ready;
    // no reply uses the id.
    static constexpr uint32_t kResumeWaitingId = 0xFFFFFFFFu;

    Client();
    // Its unwraps and receipt wraps on pool instead of the process's shared one.
    explicit Client(WorkPool& pool);
    ~Client() override;

    StateLock lockState() const { return StateLock(stateMutex_); }

    // Set-up and plumbing.
    void connectTo(const std::string& host, int port);
    void runThread();
    // Waits for the receipts being wrapped, stops the network and delivery
    // threads and waits for both. Every subclass calls it first in its own
    // destructor: a destructor running changes the object's type, and no
    // thread may call into a half-destroyed client.
    void stopThreads();
    bool waitConnected(int timeoutMs);
    void waitUntilUiReady() const;
    void setWorkerUI(WorkerUI* worker);
    WorkerUI* workerUI() const;
    void sendMessage(const std::string& body, uint32_t type);
    // Hands the receipts still being wrapped to the transport, then finishes sending as
    // ClientInterface::finishSending does. Not while holding lockState().
    void finishSending(std::chrono::milliseconds grace);

    // Senders the user interface calls. Virtual so that widget tests can record
    // them without a server.
    virtual void authorize(const std::string& loginHash, const std::string& passwordHash);
    virtual void registerUser(const std::string& login, const std::string& password, const std::string& name);
    virtual void createChat(const std::string& login);
    virtual void findUser(const std::string& text);                       // throws on an unusable server key
    virtual void broadcastStatus(const std::string& status);              // nothing before a valid server key
    // Marks the message in flight (Message::isSending) until the transport has
    // it acknowledged, or marks it for a retry when it is handed back.
    virtual void sendChatMessage(const CryptoPP::RSAFunction& friendKey, const std::string& friendLogin,
                                 Message* message);                       // throws on an unusable friend key
    // Queued behind any receipts still being wrapped (sendReadReceipts), so receipts go in the
    // order asked for.
    virtual void sendReadReceipt(const std::string& friendLogin, Message* message);   // throws, as above
    // Receipts for many messages of one chat (the caller marked them read), oldest first: the
    // wraps run on the work pool, not on the calling thread; a receipt whose wrap fails is
    // logged and dropped. Nothing for a login without a chat.
    virtual void sendReadReceipts(const std::string& friendLogin, const std::vector<Message*>& messages);
    // Every received message of the chat not yet read, from the oldest up to and including
    // `newest`, is marked read and gets its receipt, oldest first: found and marked under the
    // state lock on the work pool, when the receipts asked for before are handed over, so the
    // caller pays nothing for their number; a receipt asked for after goes after them. Nothing
    // when the chat or `newest` is gone by then. Takes the state lock briefly itself.
    virtual void sendReadReceiptsThrough(Chat* chat, const Message* newest);
    virtual void sendTyping(const std::string& friendLogin, bool isTyping);           // throws, as above
    virtual void changeName(const std::string& name);                     // throws on an unusable server key
    virtual void checkLogin(const std::string& newLogin);                 // throws, as above; reports first
    virtual void changePassword(const std::string& newPasswordHash);
    virtual void verifyPassword(const std::string& passwordHash);
    virtual void requestUpdate();                                         // throws on an unusable server key
    virtual void requestFile(const fileWrapper& file);                    // throws when the file key does not unwrap
    // Files asked for by id: kept in the store across restarts and in memory for
    // this run, so a request the store could not take (another program held it)
    // still finds its file. Hold lockState().
    bool isRequestedFile(const std::string& loginHash, const std::string& fileId);
    void forgetRequestedFile(const std::string& loginHash, const std::string& fileId);
    virtual void sendFiles(Message* message);    // reports disableProfileButton first
    virtual void resendFiles(Message* message);  // the same, for the files marked for resending
    virtual void uploadAvatar(const Avatar& avatar);
    virtual bool reconnect();
    virtual void removeChat(const std::string& loginHash);
    virtual void deleteChatMessages(const std::string& friendLogin);

    // Senders of the reply handlers (delivery thread).
    void sendRegistrationInfo();  // throws on an unusable server key
    void sendPublicKey();
    void sendNewPublicKey(const std::string& loginHash);
    void requestStatuses();
    void requestSenderInfo(const std::string& senderHash, const std::string& recipientHash);
    void changeLogin(const std::string& newLogin);  // throws on an unusable server key

    // The re-login after a reconnect. The own changes that came back unsent
    // (requests 3, 6, 8 and the avatar upload) are sent again once the server
    // takes the re-login, in their order; until then the re-login names the
    // account as the server last knew it. A change that came back while its
    // write was under way may have reached the server all the same, so a
    // refused re-login is tried once more with what that change would have
    // made of the account.
    // On 45: applies what the accepted re-login showed, sends the kept changes
    // again and reconnects the files connection.
    void onReloginAccepted();
    // On 46: true when another re-login was sent; false when none is left.
    bool onReloginRefused();

    // Chats map and keys.
    std::optional<Chat*> findChat(const std::string& loginHash) override;
    std::unordered_map<std::string, Chat*>& chats() override;  // hold lockState() while using it
    std::vector<std::string> getChatLoginHashes() const;
    void ensureKeyPair();
    CryptoPP::InvertibleRSAFunction& getPrivateKey() override;  // hold lockState() while using it
    CryptoPP::RSAFunction& getPublicKey() override;             // hold lockState() while using it
    void setPrivateKey(const CryptoPP::InvertibleRSAFunction& key) override;
    void setPublicKey(const CryptoPP::RSAFunction& key) override;
    std::string getConfigKeyString() const override;
    void setServerKeyString(const std::string& keyString);
    void openDatabase(const std::string& loginHash);
    static void skipLines(std::istream& in, int count);

    // Profile state reached through ProfileOwner.
    bool isHidden() const override { return hidden_.load(); }
    void setHidden(bool hidden) override { hidden_.store(hidden); }
    CryptoPP::SecByteBlock accountKey() const override;
    void setAccountKey(const CryptoPP::SecByteBlock& key);
    Database& database() override { return *database_; }

    // The key text of the publisher whose signature an update file must carry:
    // VESPERIN_TRUSTED_PUBLISHER_KEY, else the file named by
    // VESPERIN_TRUSTED_PUBLISHER_KEY_FILE, read when the client is made. Empty
    // when neither is set: then no update file passes.
    const std::string& trustedPublisherKey() const { return trustedPublisherKey_; }

    const std::shared_ptr<ConfigManager>& getConfigManager() const { return configManager; }
    const std::string& getHost() const { return host; }  // set by connectTo before the threads start
    int getPort() const { return port; }

    // Transport callbacks. A received message or file that cannot be read is
    // logged and dropped; what waits for the chat screen is set aside meanwhile
    // (ResponseHandler). Progress from before the chat screen is dropped: the
    // network thread never waits for the user interface.
    void onMessage(net::Message message) override;
    void onFile(net::File file) override;
    void onAllFilesSent() override;
    void onFileSendProgress(const net::File& file, unsigned percent) override;
    void onFileReceiveProgress(const net::File& file, unsigned percent) override;
    void onFileReceiveError(std::error_code error, std::optional<net::File> file) override;
    void onMessageSendError(std::error_code error, net::Message message) override;
    void onFileSendError(std::error_code error, net::File file) override;
    void onConnectionLost() override;
    // A chat message the transport will not hand back: no longer in flight.
    void onMessageDelivered(const net::Message& message) override;
    // The delivery loop shows messages to the reply handler before their turn,
    // so that their key unwraps can run ahead on the work pool.
    void lookAhead(const net::Message& message) override;
    std::size_t lookAheadDepth() const override;

    // Flags shared between threads.
    std::atomic<bool> isNewUser{true};     // registered in this run
    std::atomic<bool> isAuthorized{false}; // the server accepted the user; never cleared
    std::atomic<bool> isIdle{true};        // false while a received message or file is handled
    UiReadyFlag isUiReady{[this] { resumeWaiting(); }};  // set once the chat screen is complete

protected:
    // The one hand-over to the transport; tests capture requests here.
    virtual void queueMessage(const net::Message& message);
    virtual void queueFile(const net::File& file);
    // Marks the chat's received messages up to and including `newest` read and returns those
    // that were not, oldest first; none when `newest` is not in the chat. Hold lockState().
    static std::vector<Message*> markReadThroughLocked(Chat& chat, const Message* newest, const std::string& newestId);
    // Makes a new key pair; tests give pre-made ones.
    virtual void makeKeyPair(CryptoPP::InvertibleRSAFunction& privateKey, CryptoPP::RSAFunction& publicKey);

private:
    // Tells the user interface that a save is due soon.
    void noteProfileChange();
    void sendFilesOf(Message* message, bool onlyMarkedForResend);
    // The AES key an own file is sent under, the same at every send; made and
    // stored in the file (wrappedFileKey) at its first.
    CryptoPP::SecByteBlock keptFileKeyLocked(net::File& file);
    void resumeWaiting();
    void rememberReceipt(const std::string& body, const std::string& messageId);
    std::optional<std::string> takeReceipt(const std::string& wrappedKey);
    void onReturnedMessage(uint32_t id, const std::string& body);
    void keepUnsentChange(uint32_t id, const std::string& body);
    bool rollBackPassword(const std::string& returnedHash);
    void sendRelogin(const std::string& loginHash, const std::string& passwordHash);
    net::File avatarFileLocked(const std::string& fileSize) const;
    void replaceKeyPair();
    std::optional<Chat*> findChatLocked(const std::string& loginHash) const;
    // The chat that holds a message id and the message, looked up under the
    // friend's hash first and then in every chat: the friend may have changed
    // login since the hash was taken. Both null when no chat holds it.
    std::pair<Chat*, Message*> findMessageLocked(const std::string& loginHash, const std::string& messageId) const;
    std::vector<std::string> chatHashesLocked() const;

    std::thread deliveryThread;
    std::atomic<bool> hidden_{false};
    CryptoPP::SecByteBlock accountKey_;
    ResponseHandler* responseHandler = nullptr;
    RequestBuilder* requestBuilder = nullptr;
    Database* database_ = nullptr;
    std::shared_ptr<ConfigManager> configManager;
    std::string serverKeyString;
    std::string host;
    int port = 0;
    std::unordered_map<std::string, Chat*> chats_;
    std::string trustedPublisherKey_;
    // Read receipts recently queued, by their key line: a receipt that comes
    // back unsent names its message only encrypted for the friend.
    // Its own leaf lock: the receipt queue's workers remember receipts without the state lock.
    std::deque<std::pair<std::string, std::string>> sentReceipts_;
    mutable std::mutex sentReceiptsMutex_;
    std::unique_ptr<ReceiptQueue> receipts_;

    // Own changes the server may not have: see onReloginAccepted.
    struct Identity {
        std::string loginHash;
        std::string passwordHash;
    };
    std::vector<std::pair<uint32_t, std::string>> unsentChanges_;  // request id, body
    std::optional<std::string> unsentAvatarSize_;
    std::set<std::string> requestedThisRun_;  // file ids; see isRequestedFile
    std::string passwordBefore_;                     // the hash a password change replaced
    std::optional<std::string> passwordInDoubt_;     // a rolled-back change that may have arrived
    std::optional<Identity> reloginSent_;            // the identity of the re-login under way
    std::deque<Identity> reloginAlternatives_;       // tried in turn when it is refused
    mutable std::recursive_mutex stateMutex_;
};
