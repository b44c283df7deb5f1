/*
 * Runs the chat screen: a horizontal splitter with the chats list on the left and, on the right,
 * either a hello placeholder or the messaging pane of the open chat. Entries for the client's
 * chats are built in slices over several event-loop turns, and one can be built out of turn when a
 * notification or search needs it. Opening a chat builds its pane on first use, restyles it only
 * when the theme has changed, and swaps it into the right side through replaceRightWidget. Chat
 * and profile data are read under the client's state lock, and the pane list and slice building
 * under this widget's mutex. Below kCollapseWidth only one side is shown.
 */
#include "ui/chats/ChatsWidget.h"

#include "client/Client.h"
#include "client/WorkerUI.h"
#include "model/Chat.h"
#include "model/Message.h"
#include "model/SendOutcome.h"
#include "security/AesCrypto.h"
#include "storage/ConfigManager.h"
#include "ui/chats/AddChatDialogComponent.h"
#include "ui/chats/ChatComponent.h"
#include "ui/chats/ChatsListComponent.h"
#include "ui/chats/EditComponent.h"
#include "ui/chats/HelloAreaComponent.h"
#include "ui/chats/NotificationWidget.h"
#include "ui/common/Attention.h"
#include "ui/conversation/MessageComponent.h"
#include "ui/conversation/MessagingAreaComponent.h"
#include "ui/window/AppHooks.h"
#include "ui/window/MainWindow.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <QtDebug>

#include <algorithm>
#include <atomic>
#include <exception>
#include <iostream>
#include <map>

ChatsWidget::ChatsWidget(QWidget* parent, MainWindow* window, Client* c, std::shared_ptr<ConfigManager> manager,
                         Theme t)
    : QWidget(parent), theme(t), client(c), configManager(std::move(manager)), mainWindow(window) {
    splitter = new QSplitter(Qt::Horizontal, this);
    // With no client, hidden mode starts off.
    chatsListComponent = new ChatsListComponent(this, this, theme, client && client->isHidden());

    if (configManager) {
        // A default-constructed StateLock is taken when there is no client, so the profile fields
        // are read the same way in both cases.
        auto lock = client ? client->lockState() : Client::StateLock();
        if (configManager->isNeedToUpdate) chatsListComponent->showUpdateButton();
        if (configManager->hasAvatar && configManager->avatar) chatsListComponent->setAvatar(configManager->avatar);
    }

    leftContainer = new QWidget(this);
    leftLayout = new QVBoxLayout(leftContainer);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->addWidget(chatsListComponent);
    // The list's header can come to need more width (a status shown in it) without any resize.
    leftContainer->installEventFilter(this);

    helloArea = new HelloAreaComponent(theme);
    splitter->addWidget(leftContainer);
    splitter->addWidget(helloArea);
    // These first sizes last only until the first resize, which splits evenly or collapses.
    splitter->setSizes({250, 750});

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter);
    // Seeds savedSizes so that onWindowStateChanged(false) finds something saved.
    savedSizes = splitter->sizes();
}

// The list is emptied under the mutex and the panes are deleted after it is released, so the lock
// is not held across their destructors.
ChatsWidget::~ChatsWidget() {
    std::vector<MessagingAreaComponent*> panes;
    {
        std::lock_guard<std::mutex> lock(mutex);
        panes.swap(messagingAreaComponents);
    }
    for (MessagingAreaComponent* pane : panes) delete pane;
}

// Compares by pointer against the client's current chats under its lock. This is how slots that
// receive a Chat* reject one already removed. A null chat or a missing client gives false.
bool ChatsWidget::isLiveChat(const Chat* chat) const {
    if (!chat || !client) return false;
    auto lock = client->lockState();
    for (const auto& [hash, known] : client->chats())
        if (known == chat) return true;
    return false;
}

// A linear scan by friendLogin. It takes the client's lock because it reads the chat, but not this
// widget's mutex.
MessagingAreaComponent* ChatsWidget::findMessagingArea(const std::string& login) const {
    auto lock = client ? client->lockState() : Client::StateLock();
    for (MessagingAreaComponent* pane : messagingAreaComponents) {
        Chat* chat = pane->getChat();
        if (chat && chat->friendLogin == login) return pane;
    }
    return nullptr;
}

MessagingAreaComponent* ChatsWidget::makePane(const QString& name, Chat* chat) {
    auto* pane = new MessagingAreaComponent(this, name, theme, chat, this);
    return pane;
}

void ChatsWidget::applyTheme(Theme t) {
    theme = t;
    chatsListComponent->setTheme(t);
    if (currentMessagingArea) themePane(currentMessagingArea);
    else if (helloArea) helloArea->setTheme(t);
    update();
}

void ChatsWidget::setTheme(Theme t) { applyTheme(t); }

// The recorded theme alone is not enough: a pane restyled through another path fails the second
// check and is styled again.
void ChatsWidget::themePane(MessagingAreaComponent* pane) {
    // Restyling a pane walks all its bubbles: it is done once per theme, not at every opening.
    auto it = paneThemes.find(pane);
    if (it != paneThemes.end() && it->second == theme && pane->getTheme() == theme) return;
    paneThemes[pane] = theme;
    pane->setTheme(theme);
}

// Login and name are copied under the lock, so the lookup and pane construction run without
// holding it.
MessagingAreaComponent* ChatsWidget::ensureMessagingArea(Chat* chat) {
    if (!isLiveChat(chat)) return nullptr;
    std::string login;
    QString name;
    {
        auto lock = client->lockState();
        login = chat->friendLogin;
        name = QString::fromStdString(chat->friendName);
    }
    if (MessagingAreaComponent* pane = findMessagingArea(login)) return pane;
    // Built hidden; it shows the chat's history, so whatever arrived before it is there once.
    MessagingAreaComponent* pane = makePane(name, chat);
    pane->hide();
    std::lock_guard<std::mutex> guard(mutex);
    messagingAreaComponents.push_back(pane);
    return pane;
}

// The sort reads layoutIndex, so it runs under the lock. It is stable, so chats with equal indices
// keep the order client->chats() gave them.
void ChatsWidget::fillChatsList() {
    std::vector<Chat*> ordered;
    {
        auto lock = client->lockState();
        for (const auto& [hash, chat] : client->chats()) ordered.push_back(chat);
        std::stable_sort(ordered.begin(), ordered.end(),
                         [](const Chat* a, const Chat* b) { return a->layoutIndex < b->layoutIndex; });
    }
    // The first slice is built right away; the rest follow on later turns.
    pendingEntries.reset(ordered);
    buildEntrySlice(PendingEntries::kFirstSlice);
}

// Layout is held for the whole slice, so the list is laid out once per slice rather than once per
// entry. If chats remain, a single zero-delay timer is posted; entrySlicePosted stops a second
// post while one is waiting. For example, a long list gives kFirstSlice entries now, then slices
// of at least kLeastPerSlice on each following turn until none are left.
void ChatsWidget::buildEntrySlice(std::size_t least) {
    {
        std::lock_guard<std::mutex> guard(mutex);
        chatsListComponent->holdListLayout(true);
        std::size_t built = 0;
        while (Chat* chat = pendingEntries.next(built, least, turnBudget)) {
            addEntry(chat);
            ++built;
        }
        chatsListComponent->holdListLayout(false);
    }
    if (pendingEntries.empty() || entrySlicePosted) return;
    entrySlicePosted = true;
    // The timer's context is this widget, so Qt drops it if the widget is destroyed before it
    // fires.
    QTimer::singleShot(0, this, [this] {
        entrySlicePosted = false;
        buildEntrySlice(PendingEntries::kLeastPerSlice);
    });
}

// The list's size is compared before and after addChatComponent to tell whether it added anything.
// Only then is the new back entry the one for this chat.
void ChatsWidget::addEntry(Chat* chat) {
    // Built out of turn meanwhile (a chat that came back in an info reply).
    if (chatsListComponent->findChatComponent(chat)) return;
    const std::size_t before = chatsListComponent->getChatComponents().size();
    chatsListComponent->addChatComponent(theme, chat, false);
    if (chatsListComponent->getChatComponents().size() == before) return;  // gone meanwhile
    ChatComponent* entry = chatsListComponent->getChatComponents().back();
    auto lock = client->lockState();
    // An empty history gets a placeholder preview. Otherwise the dot shows only when the last
    // message is unread and came from the friend.
    if (chat->messages.empty()) {
        entry->setUnreadMessageDot(false);
        entry->setLastMessage("no messages yet");
    } else {
        const Message* last = chat->messages.back();
        entry->setUnreadMessageDot(!last->isRead && !last->isMine);
    }
}

// take removes the chat from the pending queue, so it is not built again later. The lookup then
// returns either the entry built here or one that existed before, and null when there is neither.
ChatComponent* ChatsWidget::buildEntryNow(Chat* chat) {
    if (chat && pendingEntries.take(chat)) addEntry(chat);
    return chatsListComponent->findChatComponent(chat);
}

// Looks for the chat only while entries are still pending.
ChatComponent* ChatsWidget::buildEntryNow(const std::string& loginHash) {
    if (pendingEntries.empty() || !client) return nullptr;
    Chat* chat = nullptr;
    {
        auto lock = client->lockState();
        const auto it = client->chats().find(loginHash);
        if (it == client->chats().end()) return nullptr;
        chat = it->second;
    }
    return buildEntryNow(chat);
}

// The right side is swapped in place. The outgoing widget is hidden rather than removed, so panes
// stay in the splitter for reuse, and a hello area is deleted. Its width is read from sizes()
// because a collapsed side keeps an old geometry.
void ChatsWidget::replaceRightWidget(QWidget* widget, bool isHelloArea) {
    QWidget* shown = splitter->count() > 1 ? splitter->widget(1) : nullptr;
    if (shown == widget) shown = nullptr;
    const int shownWidth = shown ? splitter->sizes().value(1) : 0;  // a collapsed side keeps a stale geometry
    // Given the place of the side it replaces before it is shown (the insertion sizes a hidden
    // widget anyhow), and shown before that side is
    // hidden: the splitter never lays the screen out without a right side, and the new side's
    // rows are laid out once, at their width.
    splitter->insertWidget(1, widget);
    // Example: a collapsed split of {w, 0} gives shownWidth 0. If the window is narrower than
    // kCollapseWidth, the new side takes the list's geometry and fills the screen from the start.
    if (shown && !shown->isHidden()) {
        // On a narrow screen showing the list alone the new side takes the list's whole width.
        if (shownWidth > 0) widget->setGeometry(shown->geometry());
        else if (width() < kCollapseWidth) widget->setGeometry(leftContainer->geometry());
    }
    widget->show();
    if (shown) {
        shown->hide();
        if (isHelloAreaShown && shown == helloArea) {
            helloArea->deleteLater();
            helloArea = nullptr;
            isHelloAreaShown = false;
        }
    }
    // The cast relies on the caller passing isHelloArea consistent with the widget's real type.
    if (!isHelloArea) {
        currentMessagingArea = static_cast<MessagingAreaComponent*>(widget);
        return;
    }
    helloArea = static_cast<HelloAreaComponent*>(widget);
    currentMessagingArea = nullptr;
    isHelloAreaShown = true;
}

// The sizes are taken before the swap and put back when both sides fit. Otherwise isHelloAreaShown
// is false after showing a pane, so the collapse gives {0, w} and the chat fills the width.
void ChatsWidget::showPane(MessagingAreaComponent* pane) {
    const QList<int> sizes = splitter->sizes();
    replaceRightWidget(pane, false);
    // A narrow screen showed the list alone; the chat opened takes its place now, not at the next
    // resize, and without a turn at the old split's sizes.
    if (bothSidesFit()) splitter->setSizes(sizes);
    else collapseSplitter(isHelloAreaShown);
}

// Hides without removing the widget from the splitter. Only a hello area is deleted.
void ChatsWidget::removeRightComponent() {
    if (splitter->count() < 2) return;
    QWidget* shown = splitter->widget(1);
    shown->hide();
    if (isHelloAreaShown && shown == helloArea) {
        helloArea->deleteLater();
        helloArea = nullptr;
        isHelloAreaShown = false;
    }
}

void ChatsWidget::createAndAddChatComponentToList(Chat* chat) {
    if (!isLiveChat(chat)) return;
    // Unlike addEntry, this adds the entry already selected.
    chatsListComponent->addChatComponent(theme, chat, true);
}

void ChatsWidget::createAndSetMessagingAreaComponent(Chat* chat) {
    if (!isLiveChat(chat)) return;
    QString name;
    {
        auto lock = client->lockState();
        name = QString::fromStdString(chat->friendName);
    }
    // Styled before it is shown, and recorded under the mutex after showPane returns.
    MessagingAreaComponent* pane = makePane(name, chat);
    themePane(pane);
    showPane(pane);
    std::lock_guard<std::mutex> guard(mutex);
    messagingAreaComponents.push_back(pane);
}

void ChatsWidget::createMessagingComponent(std::string friendName, Chat* chat) {
    if (!isLiveChat(chat)) return;
    // The mutex is held across construction here, unlike in ensureMessagingArea.
    std::lock_guard<std::mutex> guard(mutex);
    MessagingAreaComponent* pane = makePane(QString::fromStdString(friendName), chat);
    pane->hide();
    messagingAreaComponents.push_back(pane);
}

// Gives an empty login when there is no config manager.
std::string ChatsWidget::ownLogin() {
    if (!configManager) return {};
    auto lock = client ? client->lockState() : Client::StateLock();
    return configManager->login;
}

void ChatsWidget::popUpChatEntry(Chat* chat) {
    if (ChatComponent* entry = chatsListComponent->findChatComponent(chat)) chatsListComponent->popUpComponent(entry);
}

void ChatsWidget::setChatEntryPreview(Chat* chat, const QString& preview) {
    if (ChatComponent* entry = chatsListComponent->findChatComponent(chat)) entry->setLastMessage(preview);
}

void ChatsWidget::closeAddChatDialog() { chatsListComponent->closeAddChatDialog(); }

// A null component clears every selection.
void ChatsWidget::selectOnly(ChatComponent* component) {
    // Only the entries whose state changes are restyled: the one selected before and the new one.
    for (ChatComponent* entry : chatsListComponent->getChatComponents())
        if (entry != component && entry->selected()) entry->setSelected(false);
    if (component) component->setSelected(true);
}

// Ignores a component that is not in the list, such as one removed meanwhile.
void ChatsWidget::selectChatComponent(ChatComponent* component) {
    const auto& entries = chatsListComponent->getChatComponents();
    if (std::find(entries.begin(), entries.end(), component) == entries.end()) return;
    selectOnly(component);
}

// Gets or builds the pane, styles and shows it, tells it that it was opened, then selects the
// entry if it is still listed.
void ChatsWidget::onSetChatMessagingArea(Chat* chat, ChatComponent* component) {
    if (!isLiveChat(chat)) return;
    std::string login;
    {
        auto lock = client->lockState();
        login = chat->friendLogin;
    }
    // A pane is built when its chat is first opened.
    MessagingAreaComponent* pane = ensureMessagingArea(chat);
    if (!pane) {
        std::cout << "error can not find messaging Area Component" << std::flush;
        return;
    }
    // Asked before the showing: a view left at its top is no sign of a first one.
    const bool firstShowing = !pane->hasBeenShown();
    themePane(pane);
    showPane(pane);

    // A failure in opened is logged, so the selection below still happens.
    try {
        pane->opened(firstShowing);
    } catch (const std::exception& e) {
        qWarning() << "read receipts not sent:" << e.what();
    }

    const auto& entries = chatsListComponent->getChatComponents();
    const bool listed = std::find(entries.begin(), entries.end(), component) != entries.end();
    selectOnly(listed ? component : nullptr);
}

// Does nothing unless the current pane is visible.
void ChatsWidget::onUserLooking() {
    if (!currentMessagingArea || !currentMessagingArea->isVisible()) return;
    try {
        currentMessagingArea->sendReadReceiptsForVisible();
    } catch (const std::exception& e) {
        qWarning() << "read receipts not sent:" << e.what();
    }
}

// A still-pending entry is built out of turn first. Without an entry no chat opens and the window
// is not raised.
void ChatsWidget::onNotificationClicked(Chat* chat) {
    if (!isLiveChat(chat)) return;
    ChatComponent* entry = buildEntryNow(chat);
    if (!entry) return;
    entry->setUnreadMessageDot(false);
    onSetChatMessagingArea(chat, entry);
    if (mainWindow) mainWindow->showMaximized();
}

void ChatsWidget::showNotification(Chat* chat) {
    if (!isLiveChat(chat)) return;
    // Shown exactly when an arrival in view would not be reported read.
    if (attention::userIsLooking(this)) return;
    // It reads the chat's avatar under the client's lock.
    auto* toast = new NotificationWidget(chat, theme, this, client);
    toast->setTheme(theme);
    connect(toast, &NotificationWidget::openChatRequested, this, &ChatsWidget::onNotificationClicked);
    // Switches to hidden mode first, only when it is not already on, then opens the chat as a
    // plain click would.
    connect(toast, &NotificationWidget::openChatHiddenRequested, this, [this](Chat* c) {
        if (!chatsListComponent->isHiddenMode()) chatsListComponent->onHideButtonToggled(true, true);
        onNotificationClicked(c);
    });
    toast->show();
}

// When the chat is no longer live, the message is deleted here. Otherwise it is appended to the
// chat's history, and the key and login are copied under the lock so the send runs without holding
// it. A throwing send marks the message unsent.
void ChatsWidget::onSendMessageData(Message* message, Chat* chat) {
    if (!message) return;
    if (!isLiveChat(chat)) {
        delete message;
        return;
    }
    CryptoPP::RSAFunction key;
    std::string login;
    {
        auto lock = client->lockState();
        chat->messages.push_back(message);
        key = chat->friendPublicKey;
        login = chat->friendLogin;
    }
    try {
        client->sendChatMessage(key, login, message);
    } catch (const std::exception& e) {
        qWarning() << "message not sent:" << e.what();
        markUnsent(message, chat);
    }
}

// The failure mark and historyEdited are set under the lock. A bubble that is already built is
// also switched to retry at once.
void ChatsWidget::markUnsent(Message* message, Chat* chat) {
    std::string login;
    QString id;
    {
        auto lock = client->lockState();
        // Marked as after a failed transfer: every file is to be sent again.
        sendOutcome::noteFailed(*message);
        chat->historyEdited();
        login = chat->friendLogin;
        id = QString::fromStdString(message->id);
    }
    // A bubble not built yet shows the mark when it is.
    if (MessagingAreaComponent* pane = findMessagingArea(login))
        if (MessageComponent* row = pane->builtMessageComponent(id)) row->setRetry();
}

// Like onSendMessageData, but a failure also frees the profile button. The size argument is
// ignored.
void ChatsWidget::onFilesData(Message* message, Chat* chat, size_t) {
    if (!message) return;
    if (!isLiveChat(chat)) {
        delete message;
        return;
    }
    {
        auto lock = client->lockState();
        chat->messages.push_back(message);
    }
    try {
        client->sendFiles(message);
    } catch (const std::exception& e) {
        qWarning() << "files not sent:" << e.what();
        markUnsent(message, chat);
        releaseProfileButton();
    }
}

// Without a worker bridge nothing is released.
void ChatsWidget::releaseProfileButton() {
    // The send locked the profile button first, and no queue that drains will free it.
    // Through the bridge, so that it comes after the lock, which is still on its way.
    if (WorkerUI* worker = client->workerUI()) worker->activateProfileButton();
}

// Refuses a login that already has a chat, looked up by its hash, or that is the user's own login.
// The add-chat field's border turns red on refusal.
bool ChatsWidget::canCreateChatWith(const std::string& login) {
    auto markRefused = [this] {
        if (AddChatDialogComponent* panel = chatsListComponent->getAddChatDialogComponent())
            if (EditComponent* edit = panel->getEditComponent()) edit->setRedBorderToChatAddDialog();
    };
    bool known = false;
    bool own = false;
    {
        auto lock = client->lockState();
        known = client->chats().count(sha256Hex(login)) > 0;
        own = configManager && login == configManager->login;
    }
    if (known || own) {
        markRefused();
        return false;
    }
    return true;
}

void ChatsWidget::onCreateChatButtonClicked(QString login) {
    const std::string text = login.toStdString();
    if (!canCreateChatWith(text)) return;
    try {
        client->createChat(text);
    } catch (const std::exception& e) {
        qWarning() << "chat not requested:" << e.what();
    }
}

// The steps run in order: remove the entry, delete the history, drop the chat from the config,
// remove any toasts showing it, put a fresh placeholder on the right, and finally release the chat
// from the client. Each failing step is logged and the rest still run.
void ChatsWidget::onChatDelete(const QString& loginOfRemovedChat) {
    const std::string login = loginOfRemovedChat.toStdString();
    Chat* chat = nullptr;
    {
        auto lock = client->lockState();
        auto it = client->chats().find(sha256Hex(login));
        if (it != client->chats().end()) chat = it->second;
    }
    chatsListComponent->removeChatComponent(loginOfRemovedChat);
    try {
        client->deleteChatMessages(login);
    } catch (const std::exception& e) {
        qWarning() << "chat history not deleted:" << e.what();
    }
    try {
        auto lock = client->lockState();
        if (configManager) configManager->removeChatFromConfig(login);
    } catch (const std::exception& e) {
        qWarning() << "chat not removed from the profile:" << e.what();
    }
    MessagingAreaComponent* pane = findMessagingArea(login);

    // Everything that still points at the chat goes before the chat itself.
    if (chat) {
        // Each toast is reparented after deleteLater, which still deletes it, so it leaves this
        // widget's children at once.
        for (NotificationWidget* toast : findChildren<NotificationWidget*>())
            if (toast->chat() == chat) {
                toast->hide();
                toast->deleteLater();
                toast->setParent(nullptr);
            }
    }

    // The placeholder replaces whatever side was shown, and the split's sizes are kept.
    auto* placeholder = new HelloAreaComponent(theme);
    const QList<int> sizes = splitter->sizes();
    replaceRightWidget(placeholder, true);
    splitter->setSizes(sizes);

    const std::string hash = sha256Hex(login);
    Client* owner = client;
    // Captures the client and the hash by value, not this widget.
    auto release = [owner, hash] {
        try {
            owner->removeChat(hash);
        } catch (const std::exception& e) {
            qWarning() << "chat not released:" << e.what();
        }
    };
    if (pane) {
        pane->hide();
        // Reparenting takes the pane out of the splitter at once, even though it is deleted later.
        pane->setParent(nullptr);
        {
            std::lock_guard<std::mutex> guard(mutex);
            messagingAreaComponents.erase(
                std::remove(messagingAreaComponents.begin(), messagingAreaComponents.end(), pane),
                messagingAreaComponents.end());
        }
        if (currentMessagingArea == pane) currentMessagingArea = nullptr;
        paneThemes.erase(pane);
        // The pane may be the sender of this call: it goes later, and the chat after it.
        connect(pane, &QObject::destroyed, qApp, release);
        pane->deleteLater();
    } else {
        release();
    }
}

// Flips between light and dark, saves the dark flag in the config under the lock, and tells the
// main window.
void ChatsWidget::onChangeThemeClicked() {
    const Theme t = isLightTheme(theme) ? Theme::DARK : Theme::LIGHT;
    applyTheme(t);
    if (configManager) {
        auto lock = client->lockState();
        configManager->theme = darkFlagFromTheme(t);
    }
    if (mainWindow) {
        mainWindow->setCurrentTheme(t);
        mainWindow->noteProfileChange();
    }
}

// The update flag is cleared and the profile noted first, so this runs even when the launch is
// then skipped. claimUpdaterLaunch lets only one launch through. A failed start releases the claim
// so it can be tried again.
void ChatsWidget::updateAndRestart() {
    if (configManager) {
        auto lock = client->lockState();
        configManager->isNeedToUpdate = false;
    }
    if (mainWindow) mainWindow->noteProfileChange();
    if (!apphooks::claimUpdaterLaunch()) return;
    const apphooks::Hooks& hooks = apphooks::hooks();
    const QString program = apphooks::updaterProgramSetting();
    // The updater gets this process's id, or 0 when there is no hook.
    const QStringList arguments{QString::number(hooks.processId ? hooks.processId() : 0)};
    if (hooks.startDetached && hooks.startDetached(program, arguments)) {
        if (hooks.quit) hooks.quit();
        return;
    }
    apphooks::releaseUpdaterLaunch();
    qWarning().noquote() << "Failed to start the updater:" << program;
}

// Splits evenly by integer division and ignores savedSizes: a width of 901 gives {450, 450}.
void ChatsWidget::restoreSplitterPosition() {
    const int w = width();
    splitter->setSizes({w / 2, w / 2});
}

// isReversed gives the whole width to the list, as when the hello area is the right side;
// otherwise the right side fills it.
void ChatsWidget::collapseSplitter(bool isReversed) {
    const int w = width();
    if (isReversed) splitter->setSizes({w, 0});
    else splitter->setSizes({0, w});
}

// Saved only while there are at least two sides.
void ChatsWidget::saveSplitterPosition() {
    const QList<int> sizes = splitter->sizes();
    if (sizes.size() > 1) savedSizes = sizes;
}

bool ChatsWidget::deduceIsNeedToCollapse() { return width() < kCollapseWidth; }

// A request to collapse is ignored while the widget is wide enough. Leaving the collapse restores
// an even split once something was saved.
void ChatsWidget::onWindowStateChanged(bool isNeedToCollapse) {
    if (isNeedToCollapse) {
        if (width() >= kCollapseWidth) return;
        saveSplitterPosition();
        collapseSplitter(isHelloAreaShown);
        return;
    }
    if (!savedSizes.isEmpty()) restoreSplitterPosition();
}

// Sums the minimum widths of the visible sides plus one handle. Hidden panes kept at index 2 and
// beyond are skipped. Example: width 900, handle 5, list 400 and pane 300 give a need of 705, so
// both sides fit.
bool ChatsWidget::bothSidesFit() const {
    if (width() < kCollapseWidth || splitter->count() < 2) return false;
    int need = splitter->handleWidth();
    for (int i = 0; i < splitter->count(); ++i) {
        QWidget* side = splitter->widget(i);
        if (!side->isHidden()) need += side->minimumSize().expandedTo(side->minimumSizeHint()).width();
    }
    return need <= width();
}

// Combines the sides with expandedTo instead of adding them.
QSize ChatsWidget::minimumSizeHint() const {
    // Where both sides do not fit, one is shown at a time: the screen needs the wider of them, not both.
    QSize least(0, 0);
    for (int i = 0; i < splitter->count(); ++i) {
        QWidget* side = splitter->widget(i);
        if (!side->isHidden()) least = least.expandedTo(side->minimumSize().expandedTo(side->minimumSizeHint()));
    }
    return least;
}

// Several layout requests from the left side in one turn lead to one queued check, which runs
// after the layout has settled. It re-splits or collapses only when the list's minimum width has
// changed, and the event is still passed on.
bool ChatsWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == leftContainer && event->type() == QEvent::LayoutRequest && !splitCheckPending) {
        splitCheckPending = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                splitCheckPending = false;
                const int least = leftContainer->minimumSizeHint().width();
                if (least == leftLeast) return;
                leftLeast = least;
                if (bothSidesFit()) restoreSplitterPosition();
                else collapseSplitter(isHelloAreaShown);
            },
            Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

// The base handler runs first, so width() already holds the new size.
void ChatsWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (bothSidesFit()) restoreSplitterPosition();
    else collapseSplitter(isHelloAreaShown);
}

void ChatsWidget::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // The dark pixmap is loaded once, on the first dark paint, and reused afterwards.
    if (isLightTheme(theme)) {
        painter.fillRect(rect(), QColor(240, 248, 255));
    } else {
        if (darkBackground.isNull()) darkBackground = QPixmap(":/resources/ChatsWidget/darkChatsBackground.jpg");
        painter.fillRect(rect(), QBrush(darkBackground));
    }
    QWidget::paintEvent(event);
}
