// What the transport reports: received messages and files (delivery thread),
// progress and failures (network thread).

#include "client/Client.h"
#include "client/MessageType.h"
#include "client/ReplyText.h"
#include "client/ResponseHandler.h"
#include "client/WorkerUI.h"
#include "model/Chat.h"
#include "model/Message.h"
#include "model/SendOutcome.h"
#include "storage/ConfigManager.h"
#include "storage/Database.h"

#include <algorithm>
#include <iostream>
#include <tuple>

namespace {

// Clears a flag for the length of one piece of work, also when it throws.
class FlagDown {
public:
    explicit FlagDown(std::atomic<bool>& flag) : flag_(flag) { flag_.store(false); }
    ~FlagDown() { flag_.store(true); }
    FlagDown(const FlagDown&) = delete;
    FlagDown& operator=(const FlagDown&) = delete;

private:
    std::atomic<bool>& flag_;
};

constexpr std::size_t kRememberedReceipts = 256;

}  // namespace

void Client::onMessage(net::Message message) {
    const uint32_t id = message.id;
    {
        FlagDown busy(isIdle);
        responseHandler->handleMessage(message);
    }
    // Most replies change a chat, a message or the own account; these two never do.
    if (id != toId(MessageType::Typing) && id != toId(MessageType::FindUserResults)) noteProfileChange();
}

void Client::onFile(net::File file) {
    {
        FlagDown busy(isIdle);
        responseHandler->handleFile(file);
    }
    noteProfileChange();
}

void Client::noteProfileChange() {
    if (WorkerUI* worker = workerUI()) worker->profileChanged();
}

void Client::lookAhead(const net::Message& message) { responseHandler->lookAhead(message); }

std::size_t Client::lookAheadDepth() const { return responseHandler->lookAheadDepth(); }

void Client::resumeWaiting() {
    net::Message resume(kResumeWaitingId);
    resume.size = static_cast<uint32_t>(net::Message::kHeaderSize);
    incomingMessages.push_back(resume);
}

void Client::onAllFilesSent() {
    if (WorkerUI* worker = workerUI()) worker->activateProfileButton();
    noteProfileChange();
}

// The network thread never waits for the chat screen: progress from before it
// exists has nothing to show it and is not shown. The end of a transfer is the
// message's, shown or not, and is stored with it.
void Client::onFileSendProgress(const net::File& file, unsigned percent) {
    if (percent >= 100) {
        auto lock = lockState();
        if (const auto [chat, m] = findMessageLocked(file.receiverLoginHash, file.messageId); m) {
            sendOutcome::noteProgress(*m, file.fileId, static_cast<int>(percent));
            chat->historyEdited();
        }
    }
    if (isUiReady.load())
        if (WorkerUI* worker = workerUI())
            worker->setSendProgress(file.receiverLoginHash, file, static_cast<int>(percent));
    if (percent >= 100) noteProfileChange();
}

void Client::onFileReceiveProgress(const net::File& file, unsigned percent) {
    if (!isUiReady.load()) return;
    if (WorkerUI* worker = workerUI())
        worker->setProgress(file.senderLoginHash, file, static_cast<int>(percent));
}

void Client::onFileReceiveError(std::error_code error, std::optional<net::File> file) {
    std::cerr << "File receive failed: " << error.message() << '\n';
    // A file that could not be stored costs only that file; anything else is a lost connection.
    if (error != net::fileNotStored()) onConnectionLost();
    if (!file) return;
    bool requested = false;
    {
        auto lock = lockState();
        requested = isRequestedFile(configManager->loginHash, file->fileId);
    }
    // The id stays requested: a later arrival of the file is still matched.
    if (requested) {
        if (WorkerUI* worker = workerUI())
            worker->requestedFileUnLoadedError(file->senderLoginHash, fileWrapper(false, *file));
    }
}

void Client::onFileSendError(std::error_code error, net::File file) {
    std::cerr << "File \"" << file.fileName << "\" not sent: " << error.message() << '\n';
    if (file.isAvatar) {
        // The own avatar was already replaced here: it goes again after the re-login.
        auto lock = lockState();
        unsentAvatarSize_ = file.fileSize;
        return;
    }
    Message* failed = nullptr;
    std::string friendLogin;
    {
        auto lock = lockState();
        const auto [chat, message] = findMessageLocked(file.receiverLoginHash, file.messageId);
        if (!message) return;
        failed = message;
        sendOutcome::noteFailed(*failed);
        chat->historyEdited();
        friendLogin = chat->friendLogin;
    }
    if (WorkerUI* worker = workerUI()) worker->setRetry(friendLogin, failed);
    noteProfileChange();
}

void Client::onMessageSendError(std::error_code error, net::Message message) {
    std::cerr << "Message of type " << message.id << " not sent: " << error.message() << '\n';
    try {
        std::string body;
        if (!message.body.empty()) message >> body;
        onReturnedMessage(message.id, body);
    } catch (const std::exception& e) {
        std::cerr << "Returned message of type " << message.id << " not read: " << e.what() << '\n';
    }
}

void Client::onMessageDelivered(const net::Message& message) {
    if (message.id != toId(MessageType::ChatMessage)) return;
    try {
        net::Message copy = message;
        std::string body;
        copy >> body;
        const reply::Lines lines(body);
        {
            auto lock = lockState();
            // By id: the friend may have changed login since the send.
            const auto [chat, delivered] = findMessageLocked(lines[1], lines[4]);
            if (!delivered || !delivered->isSending) return;
            delivered->isSending = false;
            chat->historyEdited();
        }
        noteProfileChange();
    } catch (const std::exception& e) {
        std::cerr << "Delivered message not read: " << e.what() << '\n';
    }
}

void Client::onReturnedMessage(uint32_t id, const std::string& body) {
    const reply::Lines lines(body);
    switch (static_cast<MessageType>(id)) {
        case MessageType::ChatMessage: {
            Message* failed = nullptr;
            std::string friendLogin;
            {
                auto lock = lockState();
                const auto [chat, message] = findMessageLocked(lines[1], lines[4]);
                if (!message) return;
                failed = message;
                failed->needsRetry = true;
                failed->isSending = false;
                chat->historyEdited();
                friendLogin = chat->friendLogin;
            }
            if (WorkerUI* worker = workerUI()) worker->setRetry(friendLogin, failed);
            noteProfileChange();
            return;
        }
        case MessageType::ReadReceipt: {
            // Unread again, so that the receipt is sent once more.
            Message* unread = nullptr;
            {
                auto lock = lockState();
                const std::optional<std::string> messageId = takeReceipt(lines[3]);
                if (!messageId) return;
                Chat* chat = nullptr;
                std::tie(chat, unread) = findMessageLocked(lines[1], *messageId);
                if (!unread) return;
                unread->isRead = false;
                chat->historyEdited();
            }
            if (WorkerUI* worker = workerUI()) worker->receiptReturned(lines[1], unread);
            noteProfileChange();
            return;
        }
        case MessageType::ChangeName:
        case MessageType::ChangeLogin:
        case MessageType::NewPublicKey:
            return keepUnsentChange(id, body);
        case MessageType::ChangePassword:
            if (rollBackPassword(lines[2])) {
                if (WorkerUI* worker = workerUI()) worker->showErrorLabelPasswordInput();
            }
            return;
        case MessageType::RequestFile: {
            net::File file;
            file.messageId = lines[4];
            file.fileId = lines[3];
            if (WorkerUI* worker = workerUI())
                worker->requestedFileUnLoadedError(lines[5], fileWrapper(false, file));
            return;
        }
        default:
            return;
    }
}

void Client::keepUnsentChange(uint32_t id, const std::string& body) {
    auto lock = lockState();
    // Whether it had reached the server or not, sending it again changes nothing more.
    unsentChanges_.emplace_back(id, body);
    std::cerr << "Own change of type " << id << " kept; it is sent again after the re-login\n";
}

bool Client::rollBackPassword(const std::string& returnedHash) {
    auto lock = lockState();
    // A new password needs a verified one first, in the same session: a resend
    // after a re-login would be refused, so the change is undone here.
    if (configManager->passwordHash != returnedHash || passwordBefore_.empty()) return false;
    configManager->passwordHash = passwordBefore_;
    passwordInDoubt_ = returnedHash;
    std::cerr << "Password change not sent; the previous password stays\n";
    return true;
}

void Client::rememberReceipt(const std::string& body, const std::string& messageId) {
    const reply::Lines lines(body);
    std::lock_guard<std::mutex> lock(sentReceiptsMutex_);
    sentReceipts_.emplace_back(lines[3], messageId);
    if (sentReceipts_.size() > kRememberedReceipts) sentReceipts_.pop_front();
}

std::optional<std::string> Client::takeReceipt(const std::string& wrappedKey) {
    std::lock_guard<std::mutex> lock(sentReceiptsMutex_);
    const auto it = std::find_if(sentReceipts_.begin(), sentReceipts_.end(),
                                 [&](const auto& entry) { return entry.first == wrappedKey; });
    if (it == sentReceipts_.end()) return std::nullopt;
    std::string messageId = it->second;
    sentReceipts_.erase(it);
    return messageId;
}

void Client::onConnectionLost() {
    disconnect();
    if (WorkerUI* worker = workerUI()) worker->showConnectionError();
}
