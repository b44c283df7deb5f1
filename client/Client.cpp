/*
 * Drives the client side of a messaging protocol: most senders take the state lock, build a body
 * with RequestBuilder from ConfigManager's account data and the chats map, and pass it to
 * sendMessage, which wraps it in a typed net::Message for the transport. Read receipts can instead
 * go through ReceiptQueue, whose worker builds bodies per message id and sends them, so
 * stopThreads and finishSending wait for it to go idle first. After a dropped connection,
 * reconnect and the onRelogin callbacks try identities in turn, then replay own changes the server
 * may lack. The chats map owns its Chat objects.
 */
#include "client/Client.h"

#include "client/MessageType.h"
#include "client/ReceiptQueue.h"
#include "client/ReplyText.h"
#include "client/RequestBuilder.h"
#include "client/ResponseHandler.h"
#include "client/ServerSettings.h"
#include "client/WorkerUI.h"
#include "model/Avatar.h"
#include "model/Chat.h"
#include "model/Message.h"
#include "model/StagedFiles.h"
#include "model/Utils.h"
#include "model/WorkPool.h"
#include "security/Crypto.h"
#include "storage/ConfigManager.h"
#include "storage/Database.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <istream>
#include <limits>
#include <string>

namespace {

// A kept file key that decrypts to any other length is not reused; keptFileKeyLocked makes a new
// one instead.
constexpr std::size_t kFileKeyBytes = 32;

// Copies only the modulus and public exponent into an existing object; used to give receipt
// batches and outgoing files the friend's key.
void copyPublicKey(CryptoPP::RSAFunction& to, const CryptoPP::RSAFunction& from) {
    to.SetModulus(from.GetModulus());
    to.SetPublicExponent(from.GetPublicExponent());
}

// Polls every 10 ms until connected or until more than limit has passed.
bool pollConnected(const net::ClientInterface& client, std::chrono::nanoseconds limit) {
    // Connection is checked once before the first sleep, so an already connected client returns at
    // once; the limit must be strictly exceeded before giving up.
    const auto start = std::chrono::steady_clock::now();
    if (client.isConnected()) return true;
    for (;;) {
        if (std::chrono::steady_clock::now() - start > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (client.isConnected()) return true;
    }
}

}  // namespace

// Delegates to the pool constructor with the process-wide shared WorkPool.
Client::Client() : Client(WorkPool::shared()) {}

Client::Client(WorkPool& pool)
    : configManager(std::make_shared<ConfigManager>()) {
    // The ConfigManager gets a back-pointer to this client; the destructor clears it again before
    // letting go of the shared object.
    configManager->client = this;
    database_ = new Database(kHistoryDelimiter);
    responseHandler = new ResponseHandler(this, configManager, pool);
    requestBuilder = new RequestBuilder();
    trustedPublisherKey_ = trustedPublisherKeySetting();
    // The queue gets two callbacks: the first builds one read receipt body for a single message id
    // of a batch, the second records and sends that body.
    receipts_ = std::make_unique<ReceiptQueue>(
        pool,
        [this](const ReceiptQueue::Batch& batch, const std::string& messageId) {
            // A Message carrying only the id is built, the same builder call sendReadReceipt makes
            // with the real message.
            Message message;
            message.id = messageId;
            return requestBuilder->buildReadReceipt(batch.friendKey, batch.loginHash, batch.friendHash, message);
        },
        [this](const std::string& body, const std::string& messageId) {
            // Recorded before it is sent, in the same order as the direct path in sendReadReceipt.
            rememberReceipt(body, messageId);
            sendMessage(body, toId(MessageType::ReadReceipt));
        });
}

Client::~Client() {
    // Threads stop first so neither the delivery thread nor a receipt worker touches the chats,
    // the handler or the builder while they are being deleted.
    stopThreads();
    configManager->waitForSaves();  // the writes use the store
    for (auto& [hash, chat] : chats_) delete chat;
    chats_.clear();
    delete responseHandler;
    delete requestBuilder;
    // Cleared before the reset, so any other holder of the shared ConfigManager then sees no
    // client.
    configManager->client = nullptr;
    configManager.reset();
    // Deleted last: the saves waited for above write through it.
    delete database_;
    // accountKey_ zeroes itself when freed.
}

// ---- set-up and plumbing

void Client::connectTo(const std::string& serverHost, int serverPort) {
    // Host and port are kept in members; the port is narrowed to 16 bits for the transport call.
    host = serverHost;
    port = serverPort;
    connect(host, static_cast<uint16_t>(port));
    // The context thread is started only after connect has been issued.
    startContextThread();
}

void Client::stopThreads() {
    // What is being wrapped still reaches the transport, and no worker calls into a client going away.
    receipts_->waitIdle();
    shutdown();
    // Skipped when called from the delivery thread itself, since a std::thread cannot join itself.
    if (deliveryThread.joinable() && deliveryThread.get_id() != std::this_thread::get_id()) deliveryThread.join();
}

void Client::runThread() {
    // The largest size_t is passed as the count, so no count limit ends the processing loop.
    deliveryThread = std::thread([this] { processIncoming(std::numeric_limits<std::size_t>::max()); });
}

bool Client::waitConnected(int timeoutMs) {
    // Whole milliseconds: a wait of 1500 gives up once 1501 ms have passed.
    return pollConnected(*this, std::chrono::milliseconds(timeoutMs) + std::chrono::nanoseconds(999'999));
}

// Spins with yield, not sleep, and has no timeout: it returns only once another thread sets
// isUiReady.
void Client::waitUntilUiReady() const {
    while (!isUiReady.load()) std::this_thread::yield();
}

void Client::setWorkerUI(WorkerUI* worker) { responseHandler->setWorkerUI(worker); }

WorkerUI* Client::workerUI() const { return responseHandler->workerUI(); }

void Client::sendMessage(const std::string& body, uint32_t type) {
    // Every sender in this class ends here: the body is the single payload of a message tagged
    // with the numeric type id.
    net::Message message(type);
    message << body;
    queueMessage(message);
}

void Client::queueMessage(const net::Message& message) { send(message); }

void Client::finishSending(std::chrono::milliseconds grace) {
    // Receipt bodies still being built end in sendMessage, so they must reach the transport before
    // the base class flushes with the grace period.
    receipts_->waitIdle();
    ClientInterface::finishSending(grace);
}

void Client::queueFile(const net::File& file) { sendFile(file); }

// ---- senders

void Client::authorize(const std::string& loginHash, const std::string& passwordHash) {
    auto lock = lockState();
    // The hashes are stored before the request goes out, so handlers of the reply find them in the
    // config.
    configManager->loginHash = loginHash;
    configManager->passwordHash = passwordHash;
    sendMessage(requestBuilder->buildHashPair(loginHash, passwordHash), toId(MessageType::Authorize));
}

void Client::registerUser(const std::string& login, const std::string& password, const std::string& name) {
    auto lock = lockState();
    configManager->login = login;
    // Only the two hashes go in this request; the plain login and the name are kept for
    // sendRegistrationInfo, which encrypts them with the server key later.
    configManager->loginHash = sha256Hex(login);
    configManager->name = name;
    configManager->passwordHash = sha256Hex(password);
    sendMessage(requestBuilder->buildHashPair(configManager->loginHash, configManager->passwordHash),
                toId(MessageType::Register));
}

void Client::sendRegistrationInfo() {
    auto lock = lockState();
    sendMessage(requestBuilder->buildRegistrationInfo(serverPublicKey, configManager->login, configManager->name),
                toId(MessageType::RegistrationInfo));
}

void Client::sendPublicKey() {
    auto lock = lockState();
    sendMessage(requestBuilder->buildPublicKey(configManager->loginHash, publicKey), toId(MessageType::PublicKey));
}

void Client::sendNewPublicKey(const std::string& loginHash) {
    // Called before the lock is taken, since key generation takes seconds; the request carries the
    // new public key set by replaceKeyPair.
    replaceKeyPair();
    auto lock = lockState();
    sendMessage(requestBuilder->buildPublicKey(loginHash, publicKey), toId(MessageType::NewPublicKey));
}

void Client::createChat(const std::string& login) {
    auto lock = lockState();
    // The friend's login is hashed locally; the server gets only the own hash and the friend's
    // hash.
    sendMessage(requestBuilder->buildHashPair(configManager->loginHash, sha256Hex(login)),
                toId(MessageType::CreateChat));
}

void Client::findUser(const std::string& text) {
    auto lock = lockState();
    // The search text is encrypted with the server's public key.
    sendMessage(requestBuilder->buildEncryptedValue(serverPublicKey, configManager->loginHash, text),
                toId(MessageType::FindUser));
}

void Client::requestStatuses() {
    auto lock = lockState();
    // Asks for the statuses of every chat currently in the map.
    sendMessage(requestBuilder->buildRequestStatuses(configManager->loginHash, chatHashesLocked()),
                toId(MessageType::RequestStatuses));
}

void Client::broadcastStatus(const std::string& status) {
    auto lock = lockState();
    if (!isPublicKeyValid(serverPublicKey)) return;  // not signed in yet
    // The status is addressed to the hashes of all current chats.
    sendMessage(requestBuilder->buildStatus(serverPublicKey, status, configManager->loginHash, chatHashesLocked()),
                toId(MessageType::Status));
}

void Client::sendChatMessage(const CryptoPP::RSAFunction& friendKey, const std::string& friendLogin,
                             Message* message) {
    // The message is in its chat already, sent or not.
    noteProfileChange();
    auto lock = lockState();
    const std::string body =
        requestBuilder->buildChatMessage(friendKey, configManager->loginHash, sha256Hex(friendLogin), *message);
    // Stored with the retry mark while in flight, so that a kill or a close before
    // the server has it brings it back with "Send again".
    message->isSending = true;
    // findMessageLocked looks in the friend's chat first; historyEdited asks for the history to be
    // stored so the isSending mark is saved.
    if (Chat* chat = findMessageLocked(sha256Hex(friendLogin), message->id).first) chat->historyEdited();
    sendMessage(body, toId(MessageType::ChatMessage));
}

void Client::sendReadReceipt(const std::string& friendLogin, Message* message) {
    noteProfileChange();
    auto lock = lockState();
    const std::string friendHash = sha256Hex(friendLogin);
    const auto chat = findChatLocked(friendHash);
    // With no chat for this friend nothing is sent and no receipt is recorded.
    if (!chat) return;
    ReceiptQueue::Batch one;
    // Only the key, hashes and id go into the batch, so the queue holds no pointer into the chat.
    copyPublicKey(one.friendKey, (*chat)->friendPublicKey);
    one.loginHash = configManager->loginHash;
    one.friendHash = friendHash;
    one.messageIds.push_back(message->id);
    // Behind receipts still being wrapped; at once otherwise. Both run under this lock, so a
    // batch posted after this one cannot overtake it.
    if (receipts_->postIfBusy(one)) return;
    // Reached only when the queue was idle: the body is built and sent on the calling thread.
    const std::string body =
        requestBuilder->buildReadReceipt((*chat)->friendPublicKey, configManager->loginHash, friendHash, *message);
    rememberReceipt(body, message->id);
    sendMessage(body, toId(MessageType::ReadReceipt));
}

void Client::sendReadReceipts(const std::string& friendLogin, const std::vector<Message*>& messages) {
    // An empty list returns before any profile change is noted.
    if (messages.empty()) return;
    noteProfileChange();
    ReceiptQueue::Batch batch;
    auto lock = lockState();
    batch.friendHash = sha256Hex(friendLogin);
    const auto chat = findChatLocked(batch.friendHash);
    if (!chat) return;
    copyPublicKey(batch.friendKey, (*chat)->friendPublicKey);
    batch.loginHash = configManager->loginHash;
    batch.messageIds.reserve(messages.size());
    for (const Message* message : messages) batch.messageIds.push_back(message->id);
    // Always queued, unlike the single receipt; the queue later turns each id into its own body
    // through the constructor's callbacks.
    receipts_->post(std::move(batch));
}

void Client::sendReadReceiptsThrough(Chat* chat, const Message* newest) {
    if (!chat || !newest) return;
    auto lock = lockState();
    // The serial and the id are taken now so the deferred work can tell whether the chat or the
    // newest message changed before it runs.
    const std::uint64_t serial = chat->serial();
    const std::string newestId = newest->id;
    // Posted under this lock, as sendReadReceipt decides under it: nothing asked for later overtakes it.
    receipts_->postCollect([this, chat, serial, newest, newestId] {
        ReceiptQueue::Batch batch;
        {
            auto state = lockState();
            // The chat may have been removed meanwhile: it is used only while the map holds it.
            const bool live = std::any_of(chats_.begin(), chats_.end(),
                                          [chat](const auto& entry) { return entry.second == chat; });
            // A changed serial drops the request: the empty batch is returned and nothing is
            // marked read.
            if (!live || chat->serial() != serial) return batch;
            const std::vector<Message*> read = markReadThroughLocked(*chat, newest, newestId);
            if (read.empty()) return batch;
            copyPublicKey(batch.friendKey, chat->friendPublicKey);
            batch.loginHash = configManager->loginHash;
            batch.friendHash = sha256Hex(chat->friendLogin);
            batch.messageIds.reserve(read.size());
            for (const Message* message : read) batch.messageIds.push_back(message->id);
        }
        // The save this asks for holds the read flags.
        noteProfileChange();
        return batch;
    });
}

// Marks as read every incoming unread message up to and including newest, and returns them in
// history order. Example: history [a theirs unread, b mine, c theirs unread, d theirs unread] with
// newest c gives end 3, marks a and c and leaves d. If newest is no longer in the history, end
// falls to 0 and nothing is marked.
std::vector<Message*> Client::markReadThroughLocked(Chat& chat, const Message* newest, const std::string& newestId) {
    const MessageHistory& messages = chat.messages;
    // Among the newest: looked for from the end. Its id is read only once it is known to be there.
    std::size_t end = messages.size();
    while (end > 0 && !(messages[end - 1] == newest && newest->id == newestId)) --end;
    std::vector<Message*> read;
    for (std::size_t i = 0; i < end; ++i) {
        Message* message = messages[i];
        if (message->isMine || message->isRead) continue;
        message->isRead = true;
        read.push_back(message);
    }
    // The history is flagged for saving only when some flag actually changed.
    if (!read.empty()) chat.historyEdited();
    return read;
}

void Client::sendTyping(const std::string& friendLogin, bool isTyping) {
    auto lock = lockState();
    const std::string friendHash = sha256Hex(friendLogin);
    const auto chat = findChatLocked(friendHash);
    // Without a chat there is no friend key to encrypt with, so nothing is sent.
    if (!chat) return;
    sendMessage(requestBuilder->buildTyping((*chat)->friendPublicKey, configManager->loginHash, friendHash, isTyping),
                toId(MessageType::Typing));
}

void Client::requestSenderInfo(const std::string& senderHash, const std::string& recipientHash) {
    // No lock is taken: the body uses only the arguments and the builder.
    sendMessage(requestBuilder->buildRequestSenderInfo(senderHash, recipientHash),
                toId(MessageType::RequestSenderInfo));
}

void Client::changeName(const std::string& name) {
    auto lock = lockState();
    // The new name is stored locally before the server answers, and the request lists every chat
    // hash.
    configManager->name = name;
    sendMessage(requestBuilder->buildChangeName(serverPublicKey, configManager->loginHash, name, chatHashesLocked()),
                toId(MessageType::ChangeName));
}

void Client::checkLogin(const std::string& newLogin) {
    bool taken = false;
    {
        auto lock = lockState();
        taken = newLogin == configManager->login;
    }
    // A match with the own current login is shown in the UI outside the lock; the server is asked
    // in either case.
    if (taken) {
        if (WorkerUI* worker = workerUI()) worker->showLoginAlreadyTaken();
    }
    auto lock = lockState();
    sendMessage(requestBuilder->buildEncryptedValue(serverPublicKey, configManager->loginHash, newLogin),
                toId(MessageType::CheckLogin));
}

void Client::changeLogin(const std::string& newLogin) {
    auto lock = lockState();
    // The same login returns without renaming anything or sending.
    if (newLogin == configManager->login) return;
    const std::string oldHash = configManager->loginHash;
    const std::string newHash = sha256Hex(newLogin);
    // The avatar file is named after the login hash, so it moves with the hash, as does the own
    // profile.
    renameAvatarFile(oldHash + ".qmr", newHash + ".qmr");
    configManager->login = newLogin;
    configManager->loginHash = newHash;
    configManager->renameOwnProfile(oldHash, newHash);
    // reconnect reads the old hash at index 2 and onReloginAccepted the new hash at index 3 of
    // this body, so they depend on buildChangeLogin's line order.
    sendMessage(requestBuilder->buildChangeLogin(serverPublicKey, oldHash, newHash, newLogin, chatHashesLocked()),
                toId(MessageType::ChangeLogin));
}

void Client::changePassword(const std::string& newPasswordHash) {
    auto lock = lockState();
    // The previous hash is kept in passwordBefore_ while the new one takes its place in the config
    // at once.
    passwordBefore_ = configManager->passwordHash;
    configManager->passwordHash = newPasswordHash;
    sendMessage(requestBuilder->buildPassword(configManager->loginHash, newPasswordHash),
                toId(MessageType::ChangePassword));
}

void Client::verifyPassword(const std::string& passwordHash) {
    auto lock = lockState();
    // Checks a password against the server without changing the stored hash.
    sendMessage(requestBuilder->buildPassword(configManager->loginHash, passwordHash),
                toId(MessageType::VerifyPassword));
}

void Client::requestUpdate() {
    auto lock = lockState();
    sendMessage(requestBuilder->buildRequestUpdate(serverPublicKey, configManager->loginHash,
                                                   configManager->newVersionNumber),
                toId(MessageType::RequestUpdate));
}

void Client::requestFile(const fileWrapper& file) {
    auto lock = lockState();
    const net::File& f = file.file;
    const std::string body =
        requestBuilder->buildRequestFile(privateKey, f.wrappedFileKey, configManager->loginHash, f.senderLoginHash,
                                         f.fileName, f.fileId, f.fileSize, f.time, f.caption, f.messageId,
                                         f.filesCount);
    // The id is recorded both in the database and in this run's set before the request goes out.
    database_->addRequestedFile(configManager->loginHash, f.fileId);
    requestedThisRun_.insert(f.fileId);
    sendMessage(body, toId(MessageType::RequestFile));
}

bool Client::isRequestedFile(const std::string& loginHash, const std::string& fileId) {
    // The in-memory set answers first; the database list covers files requested in earlier runs.
    if (requestedThisRun_.count(fileId) != 0) return true;
    const std::vector<std::string> ids = database_->getRequestedFiles(loginHash);
    return std::find(ids.begin(), ids.end(), fileId) != ids.end();
}

void Client::forgetRequestedFile(const std::string& loginHash, const std::string& fileId) {
    requestedThisRun_.erase(fileId);
    // Removed from both places isRequestedFile looks in.
    database_->removeRequestedFile(loginHash, fileId);
}

bool Client::reconnect() {
    reconnectMessages();
    // The socket comes back within 2.5 s or not at all for this attempt.
    if (!pollConnected(*this, std::chrono::nanoseconds(2'500'999'999))) return false;
    auto lock = lockState();
    Identity known{configManager->loginHash, configManager->passwordHash};
    // Alternatives are tried in order when the server refuses. Example: an unsent login change and
    // a password in doubt give the attempts (old hash, current password), then (new hash, current
    // password), then (old hash, doubtful password).
    reloginAlternatives_.clear();
    const auto loginChange = std::find_if(unsentChanges_.begin(), unsentChanges_.end(), [](const auto& change) {
        return change.first == toId(MessageType::ChangeLogin);
    });
    if (loginChange != unsentChanges_.end()) {
        // The server knows the account under its old hash until the change arrives.
        known.loginHash = reply::Lines(loginChange->second)[2];
        reloginAlternatives_.push_back({configManager->loginHash, known.passwordHash});
    }
    if (passwordInDoubt_) reloginAlternatives_.push_back({known.loginHash, *passwordInDoubt_});
    // Returns true once a re-login is on its way; the outcome arrives through onReloginAccepted or
    // onReloginRefused.
    sendRelogin(known.loginHash, known.passwordHash);
    return true;
}

void Client::sendRelogin(const std::string& loginHash, const std::string& passwordHash) {
    // The identity sent is remembered, so onReloginAccepted can tell which attempt the server
    // took.
    reloginSent_ = Identity{loginHash, passwordHash};
    sendMessage(requestBuilder->buildReconnect(loginHash, passwordHash), toId(MessageType::Reconnect));
}

void Client::onReloginAccepted() {
    auto lock = lockState();
    if (reloginSent_) {
        const Identity& accepted = *reloginSent_;
        // Acceptance with the doubtful password shows that the change reached the server, so the
        // config adopts it.
        if (passwordInDoubt_ && accepted.passwordHash == *passwordInDoubt_) {
            std::cerr << "The password change had reached the server; it stands\n";
            configManager->passwordHash = accepted.passwordHash;
        }
        // A login change is taken as arrived when the accepted hash is both the current hash and
        // the new hash at index 3 of the unsent body.
        const auto arrived = std::find_if(unsentChanges_.begin(), unsentChanges_.end(), [&](const auto& change) {
            return change.first == toId(MessageType::ChangeLogin) && accepted.loginHash == configManager->loginHash &&
                   reply::Lines(change.second)[3] == accepted.loginHash;
        });
        if (arrived != unsentChanges_.end()) {
            std::cerr << "The login change had reached the server; it is not sent again\n";
            unsentChanges_.erase(arrived);
        }
    }
    reloginSent_.reset();
    reloginAlternatives_.clear();
    passwordInDoubt_.reset();
    // Moved out and then cleared, since a moved-from container is only left in a valid but
    // unspecified state; the remaining changes are resent in their stored order.
    const auto changes = std::move(unsentChanges_);
    unsentChanges_.clear();
    for (const auto& [id, body] : changes) sendMessage(body, id);
    reconnectFiles(configManager->loginHash);
    if (unsentAvatarSize_) {
        // Behind the files handshake, which the transport finishes first.
        queueFile(avatarFileLocked(*unsentAvatarSize_));
        unsentAvatarSize_.reset();
    }
}

bool Client::onReloginRefused() {
    auto lock = lockState();
    // With no identity left to try, all own changes and the avatar are given up and false is
    // returned. Example: two unsent changes plus an avatar log a count of 3.
    if (reloginAlternatives_.empty()) {
        if (!unsentChanges_.empty() || unsentAvatarSize_)
            std::cerr << "The re-login was refused; " << unsentChanges_.size() + (unsentAvatarSize_ ? 1 : 0)
                      << " own change(s) the server does not have are given up\n";
        reloginSent_.reset();
        unsentChanges_.clear();
        unsentAvatarSize_.reset();
        passwordInDoubt_.reset();
        return false;
    }
    const Identity next = reloginAlternatives_.front();
    reloginAlternatives_.pop_front();
    sendRelogin(next.loginHash, next.passwordHash);
    return true;
}

// ---- file senders

void Client::sendFiles(Message* message) { sendFilesOf(message, false); }

void Client::resendFiles(Message* message) { sendFilesOf(message, true); }

void Client::sendFilesOf(Message* message, bool onlyMarkedForResend) {
    // The UI button is disabled before the state lock is taken.
    if (WorkerUI* worker = workerUI()) worker->disableProfileButton();
    noteProfileChange();
    auto lock = lockState();
    for (fileWrapper& wrapper : message->files) {
        if (onlyMarkedForResend && !wrapper.isNeedToResend) continue;
        // Files whose receiver has no chat are skipped, since there is no friend key to send them
        // under.
        const auto chat = findChatLocked(wrapper.file.receiverLoginHash);
        if (!chat) continue;
        // The friend key is written into the message's own wrapper before the copy for sending is
        // made.
        copyPublicKey(wrapper.file.publicKey, (*chat)->friendPublicKey);
        net::File file = wrapper.file;
        file.fileKey = keptFileKeyLocked(wrapper.file);  // may store a new wrapped key
        // The history is flagged for saving so the key stored on the wrapper is kept with the
        // message.
        if (*chat) (*chat)->historyEdited();
        queueFile(file);
    }
}

CryptoPP::SecByteBlock Client::keptFileKeyLocked(net::File& file) {
    // Kept with the message, wrapped for the own key pair, so that a send after a
    // restart uses it too; a key pair replaced since then cannot open it.
    if (!file.wrappedFileKey.empty()) {
        try {
            CryptoPP::SecByteBlock key = rsaDecrypt(privateKey, file.wrappedFileKey);
            // A key that decrypts but has the wrong length falls through without a log line and is
            // replaced.
            if (key.size() == kFileKeyBytes) return key;
        } catch (const std::exception& e) {
            std::cerr << "The kept key of file " << file.fileId << " does not open; it gets a new one: " << e.what()
                      << '\n';
        }
    }
    CryptoPP::SecByteBlock key;
    // A fresh key is wrapped with the own public key and stored on the file, so a later resend can
    // unwrap it with privateKey.
    generateAesKey(key);
    try {
        file.wrappedFileKey = rsaEncrypt(publicKey, key);
    } catch (const std::exception& e) {
        // Sent all the same; only a resend after a restart will carry another key.
        std::cerr << "The key of file " << file.fileId << " cannot be kept: " << e.what() << '\n';
    }
    return key;
}

void Client::uploadAvatar(const Avatar& avatar) {
    // The caller has just made it the profile's own avatar.
    noteProfileChange();
    auto lock = lockState();
    // The size is sent as decimal text.
    queueFile(avatarFileLocked(std::to_string(avatar.fileSize)));
}

net::File Client::avatarFileLocked(const std::string& fileSize) const {
    net::File file;
    file.senderLoginHash = configManager->loginHash;
    file.isAvatar = true;
    file.fileSize = fileSize;
    // The avatar goes to every current chat; the path is the data folder plus the own login hash
    // and ".qmr", the same name changeLogin renames.
    file.recipients = requestBuilder->buildRecipientList(chatHashesLocked());
    file.filePath = getDataFolder() + "/" + configManager->loginHash + ".qmr";
    return file;
}

// ---- chats map and keys

std::optional<Chat*> Client::findChatLocked(const std::string& loginHash) const {
    // An empty optional means no entry for this hash, which callers tell apart from an entry
    // found.
    const auto it = chats_.find(loginHash);
    if (it == chats_.end()) return std::nullopt;
    return it->second;
}

std::pair<Chat*, Message*> Client::findMessageLocked(const std::string& loginHash,
                                                     const std::string& messageId) const {
    // The named chat is searched first; then every chat, in unspecified map order, so with one id
    // in several chats the match outside the named chat is not fixed.
    if (const auto chat = findChatLocked(loginHash))
        if (Message* m = (*chat)->firstMessageWithId(messageId)) return {*chat, m};
    for (const auto& [hash, chat] : chats_)
        if (Message* m = chat->firstMessageWithId(messageId)) return {chat, m};
    return {nullptr, nullptr};
}

std::vector<std::string> Client::chatHashesLocked() const {
    std::vector<std::string> hashes;
    hashes.reserve(chats_.size());
    // Order follows the unordered map, so it is unspecified and can differ between calls after
    // inserts.
    for (const auto& [hash, chat] : chats_) hashes.push_back(hash);
    return hashes;
}

std::optional<Chat*> Client::findChat(const std::string& loginHash) {
    auto lock = lockState();
    // The pointer is returned after the lock is released.
    return findChatLocked(loginHash);
}

// No lock is taken here; the reference reaches the same map the Locked functions read under the
// state lock.
std::unordered_map<std::string, Chat*>& Client::chats() { return chats_; }

std::vector<std::string> Client::getChatLoginHashes() const {
    auto lock = lockState();
    return chatHashesLocked();
}

void Client::removeChat(const std::string& loginHash) {
    std::vector<std::string> staged;
    {
        auto lock = lockState();
        const auto it = chats_.find(loginHash);
        if (it == chats_.end()) return;
        // The chat's own files are copies staged for sending: they go with it.
        for (const Message* m : it->second->messages) {
            if (!m || !m->isMine) continue;
            for (const fileWrapper& w : m->files) staged.push_back(w.file.filePath);
        }
        delete it->second;
        chats_.erase(it);
    }
    // Staged copies are removed only after the lock is released and the chat deleted.
    for (const std::string& path : staged) removeStagedCopy(path);
}

void Client::deleteChatMessages(const std::string& friendLogin) {
    auto lock = lockState();
    // Behind the writes under way, which would put the rows back.
    configManager->removeHistory(friendLogin, *database_);
}

void Client::ensureKeyPair() {
    {
        auto lock = lockState();
        // The existing pair is kept only when both moduli are non-zero; otherwise a new pair
        // replaces both.
        if (!publicKey.GetModulus().IsZero() && !privateKey.GetModulus().IsZero()) return;
    }
    replaceKeyPair();
}

// The parameters shadow the members: this fills the objects passed in, not the client's own keys.
void Client::makeKeyPair(CryptoPP::InvertibleRSAFunction& privateKey, CryptoPP::RSAFunction& publicKey) {
    generateRsaKeyPair(privateKey, publicKey);
}

void Client::replaceKeyPair() {
    // Generation takes seconds: not under the lock.
    CryptoPP::InvertibleRSAFunction newPrivate;
    CryptoPP::RSAFunction newPublic;
    makeKeyPair(newPrivate, newPublic);
    // setPublicKey and setPrivateKey take the state lock again inside this scope, which relies on
    // the same thread being able to take it twice; holding it across both makes the pair change in
    // one step for other threads.
    auto lock = lockState();
    setPublicKey(newPublic);
    setPrivateKey(newPrivate);
}

CryptoPP::InvertibleRSAFunction& Client::getPrivateKey() { return privateKey; }

CryptoPP::RSAFunction& Client::getPublicKey() { return publicKey; }

void Client::setPrivateKey(const CryptoPP::InvertibleRSAFunction& key) {
    auto lock = lockState();
    // Every CRT component is copied as well, not just modulus and exponents.
    privateKey.Initialize(key.GetModulus(), key.GetPublicExponent(), key.GetPrivateExponent(), key.GetPrime1(),
                          key.GetPrime2(), key.GetModPrime1PrivateExponent(), key.GetModPrime2PrivateExponent(),
                          key.GetMultiplicativeInverseOfPrime2ModPrime1());
}

void Client::setPublicKey(const CryptoPP::RSAFunction& key) {
    auto lock = lockState();
    copyPublicKey(publicKey, key);
}

std::string Client::getConfigKeyString() const {
    auto lock = lockState();
    // The password hash followed by the server key string, so the result changes whenever either
    // changes.
    return configManager->passwordHash + serverKeyString;
}

void Client::setServerKeyString(const std::string& keyString) {
    auto lock = lockState();
    serverKeyString = keyString;
}

CryptoPP::SecByteBlock Client::accountKey() const {
    auto lock = lockState();
    // A copy of the block is returned under the lock.
    return accountKey_;
}

void Client::setAccountKey(const CryptoPP::SecByteBlock& key) {
    auto lock = lockState();
    accountKey_ = key;
}

void Client::openDatabase(const std::string& loginHash) {
    auto lock = lockState();
    // The database is opened for one account, keyed by its login hash.
    database_->open(loginHash);
}

void Client::skipLines(std::istream& in, int count) {
    std::string line;
    // Reads and discards up to count lines; it stops early at end of stream or on a read failure,
    // and a count of zero or less reads nothing.
    for (int i = 0; i < count && std::getline(in, line); ++i) {
    }
}
