/*
 * Builds and runs one conversation pane: a header, a scrolling message list laid out by
 * MessageListLayout, an input row with attach and send buttons, and an error label that fades in
 * and out. The chat's and messages' fields are shared with the client's threads, so they are read
 * and written under lockOf(client) or lockState(), and copied out before the UI uses them. Sending
 * builds a Message, shows it with addOwnMessage, then emits sendMessageData or sendFilesData,
 * which the pane forwards to its host. The friend-profile and chat-properties panels live in the
 * scroll viewport and are moved into overlay dialogs only while open. Typing notices go out
 * through sendTyping, timed by a single-shot timer.
 */
#include "ui/conversation/MessagingAreaComponent.h"

#include "client/Client.h"
#include "client/WorkerUI.h"
#include "model/Chat.h"
#include "model/Utils.h"
#include "ui/common/Attention.h"
#include "ui/common/AvatarCache.h"
#include "ui/common/ButtonIcon.h"
#include "ui/common/IconCache.h"
#include "ui/common/OverlayDialog.h"
#include "ui/common/OverlayWidget.h"
#include "ui/common/PictureDecoder.h"
#include "ui/common/PlainText.h"
#include "ui/conversation/ChatHeaderComponent.h"
#include "ui/conversation/ChatPropertiesComponent.h"
#include "ui/conversation/ClientLock.h"
#include "ui/conversation/ComposerText.h"
#include "ui/conversation/ConversationHost.h"
#include "ui/conversation/DelimiterComponent.h"
#include "ui/conversation/FriendProfileComponent.h"
#include "ui/conversation/MessageComponent.h"
#include "ui/conversation/MessageListLayout.h"
#include "ui/conversation/MessageSnapshot.h"
#include "ui/conversation/MyTextEdit.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDialog>
#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPauseAnimation>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QSequentialAnimationGroup>
#include <QStyle>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <mutex>
#include <utility>

namespace {

// The message list's widget. Its hint is its layout's own: QWidget's asks the layout for its height
// at the hint's width, which before the list is placed measures every row at a guessed width.
class MessageListWidget : public QWidget {
public:
    using QWidget::QWidget;
    // Adds the list widget's own margins to the layout's hint, so the hint never comes from
    // QWidget's height-for-width path.
    QSize sizeHint() const override {
        const QLayout* rows = layout();
        if (!rows) return QWidget::sizeHint();
        const QMargins m = contentsMargins();
        return rows->sizeHint() + QSize(m.left() + m.right(), m.top() + m.bottom());
    }
};

// Placeholders %1 to %4 are the normal, hover, pressed and disabled text colours.
const QString kTextButtonBase =
    "QPushButton { background: transparent; font-family: 'Segoe UI', 'Helvetica Neue', sans-serif; font-size: 16px; "
    "font-weight: 400; letter-spacing: 0.2px; padding: 2px 6px; margin-top: 4px; border: 1px solid transparent; "
    "border-radius: 6px; min-width: 60px; color: %1; }"
    "QPushButton:hover { color: %2; } QPushButton:pressed { color: %3; padding-top: 3px; }"
    "QPushButton:focus { outline: none; } QPushButton:disabled { color: %4; }";

}  // namespace

// Each pair of sheets is indexed by theme; index 1 is the one picked for a light theme where
// isLightTheme chooses directly.
MessagingAreaComponent::Sheets MessagingAreaComponent::makeStyleSheets() {
    Sheets s;
    const QString scrollBar =
        "QScrollBar:vertical { background: %1; width: 10px; border-radius: 5px; border: 2px solid %1; margin: 0; }"
        "QScrollBar::handle:vertical { background: %2; border-radius: 5px; border: 2px solid %2; min-height: 20px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { background: none; height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }";
    s.scrollBar[0] = scrollBar.arg("rgb(36, 36, 36)", "rgb(56, 56, 56)");
    s.scrollBar[1] = scrollBar.arg("rgb(250, 250, 250)", "rgb(218, 219, 227)");
    const QString input =
        "QTextEdit { border: none; border-radius: 15px; padding: 5px; background-color: %1; color: %2; "
        "font-family: 'Segoe UI'; font-size: 14px; }"
        "QTextEdit:focus { border: 2px solid %3; }"
        "QTextEdit:disabled { background-color: %4; color: rgb(150, 150, 150); border: 1px solid %4; }";
    s.input[0] = input.arg("rgb(36, 36, 36)", "white", "#888", "rgb(70, 70, 70)");
    s.input[1] = input.arg("#E5E4E2", "black", "rgb(237, 237, 237)", "rgb(220, 220, 220)");
    const QString error =
        "QLabel { color: white; font-weight: bold; font-size: 12px; border-radius: 12px; padding: 6px 12px; "
        "min-width: 60px; qproperty-alignment: AlignCenter; background-color: %1; border: 1px solid %2; }";
    s.errorLabel[0] = error.arg("rgb(252, 81, 81)", "#FF5252");
    s.errorLabel[1] = error.arg("#FF5252", "#FF8A80");
    s.dialogCancel[0] = kTextButtonBase.arg("rgba(127, 127, 127, 0.9)", "rgba(171, 171, 171, 0.95)",
                                            "rgba(171, 171, 171, 1.0)", "rgba(110, 110, 110, 0.5)");
    s.dialogCancel[1] = kTextButtonBase.arg("rgba(186, 186, 186, 0.9)", "rgba(171, 171, 171, 0.95)",
                                            "rgba(171, 171, 171, 1.0)", "rgba(150, 150, 150, 0.5)");
    s.dialogAdd[0] = kTextButtonBase.arg("rgba(127, 127, 127, 0.9)", "rgba(171, 171, 171, 0.95)",
                                         "rgba(171, 171, 171, 1.0)", "rgba(150, 150, 150, 0.5)");
    s.dialogAdd[1] = kTextButtonBase.arg("rgba(186, 186, 186, 0.9)", "rgba(171, 171, 171, 0.95)",
                                         "rgba(171, 171, 171, 1.0)", "rgba(150, 150, 150, 0.5)");
    s.dialogSend[0] = kTextButtonBase.arg("rgba(181, 202, 255, 0.9)", "rgba(209, 222, 255, 0.95)",
                                          "rgba(209, 222, 255, 1.0)", "rgba(150, 150, 150, 0.5)");
    s.dialogSend[1] = kTextButtonBase.arg("rgba(66, 119, 252, 0.9)", "rgba(36, 98, 255, 0.95)",
                                          "rgba(36, 98, 255, 1.0)", "rgba(110, 110, 110, 0.5)");
    const QString row =
        "QPushButton { border-radius: 15px; padding: 8px 16px; font-family: 'Segoe UI'; font-size: 12px; "
        "font-weight: 800; background-color: %1; color: %2; border: 1px solid transparent; }"
        "QPushButton:hover { border: 1px solid %3; }"
        "QPushButton:checked { background-color: %4; border: 1px solid %5; color: %6; }"
        "QPushButton:checked:hover { background-color: %7; }"
        "QPushButton:disabled { background-color: %8; color: %9; border: 1px solid %10; }";
    // QString::arg with several strings fills %1 to %9, so the tenth placeholder, the disabled
    // border, is filled by the chained arg.
    s.fileRow[0] = row.arg("rgb(36, 36, 36)", "#E0E0E0", "#555", "#4670db", "#4A7DBF", "#FFFFFF", "#5885f5",
                           "#252525", "#707070")
                       .arg("#333");
    s.fileRow[1] = row.arg("rgb(240, 240, 240)", "#404040", "#B8B8B8", "#D1E3F6", "#7EB1E8", "#2A5885", "#C5DDF4",
                           "#F0F0F0", "#A0A0A0")
                       .arg("#E0E0E0");
    return s;
}

namespace {

// The same colour fills the list from its palette and the pane's outline in paintEvent.
QColor paneColour(Theme t) {
    return isLightTheme(t) ? QColor(255, 255, 255) : QColor(27, 27, 27);
}

void setFill(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
}

}  // namespace

MessagingAreaComponent::MessagingAreaComponent(QWidget* parent, QString name, Theme theme, Chat* chat,
                                               ConversationHost* host)
    : QWidget(parent), styleSheets(makeStyleSheets()), theme(theme), friendName(std::move(name)), chat(chat),
      host(host) {
    setMinimumSize(300, 400);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    Client* client = getClient();
    // In hidden mode, the input, the attach button and the chat-properties controls are all
    // disabled.
    const bool hidden = client && client->isHidden();

    QPixmap picture;
    bool hasAvatar = false;
    QByteArray avatarBytes;
    QString chatName, lastSeen, login;
    std::string avatarKey;
    std::vector<Message*> history;
    {
        // Everything the constructor needs from the chat is copied under a single lock.
        auto lock = lockOf(client);
        hasAvatar = chat->hasAvatar;
        if (hasAvatar && chat->avatar) avatarBytes = QByteArray::fromStdString(chat->avatar->data);
        avatarKey = avatars::keyOfLogin(chat->friendLogin);
        // Only the start of a long name or status shows: the rest is not read.
        chatName = plaintext::shownName(chat->friendName);
        lastSeen = plaintext::shownName(chat->friendLastSeen);
        history = chat->messages;
    }
    // The default until the received avatar is decoded.
    if (hasAvatar) picture = icons::pixmap(":/resources/ChatsWidget/userFriend.png");
    chatHeaderComponent = new ChatHeaderComponent(this, this, theme, chatName, lastSeen, picture);
    // Off the GUI thread, bounded, at the size it is shown at, and once for every widget of this friend.
    if (!avatarBytes.isEmpty()) {
        // The callback captures the current avatarRound. setAvatar increments it, so a decode that
        // finishes after a newer avatar is dropped.
        avatars::request(this, avatarKey, avatarBytes, [this, round = avatarRound](QPixmap loaded) {
            if (round != avatarRound) return;  // a newer avatar came meanwhile
            if (loaded.isNull()) {
                qWarning() << "Avatar load error:" << "Failed to load avatar";
                return;
            }
            chatHeaderComponent->setAvatar(loaded);
        });
    }
    connect(chatHeaderComponent, &ChatHeaderComponent::friendProfileRequested, this,
            &MessagingAreaComponent::openFriendProfile);
    connect(chatHeaderComponent, &ChatHeaderComponent::chatPropertiesRequested, this,
            &MessagingAreaComponent::openChatPropertiesDialog);

    messagesWidget = new MessageListWidget(this);
    scrollArea = new QScrollArea(this);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea->setWidgetResizable(true);
    scrollArea->setWidget(messagesWidget);
    // No style sheet here: any sheet, however scoped, makes the style-sheet style
    // polish every bubble in the list (about 35 KB each). The list fills its view
    // with the pane's colour from its palette: opaque, so a new bubble or a scroll
    // repaints the list alone, not the chat screen and the pane beneath it.
    scrollArea->setAutoFillBackground(false);
    scrollArea->viewport()->setAutoFillBackground(false);
    messagesWidget->setAutoFillBackground(true);
    setFill(messagesWidget, paneColour(theme));
    scrollArea->setFrameShape(QFrame::NoFrame);

    friendProfileComponent = new FriendProfileComponent(this, theme);
    friendProfileComponent->setAttribute(Qt::WA_TranslucentBackground);
    friendProfileComponent->setWindowFlags(Qt::FramelessWindowHint);
    friendProfileComponent->hide();
    friendProfileComponent->setFixedSize(200, 70);
    friendProfileComponent->setName("name: " + chatName);
    // Parked in the viewport and hidden; openPopUp moves it into a dialog while it is open.
    friendProfileComponent->setParent(scrollArea->viewport());
    friendProfileComponent->setGeometry(17, 0, width(), 120);
    friendProfileComponent->hide();
    friendProfileComponent->raise();

    chatPropertiesComponent = new ChatPropertiesComponent(this, theme);
    chatPropertiesComponent->setAttribute(Qt::WA_TranslucentBackground);
    chatPropertiesComponent->setWindowFlags(Qt::FramelessWindowHint);
    if (hidden) chatPropertiesComponent->setControlsDisabled(true);
    chatPropertiesComponent->setFixedSize(170, 50);
    chatPropertiesComponent->setParent(scrollArea->viewport());
    chatPropertiesComponent->move(width() - 170 - 37, 0);
    chatPropertiesComponent->hide();

    // Becomes messagesWidget's layout, so the widget's sizeHint above reads from it.
    messagesLayout = new MessageListLayout(messagesWidget);

    sendButton = new ButtonIcon(this, 50, 50);
    sendButton->setCursor(Qt::PointingHandCursor);
    sendButton->setDarkIcons(icons::icon(":/resources/ChatsWidget/send.png"), icons::icon(":/resources/ChatsWidget/sendHover.png"));
    sendButton->setLightIcons(icons::icon(":/resources/ChatsWidget/send.png"),
                              icons::icon(":/resources/ChatsWidget/sendHover.png"));
    sendButton->setTheme(theme);
    sendButton->setAccessibleName(tr("Send message"));
    sendButton->hide();
    sendButtonLayout = new QVBoxLayout;
    sendButtonLayout->setAlignment(Qt::AlignBottom);
    sendButtonLayout->addWidget(sendButton);

    attachButton = new ButtonIcon(this, 30, 30);
    attachButton->setDarkIcons(icons::icon(":/resources/ChatsWidget/attachmentDark.png"),
                               icons::icon(":/resources/ChatsWidget/attachmentDarkHover.png"));
    attachButton->setLightIcons(icons::icon(":/resources/ChatsWidget/attachmentLight.png"),
                                icons::icon(":/resources/ChatsWidget/attachmentLightHover.png"));
    attachButton->setTheme(theme);
    attachButton->setIconSize(QSize(26, 26));
    attachButton->setAccessibleName(tr("Attach files"));
    // Files are messages too: hidden mode sends none.
    attachButton->setEnabled(!hidden);
    attachButtonLayout = new QVBoxLayout;
    attachButtonLayout->setAlignment(Qt::AlignBottom);
    attachButtonLayout->addWidget(attachButton);
    attachButtonLayout->addSpacing(3);

    textEdit = new MyTextEdit(this);
    textEdit->setMinimumHeight(30);
    textEdit->setPlaceholderText(tr("Type your message..."));
    textEdit->setAcceptRichText(false);
    // An initial height without padding; adjustTextEditHeight below sets the padded height.
    textEdit->setFixedHeight(static_cast<int>(textEdit->document()->size().height()));
    textEdit->setDisabled(hidden);

    auto* inputRow = new QHBoxLayout;
    inputRow->addLayout(attachButtonLayout);
    inputRow->addWidget(textEdit);
    inputRow->addLayout(sendButtonLayout);

    errorLabel = new QLabel(this);
    errorLabel->hide();
    errorLabelLayout = new QHBoxLayout;
    errorLabelLayout->setAlignment(Qt::AlignCenter);
    errorLabelLayout->setContentsMargins(5, 10, 5, 10);
    errorLabelLayout->addWidget(errorLabel);

    mainLayout = new QVBoxLayout(this);
    mainLayout->addWidget(chatHeaderComponent);
    mainLayout->addWidget(scrollArea);
    mainLayout->addLayout(inputRow);
    mainLayout->addLayout(errorLabelLayout);
    mainLayout->setContentsMargins(10, 10, 10, 10);
    mainLayout->setSpacing(5);

    scrollDownButton = new ButtonIcon(this, 40, 40);
    scrollDownButton->setDarkIcons(icons::icon(":/resources/ChatsWidget/arrowDownDark.png"),
                                   icons::icon(":/resources/ChatsWidget/arrowDownDarkHover.png"));
    scrollDownButton->setLightIcons(icons::icon(":/resources/ChatsWidget/arrowDownLight.png"),
                                    icons::icon(":/resources/ChatsWidget/arrowDownLightHover.png"));
    scrollDownButton->setTheme(theme);
    scrollDownButton->setIconSize(QSize(40, 40));
    scrollDownButton->setAccessibleName(tr("Scroll to the last message"));
    scrollDownButton->hide();
    positionScrollDownButton();

    connect(scrollDownButton, &ButtonIcon::clicked, this, [this] {
        scrollToLastMessage();
        scrollDownButton->setTheme(this->theme);
    });
    // The timer starts only on the first keystroke of a burst and is not restarted by later ones.
    // As a result, "stopped" goes out 2.2 s after typing began, and the next keystroke sends
    // "typing" again.
    typingTimer = new QTimer(this);
    typingTimer->setInterval(2200);
    typingTimer->setSingleShot(true);
    connect(typingTimer, &QTimer::timeout, this, &MessagingAreaComponent::onTypingTimeout);
    connect(textEdit, &QTextEdit::textChanged, this, &MessagingAreaComponent::onTextChanged);
    connect(textEdit, &MyTextEdit::enterPressed, this, &MessagingAreaComponent::onSendMessageClicked);
    connect(textEdit, &MyTextEdit::pasteExceeded, this, &MessagingAreaComponent::setErrorLabelText);
    connect(sendButton, &ButtonIcon::clicked, this, &MessagingAreaComponent::onSendMessageClicked);
    // Both send signals reach the host only while there is one; without a host, the message is
    // shown but not handed on.
    connect(this, &MessagingAreaComponent::sendMessageData, this, [this](Message* m, Chat* c) {
        if (this->host) this->host->onSendMessageData(m, c);
    });
    connect(attachButton, &ButtonIcon::clicked, this, &MessagingAreaComponent::onAttachFileClicked);
    connect(this, &MessagingAreaComponent::sendFilesData, this, [this](Message* m, Chat* c, std::size_t n) {
        if (this->host) this->host->onFilesData(m, c, n);
    });
    connect(scrollArea->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &MessagingAreaComponent::onScrollValueChanged);
    // Both widgets are filtered by this pane's eventFilter.
    scrollArea->viewport()->installEventFilter(this);
    messagesWidget->installEventFilter(this);  // opaque, it is what paints where it covers the view

    adjustTextEditHeight();
    // Must run after the layout and the scroll area exist: the rows go into messagesLayout, and
    // the scroll bar policy below depends on the timeline's count.
    buildFirstRows(client, history);
    // Rows held above: the list is taller than any view it gets, so its scroll bar is there at the
    // first layout and the rows are not laid out again, narrower, when it appears (showEvent hands
    // the bar back to the list's height).
    if (timeline.aboveCount() > 0) scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

MessagingAreaComponent::~MessagingAreaComponent() {
    // The pop-ups live in overlays over the window, not in the pane: they go now,
    // so that nothing left over the window reaches this pane or its chat.
    closePopUps();
    // Stops the timer so no "stopped typing" notice fires for a pane that is being destroyed.
    typingTimer->stop();
    // Rejecting the dialog ends the exec() loop in onAttachFileClicked.
    if (selectedFilesDialog) selectedFilesDialog->reject();
}

QDialog* MessagingAreaComponent::getFriendProfileDialog() const { return friendProfileDialog.data(); }
QDialog* MessagingAreaComponent::getChatPropertiesDialog() const { return chatPropertiesDialog.data(); }
QDialog* MessagingAreaComponent::getSelectedFilesDialog() const { return selectedFilesDialog.data(); }
MyTextEdit* MessagingAreaComponent::getCaptionEdit() const { return captionEdit.data(); }

Client* MessagingAreaComponent::getClient() const { return host ? host->getClient() : nullptr; }

// Does nothing without a client. A failure to send the notice is logged and swallowed, so typing
// never fails because of it.
void MessagingAreaComponent::sendTyping(bool typing) {
    Client* client = getClient();
    if (!client) return;
    try {
        auto lock = client->lockState();
        client->sendTyping(chat->friendLogin, typing);
    } catch (const std::exception& e) {
        qWarning() << "Typing notice failed:" << e.what();
    }
}

// ---- sending

void MessagingAreaComponent::moveChatToTop() {
    // The index is read under the lock, and the lock is released before calling the host. It is
    // then taken again to shift the other chats' indexes and set this chat's index to 0.
    Client* client = getClient();
    bool notTop = false;
    {
        auto lock = lockOf(client);
        notTop = chat->layoutIndex != 0;
    }
    if (!notTop) return;
    if (host) host->popUpChatEntry(chat);
    auto lock = lockOf(client);
    if (client) shiftLayoutIndexesForMoveToTop(client->chats(), chat);
    chat->layoutIndex = 0;
}

// Typing is marked stopped before the text is checked, so even a blank send cancels the typing
// notice.
void MessagingAreaComponent::onSendMessageClicked() {
    isTyping = false;
    sendTyping(false);
    // An empty optional means there is nothing to send; the input is left as it is.
    const std::optional<std::string> text = composer::outgoingText(textEdit->toPlainText().toStdString());
    if (!text) return;
    moveChatToTop();
    updateChatPreview();

    auto* message = new Message;
    message->text = *text;
    message->time = currentTimeHHMM();
    message->id = generateGuid();
    message->isMine = true;

    addOwnMessage(message);
    onTypeMessage();
    // Emptying the input is no typing: the friend would see "typing" after every message.
    clearingAfterSend = true;
    textEdit->setText("");
    clearingAfterSend = false;
    // Emitted after the message is in the list and the input is cleared.
    emit sendMessageData(message, chat);
    scrollToLastMessage();
}

void MessagingAreaComponent::onTypeMessage() { sendButton->setVisible(!textEdit->toPlainText().isEmpty()); }

void MessagingAreaComponent::hideSendButton() { sendButton->hide(); }

void MessagingAreaComponent::adjustTextEditHeight() {
    textEdit->setFixedHeight(static_cast<int>(textEdit->document()->size().height()) + 12);
}

// Resizes the input and shows the send button only when there is text.
void MessagingAreaComponent::onTextChanged() {
    adjustTextEditHeight();
    sendButton->setVisible(!textEdit->toPlainText().isEmpty());
    // A "typing" notice goes out only once per burst, and not for command keys or for text the
    // pane itself puts into the input.
    if (!isTyping && !textEdit->lastKeyWasCommand && !clearingAfterSend) {
        sendTyping(true);
        isTyping = true;
        typingTimer->start();
    }
}

void MessagingAreaComponent::onTypingTimeout() {
    isTyping = false;
    sendTyping(false);
}

void MessagingAreaComponent::onRetryClicked(Message* messageToRetry) { resend(messageToRetry); }

void MessagingAreaComponent::noteHistoryEdited() { chat->historyEdited(); }

// Returns true once the message has been handed to the client, and false without a client, without
// a message, or when the client throws.
bool MessagingAreaComponent::resend(Message* messageToRetry) {
    Client* client = getClient();
    if (!client || !messageToRetry) return false;
    bool hasFiles = false;
    try {
        {
            auto lock = client->lockState();
            // Whether the message has files is read under the lock, but file resends are made
            // after the lock is released.
            hasFiles = !messageToRetry->files.empty();
        }
        if (hasFiles) {
            client->resendFiles(messageToRetry);  // reports first: called without the lock
            return true;
        }
        auto lock = client->lockState();
        client->sendChatMessage(chat->friendPublicKey, chat->friendLogin, messageToRetry);
        // In flight (the client marks it) until the server has it; a later failure marks it again.
        messageToRetry->needsRetry = false;
        // Marks the history as changed after clearing the retry flag.
        chat->historyEdited();
        return true;
    } catch (const std::exception& e) {
        qWarning() << "Sending again failed:" << e.what();
        // The resend locked the profile button first; through the bridge, so that this comes after it.
        if (WorkerUI* worker = hasFiles ? client->workerUI() : nullptr) worker->activateProfileButton();
        return false;
    }
}

void MessagingAreaComponent::updateChatPreview() {
    // The preview is built from the selected files, the input text and the caption when a caption
    // edit exists. It is then stored both in the chat list entry and, under the lock, in
    // chat->lastMessage.
    const QString preview = preview::ofSent(
        selectedFiles, textEdit->toPlainText(),
        captionEdit ? std::optional<QString>(captionEdit->toPlainText()) : std::nullopt);
    if (host) host->setChatEntryPreview(chat, preview);
    auto lock = lockOf(getClient());
    chat->lastMessage = preview.toStdString();
}

// ---- header, pop-ups and the rest

void MessagingAreaComponent::setAvatar(const QPixmap& pixMap) {
    // Incrementing the round makes any pending avatar decode from the constructor discard its
    // result.
    ++avatarRound;
    chatHeaderComponent->setAvatar(pixMap);
    update();
}

void MessagingAreaComponent::setName(const QString& name) { chatHeaderComponent->setName(name); }

// Each call starts a new animation group. The opacity effect is created once and reused, so calls
// that overlap animate the same effect.
void MessagingAreaComponent::setErrorLabelText(const QString& errorText) {
    errorLabel->setText(errorText);
    errorLabel->show();
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(errorLabel->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(errorLabel);
        effect->setOpacity(1);
        errorLabel->setGraphicsEffect(effect);
    }
    auto* group = new QSequentialAnimationGroup(this);
    auto* fadeIn = new QPropertyAnimation(effect, "opacity");
    fadeIn->setDuration(500);
    fadeIn->setStartValue(0.0);
    fadeIn->setEndValue(1.0);
    fadeIn->setEasingCurve(QEasingCurve::InQuad);
    auto* fadeOut = new QPropertyAnimation(effect, "opacity");
    fadeOut->setDuration(1500);
    fadeOut->setStartValue(1.0);
    fadeOut->setEndValue(0.0);
    fadeOut->setEasingCurve(QEasingCurve::OutQuad);
    group->addAnimation(fadeIn);
    group->addPause(500);
    group->addAnimation(fadeOut);
    connect(group, &QSequentialAnimationGroup::finished, errorLabel, &QLabel::hide);
    // The group deletes itself when it ends, and the label is hidden once the fade-out finishes.
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

QDialog* MessagingAreaComponent::openPopUp(QWidget* panel, QPointer<OverlayWidget>& overlay,
                                           QPointer<QDialog>& dialog, QSize size, QPoint at) {
    // An open dialog is shown again rather than a second one being made.
    if (dialog) {
        dialog->show();
        return dialog;
    }
    QWidget* window = host ? host->getMainWindow() : nullptr;
    const OverlayDialog opened =
        openOverlayDialog(window ? window : this->window(), {.fixedSize = size, .position = mapToGlobal(at)});
    overlay = opened.overlay;
    dialog = opened.dialog;
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    panel->setParent(dialog);
    panel->setFixedSize(size);
    layout->addWidget(panel);
    panel->show();
    dialog->show();

    QPointer<QWidget> guardPanel(panel);
    QPointer<OverlayWidget> guardOverlay(overlay);
    QPointer<QDialog> guardDialog(dialog);
    // dialog is the member QPointer captured by reference. It is nulled only if it still points at
    // this dialog, so a newer dialog stays known to the pane.
    connect(dialog, &QDialog::finished, this, [this, guardPanel, guardOverlay, guardDialog, &dialog] {
        // The panel goes back to the pane; the overlay and its dialog go.
        if (guardPanel) {
            guardPanel->hide();
            // Moving the panel back to the viewport lets the next openPopUp reparent it again.
            guardPanel->setParent(scrollArea->viewport());
            guardPanel->hide();
        }
        if (guardDialog) guardDialog->hide();
        if (guardOverlay) guardOverlay->hide();  // at once; it goes later
        if (dialog == guardDialog) dialog = nullptr;
    });
    return dialog;
}

void MessagingAreaComponent::openFriendProfile() {
    openPopUp(friendProfileComponent, friendProfileOverlay, friendProfileDialog, QSize(200, 40), QPoint(40, 80));
}

void MessagingAreaComponent::closeFriendProfile() {
    if (friendProfileDialog) friendProfileDialog->reject();
    friendProfileDialog = nullptr;
}

void MessagingAreaComponent::openChatPropertiesDialog() {
    openPopUp(chatPropertiesComponent, chatPropertiesOverlay, chatPropertiesDialog, QSize(170, 50),
              QPoint(width() - 207, 70));
}

void MessagingAreaComponent::closeChatPropertiesDialog() {
    if (chatPropertiesDialog) chatPropertiesDialog->reject();
    chatPropertiesDialog = nullptr;
}

void MessagingAreaComponent::closePopUps() {
    // Overlays go at once rather than later: the pane may be on its way out.
    QPointer<OverlayWidget> profileOverlay = friendProfileOverlay, propertiesOverlay = chatPropertiesOverlay;
    // Each close function rejects its dialog and forgets it. The overlays are deleted through the
    // copies taken above; a copy that is already null deletes nothing.
    closeFriendProfile();
    closeChatPropertiesDialog();
    delete profileOverlay.data();
    delete propertiesOverlay.data();
}

// Stops typing and closes the pop-ups before the host call, which may delete this pane. The login
// is copied under the lock for the same reason.
void MessagingAreaComponent::onChatDelete() {
    typingTimer->stop();
    closePopUps();
    QString login;
    {
        auto lock = lockOf(getClient());
        login = QString::fromStdString(chat->friendLogin);
    }
    if (host) host->onChatDelete(login);  // may delete this pane
}

void MessagingAreaComponent::setTheme(Theme t) {
    theme = t;
    attachButton->setTheme(t);
    scrollDownButton->setTheme(t);
    chatPropertiesComponent->setTheme(t);
    friendProfileComponent->setTheme(t);
    if (unreadDelimiter) unreadDelimiter->setTheme(t);
    const int i = themeIndex(t);
    // backgroundColor is used by paintEvent, while the list widget gets the same colour through
    // its palette.
    backgroundColor = paneColour(t);
    setFill(messagesWidget, backgroundColor);
    textEdit->setStyleSheet(styleSheets.input[i]);
    scrollArea->verticalScrollBar()->setStyleSheet(styleSheets.scrollBar[i]);
    errorLabel->setStyleSheet(styleSheets.errorLabel[i]);
    chatHeaderComponent->setTheme(t);
    // Every message bubble is retinted one by one.
    for (MessageComponent* component : messageComponents) component->setTheme(t);
    update();
}

void MessagingAreaComponent::paintEvent(QPaintEvent*) {
    // Round on the left only; the outline is made once for each size.
    if (outlineSize != size()) {
        QPainterPath rounded;
        rounded.addRoundedRect(rect(), 16, 16);
        QPainterPath square;
        square.addRect(rect().adjusted(16, 0, 0, 0));
        outline = rounded.united(square);
        outlineSize = size();
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.fillPath(outline, backgroundColor);
}
