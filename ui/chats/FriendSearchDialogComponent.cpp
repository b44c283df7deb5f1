/*
 * Shows search results as a horizontal strip of cards that scrolls sideways, or a single not-found
 * label when a search returns nothing. supplyNewFriendsList takes ownership of the FriendInfo
 * records and their avatars and files them by login hash. With each record it keeps a flag saying
 * whether its card may load the avatar. Records without a picture are ready at once; the others
 * become ready when supplyAvatar brings the picture. fillCards builds ready cards through
 * ResultCards only as far as the visible width wants and the budget allows, and queues a
 * zero-delay rerun for the rest. A card click moves the downloaded avatar file into the data
 * folder, opens the chat or creates it from the record, then clears the strip.
 */
#include "ui/chats/FriendSearchDialogComponent.h"

#include "client/Client.h"
#include "model/Chat.h"
#include "model/Utils.h"
#include "security/LoginHash.h"
#include "storage/ConfigManager.h"
#include "ui/chats/FriendComponent.h"
#include "ui/chats/FriendSearchHost.h"
#include "ui/common/AvatarIcon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpacerItem>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <sstream>

namespace {

// 160 = a card's fixed 140 px + the strip's 5 px top and bottom margins + the 10 px horizontal
// scroll bar.
constexpr int kCardsHeight = 160;
constexpr int kNotFoundHeight = 35;

}  // namespace

FriendSearchDialogComponent::FriendSearchDialogComponent(QWidget* parent, FriendSearchHost* chatsListComponent,
                                                         Theme theme)
    : QWidget(parent), chatsListComponent(chatsListComponent), theme(theme) {
    setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(QStringLiteral("background-color: transparent;"));

    contentWidget = new QWidget;
    contentWidget->setAttribute(Qt::WA_TranslucentBackground);
    contentWidget->setStyleSheet(QStringLiteral("background-color: transparent;"));
    suggestionsLayout = new QHBoxLayout(contentWidget);
    suggestionsLayout->setAlignment(Qt::AlignLeft);
    suggestionsLayout->setSpacing(10);
    suggestionsLayout->setContentsMargins(5, 5, 5, 5);

    scrollArea = new QScrollArea(this);
    scrollArea->setStyleSheet(QStringLiteral(
        "QScrollArea { background: transparent; border: none; }"
        "QScrollArea > QWidget > QWidget { background-color: transparent; }"
        "QScrollArea > QWidget > QScrollBar { background-color: transparent; }"));
    scrollArea->setWidgetResizable(true);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The vertical bar is off and the height fixed, so the strip scrolls only sideways.
    scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    scrollArea->setFixedHeight(kCardsHeight);
    scrollArea->setWidget(contentWidget);

    mainLayout = new QVBoxLayout(this);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->setSpacing(0);
    mainLayout->addWidget(scrollArea);

    scrollArea->horizontalScrollBar()->setStyleSheet(scrollBarSheet());
    // Scrolling towards the cards not built yet, or a wider view, builds them.
    connect(scrollArea->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { fillCards(); });
    connect(scrollArea->horizontalScrollBar(), &QScrollBar::rangeChanged, this, [this] {
        // Just laid out: how wide the built cards really are (the strip gives them their least width).
        cards.measured(contentWidget->width());
        fillCards();
    });
}

FriendSearchDialogComponent::~FriendSearchDialogComponent() {
    // Deletes every record still held, with its avatar; an avatar given to a chat was detached
    // from its record first, so it is not freed here.
    for (auto& [hash, entry] : friendInfos) {
        delete entry.first->getAvatar();
        delete entry.first;
    }
}

QString FriendSearchDialogComponent::scrollBarSheet() const {
    const bool light = isLightTheme(theme);
    const QString track = light ? QStringLiteral("#fafafa") : QStringLiteral("#242424");
    const QString handle = light ? QStringLiteral("#dadbe3") : QStringLiteral("#383838");
    const QString hover = light ? QStringLiteral("#cacbd3") : QStringLiteral("#484848");
    const QString pressed = light ? QStringLiteral("#babac3") : QStringLiteral("#585858");
    return QStringLiteral(
               "QScrollBar:horizontal { background: %1; border: 1px solid %1; height: 10px; margin: 0px;"
               " border-radius: 5px; }"
               "QScrollBar::handle:horizontal { background: %2; min-width: 20px; border-radius: 5px; }"
               "QScrollBar::handle:horizontal:hover { background: %3; }"
               "QScrollBar::handle:horizontal:pressed { background: %4; }"
               "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0px; border: none;"
               " background: none; }"
               "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: none; }")
        .arg(track, handle, hover, pressed);
}

QString FriendSearchDialogComponent::notFoundSheet() const {
    return QStringLiteral(
               "QLabel { background: transparent; color: rgba(110, 110, 110, 0.9);"
               " font-family: 'Segoe UI', 'Helvetica Neue', sans-serif; font-style: italic; font-weight: 400;"
               " font-size: 14px; letter-spacing: 0.2px; padding: 2px; margin-top: 4px;%1 }")
        .arg(isLightTheme(theme) ? QString() : QStringLiteral(" opacity: 0.9;"));
}

// The height follows what is shown: cards after a not-found label would
// otherwise be squeezed into the label's height.
void FriendSearchDialogComponent::showWithHeight(int height) {
    if (isHidden()) show();
    // setFixedHeight is called only when the height or a limit differs, which avoids a relayout
    // when nothing changes.
    if (this->height() != height || minimumHeight() != height || maximumHeight() != height) setFixedHeight(height);
}

void FriendSearchDialogComponent::supplyNewFriendsList(std::vector<FriendInfo*> friendInfoVec) {
    // Each new list replaces the previous one entirely: records, cards, blocks and the not-found
    // label.
    clearSuggestions();
    if (friendInfoVec.empty()) {
        notFoundLabel = new QLabel(QStringLiteral("User not found. Try a different name or login."), contentWidget);
        notFoundLabel->setStyleSheet(notFoundSheet());
        // Top alignment suits the label alone; fillCards sets AlignLeft again once cards are
        // built.
        suggestionsLayout->setAlignment(Qt::AlignTop);
        suggestionsLayout->addWidget(notFoundLabel);
        showWithHeight(kNotFoundHeight);
        return;
    }
    for (FriendInfo* info : friendInfoVec) {
        // Null entries are skipped. A record with a bad hash is freed here with its avatar,
        // because ownership passed to this method.
        if (!info) continue;
        const std::string hash = info->getLoginHash();
        // The hash names files in the avatar folders: nothing else may.
        if (!isLoginHash(hash)) {
            std::cerr << "Search result dropped: not a login hash\n";
            delete info->getAvatar();
            delete info;
            continue;
        }
        // A hash met twice: the later record replaces the earlier one and its card.
        const auto it = friendInfos.find(hash);
        if (it != friendInfos.end()) {
            removeCard(hash);
            // The old avatar is deleted only when the new record does not share the same pointer,
            // so the new record never keeps a freed picture.
            if (it->second.first->getAvatar() != info->getAvatar()) delete it->second.first->getAvatar();
            delete it->second.first;
            friendInfos.erase(it);
        }
        // The flag is false while the avatar is still on its way, and such a card is not made
        // ready until supplyAvatar runs; a record without an avatar is ready now.
        if (info->getHasAvatar()) {
            friendInfos[hash] = {info, false};
        } else {
            friendInfos[hash] = {info, true};
            cards.ready(hash);
        }
    }
    fillCards();
}

void FriendSearchDialogComponent::supplyAvatar(Avatar* avatar, std::string loginHash) {
    try {
        if (!isLoginHash(loginHash)) {
            std::cerr << "Friend suggestion avatar dropped: not a login hash\n";
            delete avatar;
            return;
        }
        const auto it = friendInfos.find(loginHash);
        // An avatar for a hash that is no longer listed, such as one arriving after a new search
        // cleared the records, is freed and its temporary file removed.
        if (it == friendInfos.end()) {
            delete avatar;
            std::filesystem::remove(getAvatarsTmpFolder() + "/" + loginHash + ".qmr");
            std::cerr << "Friend suggestion not found for loginHash: " + loginHash + "\n";
            return;
        }
        FriendInfo* info = it->second.first;
        // A second picture for one result replaces the first and its card.
        removeCard(loginHash);
        if (info->getAvatar() != avatar) delete info->getAvatar();
        // The flag is set before the card is rebuilt, so the new card loads the picture it now
        // carries.
        it->second.second = true;
        info->setAvatar(avatar);
        addFriendComponent(loginHash);
    } catch (const std::exception& e) {
        std::cerr << "Error updating friend suggestion: " + std::string(e.what()) + "\n";
    }
}

void FriendSearchDialogComponent::addFriendComponent(const std::string& loginHash) {
    // Hashes without a record are ignored, so no card is made ready that buildCard could not fill.
    if (friendInfos.count(loginHash) == 0) return;
    cards.ready(loginHash);
    fillCards();
}

void FriendSearchDialogComponent::fillCards() {
    QScrollBar* bar = scrollArea->horizontalScrollBar();
    const int view = scrollArea->viewport()->width();
    // How much strip is wanted depends on the scroll position and the viewport width; built counts
    // the cards made in this call and goes to cards.next with the budget.
    const int wanted = ResultCards::wantedExtent(bar->value(), view);
    std::size_t built = 0;
    // Laid out once for the slice, not at each card shown.
    suggestionsLayout->setEnabled(false);
    while (const std::string* next = cards.next(wanted, built, budget)) {
        FriendComponent* card = buildCard(*next);
        // Each card reports its least width plus the row spacing, so the measured extent grows; a
        // missing record reports 0.
        cards.built(card ? std::max(card->minimumSizeHint().width(), card->minimumWidth()) +
                               suggestionsLayout->spacing()
                         : 0);
        ++built;
    }
    suggestionsLayout->setEnabled(true);
    // Only when cards were added does the layout run again, take back left alignment after a
    // not-found label, and grow to the card height.
    if (built > 0) {
        suggestionsLayout->invalidate();
        if (suggestionsLayout->alignment() != Qt::AlignLeft) suggestionsLayout->setAlignment(Qt::AlignLeft);
        showWithHeight(kCardsHeight);
    }
    // slicePosted keeps at most one rerun queued; it is cleared before the rerun calls fillCards,
    // so that call can queue the next one.
    if (!cards.wantsMore(wanted) || slicePosted) return;
    slicePosted = true;
    QTimer::singleShot(0, this, [this] {
        slicePosted = false;
        fillCards();
    });
}

FriendComponent* FriendSearchDialogComponent::buildCard(const std::string& loginHash) {
    const auto it = friendInfos.find(loginHash);
    if (it == friendInfos.end()) return nullptr;
    QWidget* block = blocks.empty() ? nullptr : blocks.back();
    // Cards sit in row blocks of kCardsPerBlock each; a new block starts when the last one is full
    // or none exists.
    if (!block || block->layout()->count() >= kCardsPerBlock) {
        block = new QWidget(contentWidget);
        auto* row = new QHBoxLayout(block);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(suggestionsLayout->spacing());
        row->setAlignment(Qt::AlignLeft);
        blocks.push_back(block);
        suggestionsLayout->addWidget(block);
        // A child added to a widget that is already visible stays hidden until shown, so the block
        // and each card are shown explicitly.
        block->show();
    }
    auto* card = new FriendComponent(block, this, theme);
    card->setData(it->second.first, it->second.second);
    card->ensurePolished();  // its width, as the strip will lay it out
    // friendComponents maps each hash to its card, so removeCard and setTheme can reach it.
    friendComponents[loginHash] = card;
    block->layout()->addWidget(card);
    card->show();
    return card;
}

void FriendSearchDialogComponent::removeCard(const std::string& loginHash) {
    cards.remove(loginHash);
    const auto it = friendComponents.find(loginHash);
    if (it == friendComponents.end()) return;
    FriendComponent* card = it->second;
    friendComponents.erase(it);
    // The card is taken out of its row's layout before hiding, so the row closes the gap at the
    // next layout.
    if (QLayout* row = card->parentWidget() ? card->parentWidget()->layout() : nullptr) row->removeWidget(card);
    card->hide();
    // Later: the card may be the one whose click is being handled.
    card->deleteLater();
}

void FriendSearchDialogComponent::clearSuggestions() {
    for (auto& [hash, entry] : friendInfos) {
        // A picture handed to a chat was taken out of its record first.
        delete entry.first->getAvatar();
        delete entry.first;
    }
    friendInfos.clear();
    cards.clear();
    while (QLayoutItem* item = suggestionsLayout->takeAt(0)) delete item;
    delete notFoundLabel;
    notFoundLabel = nullptr;
    for (auto& [hash, card] : friendComponents) {
        card->hide();
        card->deleteLater();
    }
    friendComponents.clear();
    // Their cards, being deleted later too, go with them.
    for (QWidget* block : blocks) {
        block->hide();
        block->deleteLater();
    }
    blocks.clear();
    // A small spacer goes back into the emptied strip.
    suggestionsLayout->addItem(new QSpacerItem(10, 10, QSizePolicy::Minimum, QSizePolicy::Minimum));
}

void FriendSearchDialogComponent::hideAndClear() {
    clearSuggestions();
    hide();
}

void FriendSearchDialogComponent::onFriendComponentClicked(QString loginHash) {
    const std::string h = loginHash.toStdString();
    if (!isLoginHash(h)) {
        std::cerr << "Friend suggestion click ignored: not a login hash\n";
        return;
    }
    // The hash was checked first because it becomes part of both file paths.
    const std::string file = h + ".qmr";
    const std::filesystem::path source = std::filesystem::path(getAvatarsTmpFolder()) / file;
    const std::filesystem::path target = std::filesystem::path(getDataFolder()) / file;
    try {
        if (!std::filesystem::exists(source)) {
            std::ostringstream quoted;
            quoted << std::quoted(source.string());
            std::cerr << "File not found: " << quoted.str() << std::endl;
        } else {
            // The downloaded avatar moves from the temporary folder into the data folder. A
            // missing file or a filesystem error is only logged, and the chat is still opened or
            // created.
            std::filesystem::rename(source, target);
        }
    } catch (const std::filesystem::filesystem_error& e) {
        std::cerr << "Filesystem error: " << e.what() << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "General error: " << e.what() << std::endl;
    }

    const auto it = friendInfos.find(h);
    // The record can be gone when a newer list replaced it; then only a chat that already exists
    // can be opened.
    FriendInfo* record = it == friendInfos.end() ? nullptr : it->second.first;
    Client* client = chatsListComponent ? chatsListComponent->getClient() : nullptr;
    if (!client) return;
    bool known = false;
    {
        // The client's chats are read only under its state lock.
        auto lock = client->lockState();
        known = client->chats().count(h) != 0;
    }
    if (known)
        openExistingChat(h);
    else if (record)
        createChatFromSuggestion(h, record, target.string());
}

void FriendSearchDialogComponent::openExistingChat(const std::string& loginHash) {
    if (chatsListComponent) {
        chatsListComponent->openChatOf(loginHash);
        if (QLineEdit* edit = chatsListComponent->getSearchEdit()) edit->setText(QString());
    }
    // The strip is cleared after openChatOf has used the hash.
    clearSuggestions();
    hide();
}

void FriendSearchDialogComponent::createChatFromSuggestion(const std::string& loginHash, FriendInfo* info,
                                                           const std::string& avatarPath) {
    Client* client = chatsListComponent ? chatsListComponent->getClient() : nullptr;
    if (!client || !info) return;
    auto* chat = new Chat;
    // The new chat copies the record's login, name, last seen time and public key, and takes a
    // placeholder as its last message.
    chat->friendLogin = info->getLogin();
    chat->friendName = info->getName();
    chat->friendLastSeen = info->getLastSeen();
    chat->lastMessage = "no messages yet";
    chat->friendPublicKey.SetModulus(info->getPublicKey().GetModulus());
    chat->friendPublicKey.SetPublicExponent(info->getPublicKey().GetPublicExponent());
    chat->hasAvatar = info->getHasAvatar();
    if (chat->hasAvatar && info->getAvatar()) {
        Avatar* avatar = info->getAvatar();
        // The avatar moves from the record to the chat, with its path set to where the click moved
        // the file; detaching it keeps clearSuggestions from deleting it.
        avatar->path = avatarPath;
        chat->avatar = avatar;
        info->setAvatar(nullptr);  // the chat owns it now
    }
    {
        auto lock = client->lockState();
        // incrementAllLayoutIndexes runs before the new chat is inserted, so the chat keeps index
        // 0 and is not shifted with the others.
        chat->layoutIndex = 0;
        incrementAllLayoutIndexes(client->chats());
        client->chats()[loginHash] = chat;
        // The chat stays even when the profile cannot be written now: the next save takes it.
        try {
            client->getConfigManager()->save(client->getPublicKey(), client->getPrivateKey(),
                                             client->getConfigKeyString(), client->chats(), client->isHidden(),
                                             client->database());
        } catch (const std::exception& e) {
            std::cerr << "Profile not saved after a new chat: " << e.what() << std::endl;
        }
    }
    if (chatsListComponent) {
        // showNewChat runs after the lock is released.
        chatsListComponent->showNewChat(chat);
        if (QLineEdit* edit = chatsListComponent->getSearchEdit()) edit->setText(QString());
    }
    clearSuggestions();
    hide();
}

void FriendSearchDialogComponent::setTheme(Theme t) {
    theme = t;
    // Cards built later take the theme from buildCard, so only the existing cards, the label and
    // the scroll bar need restyling here.
    for (auto& [hash, card] : friendComponents) card->setTheme(t);
    if (notFoundLabel) notFoundLabel->setStyleSheet(notFoundSheet());
    scrollArea->horizontalScrollBar()->setStyleSheet(scrollBarSheet());
}
