/*
 * Routes each reply from the messages connection and each file from the files connection to its
 * handler, on the delivery thread. handleMessage and handleFile first drain the waiting_ queue
 * through handleWaiting, then either queue the new item or pass it on to dispatch or routeFile.
 * For relayed types, dispatch claims the unwrap that lookAhead offered earlier, and unwrapForMe
 * consumes that claim; a scope guard clears any claim still left. The sign-in handlers change the
 * client's flags and the config manager, holding the client's state lock only around shared state
 * and parsing or generating keys outside it.
 */
#include "client/ResponseHandler.h"

#include "client/Client.h"
#include "client/MessageType.h"
#include "client/ReplyText.h"
#include "client/WorkerUI.h"
#include "model/Avatar.h"
#include "model/Message.h"
#include "model/WorkPool.h"
#include "security/Crypto.h"
#include "storage/ConfigManager.h"

#include <iostream>
#include <utility>

namespace {

// The replies that get the user to the chat screen must never wait for it.
bool needsNoScreen(uint32_t id) {
    // Any id not listed here, known or unknown, returns false, so before the chat screen is ready
    // such a reply is queued.
    switch (static_cast<MessageType>(id)) {
        case MessageType::AuthorizationSuccess:
        case MessageType::AuthorizationFail:
        case MessageType::RegistrationSuccess:
        case MessageType::RegistrationFail:
        case MessageType::LoginSuccess:
            return true;
        default:
            return false;
    }
}

// Relayed messages carry their key wrapped for me on this line; -1 for the other types.
int wrappedKeyLine(uint32_t id) {
    // The number is an index into the reply::Lines of the body; lookAhead and dispatch both use
    // it, so the key that is offered and the key that is claimed are the same string.
    switch (static_cast<MessageType>(id)) {
        case MessageType::ChatMessage:
        case MessageType::ReadReceipt:
        case MessageType::Typing:
            return 2;
        case MessageType::Status:
            return 0;
        default:
            return -1;
    }
}

// Enough unwraps under way to keep every worker and the delivery thread busy.
std::size_t lookAheadDepthFor(const WorkPool& pool) {
    // With a pool of 3 workers, 2 * (3 + 1) = 8 unwraps may run ahead; a pool of size 0 still
    // gives 2.
    return 2 * (static_cast<std::size_t>(pool.size()) + 1);
}

}  // namespace

ResponseHandler::ResponseHandler(Client* client, std::shared_ptr<ConfigManager> configManager)
    : ResponseHandler(client, std::move(configManager), WorkPool::shared()) {}

// unwrapAhead_ keeps the pool by reference, so the pool must outlive this handler.
ResponseHandler::ResponseHandler(Client* client, std::shared_ptr<ConfigManager> configManager, WorkPool& pool)
    : client_(client), configManager_(std::move(configManager)), unwrapAhead_(pool, lookAheadDepthFor(pool)) {}

ResponseHandler::~ResponseHandler() = default;

CryptoPP::SecByteBlock ResponseHandler::unwrapForMe(const std::string& wrappedKey) {
    // A copy, so that the slow private-key operation runs without the state lock.
    CryptoPP::InvertibleRSAFunction key;
    {
        auto lock = client_->lockState();
        key = client_->getPrivateKey();
    }
    // The claim is used only for the wrapped key it was made for; a reply with no offer, such as
    // MyInfo, is unwrapped here directly.
    if (claimed_ && claimed_->wrappedKey() == wrappedKey) {
        // The slot is emptied before take runs, so a take that throws leaves no claim behind for a
        // later call.
        UnwrapAhead::Claim claim = std::move(*claimed_);
        claimed_.reset();
        return unwrapAhead_.take(std::move(claim), key);
    }
    return rsaDecrypt(key, wrappedKey);
}

void ResponseHandler::lookAhead(const net::Message& message) {
    const int line = wrappedKeyLine(message.id);
    if (line < 0) return;
    std::string body;
    try {
        // Reading from a copy leaves the message as it was for dispatch.
        net::Message copy = message;
        if (!copy.body.empty()) copy >> body;
    } catch (const std::exception&) {
        return;  // its dispatch drops it and says why
    }
    std::string wrapped = reply::Lines(body)[static_cast<std::size_t>(line)];
    auto lock = client_->lockState();
    // The lock covers reading the key from the client; offer keeps its own copy only when the key
    // differs from the one it holds.
    unwrapAhead_.offer(std::move(wrapped), client_->getPrivateKey());
}

void ResponseHandler::saveProfile() {
    // Keys, chats and flags are all read under one lock, so saveLater sees them as of one moment.
    auto lock = client_->lockState();
    try {
        configManager_->saveLater(client_->getPublicKey(), client_->getPrivateKey(), client_->getConfigKeyString(),
                                  client_->chats(), client_->isHidden(), client_->database());
    } catch (const std::exception& e) {
        // The chats stay in memory; the next save writes them.
        std::cerr << "Profile not saved: " << e.what() << '\n';
    }
}

// ---- dispatch

void ResponseHandler::handleWaiting() {
    // While the screen is not ready, the queue stays as it is; the next handleMessage, handleFile
    // or resume signal tries again.
    if (!client_->isUiReady.load()) return;
    while (!waiting_.empty()) {
        Waiting next = std::move(waiting_.front());
        waiting_.pop_front();
        if (auto* message = std::get_if<net::Message>(&next))
            dispatch(*message);
        else
            routeFile(std::get<net::File>(next));
    }
}

void ResponseHandler::handleMessage(net::Message& message) {
    // An empty message with kResumeWaitingId only triggers the drain and is never dispatched
    // itself.
    if (message.id == Client::kResumeWaitingId && message.body.empty()) return handleWaiting();
    // Draining first keeps items queued earlier ahead of this one.
    handleWaiting();
    // Replies that need no screen pass even when others wait: before the screen is ready, a
    // ChatMessage is queued and a LoginSuccess that arrives behind it is dispatched at once.
    if (!client_->isUiReady.load() && !needsNoScreen(message.id)) {
        waiting_.emplace_back(std::move(message));
        return;
    }
    dispatch(message);
}

void ResponseHandler::handleFile(const net::File& file) {
    handleWaiting();
    // A file must not overtake a message that arrived before it.
    if (!waiting_.empty()) {
        // After handleWaiting, a queue that is not empty means the screen is still not ready.
        waiting_.emplace_back(file);
        return;
    }
    routeFile(file);
}

void ResponseHandler::routeFile(const net::File& file) {
    try {
        // The temporary-avatar flag counts only together with isAvatar; a file with isAvatar false
        // is an ordinary file.
        if (file.isAvatar && file.isTemporaryAvatar)
            onFoundUserAvatarFile(file);
        else if (file.isAvatar)
            onAvatarFile(file);
        else
            onFileReceived(file);
    } catch (const std::exception& e) {
        std::cerr << "Received file \"" << file.fileName << "\" dropped: " << e.what() << '\n';
    }
}

void ResponseHandler::dispatch(net::Message& message) {
    const uint32_t id = message.id;
    // Whatever the handler does, this message's unwrap is not left for the next one.
    struct ClaimScope {
        std::optional<UnwrapAhead::Claim>& slot;
        ~ClaimScope() { slot.reset(); }
    } claimScope{claimed_};
    try {
        std::string body;
        // The body is read once here, and each handler gets only the string.
        if (!message.body.empty()) message >> body;
        if (const int line = wrappedKeyLine(id); line >= 0) {
            const reply::Lines lines(body);
            auto lock = client_->lockState();
            // Claiming cancels any older offers that sit ahead of this one; when this key is not
            // among the first depth offers, the optional stays empty and unwrapForMe unwraps on
            // this thread.
            claimed_ = unwrapAhead_.claim(lines[static_cast<std::size_t>(line)], client_->getPrivateKey());
        }

        // Ids with no case of their own, unknown ones included, are ignored without a log line.
        switch (static_cast<MessageType>(id)) {
            case MessageType::ChatMessage:
                return onChatMessage(body);
            case MessageType::ReadReceipt:
                return onReadReceipt(body);
            case MessageType::Status:
                return onStatus(body);
            case MessageType::Typing:
                return onTyping(body);
            case MessageType::AuthorizationSuccess:
                return onAuthorizationSuccess(body);
            case MessageType::AuthorizationFail:
                return onAuthorizationFail();
            case MessageType::RegistrationSuccess:
                return onRegistrationSuccess(body);
            case MessageType::RegistrationFail:
                return report([](WorkerUI& w) { w.updateRegistrationUIRedBorder(); });
            case MessageType::Statuses:
                return onStatuses(body);
            case MessageType::CreateChatSuccess:
                return onCreateChatSuccess(body);
            case MessageType::CreateChatFail:
                return report([](WorkerUI& w) { w.setRedBorderToChatAddDialog(); });
            case MessageType::UserInfoSuccess:
                return onUserInfoSuccess(body);
            case MessageType::UserInfoFail:
                std::cout << "user info was not found" << std::flush;
                return;
            case MessageType::MyInfo:
                return onMyInfo(body);
            case MessageType::VerifyPasswordSuccess:
            case MessageType::NewPasswordInput:
                return report([](WorkerUI& w) { w.showNewPasswordInput(); });
            case MessageType::VerifyPasswordFail:
                return report([](WorkerUI& w) { w.showErrorLabelPasswordInput(); });
            case MessageType::CheckLoginSuccess:
                return onCheckLoginSuccess(body);
            case MessageType::StatusesRefresh:
                return client_->requestStatuses();
            case MessageType::FindUserResults:
                return onFindUserResults(body);
            case MessageType::IncomingFile:
                return onIncomingFile(body);
            case MessageType::NewVersion:
                return onNewVersion(body);
            case MessageType::ReconnectSuccess:
                client_->onReloginAccepted();
                return report([](WorkerUI& w) { w.removeConnectionDownLabel(); });
            case MessageType::ReconnectFail:
                // When onReloginRefused returns true, the login widget is not shown.
                if (client_->onReloginRefused()) return;
                return report([](WorkerUI& w) { w.setupLoginWidget(); });
            case MessageType::LoginSuccess:
                return onLoginSuccess(body);
            default:
                return;
        }
    } catch (const std::exception& e) {
        std::cerr << "Reply of type " << id << " dropped: " << e.what() << '\n';
    }
}

// ---- sign-in and registration

void ResponseHandler::onAuthorizationSuccess(const std::string& body) {
    const reply::Lines lines(body);
    client_->isNewUser = false;
    client_->isAuthorized = true;
    // The key text is stored before the key is parsed; only storing the parsed key takes the state
    // lock.
    client_->setServerKeyString(lines[0]);
    const CryptoPP::RSAFunction serverKey = deserializePublicKey(lines[1]);
    auto lock = client_->lockState();
    client_->setServerPublicKey(serverKey);
}

void ResponseHandler::onAuthorizationFail() {
    bool signedInBefore = false;
    {
        auto lock = client_->lockState();
        // A refused automatic sign-in must not be tried again with the same hashes.
        configManager_->loginHash.clear();
        configManager_->passwordHash.clear();
        // A loaded profile means the user had signed in before, so the login widget is shown;
        // otherwise the sign-in form is marked.
        signedInBefore = configManager_->configLoaded;
    }
    if (signedInBefore)
        report([](WorkerUI& w) { w.setupLoginWidget(); });
    else
        report([](WorkerUI& w) { w.updateAuthorizationUIRedBorder(); });
}

void ResponseHandler::onRegistrationSuccess(const std::string& body) {
    const reply::Lines lines(body);
    client_->setServerKeyString(lines[0]);
    const CryptoPP::RSAFunction serverKey = deserializePublicKey(lines[1]);
    {
        auto lock = client_->lockState();
        client_->setServerPublicKey(serverKey);
    }
    client_->ensureKeyPair();  // slow when it generates: without the lock
    // The key pair must exist before it is sent, which is why ensureKeyPair runs first.
    client_->sendPublicKey();
    {
        auto lock = client_->lockState();
        // With configLoaded set, a later refused sign-in opens the login widget instead of marking
        // the form.
        configManager_->configLoaded = true;
    }
    // isNewUser makes onLoginSuccess show the greeting instead of loading a profile.
    client_->isNewUser = true;
    client_->isAuthorized = true;
    client_->sendRegistrationInfo();
}

void ResponseHandler::onLoginSuccess(const std::string& body) {
    const reply::Lines lines(body);
    // The account key from lines[0] is set before the database is opened.
    client_->setAccountKey(deserializeAesKey(lines[0]));

    std::string loginHash;
    {
        auto lock = client_->lockState();
        // The login hash is copied under the lock and used only after the lock is released.
        loginHash = configManager_->loginHash;
    }
    client_->openDatabase(loginHash);
    const auto port = static_cast<uint16_t>(client_->getPort());

    // A new user has no profile file to load: the greeting is shown and the files connection is
    // opened.
    if (client_->isNewUser.load()) {
        report([](WorkerUI& w) { w.setupGreetWidget(); });
        client_->connectFiles(loginHash, client_->getHost(), port);
        return;
    }

    bool loadedNow = false;
    bool failed = false;
    bool theme = true;
    {
        auto lock = client_->lockState();
        // The profile is loaded once per session; with login hash "abc" the file is "abc.json",
        // and a profile already loaded is not read again.
        if (!configManager_->configLoaded) {
            loadedNow =
                configManager_->load(loginHash + ".json", client_->getConfigKeyString(), client_->database());
            // failed is true only when a load was tried and returned false; a profile loaded
            // earlier leaves both flags false.
            failed = !loadedNow;
            if (loadedNow) configManager_->configLoaded = true;
        }
        theme = configManager_->theme;
    }
    if (failed) {
        {
            // The next save writes the new key pair; the old keys stay readable aside.
            auto lock = client_->lockState();
            configManager_->setAsideUnreadableProfile(loginHash);
        }
        client_->sendNewPublicKey(loginHash);  // generates a key pair: without the lock
        // After the fresh key pair is sent, isNewUser is cleared; the files connection is not
        // opened on this path.
        client_->isNewUser = false;
        report([](WorkerUI& w) { w.showConfigLoadErrorDialog(); });
        return;
    }
    // The theme is applied only when the profile was read just now.
    if (loadedNow) report([theme](WorkerUI& w) { w.setTheme(theme); });
    client_->connectFiles(loginHash, client_->getHost(), port);
    report([](WorkerUI& w) { w.setupChatsWidget(); });
}

void ResponseHandler::onMyInfo(const std::string& body) {
    const reply::Lines lines(body);
    // MyInfo has no wrapped-key line for look-ahead, so this unwraps on the delivery thread.
    const CryptoPP::SecByteBlock key = unwrapForMe(lines[0]);
    const std::string login = decryptAesGcmBase64(key, lines[1]);
    const std::string name = decryptAesGcmBase64(key, lines[2]);
    decryptAesGcmBase64(key, lines[3]);  // not used, but it must be readable like the rest
    // Every field is decrypted before anything is stored, so a field that fails throws and leaves
    // the config manager unchanged.
    const bool hasAvatar = reply::isTrue(decryptAesGcmBase64(key, lines[4]));
    {
        auto lock = client_->lockState();
        configManager_->hasAvatar = hasAvatar;
        configManager_->configLoaded = true;
        client_->isAuthorized = true;
        configManager_->login = login;
        configManager_->name = name;
    }
    // report calls the worker at once, so name, passed by reference, is still valid during the
    // call.
    report([&name](WorkerUI& w) { w.setNameFieldInProfileEditorWidget(name); });
}
