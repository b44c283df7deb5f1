#include "ui/window/WorkerQt.h"

#include "client/Client.h"
#include "model/Avatar.h"
#include "model/Chat.h"
#include "model/FriendInfo.h"
#include "model/Message.h"
#include "model/SendOutcome.h"
#include "model/Utils.h"
#include "security/AesCrypto.h"
#include "ui/chats/AddChatDialogComponent.h"
#include "ui/chats/ChatComponent.h"
#include "ui/chats/ChatsListComponent.h"
#include "ui/chats/ChatsWidget.h"
#include "ui/chats/EditComponent.h"
#include "ui/chats/FriendSearchDialogComponent.h"
#include "ui/common/AvatarCache.h"
#include "ui/common/HandOver.h"
#include "ui/common/MetaTypes.h"
#include "ui/common/PictureDecoder.h"
#include "ui/common/PlainText.h"
#include "ui/conversation/ChatHeaderComponent.h"
#include "ui/conversation/MessageComponent.h"
#include "ui/conversation/ConversationTimeline.h"
#include "ui/conversation/MessagingAreaComponent.h"
#include "ui/profile/FieldsEditComponent.h"
#include "ui/profile/PasswordEditComponent.h"
#include "ui/profile/ProfileEditorWidget.h"
#include "ui/window/ArrivalPlan.h"
#include "ui/window/MainWindow.h"

#include <QCoreApplication>
#include <QImage>
#include <QLineEdit>
#include <QMetaObject>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <QtDebug>

#include <algorithm>
#include <chrono>
#include <exception>
#include <iostream>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

// The functor already runs on the GUI thread: the slot is called there, by
// name, in the order the operation gives.
template <typename... Args>
void call(QObject* target, const char* slot, Args&&... args) {
    if (!target) return;
    if (!QMetaObject::invokeMethod(target, slot, Qt::DirectConnection, std::forward<Args>(args)...))
        qWarning() << "no slot" << slot << "on" << target->metaObject()->className();
}

bool matchesLogin(const Chat* chat, const std::string& login) { return chat && chat->friendLogin == login; }

template <typename Match>
MessagingAreaComponent* findPane(ChatsWidget& screen, Match match) {
    Client* client = screen.getClient();
    auto lock = client ? client->lockState() : Client::StateLock();
    for (MessagingAreaComponent* pane : screen.getMessagingAreaComponents())
        if (match(pane->getChat())) return pane;
    return nullptr;
}

template <typename Match>
ChatComponent* findEntry(ChatsWidget& screen, Match match) {
    ChatsListComponent* list = screen.getChatsListComponent();
    if (!list) return nullptr;
    Client* client = screen.getClient();
    auto lock = client ? client->lockState() : Client::StateLock();
    for (ChatComponent* entry : list->getChatComponents())
        if (match(entry->getChat())) return entry;
    return nullptr;
}

// The built bubble of a message; a bubble built later shows what the message holds then.
MessageComponent* findMessage(MessagingAreaComponent* pane, const std::string& messageId) {
    return pane ? pane->builtMessageComponent(QString::fromStdString(messageId)) : nullptr;
}

// The chat that holds a message id: the one under the hash given, else, with anyChat, any (its
// friend may have changed login since the hash was taken).
Chat* chatHoldingId(Client& client, const std::string& loginHash, const std::string& messageId, bool anyChat) {
    auto holds = [&messageId](const Chat* chat) { return chat->firstMessageWithId(messageId) != nullptr; };
    auto lock = client.lockState();
    auto& chats = client.chats();
    if (auto it = chats.find(loginHash); it != chats.end() && holds(it->second)) return it->second;
    if (!anyChat) return nullptr;
    for (const auto& [hash, chat] : chats)
        if (holds(chat)) return chat;
    return nullptr;
}

// The built bubble of a message, found through the chat that holds it; null when none is built.
MessageComponent* builtBubbleOf(ChatsWidget& screen, Chat* chat, const std::string& messageId) {
    if (!chat) return nullptr;
    MessagingAreaComponent* pane = findPane(screen, [chat](const Chat* c) { return c == chat; });
    return pane ? pane->builtMessageComponent(QString::fromStdString(messageId)) : nullptr;
}

// The chat that holds a message, looked for under the hash given first: its friend may
// have changed login since the hash was taken. Hold the client lock.
Chat* chatHoldingMessage(Client& client, const std::string& loginHash, const Message* message) {
    auto holds = [message](const Chat* chat) {
        // Reports are about recent messages: from the end.
        return std::find(chat->messages.rbegin(), chat->messages.rend(), message) != chat->messages.rend();
    };
    auto& chats = client.chats();
    if (auto it = chats.find(loginHash); it != chats.end() && holds(it->second)) return it->second;
    for (const auto& [hash, chat] : chats)
        if (hash != loginHash && holds(chat)) return chat;
    return nullptr;
}

auto byLogin(const std::string& login) {
    return [login](const Chat* chat) { return matchesLogin(chat, login); };
}

PasswordEditComponent* passwordPage(ChatsWidget& screen) {
    ChatsListComponent* list = screen.getChatsListComponent();
    ProfileEditorWidget* editor = list ? list->getProfileEditorWidget() : nullptr;
    return editor ? editor->getPasswordEditComponent() : nullptr;
}

FieldsEditComponent* fieldsPage(ChatsWidget& screen) {
    ChatsListComponent* list = screen.getChatsListComponent();
    ProfileEditorWidget* editor = list ? list->getProfileEditorWidget() : nullptr;
    return editor ? editor->getFieldsEditComponent() : nullptr;
}

// What an operation hands to the widgets. The posted work holds it and frees
// whatever no widget took: also when the work never runs (no chat screen, or
// the window or the bridge gone before the queued call).
class HandedAvatar {
public:
    explicit HandedAvatar(Avatar* avatar) : avatar_(avatar) {}
    ~HandedAvatar() { delete avatar_; }
    HandedAvatar(const HandedAvatar&) = delete;
    HandedAvatar& operator=(const HandedAvatar&) = delete;
    Avatar* get() const { return avatar_; }
    Avatar* take() { return std::exchange(avatar_, nullptr); }

private:
    Avatar* avatar_;
};

class HandedFriends {
public:
    explicit HandedFriends(std::vector<FriendInfo*> friends) : friends_(std::move(friends)) {}
    ~HandedFriends() {
        for (FriendInfo* info : friends_) {
            if (info) delete info->getAvatar();
            delete info;
        }
    }
    HandedFriends(const HandedFriends&) = delete;
    HandedFriends& operator=(const HandedFriends&) = delete;
    std::vector<FriendInfo*> take() { return std::exchange(friends_, {}); }

private:
    std::vector<FriendInfo*> friends_;
};

}  // namespace

WorkerQt::WorkerQt(MainWindow* window) : context_(new QObject()), window_(window) {
    registerMetaTypes();
    context_->moveToThread(window ? window->thread() : QCoreApplication::instance()->thread());
}

WorkerQt::~WorkerQt() {
    detached_ = true;
    // Work still queued for the context is dropped with it.
    if (context_->thread() == QThread::currentThread()) delete context_;
    else context_->deleteLater();
}

void WorkerQt::post(std::function<void(MainWindow&)> work) {
    if (detached_) return;
    std::lock_guard<std::mutex> guard(inboxMutex_);
    queueAfterInbox(std::move(work));
}

void WorkerQt::queueAfterInbox(std::function<void(MainWindow&)> work) {
    std::shared_ptr<Inbox> before = std::exchange(openInbox_, nullptr);
    if (!before) {
        queue(std::move(work));
        return;
    }
    // The arrivals may still wait for their frame: they are shown first, whatever runs first.
    queue([this, before = std::move(before), work = std::move(work)](MainWindow& w) {
        showInbox(w, before);
        work(w);
    });
}

void WorkerQt::queue(std::function<void(MainWindow&)> work) {
    QMetaObject::invokeMethod(
        context_,
        [this, work = std::move(work), handOver = HandOver()] {
            const auto arrival = handOver.arrived();
            if (detached_ || !window_) return;
            guarded([&] { work(*window_); });
        },
        Qt::QueuedConnection);
}

void WorkerQt::guarded(const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& e) {
        qWarning() << "user interface update failed:" << e.what();
    } catch (...) {
        qWarning() << "user interface update failed";
    }
}

void WorkerQt::postToChats(std::function<void(ChatsWidget&)> work) {
    post([work = std::move(work)](MainWindow& window) {
        if (ChatsWidget* screen = window.getChatsWidget()) work(*screen);
    });
}

// Window ----------------------------------------------------------------------

void WorkerQt::setupGreetWidget() {
    post([](MainWindow& w) { call(&w, "setupGreetWidget"); });
}
void WorkerQt::updateRegistrationUIRedBorder() {
    post([](MainWindow& w) { call(&w, "updateRegistrationUIRedBorder"); });
}
void WorkerQt::setupChatsWidget() {
    post([](MainWindow& w) { call(&w, "setupChatsWidget"); });
}
void WorkerQt::updateAuthorizationUIRedBorder() {
    post([](MainWindow& w) { call(&w, "updateAuthorizationUIRedBorder"); });
}
void WorkerQt::setupLoginWidget() {
    post([](MainWindow& w) { call(&w, "setupLoginWidget"); });
}
void WorkerQt::setTheme(bool isDarkTheme) {
    post([isDarkTheme](MainWindow& w) { call(&w, "setTheme", Q_ARG(bool, isDarkTheme)); });
}
void WorkerQt::showConfigLoadErrorDialog() {
    post([](MainWindow& w) {
        w.setupChatsWidget();
        w.showConfigLoadErrorDialog();
    });
}
void WorkerQt::showConnectionError() {
    post([](MainWindow& w) {
        if (ChatsWidget* screen = w.getChatsWidget()) call(screen->getChatsListComponent(), "showConnectionDownLabel");
        else call(&w, "showConnectionErrorDialog");
    });
}

// Chat screen -------------------------------------------------------------------

void WorkerQt::onChatCreated(Chat* chat) {
    postToChats([chat](ChatsWidget& s) {
        call(&s, "removeRightComponent");
        call(&s, "createAndSetMessagingAreaComponent", Q_ARG(Chat*, chat));
        call(&s, "createAndAddChatComponentToList", Q_ARG(Chat*, chat));
        call(&s, "closeAddChatDialog");
    });
}

void WorkerQt::setRedBorderToChatAddDialog() {
    postToChats([](ChatsWidget& s) {
        ChatsListComponent* list = s.getChatsListComponent();
        AddChatDialogComponent* panel = list ? list->getAddChatDialogComponent() : nullptr;
        if (EditComponent* edit = panel ? panel->getEditComponent() : nullptr) edit->setRedBorderToChatAddDialog();
    });
}

void WorkerQt::showNewPasswordInput() {
    postToChats([](ChatsWidget& s) { call(passwordPage(s), "showNewPasswordInput"); });
}
void WorkerQt::showErrorLabelPasswordInput() {
    postToChats([](ChatsWidget& s) { call(passwordPage(s), "showErrorLabelPasswordInput"); });
}
void WorkerQt::showLoginAlreadyTaken() {
    postToChats([](ChatsWidget& s) {
        call(fieldsPage(s), "setErrorText", Q_ARG(QString, QStringLiteral("login already taken")));
    });
}
void WorkerQt::closeProfileEditor() {
    postToChats([](ChatsWidget& s) {
        if (ChatsListComponent* list = s.getChatsListComponent()) call(list->getProfileEditorWidget(), "close");
    });
}

void WorkerQt::supplyAvatar(Avatar* avatar, const std::string& loginHash) {
    // The search results own what they are given; what they are not given is freed here.
    auto handed = std::make_shared<HandedAvatar>(avatar);
    postToChats([handed, loginHash](ChatsWidget& s) {
        ChatsListComponent* list = s.getChatsListComponent();
        FriendSearchDialogComponent* search = list ? list->getFriendSearchDialogComponent() : nullptr;
        // An avatar for a search that was cleared meanwhile is not shown.
        if (!search || list->getSearchEdit()->text().trimmed().isEmpty()) return;
        search->supplyAvatar(handed->take(), loginHash);
    });
}

void WorkerQt::setFriendAvatar(Avatar* avatar, const std::string& login) {
    // The bytes are copied under the client's lock while the chat that owns the
    // avatar is known to be alive; decoding runs on the decoder's threads, outside the lock.
    postToChats([avatar, login](ChatsWidget& s) {
        Client* client = s.getClient();
        if (!avatar || !client) return;
        QByteArray bytes;
        {
            auto lock = client->lockState();
            bool owned = false;
            for (const auto& [hash, chat] : client->chats()) owned = owned || chat->avatar == avatar;
            if (!owned) return;
            bytes = QByteArray(avatar->data.data(), static_cast<qsizetype>(avatar->data.size()));
        }
        // One decode per friend and picture, shared with every widget of the
        // friend; a newer avatar replaces one still waiting.
        avatars::request(
            &s, avatars::keyOfLogin(login), bytes,
            [screen = &s, login](QPixmap picture) {
                if (picture.isNull()) {
                    qWarning() << "Failed to load avatar from binary data!";
                    picture = QPixmap(QStringLiteral(":/resources/ChatsWidget/userFriend.png"));
                }
                call(findEntry(*screen, byLogin(login)), "setAvatar", Q_ARG(QPixmap, picture));
                call(findPane(*screen, byLogin(login)), "setAvatar", Q_ARG(QPixmap, picture));
            });
    });
}

void WorkerQt::showConnectionDownLabel() {
    postToChats([](ChatsWidget& s) { call(s.getChatsListComponent(), "showConnectionDownLabel"); });
}
void WorkerQt::removeConnectionDownLabel() {
    postToChats([](ChatsWidget& s) { call(s.getChatsListComponent(), "removeConnectionDownLabel"); });
}
void WorkerQt::supplyNewFriendsList(const std::vector<FriendInfo*>& friends) {
    auto handed = std::make_shared<HandedFriends>(friends);
    postToChats([handed](ChatsWidget& s) {
        ChatsListComponent* list = s.getChatsListComponent();
        FriendSearchDialogComponent* search = list ? list->getFriendSearchDialogComponent() : nullptr;
        // Results for a search that was cleared meanwhile are not shown.
        if (!search || list->getSearchEdit()->text().trimmed().isEmpty()) return;
        call(search, "supplyNewFriendsList", Q_ARG(std::vector<FriendInfo*>, handed->take()));
    });
}

void WorkerQt::disableProfileButton() {
    postToChats([](ChatsWidget& s) { call(s.getChatsListComponent(), "disableProfileButton"); });
}
void WorkerQt::activateProfileButton() {
    postToChats([](ChatsWidget& s) { call(s.getChatsListComponent(), "activateProfileButton"); });
}

void WorkerQt::updateChatStatuses(const std::vector<std::pair<std::string, std::string>>& statuses) {
    std::vector<std::pair<std::string, std::string>> shown;
    shown.reserve(statuses.size());
    // Only the start of a status shows: the rest is never copied or converted.
    for (const auto& [hash, status] : statuses)
        shown.emplace_back(hash, plaintext::headBytes(status, plaintext::kShownNameLength));
    if (detached_) return;
    std::lock_guard<std::mutex> guard(inboxMutex_);
    // It sets what a friend's status sets: a status reported after it must not join a call queued before it.
    statuses_.close();
    queueAfterInbox([this, shown = std::move(shown)](MainWindow& w) {
        if (ChatsWidget* screen = w.getChatsWidget()) applyChatStatuses(*screen, shown);
    });
}

void WorkerQt::applyChatStatuses(ChatsWidget& s, const std::vector<std::pair<std::string, std::string>>& statuses) {
    auto statusOf = [this, &statuses](const Chat* chat) -> const std::string* {
        if (!chat) return nullptr;
        const std::string& hash = hashOf(chat->friendLogin);
        for (const auto& [loginHash, status] : statuses)
            if (loginHash == hash) return &status;
        return nullptr;
    };
    Client* client = s.getClient();
    std::vector<std::pair<MessagingAreaComponent*, std::string>> panes;
    std::vector<std::pair<ChatComponent*, bool>> entries;
    {
        auto lock = client ? client->lockState() : Client::StateLock();
        for (MessagingAreaComponent* pane : s.getMessagingAreaComponents())
            if (const std::string* status = statusOf(pane->getChat())) panes.emplace_back(pane, *status);
        if (ChatsListComponent* list = s.getChatsListComponent())
            for (ChatComponent* entry : list->getChatComponents())
                if (const std::string* status = statusOf(entry->getChat())) entries.emplace_back(entry, *status == "online");
    }
    for (const auto& [pane, status] : panes)
        if (ChatHeaderComponent* header = pane->getChatHeaderComponent())
            header->setLastSeen(plaintext::shownName(status));
    for (const auto& [entry, online] : entries) entry->setOnlineIndicator(online);
}

void WorkerQt::startTypingIndicator(const std::string& login) {
    postToChats([login](ChatsWidget& s) {
        if (MessagingAreaComponent* pane = findPane(s, byLogin(login)))
            call(pane->getChatHeaderComponent(), "swapLastSeenLabel", Q_ARG(bool, true));
    });
}
void WorkerQt::stopTypingIndicator(const std::string& login) {
    postToChats([login](ChatsWidget& s) {
        if (MessagingAreaComponent* pane = findPane(s, byLogin(login)))
            call(pane->getChatHeaderComponent(), "swapLastSeenLabel", Q_ARG(bool, false));
    });
}

void WorkerQt::showIncomingFilesIndicator(const std::string& loginHash) {
    postToChats([this, loginHash](ChatsWidget& s) {
        // A chat whose pane is not built yet still shows the notice in its entry; one whose entry
        // still waits for its slice gets it now.
        s.buildEntryNow(loginHash);
        if (MessagingAreaComponent* pane = findPane(s, byHash(loginHash)))
            call(pane, "addDelimiterComponentIncomingFilesLoading");
        call(findEntry(s, byHash(loginHash)), "setLastMessageAsIncomingFilesIndicator");
    });
}

void WorkerQt::onMessageReceived(const std::string& loginHash, Message* message) {
    if (detached_) return;
    std::lock_guard<std::mutex> guard(inboxMutex_);
    if (openInbox_) {
        openInbox_->arrivals.push_back({loginHash, message});
        return;
    }
    auto inbox = std::make_shared<Inbox>();
    inbox->arrivals.push_back({loginHash, message});
    openInbox_ = inbox;
    queue([this, inbox](MainWindow& window) {
        // Within a frame of the end of the last hand-over the inbox stays open until it is over:
        // what arrives meanwhile is built, laid out and painted with it, once.
        const qint64 wait = sinceHandOver_.isValid() ? kFrameMs - sinceHandOver_.elapsed() : 0;
        if (wait <= 0) {
            showInbox(window, inbox);
            return;
        }
        QTimer::singleShot(std::chrono::milliseconds(wait), Qt::PreciseTimer, context_, [this, inbox] {
            if (detached_ || !window_) return;
            guarded([&] { showInbox(*window_, inbox); });
        });
    });
}

bool WorkerQt::holdsArrivals() {
    std::lock_guard<std::mutex> guard(inboxMutex_);
    return openInbox_ != nullptr;
}

void WorkerQt::showInbox(MainWindow& window, const std::shared_ptr<Inbox>& inbox) {
    std::vector<Arrival> arrivals;
    {
        std::lock_guard<std::mutex> guard(inboxMutex_);
        if (openInbox_ == inbox) openInbox_.reset();
        arrivals.swap(inbox->arrivals);
    }
    // Handed over already, before an operation reported after them.
    if (arrivals.empty()) return;
    if (ChatsWidget* screen = window.getChatsWidget()) showArrivals(*screen, arrivals);
    // From the end: the frame between two hand-overs is the event loop's, for the paint.
    sinceHandOver_.start();
}

const std::string& WorkerQt::hashOf(const std::string& login) {
    auto it = loginHashes_.find(login);
    if (it == loginHashes_.end()) it = loginHashes_.emplace(login, sha256Hex(login)).first;
    return it->second;
}

std::function<bool(const Chat*)> WorkerQt::byHash(const std::string& hash) {
    return [this, hash](const Chat* chat) { return chat && hashOf(chat->friendLogin) == hash; };
}

void WorkerQt::showArrivals(ChatsWidget& s, const std::vector<Arrival>& arrivals) {
    Client* client = s.getClient();
    ChatsListComponent* list = s.getChatsListComponent();
    if (!client || !list) return;
    // An entry still waiting for its slice is built now: what arrives moves it and shows on it.
    for (const Arrival& a : arrivals) s.buildEntryNow(a.loginHash);
    arrivalplan::Scene scene;
    // What each of the scene's candidates stands for.
    struct Target {
        ChatComponent* entry;
        Chat* chat;
        MessagingAreaComponent* pane;
    };
    std::vector<Target> targets;
    MessagingAreaComponent* open = s.getCurrentMessagingAreaComponent();
    if (open) {
        // Read before any message is added: is the open pane near the bottom?
        QScrollBar* bar = open->getScrollArea()->verticalScrollBar();
        scene.openNearEnd = ConversationTimeline::atEnd(bar->value(), bar->maximum());
    }
    arrivalplan::Plan plan;
    {
        auto lock = client->lockState();
        std::unordered_map<std::string, std::unordered_set<const Message*>> reported;  // by hash
        scene.arrivals.reserve(arrivals.size());
        for (const Arrival& a : arrivals) {
            // Shown in the chat that holds it now, under its friend's login of now.
            const Chat* holder = chatHoldingMessage(*client, a.loginHash, a.message);
            const std::string hash = holder ? hashOf(holder->friendLogin) : a.loginHash;
            scene.arrivals.push_back({hash, a.message});
            reported[hash].insert(a.message);
        }
        for (ChatComponent* entry : list->getChatComponents()) {
            Chat* chat = entry->getChat();
            if (!chat) continue;
            const std::string& hash = hashOf(chat->friendLogin);
            auto wanted = reported.find(hash);
            if (wanted == reported.end()) continue;
            arrivalplan::Candidate c;
            c.loginHash = hash;
            c.login = chat->friendLogin;
            c.layoutIndex = chat->layoutIndex;
            // Those still there are among the newest, so the history is read from its end.
            for (auto it = chat->messages.rbegin();
                 it != chat->messages.rend() && c.inHistory.size() < wanted->second.size(); ++it)
                if (wanted->second.count(*it)) {
                    c.inHistory.insert(*it);
                    if ((*it)->isMine) c.mine.insert(*it);
                }
            MessagingAreaComponent* pane = findPane(s, byLogin(c.login));
            c.hasPane = pane != nullptr;
            if (pane) c.heldByPane = pane->heldOf(c.inHistory);
            scene.candidates.push_back(std::move(c));
            targets.push_back({entry, chat, pane});
        }
        if (!targets.empty()) {
            std::unordered_map<const Chat*, std::size_t> candidateOf;
            for (std::size_t i = 0; i < targets.size(); ++i) {
                candidateOf.emplace(targets[i].chat, i);
                scene.candidates[i].listed = false;
            }
            for (const auto& [hash, chat] : client->chats())
                if (auto it = candidateOf.find(chat); it != candidateOf.end())
                    scene.candidates[it->second].listed = true;
        }
        if (open && open->getChat()) scene.openLogin = open->getChat()->friendLogin;
        plan = arrivalplan::plan(scene);
    }
    for (const arrivalplan::ChatSteps& steps : plan) {
        const Target& t = targets[steps.candidate];
        // One notification per message: the screen decides whether each is shown.
        for (std::size_t i = 0; i < steps.messages.size(); ++i)
            call(&s, "showNotification", Q_ARG(Chat*, t.chat));
        if (steps.popUp) call(list, "popUpComponent", Q_ARG(ChatComponent*, t.entry));
        {
            auto lock = client->lockState();
            if (steps.popUp) shiftLayoutIndexesForMoveToTop(client->chats(), t.chat);
            t.chat->layoutIndex = 0;
        }
        call(t.entry, "setLastMessage", Q_ARG(QString, steps.preview));
        if (steps.unreadDot) t.entry->setUnreadMessageDot(true);
        if (t.pane && !steps.addToPane.empty()) t.pane->addArrivals(steps.addToPane);
        if (steps.scrollDown) call(t.pane, "moveSliderDown", Q_ARG(bool, true));
    }
}

void WorkerQt::updateChatInfo(Chat* chat) {
    postToChats([chat](ChatsWidget& s) {
        if (!s.isLiveChat(chat)) return;
        std::string login;
        QString name;
        {
            Client* client = s.getClient();
            auto lock = client ? client->lockState() : Client::StateLock();
            login = chat->friendLogin;
            name = QString::fromStdString(chat->friendName);
        }
        ChatComponent* entry = findEntry(s, byLogin(login));
        call(entry, "setName", Q_ARG(QString, name));
        MessagingAreaComponent* pane = findPane(s, byLogin(login));
        call(pane, "setName", Q_ARG(QString, name));
        // A missing pane is built when the chat is opened; only a missing entry is added here.
        if (entry) return;
        call(s.getChatsListComponent(), "addChatComponent", Q_ARG(Theme, s.getTheme()), Q_ARG(Chat*, chat),
             Q_ARG(bool, false));
    });
}

void WorkerQt::setIsRead(const std::string& login, const std::string& messageId) {
    postToChats([login, messageId](ChatsWidget& s) {
        call(findMessage(findPane(s, byLogin(login)), messageId), "setIsRead", Q_ARG(bool, true));
    });
}

void WorkerQt::setFriendStatus(const std::string& loginHash, const std::string& status) {
    if (detached_) return;
    // Only the start of a status shows (a longer one is never "online"): the rest is never copied or converted.
    std::string shown = plaintext::headBytes(status, plaintext::kShownNameLength);
    std::lock_guard<std::mutex> guard(inboxMutex_);
    StatusMerge::SlotPtr slot = statuses_.put(loginHash, std::move(shown));
    // The friend's call still waits: it shows this status instead of the older one.
    if (!slot) return;
    queueAfterInbox([this, loginHash, slot](MainWindow& w) {
        std::string newest;
        {
            std::lock_guard<std::mutex> guard(inboxMutex_);
            newest = statuses_.take(loginHash, slot);
        }
        ChatsWidget* s = w.getChatsWidget();
        if (!s) return;
        MessagingAreaComponent* pane = findPane(*s, byHash(loginHash));
        ChatComponent* entry = findEntry(*s, byHash(loginHash));
        call(entry, "setOnlineIndicator", Q_ARG(bool, newest == "online"));
        if (pane) call(pane->getChatHeaderComponent(), "setLastSeen", Q_ARG(QString, plaintext::lastSeen(newest)));
    });
}

void WorkerQt::showUpdateButton() {
    postToChats([](ChatsWidget& s) { call(s.getChatsListComponent(), "showUpdateButton"); });
}
void WorkerQt::updateAndRestart() {
    postToChats([](ChatsWidget& s) { call(&s, "updateAndRestart"); });
}

void WorkerQt::requestedFileLoaded(const std::string& loginHash, const fileWrapper& file, bool isError) {
    postToChats([this, loginHash, file, isError](ChatsWidget& s) {
        MessageComponent* comp = findMessage(findPane(s, byHash(loginHash)), file.file.messageId);
        call(comp, isError ? "requestedFileUnLoadedError" : "requestedFileLoaded", Q_ARG(fileWrapper, file));
    });
}

// The message keeps what a transfer changed; a bubble shows it if one is built, and one built
// later shows it from the message. An upload is found by its message wherever its chat went
// meanwhile; a download only in its sender's chat (most of its reports are for a group that no
// chat holds yet, and each would look through every chat).
void WorkerQt::showTransfer(const std::string& loginHash, const net::File& file, int percent, bool upload) {
    try {
        postToChats([loginHash, file, percent, upload](ChatsWidget& s) {
            Client* client = s.getClient();
            if (!client) return;
            Chat* chat = chatHoldingId(*client, loginHash, file.messageId, upload);
            call(builtBubbleOf(s, chat, file.messageId), "setProgress", Q_ARG(net::File, file), Q_ARG(int, percent));
        });
    } catch (...) {
        std::cout << "update progress error" << std::endl;
    }
}

void WorkerQt::setProgress(const std::string& loginHash, const net::File& file, int percent) {
    showTransfer(loginHash, file, percent, false);
}

void WorkerQt::setSendProgress(const std::string& loginHash, const net::File& file, int percent) {
    showTransfer(loginHash, file, percent, true);
}

void WorkerQt::setRetry(const std::string&, Message* message) {
    postToChats([message](ChatsWidget& s) {
        Client* client = s.getClient();
        if (!client || !message) return;
        Chat* chat = nullptr;
        std::string id;
        {
            // Found by the message, not by the login: the friend may have changed it meanwhile.
            auto lock = client->lockState();
            for (const auto& [hash, c] : client->chats()) {
                if (std::find(c->messages.begin(), c->messages.end(), message) == c->messages.end()) continue;
                chat = c;
                break;
            }
            // Sent again meanwhile: nothing to offer.
            if (!chat || !sendOutcome::offersResend(*message)) return;
            id = message->id;
        }
        call(builtBubbleOf(s, chat, id), "setRetry");
    });
}

void WorkerQt::receiptReturned(const std::string& loginHash, Message* message) {
    postToChats([loginHash, message](ChatsWidget& s) {
        Client* client = s.getClient();
        if (!client || !message) return;
        Chat* chat = nullptr;
        std::string id;
        {
            // Found by the message: the friend may have changed login since the report.
            auto lock = client->lockState();
            chat = chatHoldingMessage(*client, loginHash, message);
            if (!chat) return;
            id = message->id;
        }
        MessagingAreaComponent* pane = findPane(s, [chat](const Chat* c) { return c == chat; });
        if (!pane) return;
        // Not sent from here: the next pass of the pane, in view and out of hidden mode, sends it.
        pane->markUnreadAgain(QString::fromStdString(id));
    });
}

void WorkerQt::requestedFileUnLoadedError(const std::string& loginHash, fileWrapper file) {
    requestedFileLoaded(loginHash, file, true);
}

void WorkerQt::setNameFieldInProfileEditorWidget(const std::string& name) {
    postToChats([name](ChatsWidget& s) {
        call(s.getChatsListComponent(), "setNameFieldInProfileEditorWidget", Q_ARG(std::string, name));
    });
}

void WorkerQt::setAvatar(Avatar* avatar) {
    // Both only draw it: it is freed once shown.
    auto handed = std::make_shared<HandedAvatar>(avatar);
    postToChats([handed](ChatsWidget& s) {
        call(s.getChatsListComponent(), "setAvatar", Q_ARG(Avatar*, handed->get()));
        call(s.getChatsListComponent(), "setAvatarInProfileEditorWidget", Q_ARG(Avatar*, handed->get()));
    });
}

void WorkerQt::profileChanged() {
    if (detached_) return;
    // Comes after every message: it carries no order the arrivals depend on, so the open
    // batch stays open, and one note waiting for the GUI thread stands for all until it runs.
    if (profileNoteQueued_.exchange(true)) return;
    queue([this](MainWindow& w) {
        profileNoteQueued_ = false;
        w.noteProfileChange();
    });
}
