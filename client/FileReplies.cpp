// Received files and incoming-file notices, avatars, the new-version notice and
// the update hand-off.

#include "client/Client.h"
#include "security/LoginHash.h"
#include "client/ReplyText.h"
#include "client/ResponseHandler.h"
#include "client/WorkerUI.h"
#include "model/Avatar.h"
#include "model/Chat.h"
#include "model/Message.h"
#include "model/Utils.h"
#include "security/Crypto.h"
#include "security/UpdateSignature.h"
#include "storage/ConfigManager.h"
#include "storage/Database.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

constexpr const char* kUpdateSender = "server";
constexpr const char* kUpdaterFolder = "updaterTemporary";
constexpr const char* kUpdateList = "versions.txt";
constexpr int kMaxFilesPerMessage = 10;

// reply::parseNumber gets the range 1 to kMaxFilesPerMessage, with "files count" naming the field;
// onFileReceived deletes the file and passes on what it throws, while onUpdaterFile falls back to
// a count of one.
int groupCount(const std::string& text) {
    return reply::parseNumber(text, 1, kMaxFilesPerMessage, "files count");
}

// The receiver's hash names the tables the group is kept in.
void requireLoginHash(const std::string& receiverHash) {
    if (!isLoginHash(receiverHash))
        throw std::runtime_error("receiver \"" + receiverHash.substr(0, 80) + "\" is not a login hash");
}

// Errors are logged, not thrown, so this can run inside the catch block of onFileReceived without
// replacing the exception being passed on.
void removeReceivedFile(const std::string& path) {
    std::error_code error;
    fs::remove(fs::u8path(path), error);
    if (error) std::cerr << "Failed to delete " << path << ": " << error.message() << '\n';
}

bool holdsFile(const Message& message, const std::string& fileId) {
    return std::any_of(message.files.begin(), message.files.end(),
                       [&](const fileWrapper& w) { return w.file.fileId == fileId; });
}

// The path of the group's copy of fileId, or an empty string when the group has no such file.
std::string heldPath(const Message& message, const std::string& fileId) {
    for (const fileWrapper& w : message.files)
        if (w.file.fileId == fileId) return w.file.filePath;
    return {};
}

}  // namespace

// Update files leave at once. Every other file must name a login hash as receiver. A file asked
// for by id joins its already delivered message; any other file counts towards its group.
void ResponseHandler::onFileReceived(const net::File& file) {
    if (file.senderLoginHash == kUpdateSender) return onUpdaterFile(file);

    bool requested = false;
    int count = 0;
    try {
        requireLoginHash(file.receiverLoginHash);
        {
            auto lock = client_->lockState();
            requested = client_->isRequestedFile(file.receiverLoginHash, file.fileId);
        }
        // A requested file completes an existing message, so its files count is never read.
        if (!requested) count = groupCount(file.filesCount);
    } catch (const std::exception&) {
        // Nothing will ever show a dropped file: it leaves the downloads too.
        removeReceivedFile(file.filePath);
        throw;
    }
    if (requested) return onRequestedFileReceived(file);
    groupStep(file, true, file.receiverLoginHash, file.messageId, count);
}

void ResponseHandler::onIncomingFile(const std::string& body) {
    const reply::Lines lines(body);
    requireLoginHash(lines[3]);
    const int count = groupCount(lines[9]);
    const CryptoPP::SecByteBlock key = unwrapForMe(lines[0]);

    net::File file;
    file.fileName = decryptAesGcmBase64(key, lines[5]);
    file.time = decryptAesGcmBase64(key, lines[7]);
    if (!lines[8].empty()) file.caption = decryptAesGcmBase64(key, lines[8]);
    file.messageId = lines[2];
    file.filesCount = lines[9];
    file.fileSize = lines[6];
    file.fileId = lines[1];
    file.receiverLoginHash = lines[3];
    file.senderLoginHash = lines[4];
    file.wrappedFileKey = lines[0];
    groupStep(file, false, lines[3], lines[2], count);
}

// Collects the files of one message id until count have come, then delivers them as one message.
// The group is kept in the store, or in unstoredGroups_ when the store refused it. For example,
// with count 3 the first file makes a blob, received becomes 1 and the incoming indicator shows;
// the third makes received 3, the blob is deleted and the message delivered.
void ResponseHandler::groupStep(const net::File& file, bool isLoaded, const std::string& suffix,
                                const std::string& uid, int count) {
    std::unique_ptr<Message> message;
    int received = -1;
    {
        auto lock = client_->lockState();
        // A group the chat already holds was delivered: a sender that sends it
        // again (its "Send again" after a lost report) must not deliver it twice.
        if (const auto chat = client_->findChat(file.senderLoginHash); chat && (*chat)->firstMessageWithId(uid)) {
            std::cerr << "File group " << uid << " was delivered already; the file is dropped\n";
            if (isLoaded) removeReceivedFile(file.filePath);
            return;
        }
        Database& db = client_->database();
        // A group the store could not take waits in memory; once the store
        // takes writes again it goes there, so a restart keeps what came.
        if (const auto unstored = unstoredGroups_.find(uid); unstored != unstoredGroups_.end() &&
            db.addBlob(client_->getPublicKey(), suffix, uid, count, unstored->second.received,
                       unstored->second.message->serialize())) {
            unstoredGroups_.erase(unstored);
        }
        if (const auto unstored = unstoredGroups_.find(uid); unstored != unstoredGroups_.end()) {
            UnstoredGroup& group = unstored->second;
            if (holdsFile(*group.message, file.fileId)) {
                // The same path means the new copy is the one already held, so deleting it would
                // lose that file.
                if (isLoaded && heldPath(*group.message, file.fileId) != file.filePath)
                    removeReceivedFile(file.filePath);
                return;
            }
            addFileToMessage(group.message.get(), file, isLoaded);
            received = ++group.received;
            if (received == count) {
                message = std::move(group.message);
                unstoredGroups_.erase(unstored);
            }
        } else if (db.blobExists(suffix, uid)) {
            // getBlobMessage decrypts with the private key that matches the public key addBlob was
            // given.
            message.reset(Message::deserialize(db.getBlobMessage(client_->getPrivateKey(), suffix, uid)));
            if (!message) {
                std::cerr << "File group " << uid << " cannot be read back; the file is dropped\n";
                if (isLoaded) removeReceivedFile(file.filePath);
                return;
            }
            // A file the group holds came again (a resend after a lost end, by notice or
            // with its content): counting it would complete the group without a file it lacks.
            if (holdsFile(*message, file.fileId)) {
                if (isLoaded && heldPath(*message, file.fileId) != file.filePath) removeReceivedFile(file.filePath);
                return;
            }
            addFileToMessage(message.get(), file, isLoaded);
            db.updateBlobMessage(client_->getPrivateKey(), suffix, uid, message->serialize());
            db.incrementFilesReceived(suffix, uid);
            received = db.getFilesReceived(suffix, uid);
        } else {
            message = std::make_unique<Message>();
            message->id = uid;
            addFileToMessage(message.get(), file, isLoaded);
            // The blob starts with 0 received and is then incremented, so received reads 1 only
            // when both writes succeeded.
            if (db.addBlob(client_->getPublicKey(), suffix, uid, count, 0, message->serialize()) &&
                db.incrementFilesReceived(suffix, uid)) {
                received = db.getFilesReceived(suffix, uid);
            } else if (count == 1) {
                received = 1;
            } else {
                std::cerr << "File group " << uid << " cannot be stored; it waits in memory\n";
                // addBlob may have succeeded while the increment failed: the partial blob goes, so
                // that a later file does not find it in the store branch.
                db.deleteBlob(suffix, uid);
                received = 1;
                unstoredGroups_.emplace(uid, UnstoredGroup{std::move(message), received});
            }
        }
        // Set only when the group is complete, so a half-filled memory group never reaches here
        // with its message.
        if (received == count && message) db.deleteBlob(suffix, uid);
    }
    // The indicator shows once, on the first file of a group of several files.
    if (count != 1 && received == 1)
        report([&](WorkerUI& w) { w.showIncomingFilesIndicator(file.senderLoginHash); });
    if (received == count) deliverMessage(message.release(), file.senderLoginHash, file.receiverLoginHash);
}

// Each file overwrites the caption, id and time with its own values, so the last file of a group
// decides them.
void ResponseHandler::addFileToMessage(Message* message, const net::File& file, bool isLoaded) {
    message->isMine = false;
    message->isRead = false;
    message->text = file.caption;
    message->id = file.messageId;
    message->time = file.time;
    message->files.emplace_back(isLoaded, file);
}

void ResponseHandler::deliverMessage(Message* message, const std::string& senderHash,
                                     const std::string& recipientHash) {
    // The preview stays as it was: a files message has no text of its own.
    if (Message* received =
            appendReceived(std::unique_ptr<Message>(message), senderHash, recipientHash, nullptr))
        report([&](WorkerUI& w) { w.onMessageReceived(senderHash, received); });
}

// Marks the matching wrapper loaded and forgets the request. A chat that is gone or a message
// without that file id leaves the downloaded copy deleted.
void ResponseHandler::onRequestedFileReceived(const net::File& file) {
    fileWrapper loaded;
    {
        auto lock = client_->lockState();
        const auto it = client_->chats().find(file.senderLoginHash);
        if (it == client_->chats().end()) {
            // The chat was deleted meanwhile: nothing shows the file any more.
            client_->forgetRequestedFile(file.receiverLoginHash, file.fileId);
            removeReceivedFile(file.filePath);
            return;
        }
        Message* message = it->second->firstMessageWithId(file.messageId);
        fileWrapper* wrapper = nullptr;
        if (message)
            for (fileWrapper& w : message->files)
                if (!wrapper && w.file.fileId == file.fileId) wrapper = &w;
        if (!wrapper) {
            // Sent under a message that does not hold it: nothing shows this copy. The
            // request stays for the file its own message is waiting for.
            removeReceivedFile(file.filePath);
            return;
        }
        wrapper->isLoaded = true;
        wrapper->file = file;
        it->second->historyEdited();
        loaded = *wrapper;
        // Forgotten only once the file is shown, so a copy sent under the wrong message keeps the
        // request open.
        client_->forgetRequestedFile(file.receiverLoginHash, file.fileId);
    }
    report([&](WorkerUI& w) { w.requestedFileLoaded(file.senderLoginHash, loaded, false); });
}

// The own avatar goes straight to the interface. A friend's replaces the chat's avatar, and the
// previous one is moved to replacedAvatars_ instead of being deleted here. For an owner without a
// chat, the unique_ptr destroys the new avatar.
void ResponseHandler::onAvatarFile(const net::File& file) {
    const std::string& owner = file.senderLoginHash;
    auto avatar = std::make_unique<Avatar>(client_->accountKey(), file.filePath);
    std::string ownHash;
    {
        auto lock = client_->lockState();
        ownHash = configManager_->loginHash;
    }
    if (owner == ownHash) {
        WorkerUI* worker = workerUI();
        if (worker) worker->setAvatar(avatar.release());
        return;
    }
    Avatar* shown = nullptr;
    std::string friendLogin;
    {
        auto lock = client_->lockState();
        const auto it = client_->chats().find(owner);
        if (it == client_->chats().end()) return;
        Chat* chat = it->second;
        chat->hasAvatar = true;
        if (chat->avatar) replacedAvatars_.emplace_back(chat->avatar);
        chat->avatar = avatar.release();
        shown = chat->avatar;
        friendLogin = chat->friendLogin;
    }
    report([&](WorkerUI& w) { w.setFriendAvatar(shown, friendLogin); });
}

// Without an interface no Avatar is made, so nothing is left without an owner.
void ResponseHandler::onFoundUserAvatarFile(const net::File& file) {
    WorkerUI* worker = workerUI();
    if (!worker) return;
    // The search results take it over.
    worker->supplyAvatar(new Avatar(client_->accountKey(), file.filePath), file.senderLoginHash);
}

void ResponseHandler::onNewVersion(const std::string& body) {
    const reply::Lines lines(body);
    const CryptoPP::SecByteBlock key = unwrapForMe(lines[0]);
    const std::string version = decryptAesGcmBase64(key, lines[1]);
    {
        auto lock = client_->lockState();
        configManager_->isNeedToUpdate = true;
        configManager_->newVersionNumber = version;
    }
    report([](WorkerUI& w) { w.showUpdateButton(); });
}

// Checks the signature, appends the file name to the updater's list and counts the file towards
// its offer. An unsigned file is deleted before anything else reads it.
void ResponseHandler::onUpdaterFile(net::File file) {
    // Only what the trusted publisher signed reaches the updater.
    if (!verifyAndStripUpdateFile(file.filePath, client_->trustedPublisherKey())) {
        std::cerr << "Update file \"" << file.fileName
                  << "\" is not signed by the trusted publisher; it is deleted\n";
        removeReceivedFile(file.filePath);
        return;
    }
    // The signature decides trust; a count that is no number of files only
    // makes the file an offer of its own.
    int count = 1;
    try {
        count = groupCount(file.filesCount);
    } catch (const std::exception& e) {
        std::cerr << "Update file \"" << file.fileName << "\" taken as an offer of one: " << e.what() << '\n';
    }

    const fs::path folder = kUpdaterFolder;
    try {
        // A missing folder returns before recordUpdateFile, so that file never counts towards its
        // offer. A filesystem_error is logged and still lets it count.
        if (!fs::exists(folder)) {
            std::cout << "error unexisting folder " << kUpdaterFolder << std::endl;
            return;
        }
        const fs::path list = folder / kUpdateList;
        std::ofstream out(list, std::ios::app);
        if (!out) {
            std::cerr << "Couldn't open the file " << list << " for writing. \n";
            return;
        }
        out << file.fileName << "\n";
        out.close();
    } catch (const fs::filesystem_error& e) {
        std::cerr << "File system error: " << e.what() << std::endl;
    }
    recordUpdateFile(file, count);
}

// Counts the files of each offer by message id. With a count of 2, the first file makes 1 and
// returns; the second makes 2, erases the entry and starts the update.
void ResponseHandler::recordUpdateFile(const net::File& file, int count) {
    // The updater starts once, after the last file of the offer.
    int& recorded = updateFilesRecorded_[file.messageId];
    if (++recorded < count) return;
    updateFilesRecorded_.erase(file.messageId);
    report([](WorkerUI& w) { w.updateAndRestart(); });
}
