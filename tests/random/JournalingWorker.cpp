/*
 * Sits between the client and the window's own WorkerUI bridge. Each override passes its arguments
 * to target_ unchanged, and nine of them first append a journal line naming the event: "chats",
 * "down", "up", "recv", "read", "loaded", "retry", "loaderror" or "receiptback", followed by the
 * ids it concerns. The three calls that carry a Message go through journalMessage. That function
 * reads the message under the client's state lock. Every journal write comes before the forward,
 * so the line is already written when target_ starts.
 */
#include "JournalingWorker.h"

#include "client/Client.h"
#include "model/Message.h"

#include <utility>

namespace randomrun {

void JournalingWorker::journalMessage(const char* kind, const std::string& friendKey, const Message* message) {
    // A null message still gives six fields: kind, friend, then four empty ones where the id, own
    // flag, text and files would be. Every line of these kinds therefore has the same shape.
    if (!message) {
        journal_.write({kind, friendKey, "", "", "", ""});
        return;
    }
    // The lock is taken only once the message is known to be non-null. It is held until return, so
    // it covers both the reads of the message and the journal write.
    auto lock = client_->lockState();
    std::string files;
    for (const fileWrapper& f : message->files) {
        // Files are joined as name:id pairs with commas between them. For example, files a.txt (id
        // 7) and b.txt (id 9) give "a.txt:7,b.txt:9", and a message with no files leaves the field
        // empty.
        if (!files.empty()) files += ",";
        files += f.file.fileName + ":" + f.file.fileId;
    }
    journal_.write({kind, friendKey, message->id, message->isMine ? "1" : "0", message->text, files});
}

void JournalingWorker::setupGreetWidget() {
    target_->setupGreetWidget();
}

void JournalingWorker::updateRegistrationUIRedBorder() {
    target_->updateRegistrationUIRedBorder();
}

void JournalingWorker::setupChatsWidget() {
    // A marker line that holds only the kind after the time. showConnectionDownLabel and
    // removeConnectionDownLabel write "down" and "up" the same way.
    journal_.write({"chats"});
    target_->setupChatsWidget();
}

void JournalingWorker::updateAuthorizationUIRedBorder() {
    target_->updateAuthorizationUIRedBorder();
}

void JournalingWorker::onChatCreated(Chat* chat) {
    target_->onChatCreated(chat);
}

void JournalingWorker::setRedBorderToChatAddDialog() {
    target_->setRedBorderToChatAddDialog();
}

void JournalingWorker::showNewPasswordInput() {
    target_->showNewPasswordInput();
}

void JournalingWorker::showErrorLabelPasswordInput() {
    target_->showErrorLabelPasswordInput();
}

void JournalingWorker::showLoginAlreadyTaken() {
    target_->showLoginAlreadyTaken();
}

void JournalingWorker::closeProfileEditor() {
    target_->closeProfileEditor();
}

void JournalingWorker::supplyAvatar(Avatar* avatar, const std::string& loginHash) {
    target_->supplyAvatar(avatar, loginHash);
}

void JournalingWorker::setFriendAvatar(Avatar* avatar, const std::string& login) {
    target_->setFriendAvatar(avatar, login);
}

void JournalingWorker::showConnectionDownLabel() {
    journal_.write({"down"});
    target_->showConnectionDownLabel();
}

void JournalingWorker::setupLoginWidget() {
    target_->setupLoginWidget();
}

void JournalingWorker::removeConnectionDownLabel() {
    journal_.write({"up"});
    target_->removeConnectionDownLabel();
}

void JournalingWorker::supplyNewFriendsList(const std::vector<FriendInfo*>& friends) {
    target_->supplyNewFriendsList(friends);
}

void JournalingWorker::disableProfileButton() {
    target_->disableProfileButton();
}

void JournalingWorker::activateProfileButton() {
    target_->activateProfileButton();
}

void JournalingWorker::updateChatStatuses(const std::vector<std::pair<std::string, std::string>>& statuses) {
    target_->updateChatStatuses(statuses);
}

void JournalingWorker::showConfigLoadErrorDialog() {
    target_->showConfigLoadErrorDialog();
}

void JournalingWorker::startTypingIndicator(const std::string& login) {
    target_->startTypingIndicator(login);
}

void JournalingWorker::showIncomingFilesIndicator(const std::string& loginHash) {
    target_->showIncomingFilesIndicator(loginHash);
}

void JournalingWorker::stopTypingIndicator(const std::string& login) {
    target_->stopTypingIndicator(login);
}

void JournalingWorker::onMessageReceived(const std::string& loginHash, Message* message) {
    journalMessage("recv", loginHash, message);
    target_->onMessageReceived(loginHash, message);
}

void JournalingWorker::updateChatInfo(Chat* chat) {
    target_->updateChatInfo(chat);
}

void JournalingWorker::setIsRead(const std::string& login, const std::string& messageId) {
    // Only the login and message id are journaled. No Message is read, so no lock is taken.
    journal_.write({"read", login, messageId});
    target_->setIsRead(login, messageId);
}

void JournalingWorker::setFriendStatus(const std::string& loginHash, const std::string& status) {
    target_->setFriendStatus(loginHash, status);
}

void JournalingWorker::setTheme(bool isDarkTheme) {
    target_->setTheme(isDarkTheme);
}

void JournalingWorker::showUpdateButton() {
    target_->showUpdateButton();
}

void JournalingWorker::updateAndRestart() {
    target_->updateAndRestart();
}

void JournalingWorker::requestedFileLoaded(const std::string& loginHash, const fileWrapper& file, bool isError) {
    // The error flag is written as "1" or "0", the same form journalMessage uses for the own flag.
    journal_.write({"loaded", loginHash, file.file.messageId, file.file.fileId, file.file.fileName, isError ? "1" : "0"});
    target_->requestedFileLoaded(loginHash, file, isError);
}

void JournalingWorker::setProgress(const std::string& loginHash, const net::File& file, int percent) {
    target_->setProgress(loginHash, file, percent);
}

void JournalingWorker::setSendProgress(const std::string& loginHash, const net::File& file, int percent) {
    target_->setSendProgress(loginHash, file, percent);
}

void JournalingWorker::setRetry(const std::string& login, Message* message) {
    journalMessage("retry", login, message);
    target_->setRetry(login, message);
}

void JournalingWorker::requestedFileUnLoadedError(const std::string& loginHash, fileWrapper file) {
    // This is journaled before the std::move on the next line. The moved-from fileWrapper's
    // strings are left in an unspecified state, so writing afterwards could record blank ids.
    journal_.write({"loaderror", loginHash, file.file.messageId, file.file.fileId, file.file.fileName});
    target_->requestedFileUnLoadedError(loginHash, std::move(file));
}

void JournalingWorker::showConnectionError() {
    target_->showConnectionError();
}

void JournalingWorker::setNameFieldInProfileEditorWidget(const std::string& name) {
    target_->setNameFieldInProfileEditorWidget(name);
}

void JournalingWorker::setAvatar(Avatar* avatar) {
    target_->setAvatar(avatar);
}

void JournalingWorker::profileChanged() {
    target_->profileChanged();
}

void JournalingWorker::receiptReturned(const std::string& loginHash, Message* message) {
    // A null message here yields the same blank-field line as in onMessageReceived and setRetry.
    journalMessage("receiptback", loginHash, message);
    target_->receiptReturned(loginHash, message);
}
}  // namespace randomrun
