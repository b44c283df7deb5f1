/*
 * Builds the left panel of the chat screen: a header with the profile avatar, a start-chat button,
 * an update button, a visibility toggle, a connection status label and a theme switch; a delayed
 * friend search; and a scrolling list of ChatComponent rows. The rows are kept twice:
 * chatComponents holds the set of rows in creation order, while listLayout holds their order on
 * screen. Chat fields are read under the client's state lock whenever a client exists. The client,
 * main window and panes are all reached through chatsWidget, which may be null, so each such path
 * checks it first. Style sheets are built once and then only picked by theme.
 */
#include "ui/chats/ChatsListComponent.h"

#include "client/Client.h"
#include "model/Avatar.h"
#include "model/Chat.h"
#include "model/Message.h"
#include "model/Utils.h"
#include "security/AesCrypto.h"
#include "ui/chats/AddChatDialogComponent.h"
#include "ui/chats/ChatComponent.h"
#include "ui/chats/ChatsWidget.h"
#include "ui/chats/FriendSearchDialogComponent.h"
#include "ui/common/AvatarIcon.h"
#include "ui/common/ButtonIcon.h"
#include "ui/common/IconCache.h"
#include "ui/common/OverlayDialog.h"
#include "ui/common/OverlayWidget.h"
#include "ui/common/PlainText.h"
#include "ui/common/PictureDecoder.h"
#include "ui/common/ToggleSwitch.h"
#include "ui/conversation/ChatPropertiesComponent.h"
#include "ui/conversation/ComposerText.h"
#include "ui/conversation/MessagingAreaComponent.h"
#include "ui/conversation/MyTextEdit.h"
#include "ui/profile/FieldsEditComponent.h"
#include "ui/profile/ProfileEditorWidget.h"
#include "ui/window/MainWindow.h"

#include <QDialog>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpacerItem>
#include <QTimer>
#include <QVBoxLayout>
#include <QtDebug>

#include <algorithm>
#include <exception>
#include <iostream>

namespace {

// Prefix for the panel's icon resources; each icon name below is appended to it.
const QString kIcons = QStringLiteral(":/resources/ChatsWidget/");

// Returns the whole sheet for the visibility button, which is also reused for the hint dialog's
// button. The checked state is styled like pressed, so a checked (hidden) button stays
// highlighted.
QString hideButtonSheet(bool light) {
    if (light)
        return "QPushButton { background-color: rgb(240, 238, 237); color: #100C08; border: none; border-radius: 15px;"
               " padding: 8px 16px; font-family: 'Segoe UI'; font-size: 14px; font-weight: 800; }"
               "QPushButton:hover { background-color: rgb(245, 245, 245); }"
               "QPushButton:pressed, QPushButton:checked { background-color: #D1E3F6; color: #2A5885; }"
               "QPushButton:checked:hover { background-color: #C5DDF4; }"
               "QPushButton:disabled { background-color: #F0F0F0; color: #A0A0A0; }";
    return "QPushButton { background-color: rgb(25, 25, 25); color: #E0E0E0; border: none; border-radius: 15px;"
           " padding: 8px 16px; font-family: 'Segoe UI'; font-size: 14px; font-weight: 800; }"
           "QPushButton:hover { background-color: rgb(35, 35, 35); }"
           "QPushButton:pressed, QPushButton:checked { background-color: rgba(26, 133, 255, 0.15); color: rgb(100, 180, 255); }"
           "QPushButton:checked:hover { background-color: rgba(0, 138, 255, 0.18); }"
           "QPushButton:disabled { background-color: rgba(80, 80, 80, 0.3); color: #555555; }";
}

// Fills %1 to %8 in order: normal, hover, pressed and disabled, each as a background then a text
// colour. A single multi-argument arg() substitutes every placeholder in one pass.
QString updateSheet(const QString& base, const QString& text, const QString& hover, const QString& hoverText,
                    const QString& pressed, const QString& pressedText, const QString& disabled,
                    const QString& disabledText) {
    return QString("QPushButton { background-color: %1; color: %2; border: none; font-weight: 600; font-size: 14px;"
                   " padding: 5px 12px; border-radius: 5px; }"
                   "QPushButton:hover { background-color: %3; color: %4; }"
                   "QPushButton:pressed { background-color: %5; color: %6; }"
                   "QPushButton:disabled { background-color: %7; color: %8; }")
        .arg(base, text, hover, hoverText, pressed, pressedText, disabled, disabledText);
}

}  // namespace

// Formats every themed sheet once. setTheme and the header-state methods then only choose between
// the Dark and Light copies, with no reformatting.
ChatsListComponent::StyleSheets ChatsListComponent::makeStyleSheets() {
    StyleSheets s;
    // Placeholders: %1 is the track colour, %2 the border and %3 the handle. The add and sub lines
    // are sized to zero, so the bar has no arrow buttons.
    const QString bar = "QScrollBar:vertical { background: %1; width: 10px; border: %2; border-radius: 5px; margin: 0; }"
                        "QScrollBar::handle:vertical { background: %3; border-radius: 5px; min-height: 20px; }"
                        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; width: 0px; }"
                        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }";
    s.scrollBarDark = bar.arg("rgb(36, 36, 36)", "2px solid rgb(36, 36, 36)", "rgb(56, 56, 56)");
    s.scrollBarLight = bar.arg("rgb(250, 250, 250)", "none", "rgb(218, 219, 227)");
    // Placeholders: %1 is the background, %2 the text colour and %3 the border shown while
    // focused.
    const QString edit = "QLineEdit { background-color: %1; color: %2; border: none; border-radius: 14px; padding: 5px;"
                         " font-family: 'Segoe UI'; font-size: 14px; }"
                         "QLineEdit:focus { border: 2px solid %3; }";
    s.searchEditDark = edit.arg("#333", "white", "#888");
    s.searchEditLight = edit.arg("#ffffff", "black", "rgb(237, 237, 237)");
    s.hideButtonDark = hideButtonSheet(false);
    s.hideButtonLight = hideButtonSheet(true);
    // Placeholders: %1 is the background and %2 the text colour of the connection status label.
    const QString label = "QLabel { background-color: %1; color: %2; font-size: 14px; font-weight: 600;"
                          " font-family: 'Segoe UI', Tahoma, Geneva, Verdana, sans-serif; padding: 10px 16px;"
                          " border-radius: 15px; qproperty-alignment: AlignCenter; }";
    s.statusLabelDark = label.arg("#D94A4A", "#FFF0F0");
    s.statusLabelLight = label.arg("#FFD6D6", "#B22222");
    s.updateButtonDark = updateSheet("rgba(26, 133, 255, 0.15)", "rgb(100, 180, 255)", "rgba(26, 133, 255, 0.30)",
                                     "rgb(26, 133, 255)", "rgba(0, 102, 204, 0.40)", "rgb(0, 102, 204)",
                                     "rgba(80, 80, 80, 0.3)", "#555555");
    s.updateButtonLight = updateSheet("rgba(0, 102, 204, 0.15)", "rgb(0, 102, 204)", "rgba(26, 133, 255, 0.30)",
                                      "rgb(26, 133, 255)", "rgba(0, 76, 153, 0.40)", "rgb(0, 76, 153)",
                                      "rgba(200, 200, 200, 0.3)", "#A0A0A0");
    // The loading sheets repeat the same colours for normal, hover and pressed, so the button
    // shows no reaction while an update is under way.
    s.loadingButtonDark = updateSheet("rgba(26, 133, 255, 0.10)", "rgba(100, 180, 255, 0.7)", "rgba(26, 133, 255, 0.10)",
                                      "rgba(100, 180, 255, 0.7)", "rgba(26, 133, 255, 0.10)",
                                      "rgba(100, 180, 255, 0.7)", "rgba(80, 80, 80, 0.3)", "#555555");
    s.loadingButtonLight = updateSheet("rgba(0, 102, 204, 0.10)", "rgba(0, 102, 204, 0.7)", "rgba(0, 102, 204, 0.10)",
                                       "rgba(0, 102, 204, 0.7)", "rgba(0, 102, 204, 0.10)", "rgba(0, 102, 204, 0.7)",
                                       "rgba(200, 200, 200, 0.3)", "#A0A0A0");
    return s;
}

// The icons and sheets are loaded first because updateHideButton, called further down, reads them.
// Then the header, the search row, the results card, the list and the profile editor are built.
// Signals to the screen are wired only when one is given.
ChatsListComponent::ChatsListComponent(QWidget* parent, ChatsWidget* screen, Theme t, bool hiddenMode)
    : QWidget(parent), theme(t), chatsWidget(screen) {
    hiddenDark = icons::icon(kIcons + "hiddenStateButtonDark.png");
    hiddenDarkHover = icons::icon(kIcons + "hiddenStateButtonDarkHover.png");
    hiddenLight = icons::icon(kIcons + "hiddenStateButtonLight.png");
    hiddenLightHover = icons::icon(kIcons + "hiddenStateButtonLightHover.png");
    visibleDark = icons::icon(kIcons + "visibleStateButtonDark.png");
    visibleDarkHover = icons::icon(kIcons + "visibleStateButtonDarkHover.png");
    visibleLight = icons::icon(kIcons + "visibleStateButtonLight.png");
    visibleLightHover = icons::icon(kIcons + "visibleStateButtonLightHover.png");
    styleSheets = makeStyleSheets();

    mainLayout = new QVBoxLayout(this);
    mainLayout->setAlignment(Qt::AlignTop);

    headerLayout = new QHBoxLayout();
    headerLayout->setAlignment(Qt::AlignLeft);
    avatarIcon = new AvatarIcon(this, 32, 50, true, theme);
    avatarIcon->setIcon(icons::icon(kIcons + "userFriend.png"));
    avatarIcon->setAccessibleName("Edit profile");
    avatarIcon->setCursor(Qt::PointingHandCursor);
    startChatButton = new ButtonIcon(this, 50, 50);
    startChatButton->setDarkIcons(icons::icon(kIcons + "startChatDark.png"), icons::icon(kIcons + "startChatHoverDark.png"));
    startChatButton->setLightIcons(icons::icon(kIcons + "startChatLight.png"), icons::icon(kIcons + "startChatHoverLight.png"));
    startChatButton->setAccessibleName("Start a new chat");
    startChatButton->setTheme(theme);
    // No fixed accessible name: a screen reader reads the text the button shows.
    updateButton = new QPushButton(QStringLiteral("Cosmic Pause (Update Needed)"), this);
    hideButton = new QPushButton(this);
    statusLabel = new plaintext::ElidedLabel();

    // A 20 px gap before the avatar at the left edge of the header.
    headerLayout->addSpacing(20);
    headerLayout->addWidget(avatarIcon);
    headerLayout->addWidget(startChatButton);
    headerLayout->addWidget(updateButton);
    headerLayout->addWidget(hideButton);
    headerLayout->addWidget(statusLabel);
    // Pushes the theme switch to the right edge. A fixed 1500 px gap would
    // hold the whole window at least that wide, and asking for 1500 px would
    // take the room the status needs for its whole text.
    headerLayout->addSpacerItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));

    // The event filter below lets eventFilter swap in the hover icons, which the style sheet
    // cannot change.
    hideButton->setObjectName("hideButton");
    hideButton->setCursor(Qt::PointingHandCursor);
    hideButton->setCheckable(true);
    hideButton->setFixedHeight(32);
    hideButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    hideButton->setIconSize(QSize(32, 32));
    hideButton->installEventFilter(this);
    updateButton->setFixedHeight(32);
    updateButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    updateButton->setCursor(Qt::PointingHandCursor);
    updateButton->hide();
    connect(updateButton, &QPushButton::clicked, this, &ChatsListComponent::onUpdateClicked);
    if (hiddenMode) {
        // Checked before toggled is connected: the start sends no status.
        hideButton->click();
        // Set by hand because the slot that would set it is not connected yet; updateHideButton
        // and updateProfileButton read it just below.
        isHidden = true;
    }
    updateHideButton();
    updateProfileButton();
    // False makes the slot apply the new state; true would click the button again.
    connect(hideButton, &QPushButton::toggled, this, [this](bool checked) { onHideButtonToggled(checked, false); });

    statusLabel->hide();
    // 255 px is the least it takes; it grows to its text and, with too little room, ends in "…".
    statusLabel->setFixedHeight(36);
    statusLabel->setMinimumWidth(255);

    themeSwitch = new ToggleSwitch(this, theme);
    themeSwitch->setTheme(theme);
    themeSwitch->setAccessibleName("Switch between dark and light theme");
    // The toggled state is dropped: sendChangeTheme carries nothing, and the screen decides which
    // theme comes next.
    connect(themeSwitch, &ToggleSwitch::toggled, this, &ChatsListComponent::toSendChangeTheme);
    headerLayout->addWidget(themeSwitch);
    headerLayout->addSpacing(15);

    searchLayout = new QHBoxLayout();
    searchLayout->setAlignment(Qt::AlignLeft);
    searchEdit = new QLineEdit(this);
    searchEdit->setPlaceholderText("  Search for friends...");
    searchEdit->setMinimumHeight(36);
    searchLayout->addSpacing(10);
    searchLayout->addWidget(searchEdit);
    searchLayout->addSpacing(15);
    // Debounce: every textChanged restarts this single-shot timer, so a query goes out only after
    // typing pauses for kSearchDelayMs.
    searchTimer = new QTimer(this);
    searchTimer->setInterval(kSearchDelayMs);
    searchTimer->setSingleShot(true);
    connect(searchEdit, &QLineEdit::textChanged, this, &ChatsListComponent::onSearchTextChanged);
    connect(searchTimer, &QTimer::timeout, this, &ChatsListComponent::onSearchTimeout);

    // The results card stays hidden until a search shows it.
    friendSearch = new FriendSearchDialogComponent(this, this, theme);
    friendSearch->hide();

    mainLayout->addLayout(headerLayout);
    mainLayout->addSpacing(10);
    mainLayout->addLayout(searchLayout);
    mainLayout->addWidget(friendSearch);
    mainLayout->addSpacing(4);

    // Created without a parent; setWidget on the scroll area below takes ownership of it.
    listContainer = new QWidget();
    // Screen order lives in this layout. chatComponents keeps only which rows exist.
    listLayout = new QVBoxLayout(listContainer);
    listLayout->setAlignment(Qt::AlignTop);
    scrollArea = new QScrollArea(this);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea->setWidgetResizable(true);
    scrollArea->setFrameShape(QFrame::NoFrame);
    scrollArea->setWidget(listContainer);
    // No style sheet over the list: any sheet there makes the style-sheet style polish
    // every entry; nothing fills instead, so the screen's background shows through.
    scrollArea->setAutoFillBackground(false);
    scrollArea->viewport()->setAutoFillBackground(false);
    listContainer->setAutoFillBackground(false);
    mainLayout->addWidget(scrollArea);

    // The editor gets the client and the config manager as they are at construction; without a
    // screen both are null. It stays hidden until the avatar is clicked.
    profileEditor = new ProfileEditorWidget(this, this, client(),
                                            chatsWidget ? chatsWidget->getConfigManager() : nullptr, theme);
    profileEditor->hide();

    connect(avatarIcon, &AvatarIcon::clicked, this, &ChatsListComponent::openEditUserDialogWidnow);
    connect(startChatButton, &ButtonIcon::clicked, this, &ChatsListComponent::openAddChatDialog);
    // Without a screen, creating a chat and changing the theme reach no one.
    if (chatsWidget) {
        connect(this, &ChatsListComponent::sendCreateChatData, chatsWidget, &ChatsWidget::onCreateChatButtonClicked);
        connect(this, &ChatsListComponent::sendChangeTheme, chatsWidget, &ChatsWidget::onChangeThemeClicked);
    }
}

// The hint is hidden at once, and its overlay is freed on a later turn of the event loop.
ChatsListComponent::~ChatsListComponent() {
    if (hintDialog) hintDialog->hide();
    if (hintOverlay) hintOverlay->deleteLater();
    // The editor may sit in a dialog under the window, which outlives this
    // panel; the dialog and its overlay go too, also while the dialog runs.
    if (profileEditor && profileEditor->parent() != this) delete profileEditor;
    // Cleared so no later step uses it. When the editor is still a child of this panel, Qt frees
    // it together with the other children.
    profileEditor = nullptr;
    if (profileDialog) {
        // Drops every connection to this panel first, so the finished lambda, which touches
        // profileEditor and profileDialog, cannot run during teardown.
        profileDialog->disconnect(this);
        delete profileDialog.data();
    }
    // Deleting a null pointer does nothing, so a missing overlay needs no check.
    delete profileOverlay.data();
}

// Null when there is no screen or the screen has no client; each caller tests the result.
Client* ChatsListComponent::client() const { return chatsWidget ? chatsWidget->getClient() : nullptr; }

Client* ChatsListComponent::getClient() { return client(); }

// Looks up the row whose friend login hashes, via sha256Hex, to loginHash. The row is built first
// so the loop can find it.
void ChatsListComponent::openChatOf(const std::string& loginHash) {
    // A chat whose entry still waits for its slice gets it now.
    if (chatsWidget) chatsWidget->buildEntryNow(loginHash);
    ChatComponent* found = nullptr;
    {
        Client* c = client();
        // With no client, a default StateLock is used and nothing is locked.
        auto lock = c ? c->lockState() : Client::StateLock();
        for (ChatComponent* entry : chatComponents)
            if (entry->getChat() && sha256Hex(entry->getChat()->friendLogin) == loginHash) {
                found = entry;
                break;
            }
    }
    // The lock is already released here, so only the reads were made under it. Without a matching
    // row nothing opens.
    if (!found) return;
    found->setUnreadMessageDot(false);  // opened from a search card as by a click on the entry
    if (chatsWidget) chatsWidget->onSetChatMessagingArea(found->getChat(), found);
}

// The messaging pane is created before the list row.
void ChatsListComponent::showNewChat(Chat* chat) {
    if (!chatsWidget) return;
    chatsWidget->createAndSetMessagingAreaComponent(chat);
    chatsWidget->createAndAddChatComponentToList(chat);
}

// Rejects null and any pointer not in chatComponents, such as a row that was already removed.
bool ChatsListComponent::isKnownEntry(const ChatComponent* comp) const {
    return comp && std::find(chatComponents.begin(), chatComponents.end(), comp) != chatComponents.end();
}

// Compares Chat pointers only and reads no Chat fields, so it takes no lock.
ChatComponent* ChatsListComponent::findChatComponent(const Chat* chat) const {
    if (!chat) return nullptr;
    for (ChatComponent* entry : chatComponents)
        if (entry->getChat() == chat) return entry;
    return nullptr;
}

// A disabled layout does no relayout while many rows are inserted. On release, invalidate makes it
// lay out the whole list once.
void ChatsListComponent::holdListLayout(bool held) {
    listLayout->setEnabled(!held);
    if (!held) listLayout->invalidate();
}

// Walks the layout items and skips any item that is not a ChatComponent. After popUpComponent this
// order differs from chatComponents.
std::vector<ChatComponent*> ChatsListComponent::entriesInListOrder() const {
    std::vector<ChatComponent*> order;
    for (int i = 0; i < listLayout->count(); ++i)
        if (auto* entry = qobject_cast<ChatComponent*>(listLayout->itemAt(i)->widget())) order.push_back(entry);
    return order;
}

// Hide button and hidden mode -----------------------------------------------

void ChatsListComponent::updateHideButton() {
    // The icon and label follow both isHidden and the theme; the hover icons are set only by
    // eventFilter.
    const bool light = isLightTheme(theme);
    if (isHidden) {
        hideButton->setIcon(light ? hiddenLight : hiddenDark);
        hideButton->setText("  Hidden");
    } else {
        hideButton->setIcon(light ? visibleLight : visibleDark);
        hideButton->setText("  Visible");
    }
    hideButton->setStyleSheet(light ? styleSheets.hideButtonLight : styleSheets.hideButtonDark);
    // Measured over both labels, so the width does not jump when Hidden and Visible swap.
    fitButtonWidth(hideButton, kHideButtonWidth, {QStringLiteral("  Hidden"), QStringLiteral("  Visible")});
}

QSize ChatsListComponent::minimumSizeHint() const {
    // 400 px at least, and never less than the header needs, or its widgets would overlap.
    const QSize hint = QWidget::minimumSizeHint();
    return QSize(std::max(kMinimumWidth, hint.width()), hint.height());
}

// Each text is set in turn to read its sizeHint, and the shown text is put back afterwards.
// Example: with least 100 and hints of 96 and 112 for the two texts, the width becomes 112; with
// hints of 80 and 90 it stays 100.
void ChatsListComponent::fitButtonWidth(QPushButton* button, int least, const QStringList& texts) {
    // The width meant is a floor: the button grows to the widest of its texts in the font it got.
    const QString shown = button->text();
    int width = least;
    for (const QString& text : texts) {
        button->setText(text);
        width = std::max(width, button->sizeHint().width());
    }
    button->setText(shown);
    button->setFixedWidth(width);
}

bool ChatsListComponent::eventFilter(QObject* watched, QEvent* event) {
    // Enter picks the hover icon and Leave the plain one, for the current mode and theme.
    // Returning true ends these two events here; every other event goes to the base filter.
    if (watched == hideButton && (event->type() == QEvent::Enter || event->type() == QEvent::Leave)) {
        const bool light = isLightTheme(theme);
        const bool hover = event->type() == QEvent::Enter;
        if (isHidden) hideButton->setIcon(light ? (hover ? hiddenLightHover : hiddenLight) : (hover ? hiddenDarkHover : hiddenDark));
        else hideButton->setIcon(light ? (hover ? visibleLightHover : visibleLight) : (hover ? visibleDarkHover : visibleDark));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// For each open messaging pane, turns off the text input and the attach button and locks the
// properties controls. The send button is only ever hidden here, and only on entering hidden mode.
void ChatsListComponent::setPanesHidden(bool hidden) {
    if (!chatsWidget) return;
    for (MessagingAreaComponent* pane : chatsWidget->getMessagingAreaComponents()) {
        if (QWidget* input = pane->getTextEdit()) input->setEnabled(!hidden);
        if (QWidget* attach = pane->getAttachButton()) attach->setEnabled(!hidden);
        if (auto* properties = pane->getChatPropertiesComponent()) properties->setControlsDisabled(hidden);
        if (hidden) pane->hideSendButton();
    }
    // Reads isHidden, which onHideButtonToggled sets before it gets here.
    updateProfileButton();
}

void ChatsListComponent::updateProfileButton() { avatarIcon->setEnabled(!isHidden && !isSendingFiles); }

// With isNeedToToggleButton, click() flips the button, which emits toggled and re-enters this
// method with false, so the state changes happen only once, in that inner call. Order: local flag,
// client flag, profile note, button look, read receipts, then panes and status.
void ChatsListComponent::onHideButtonToggled(bool checked, bool isNeedToToggleButton) {
    if (isNeedToToggleButton) {
        hideButton->click();
        return;
    }
    isHidden = checked;
    if (Client* c = client()) c->setHidden(checked);
    // The profile keeps the mode: a start after a kill must not come up visible.
    if (chatsWidget && chatsWidget->getMainWindow()) chatsWidget->getMainWindow()->noteProfileChange();
    updateHideButton();
    if (chatsWidget) {
        if (MessagingAreaComponent* open = chatsWidget->getCurrentMessagingAreaComponent()) {
            // Read receipts go out after the client knows the new mode. A failure is only logged,
            // so the toggle still finishes.
            try {
                open->sendReadReceiptsForVisible();
            } catch (const std::exception& e) {
                qWarning() << "read receipts not sent:" << e.what();
            }
        }
    }
    if (checked) enableHiddenMode(client());
    else disableHiddenMode(client());
}

// The panes are locked even without a client. The status sent is the value of makeLastSeenNow
// instead of "online", so friends' rows show this user as offline.
void ChatsListComponent::enableHiddenMode(Client* c) {
    setPanesHidden(true);
    if (!c) return;
    try {
        c->broadcastStatus(makeLastSeenNow());
    } catch (const std::exception& e) {
        qWarning() << "status not sent:" << e.what();
    }
}

// Sends the literal "online", the same string addChatComponent compares against to turn a row's
// online dot on.
void ChatsListComponent::disableHiddenMode(Client* c) {
    setPanesHidden(false);
    if (!c) return;
    try {
        c->broadcastStatus("online");
    } catch (const std::exception& e) {
        qWarning() << "status not sent:" << e.what();
    }
}

// Search ---------------------------------------------------------------------

void ChatsListComponent::onSearchTextChanged(const QString& text) {
    // Text that is only whitespace counts as empty: the results are cleared at once, and the timer
    // is not restarted.
    if (!text.trimmed().isEmpty()) searchTimer->start();
    else friendSearch->hideAndClear();
}

void ChatsListComponent::onSearchTimeout() {
    const std::string text = searchEdit->text().trimmed().toStdString();
    // The text is read again on timeout; it may have been cleared since the timer started, in
    // which case the card is only hidden.
    if (text.empty()) {
        friendSearch->hide();
        return;
    }
    try {
        // Sends the query only. The results arrive by another path.
        if (Client* c = client()) c->findUser(text);
    } catch (const std::exception& e) {
        qWarning() << "search not sent:" << e.what();
    }
}

// Entries -------------------------------------------------------------------

void ChatsListComponent::addChatComponent(Theme t, Chat* chat, bool isSelected) {
    // Rejects null chats and chats the screen does not count as live. Duplicates are checked by
    // friend login further down, under the lock.
    if (!chat) return;
    if (chatsWidget && !chatsWidget->isLiveChat(chat)) return;
    // Only a selected entry changes when deselected: the others keep their styles.
    if (isSelected)
        for (ChatComponent* entry : chatComponents)
            if (entry->selected()) entry->setSelected(false);

    Client* c = client();
    // Held from here to the end of the method, covering the reads of friendLogin, friendName,
    // friendLastSeen, layoutIndex and messages.
    auto lock = c ? c->lockState() : Client::StateLock();
    for (ChatComponent* entry : chatComponents)
        if (entry->getChat() && entry->getChat()->friendLogin == chat->friendLogin) return;

    auto* entry = new ChatComponent(this, chatsWidget, chat, c);
    if (chatsWidget) connect(entry, &ChatComponent::sendChatData, chatsWidget, &ChatsWidget::onSetChatMessagingArea);
    entry->setName(plaintext::shownName(chat->friendName));
    entry->setTheme(t);
    entry->setSelected(isSelected);
    // The dot is on only for the exact text "online"; any other value, such as a last-seen time,
    // shows offline.
    entry->setOnlineIndicator(chat->friendLastSeen == "online");
    // Below the entries of chats placed above it: while the entries are still being built a
    // slice a turn, or after one was built out of turn, the list holds only some of the chats.
    // An unplaced chat (100000) goes to the bottom.
    int index = 0;
    // Counts the rows whose chat is placed above. Example: rows with layoutIndex 0, 2 and 5 and a
    // new chat with 3 give index 2, so the new row lands between 2 and 5.
    for (ChatComponent* other : chatComponents)
        if (other->getChat() && other->getChat()->layoutIndex < chat->layoutIndex) ++index;
    // The clamp keeps the index within the items the layout actually holds.
    listLayout->insertWidget(std::min(index, listLayout->count()), entry);
    chatComponents.push_back(entry);
    // Shown now rather than by the layout's later call, so that a held layout is laid out once.
    if (listContainer->isVisible()) entry->show();

    // The preview is set last, from the stored messages, after the row is placed.
    entry->setLastMessage(preview::ofStoredLast(chat->messages));
}

// Moves a row to the top of the screen only; its place in chatComponents stays the same.
void ChatsListComponent::popUpComponent(ChatComponent* comp) {
    std::cout << "call popUpComponent" << std::flush;
    if (!isKnownEntry(comp)) return;
    listLayout->removeWidget(comp);
    listLayout->insertWidget(0, comp);
}

// Finds the row by login and removes it from the layout while the lock is held, because shifting
// the other chats' layout indexes writes Chat fields.
void ChatsListComponent::removeChatComponent(const QString& login) {
    const std::string wanted = login.toStdString();
    Client* c = client();
    ChatComponent* found = nullptr;
    {
        auto lock = c ? c->lockState() : Client::StateLock();
        for (ChatComponent* entry : chatComponents)
            if (entry->getChat() && entry->getChat()->friendLogin == wanted) {
                found = entry;
                break;
            }
        // Returning here leaves the scope and releases the lock.
        if (!found) return;
        listLayout->removeWidget(found);
        if (c) shiftLayoutIndexesAfterRemoval(c->chats(), found->getChat());
    }
    // deleteLater rather than delete, so a row whose own signal is being handled is not destroyed
    // during that call.
    chatComponents.erase(std::remove(chatComponents.begin(), chatComponents.end(), found), chatComponents.end());
    found->hide();
    found->deleteLater();
}

// Header states -------------------------------------------------------------

void ChatsListComponent::showUpdateButton() {
    // setChecked(false) emits toggled when the button was checked, so the connected slot takes the
    // client out of hidden mode.
    hideButton->hide();
    hideButton->setChecked(false);
    updateButton->setText("Cosmic Pause (Update Needed)");
    updateButton->setStyleSheet(isLightTheme(theme) ? styleSheets.updateButtonLight : styleSheets.updateButtonDark);
    fitUpdateButton();
    updateButton->show();
}

// Asks the client for the update, then switches the button to the loading text and sheet.
// isUpdating makes setTheme keep the loading sheet.
void ChatsListComponent::onUpdateClicked() {
    try {
        if (Client* c = client()) c->requestUpdate();
    } catch (const std::exception& e) {
        qWarning() << "update not requested:" << e.what();
    }
    updateButton->setText("Quantum Core Loading...");
    isUpdating = true;
    updateButton->setStyleSheet(isLightTheme(theme) ? styleSheets.loadingButtonLight : styleSheets.loadingButtonDark);
    fitUpdateButton();
}

void ChatsListComponent::showConnectionDownLabel() {
    hideButton->hide();
    updateButton->hide();
    // setChecked(true) emits toggled when the button was unchecked, so the panes lock and the
    // client enters hidden mode while the link is down.
    hideButton->setChecked(true);
    statusLabel->setFullText("Galactic Silence (Connection Lost)");
    statusLabel->setStyleSheet(isLightTheme(theme) ? styleSheets.statusLabelLight : styleSheets.statusLabelDark);
    statusLabel->show();
    // Attempts restart from zero each time the label appears. The timer is created once and reused
    // afterwards.
    reconnectAttempts = 0;
    if (!reconnectTimer) {
        reconnectTimer = new QTimer(this);
        connect(reconnectTimer, &QTimer::timeout, this, &ChatsListComponent::onReconnectTick);
    }
    // start() restarts the timer if it is already running.
    reconnectTimer->start(kReconnectIntervalMs);
}

// Every tick counts as one attempt, whether it succeeds, fails or throws. The timer stops on
// success or once maxReconnectAttempts is reached. The label is not removed here.
void ChatsListComponent::onReconnectTick() {
    bool ok = false;
    try {
        if (Client* c = client()) ok = c->reconnect();
    } catch (const std::exception& e) {
        qWarning() << "reconnect failed:" << e.what();
    }
    ++reconnectAttempts;
    if (ok || reconnectAttempts >= maxReconnectAttempts) {
        reconnectTimer->stop();
        if (!ok) qDebug() << "Reconnection failed after" << reconnectAttempts * 5 << "seconds";
    }
}

// Brings the hide button back; its checked state is left as it was.
void ChatsListComponent::removeConnectionDownLabel() {
    statusLabel->hide();
    hideButton->show();
}

void ChatsListComponent::fitUpdateButton() {
    // Measured over both texts, so the width stays the same between the update and loading states.
    fitButtonWidth(updateButton, kUpdateButtonWidth,
                   {QStringLiteral("Cosmic Pause (Update Needed)"), QStringLiteral("Quantum Core Loading...")});
}

// Add-chat panel --------------------------------------------------------------

void ChatsListComponent::openAddChatDialog() {
    // While a panel is open, a second request is ignored. A leftover panel, closed or still
    // closing, is hidden and freed, and a fresh one is built each time.
    if (isAddChatDialogOpen && addChatDialog) return;
    if (addChatDialog) {
        addChatDialog->hide();
        addChatDialog->deleteLater();
    }
    addChatDialog = new AddChatDialogComponent(this, this, theme);
    connect(addChatDialog, &AddChatDialogComponent::createChatRequested, this,
            &ChatsListComponent::receiveCreateChatData);
    connect(addChatDialog, &AddChatDialogComponent::closeRequested, this, &ChatsListComponent::closeAddChatDialog);
    // The search row comes back only when the panel reports closed, which follows its close
    // animation.
    connect(addChatDialog, &AddChatDialogComponent::closed, searchEdit, &QWidget::show);
    // The panel takes the search row's place while it is open.
    mainLayout->insertWidget(mainLayout->indexOf(friendSearch) + 1, addChatDialog);
    searchEdit->hide();
    addChatDialog->showPanel();
    isAddChatDialogOpen = true;
}

// The flag is cleared before the animation, so an open request made during the animation builds a
// new panel.
void ChatsListComponent::closeAddChatDialog() {
    if (!addChatDialog || !isAddChatDialogOpen) return;
    isAddChatDialogOpen = false;
    addChatDialog->animateClose();
}

void ChatsListComponent::receiveCreateChatData(QString login) { emit sendCreateChatData(login); }

// Profile editor --------------------------------------------------------------

void ChatsListComponent::openEditUserDialogWidnow() {
    profileEditor->show();
    openProfileEditorDialog();
}

// The dialog is anchored to the main window, or to this panel's top-level window when there is no
// main window.
void ChatsListComponent::openProfileEditorDialog() {
    QWidget* window = chatsWidget && chatsWidget->getMainWindow() ? static_cast<QWidget*>(chatsWidget->getMainWindow())
                                                                  : this->window();
    // The size meant, cut to the screen: the dialog is see-through, but a
    // window larger than the screen is moved and clipped by the desktop.
    const QScreen* shown = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    // Used only when no screen is known. Example: on an available area of 1920x1040, boundedTo
    // below gives a 1000x1040 dialog.
    const QRect area = shown ? shown->availableGeometry() : QRect(0, 0, 1000, 2000);
    // The previous dialog (finished) goes now; the editor moves into the new one.
    QDialog* previous = profileDialog.data();
    const OverlayDialog opened =
        openOverlayDialog(window, {.overlayOnTop = false,
                                   .dialogOnOverlay = false,
                                   .fixedSize = QSize(1000, 2000).boundedTo(area.size())});
    profileOverlay = opened.overlay;
    QDialog* dialog = opened.dialog;
    profileDialog = dialog;
    dialog->setWindowTitle(tr("Profile Editor"));
    profileEditor->setDialog(dialog);

    auto* container = new QWidget(dialog);
    container->setObjectName("mainWidget");
    container->setStyleSheet("QWidget#mainWidget { background-color: transparent; }");
    auto* shadow = new QGraphicsDropShadowEffect(container);
    shadow->setBlurRadius(10);
    shadow->setColor(QColor(0, 0, 0, 60));
    shadow->setOffset(0, 0);
    container->setGraphicsEffect(shadow);
    auto* dialogLayout = new QVBoxLayout(dialog);
    dialogLayout->setContentsMargins(20, 20, 20, 20);
    dialogLayout->addWidget(container);
    auto* containerLayout = new QVBoxLayout(container);
    containerLayout->setAlignment(Qt::AlignCenter);
    containerLayout->setContentsMargins(16, 16, 16, 16);
    containerLayout->setSpacing(20);
    // Adding the editor to this layout reparents it into the new dialog.
    containerLayout->addWidget(profileEditor);
    profileEditor->show();
    if (previous) previous->deleteLater();

    QRect frame = dialog->frameGeometry();
    frame.moveCenter(window->geometry().center());
    // Kept on the screen: centred on a window that is itself partly off it.
    frame.moveLeft(std::clamp(frame.left(), area.left(), std::max(area.left(), area.right() - frame.width() + 1)));
    frame.moveTop(std::clamp(frame.top(), area.top(), std::max(area.top(), area.bottom() - frame.height() + 1)));
    dialog->move(frame.topLeft());

    // The editor is moved back to the panel before the dialog is freed, so freeing the dialog does
    // not take the editor. profileDialog is cleared only if it still points to this dialog and not
    // to a newer one.
    connect(dialog, &QDialog::finished, this, [this, dialog](int) {
        // The editor stays with the panel; the dialog is freed.
        if (profileEditor && profileEditor->parent() != this) {
            profileEditor->hide();
            profileEditor->setParent(this);
        }
        if (profileDialog == dialog) profileDialog = nullptr;
        dialog->deleteLater();
    });
    // Blocks in a nested event loop until the dialog finishes.
    dialog->exec();
}

void ChatsListComponent::closeEditUserDialogWidnow() { profileEditor->hide(); }

// Both locks hold the button: hidden mode and files under way.
void ChatsListComponent::activateProfileButton() {
    // The button stays off while hidden mode is on, since updateProfileButton checks both flags.
    isSendingFiles = false;
    updateProfileButton();
}

void ChatsListComponent::disableProfileButton() {
    isSendingFiles = true;
    updateProfileButton();
}

// The avatar bytes are read under the lock; decoding runs later. Each call takes a new round
// number. Example: call one gets round 1, and call two gets round 2 before the first decode ends;
// the first callback then sees 1 ≠ 2 and drops its picture.
void ChatsListComponent::setAvatar(Avatar* avatar) {
    if (!avatar) return;
    QByteArray bytes;
    {
        Client* c = client();
        auto lock = c ? c->lockState() : Client::StateLock();
        bytes = QByteArray::fromStdString(avatar->data);
    }
    // The bytes are copied: the caller may free the avatar once this returns.
    pictures::decodeAvatarLater(this, bytes, [this, round = ++avatarRound](QPixmap picture) {
        if (round != avatarRound) return;  // a newer avatar came meanwhile
        if (picture.isNull()) {
            qWarning() << "Avatar load error:" << "Failed to load decrypted avatar";
            return;
        }
        avatarIcon->setIcon(QIcon(picture));
    });
}

void ChatsListComponent::setNameFieldInProfileEditorWidget(std::string name) {
    // Does nothing when there is no editor or it has no fields component.
    if (profileEditor && profileEditor->getFieldsEditComponent())
        profileEditor->getFieldsEditComponent()->setName(name);
}

void ChatsListComponent::setAvatarInProfileEditorWidget(Avatar* avatar) {
    if (profileEditor) profileEditor->setAvatar(avatar);
}

// Hint dialog ---------------------------------------------------------------

void ChatsListComponent::openHiddenButtonHintDialog() {
    // An existing hint is shown again instead of being rebuilt.
    if (hintDialog) {
        hintDialog->show();
        return;
    }
    QWidget* window = chatsWidget && chatsWidget->getMainWindow() ? static_cast<QWidget*>(chatsWidget->getMainWindow())
                                                                  : this->window();
    const OverlayDialog opened =
        openOverlayDialog(window, {.fixedSize = QSize(300, 185), .position = mapToGlobal(QPoint(50, 65))});
    hintOverlay = opened.overlay;
    hintDialog = opened.dialog;

    auto* container = new QWidget(hintDialog);
    container->setObjectName("hintContainer");
    container->setAttribute(Qt::WA_StyledBackground);
    container->setFixedSize(300, 185);
    auto* layout = new QVBoxLayout(container);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(25);
    auto* label = new QLabel(
        "Click to hide your status and appear offline. Click again to return online.\n"
        "While offline, you cannot send messages, share files, or edit your profile.",
        container);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    auto* button = new QPushButton("Get it", container);
    button->setFixedSize(80, 30);
    button->setCursor(Qt::PointingHandCursor);
    layout->addWidget(label);
    layout->addWidget(button, 0, Qt::AlignCenter);
    auto* dialogLayout = new QVBoxLayout(hintDialog);
    dialogLayout->setContentsMargins(0, 0, 0, 0);
    dialogLayout->addWidget(container);

    // The theme is applied once, at creation; setTheme does not restyle a hint that is already
    // open.
    if (isLightTheme(theme)) {
        container->setStyleSheet("QWidget#hintContainer {   background-color: rgba(250, 250, 250, 0.70);   border-radius: 12px;}");
        label->setStyleSheet("color: #100C08; font-size: 14px; font-family: 'Segoe UI'; padding: 0 10px;");
        button->setStyleSheet(styleSheets.hideButtonLight);
    } else {
        container->setStyleSheet("QWidget#hintContainer {   background-color: rgba(40, 40, 40, 0.80);   border-radius: 12px;}");
        label->setStyleSheet("color: #E0E0E0; font-size: 14px; font-family: 'Segoe UI'; padding: 0 10px;");
        button->setStyleSheet(styleSheets.hideButtonDark);
    }
    // 300x185 holds the text in the intended font; a wider fallback font needs more height.
    const int height = std::max(185, layout->totalHeightForWidth(300));
    container->setFixedSize(300, height);
    hintDialog->setFixedSize(300, height);
    connect(button, &QPushButton::clicked, this, &ChatsListComponent::closeHiddenButtonHintDialog);
    // Closing the dialog any other way takes the same cleanup. Repeat calls are harmless, because
    // the pointers are nulled and each one is checked.
    connect(hintDialog, &QDialog::finished, this, &ChatsListComponent::closeHiddenButtonHintDialog);
    hintDialog->show();
}

void ChatsListComponent::closeHiddenButtonHintDialog() {
    if (hintDialog) {
        hintDialog->hide();
        hintDialog->deleteLater();
    }
    if (hintOverlay) {
        hintOverlay->hide();
        hintOverlay->deleteLater();
    }
    hintDialog = nullptr;
    hintOverlay = nullptr;
}

// Theme ---------------------------------------------------------------------

void ChatsListComponent::toSendChangeTheme(bool) { emit sendChangeTheme(); }

// Passes the theme to each header widget, to every row and to the profile editor. The update
// button keeps its loading sheet while isUpdating is set. The add-chat panel is restyled only
// while visible, since a new one is built with the current theme on each open.
void ChatsListComponent::setTheme(Theme t) {
    theme = t;
    const bool light = isLightTheme(t);
    themeSwitch->setTheme(t);
    avatarIcon->setTheme(t);
    friendSearch->setTheme(t);
    startChatButton->setTheme(t);
    updateHideButton();
    if (profileEditor) profileEditor->setTheme(t);
    if (isUpdating) updateButton->setStyleSheet(light ? styleSheets.loadingButtonLight : styleSheets.loadingButtonDark);
    else updateButton->setStyleSheet(light ? styleSheets.updateButtonLight : styleSheets.updateButtonDark);
    fitUpdateButton();
    statusLabel->setStyleSheet(light ? styleSheets.statusLabelLight : styleSheets.statusLabelDark);
    // The sheet goes on the scroll bar alone, not on the scroll area that holds the rows.
    scrollArea->verticalScrollBar()->setStyleSheet(light ? styleSheets.scrollBarLight : styleSheets.scrollBarDark);
    searchEdit->setStyleSheet(light ? styleSheets.searchEditLight : styleSheets.searchEditDark);
    for (ChatComponent* entry : chatComponents) entry->setTheme(t);
    if (addChatDialog && addChatDialog->isVisible()) addChatDialog->setTheme(t);
}
