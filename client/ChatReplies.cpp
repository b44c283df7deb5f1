// Replies about chats, messages, statuses, searches and the profile checks.

#include "client/Client.h"
#include "client/ReplyText.h"
#include "client/ResponseHandler.h"
#include "client/WorkerUI.h"
#include "model/Avatar.h"
#include "model/Chat.h"
#include "model/FriendInfo.h"
#include "model/Message.h"
#include "model/Utils.h"
#include "security/Crypto.h"
#include "storage/ConfigManager.h"

#include <iostream>
#include <memory>
#include <utility>

namespace {

// Shown as a chat's last message when it holds none, both for a newly created chat and after a
// friend's details are refreshed.
constexpr const char* kNoMessagesYet = "no messages yet";
// Each search result takes five lines: login, name, last seen, avatar flag and public key.
constexpr int kFieldsPerFoundUser = 5;

// A plain find, so looking up an unknown hash returns null and, unlike operator[], adds no entry
// to the map.
Chat* chatOf(std::unordered_map<std::string, Chat*>& chats, const std::string& loginHash) {
    const auto it = chats.find(loginHash);
    return it == chats.end() ? nullptr : it->second;
}

// A chat at the top of the list; the others move down one place.
Chat* insertAtTop(std::unordered_map<std::string, Chat*>& chats, const std::string& loginHash,
                  std::unique_ptr<Chat> chat) {
    // All existing places move down first, then the new chat takes place 0; chats at 0, 1, 2 end
    // up at 1, 2, 3. The map then owns the chat through a raw pointer.
    incrementAllLayoutIndexes(chats);
    chat->layoutIndex = 0;
    Chat* raw = chat.get();
    chats[loginHash] = chat.release();
    return raw;
}

void appendMessage(Chat& chat, std::unique_ptr<Message> message) {
    // The pointer is released only after push_back succeeds, so if push_back throws the unique_ptr
    // still frees the message.
    chat.messages.push_back(message.get());
    message.release();
}

}  // namespace

void ResponseHandler::onChatMessage(const std::string& body) {
    // Line layout: 0 recipient hash, 1 sender hash, 2 wrapped key, 3 message id, 4 encrypted text,
    // 5 encrypted time.
    const reply::Lines lines(body);
    const std::string& recipientHash = lines[0];
    const std::string& senderHash = lines[1];
    {
        // A message handed back while its write was under way may have reached
        // the server before the sender retried it.
        auto lock = client_->lockState();
        Chat* chat = chatOf(client_->chats(), senderHash);
        // The duplicate check runs under the lock and returns before anything is decrypted, so a
        // repeat costs no key unwrap.
        if (chat && chat->firstMessageWithId(lines[3])) {
            std::cerr << "Chat message " << lines[3].substr(0, 64) << " received again; the repeat is ignored\n";
            return;
        }
    }
    const CryptoPP::SecByteBlock key = unwrapForMe(lines[2]);
    auto message = std::make_unique<Message>();
    message->id = lines[3];
    message->text = decryptAesGcmBase64(key, lines[4]);
    message->time = decryptAesGcmBase64(key, lines[5]);

    // The text is copied before the message is moved, since the moved-from pointer is null
    // afterwards; appendReceived gets the address of this copy as the preview.
    const std::string text = message->text;
    // A null result means the sender had no chat yet, so nothing is reported to the interface
    // until the sender's details come back.
    if (Message* received = appendReceived(std::move(message), senderHash, recipientHash, &text))
        report([&](WorkerUI& w) { w.onMessageReceived(senderHash, received); });
}

Message* ResponseHandler::appendReceived(std::unique_ptr<Message> message, const std::string& senderHash,
                                         const std::string& recipientHash, const std::string* preview) {
    // The lock is held for the whole append, so the chat map and the chat's messages stay
    // consistent with the pointer handed back. A null preview leaves the chat's last message as it
    // was.
    auto lock = client_->lockState();
    auto& chats = client_->chats();
    if (Chat* chat = chatOf(chats, senderHash)) {
        if (preview) chat->lastMessage = *preview;
        Message* received = message.get();
        appendMessage(*chat, std::move(message));
        return received;
    }
    // A sender without a chat: shown once the sender's details arrive.
    auto stranger = std::make_unique<Chat>();
    appendMessage(*stranger, std::move(message));
    insertAtTop(chats, senderHash, std::move(stranger));
    client_->requestSenderInfo(senderHash, recipientHash);
    return nullptr;
}

void ResponseHandler::onReadReceipt(const std::string& body) {
    const reply::Lines lines(body);
    const std::string& senderHash = lines[1];
    const CryptoPP::SecByteBlock key = unwrapForMe(lines[2]);
    const std::string id = decryptAesGcmBase64(key, lines[3]);

    std::string friendLogin;
    {
        auto lock = client_->lockState();
        Chat* chat = chatOf(client_->chats(), senderHash);
        Message* message = chat ? chat->firstMessageWithId(id) : nullptr;
        if (!message) return;
        message->isRead = true;
        chat->historyEdited();
        // The friend's login is copied under the lock, so the report afterwards uses the copy
        // instead of reading the chat outside the lock.
        friendLogin = chat->friendLogin;
    }
    report([&](WorkerUI& w) { w.setIsRead(friendLogin, id); });
}

void ResponseHandler::onStatus(const std::string& body) {
    const reply::Lines lines(body);
    const CryptoPP::SecByteBlock key = unwrapForMe(lines[0]);
    const std::string& senderHash = lines[1];
    const std::string status = decryptAesGcmBase64(key, lines[2]);
    {
        auto lock = client_->lockState();
        Chat* chat = chatOf(client_->chats(), senderHash);
        if (!chat) return;
        chat->friendLastSeen = status;
    }
    report([&](WorkerUI& w) { w.setFriendStatus(senderHash, status); });
}

void ResponseHandler::onTyping(const std::string& body) {
    const reply::Lines lines(body);
    const std::string& senderHash = lines[1];
    const CryptoPP::SecByteBlock key = unwrapForMe(lines[2]);
    // Only a decrypted "1" starts the typing indicator; any other value stops it.
    const bool typing = decryptAesGcmBase64(key, lines[3]) == "1";
    std::string friendLogin;
    {
        auto lock = client_->lockState();
        Chat* chat = chatOf(client_->chats(), senderHash);
        if (!chat) return;
        friendLogin = chat->friendLogin;
    }
    report([&](WorkerUI& w) {
        if (typing)
            w.startTypingIndicator(friendLogin);
        else
            w.stopTypingIndicator(friendLogin);
    });
}

void ResponseHandler::onStatuses(const std::string& body) {
    const reply::Lines lines(body);
    const CryptoPP::SecByteBlock key = unwrapForMe(lines[0]);
    std::vector<std::pair<std::string, std::string>> statuses;
    for (std::size_t i = 2; i < lines.size() && lines[i] != "VEC_END"; ++i) {
        const std::string entry = decryptAesGcmBase64(key, lines[i]);
        const std::size_t comma = entry.find(',');
        if (comma == std::string::npos)
            statuses.emplace_back(entry, entry);
        else
            statuses.emplace_back(entry.substr(0, comma), entry.substr(comma + 1));
        // The lock is taken for each entry and released at the end of that pass; statuses for
        // hashes without a chat stay in the list for the interface anyway.
        auto lock = client_->lockState();
        if (Chat* chat = chatOf(client_->chats(), statuses.back().first))
            chat->friendLastSeen = statuses.back().second;
    }
    // Once the statuses are in, the user announces "online" unless hidden.
    if (!client_->isHidden()) client_->broadcastStatus("online");
    report([&](WorkerUI& w) { w.updateChatStatuses(statuses); });
}

void ResponseHandler::onCreateChatSuccess(const std::string& body) {
    const reply::Lines lines(body);
    const CryptoPP::SecByteBlock key = unwrapForMe(lines[0]);
    auto chat = std::make_unique<Chat>();
    chat->friendLogin = decryptAesGcmBase64(key, lines[1]);
    chat->friendName = decryptAesGcmBase64(key, lines[2]);
    chat->hasAvatar = reply::isTrue(decryptAesGcmBase64(key, lines[3]));
    chat->friendLastSeen = decryptAesGcmBase64(key, lines[4]);
    chat->friendPublicKey = reply::friendKey(lines[5], "the new chat's key");
    chat->lastMessage = kNoMessagesYet;

    Chat* created = nullptr;
    {
        auto lock = client_->lockState();
        auto& chats = client_->chats();
        const std::string loginHash = sha256Hex(chat->friendLogin);
        if (chatOf(chats, loginHash)) {
            // Already there: only the places move, as for a new chat.
            incrementAllLayoutIndexes(chats);
            // In this case nothing is saved or reported, and the chat built above is freed when it
            // goes out of scope.
            return;
        }
        created = insertAtTop(chats, loginHash, std::move(chat));
        // The profile is saved while the lock is still held, so the saved state includes the new
        // chat.
        saveProfile();
    }
    report([&](WorkerUI& w) { w.onChatCreated(created); });
}

void ResponseHandler::onUserInfoSuccess(const std::string& body) {
    const reply::Lines lines(body);
    const CryptoPP::SecByteBlock key = unwrapForMe(lines[0]);
    const std::string login = decryptAesGcmBase64(key, lines[1]);
    const std::string name = decryptAesGcmBase64(key, lines[2]);
    const std::string lastSeen = decryptAesGcmBase64(key, lines[3]);
    const bool hasAvatar = reply::isTrue(decryptAesGcmBase64(key, lines[4]));
    const CryptoPP::RSAFunction publicKey = reply::friendKey(lines[5], "the user's key");
    const std::string newLogin = lines[6].empty() ? std::string() : decryptAesGcmBase64(key, lines[6]);

    Chat* chat = nullptr;
    const std::string oldHash = sha256Hex(login);
    {
        auto lock = client_->lockState();
        auto& chats = client_->chats();
        chat = chatOf(chats, oldHash);
        if (!chat) {
            std::cout << "unExisting chat (onUserInfoSuccess)\n" << std::flush;
            return;
        }
        chat->friendLogin = login;
        chat->friendName = name;
        chat->friendLastSeen = lastSeen;
        chat->hasAvatar = hasAvatar;
        chat->friendPublicKey = publicKey;
        // The last message is rebuilt from the history, so a chat that came in as a stranger's now
        // shows its latest text.
        chat->lastMessage =
            chat->messages.empty() ? std::string(kNoMessagesYet) : chat->messages.back()->text;

        if (!newLogin.empty()) {
            const std::string newHash = sha256Hex(newLogin);
            // The rename happens only when the new hash differs from the old one and no other chat
            // already uses it; an identical hash leaves everything as it is.
            if (newHash != oldHash && chatOf(chats, newHash)) {
                // Two chats under one key would leave one unreachable: the move is refused.
                std::cerr << "Login change of a friend refused: a chat with the new login exists\n";
            } else if (newHash != oldHash) {
                chat->friendLogin = newLogin;
                // The chat moves to its new key, the avatar file is renamed from the old hash to
                // the new one, and the config gets the new login. A failed avatar rename is logged
                // and the rest of the move still stands.
                chats.erase(oldHash);
                chats[newHash] = chat;
                try {
                    renameAvatarFile(oldHash + ".qmr", newHash + ".qmr");
                } catch (const std::exception& e) {
                    std::cerr << "Avatar of a renamed friend not moved: " << e.what() << '\n';
                }
                configManager_->updateFriendLogin(login, newLogin);
            }
        }
    }
    // The chat pointer is passed on after the lock is released.
    report([&](WorkerUI& w) { w.updateChatInfo(chat); });
}

void ResponseHandler::onCheckLoginSuccess(const std::string& body) {
    const reply::Lines lines(body);
    const CryptoPP::SecByteBlock key = unwrapForMe(lines[0]);
    const std::string newLogin = decryptAesGcmBase64(key, lines[1]);
    // The new login is applied first, and only then is the profile editor closed.
    client_->changeLogin(newLogin);
    report([](WorkerUI& w) { w.closeProfileEditor(); });
}

void ResponseHandler::onFindUserResults(const std::string& body) {
    const reply::Lines lines(body);
    const CryptoPP::SecByteBlock key = unwrapForMe(lines[0]);
    // Every result needs its five lines: a count beyond them is refused before anything is built.
    const int available = static_cast<int>((lines.size() < 2 ? 0 : lines.size() - 2) / kFieldsPerFoundUser);
    const int count =
        reply::parseNumber(decryptAesGcmBase64(key, lines[1]), 0, available, "search result count");

    std::vector<std::unique_ptr<FriendInfo>> found;
    for (int i = 0; i < count; ++i) {
        const std::size_t at = 2 + static_cast<std::size_t>(i) * kFieldsPerFoundUser;
        auto info = std::make_unique<FriendInfo>();
        info->setLogin(decryptAesGcmBase64(key, lines[at]));
        info->setLoginHash(sha256Hex(info->getLogin()));
        info->setName(decryptAesGcmBase64(key, lines[at + 1]));
        info->setLastSeen(decryptAesGcmBase64(key, lines[at + 2]));
        info->setHasAvatar(reply::isTrue(decryptAesGcmBase64(key, lines[at + 3])));
        try {
            info->setPublicKey(reply::friendKey(lines[at + 4], "a search result's key"));
        } catch (const std::exception& e) {
            // No chat could ever be made with it; the other results stand.
            std::cerr << "Search result \"" << info->getLogin() << "\" left out: " << e.what() << '\n';
            // Skipping here leaves this result out of found, so it is freed along with the loop's
            // unique_ptr.
            continue;
        }
        found.push_back(std::move(info));
    }
    WorkerUI* worker = workerUI();
    // Without an interface, found frees every record when the method returns.
    if (!worker) return;
    // The user interface keeps the records from here on.
    std::vector<FriendInfo*> handed;
    handed.reserve(found.size());
    // Each record is released from its unique_ptr, so the raw pointers handed over are no longer
    // freed here.
    for (auto& info : found) handed.push_back(info.release());
    worker->supplyNewFriendsList(handed);
}
