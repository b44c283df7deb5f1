/*
 * Builds one conversation row around a Message the chat keeps. The constructor reads the message
 * under the client's lock and puts either an InnerComponent bubble (a message with no files) or a
 * FilesComponent into a horizontal layout, with a stretch on the side away from the sender.
 * showSendState rereads the send outcome under the lock and then either adds the retry button
 * through setRetry or removes it and marks the files still loading. A click on that button marks
 * the message as resending and asks the messaging area to resend it; a failure marks it failed
 * again, and a success removes the button. The other slots pass read state, progress, theme and
 * file results on to whichever body the row has.
 */
#include "ui/conversation/MessageComponent.h"

#include "client/Client.h"
#include "model/SendOutcome.h"
#include "ui/common/IconCache.h"
#include "ui/conversation/CaptionItem.h"
#include "ui/common/PlainText.h"
#include "ui/conversation/ClientLock.h"
#include "ui/conversation/FilesComponent.h"
#include "ui/conversation/InnerComponent.h"
#include "ui/conversation/MessagingAreaComponent.h"
#include "ui/conversation/ShownText.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>
#include <mutex>

namespace {

const char* reloadIcon(Theme t) {
    return isLightTheme(t) ? ":/resources/ChatsWidget/reloadLight.png" : ":/resources/ChatsWidget/reloadDark.png";
}

}  // namespace

MessageComponent::MessageComponent(QWidget* parent, MessagingAreaComponent* messagingArea, Message* message,
                                   Theme theme)
    : QWidget(parent), message(message), theme(theme), messagingArea(messagingArea) {
    // The lock is held for the whole constructor, so the message's fields and the body built from
    // them are all read under the client's lock.
    auto lock = lockOf(client());
    messageId = QString::fromStdString(message->id);
    isMine = message->isMine;
    isRead = message->isRead;

    // A stretch, not the layout's alignment, keeps the body to its side: the body then gets
    // its own width in both the row's height for width and its placing, so both agree.
    layout = new QHBoxLayout(this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // For own messages the stretch comes first and pushes the body right; for others it follows
    // the body and pushes it left. setRetry relies on this: for an own message the stretch is
    // always item 0.
    if (isMine) layout->addStretch(1);

    // Any file, even with text beside it, makes this a files row; the text then goes to the
    // FilesComponent's caption.
    isTextMessage = message->files.empty();
    if (isTextMessage) {
        // Only the start of a long text is read and converted: the bubble shows no more.
        innerComponent = new InnerComponent(this, plaintext::clipped(message->time), ShownText(message->text), theme,
                                            isMine);
        // Copying from the bubble reads the full text through this source, because the ShownText
        // only holds the clipped start.
        innerComponent->setWholeText(wholeText());
        layout->addWidget(innerComponent);
        innerComponent->setIsRead(isRead);
        innerComponent->setTheme(theme);
    } else {
        filesComponent = new FilesComponent(this, this, message, theme);
        if (CaptionItem* caption = filesComponent->getCaptionItem()) caption->setWholeText(wholeText());
        layout->addWidget(filesComponent);
        filesComponent->setIsRead(isRead);
        filesComponent->setTheme(theme);
    }
    layout->addSpacing(5);
    if (!isMine) layout->addStretch(1);
    layout->setContentsMargins(5, 5, 5, 5);
    // Runs after the body is in place, because setRetry inserts the retry widget next to it.
    showSendState();
}

void MessageComponent::showSendState() {
    if (!isMine) return;
    bool offers = false;
    // File ids are copied out under the lock, so the file rows are updated after the lock is
    // released.
    std::vector<std::string> underWay;
    {
        auto lock = lockOf(client());
        offers = sendOutcome::offersResend(*message);
        for (const fileWrapper& wrapper : message->files)
            if (wrapper.isLoading) underWay.push_back(wrapper.file.fileId);
    }
    // When a resend is offered, the files are not marked as under way, because setRetry stops
    // their loading.
    if (offers) {
        setRetry();
        return;
    }
    clearRetry();
    if (filesComponent)
        for (const std::string& id : underWay) filesComponent->showUnderWay(id);
}

void MessageComponent::clearRetry() {
    // With no retry widget there is nothing to undo. deleteLater is used because this runs from
    // the retry button's own clicked slot.
    if (!retryWidget) return;
    layout->removeWidget(retryWidget);
    retryWidget->deleteLater();
    retryWidget = nullptr;
    retryButton = nullptr;
    if (innerComponent) innerComponent->setRetry(false);
    if (filesComponent) filesComponent->setRetry(false);
}

MessageComponent::~MessageComponent() = default;

std::function<QString()> MessageComponent::wholeText() const {
    // Read when copying, from the message the chat keeps: the bubble keeps only what it shows.
    return [this] {
        auto lock = lockOf(client());
        return QString::fromStdString(message->text);
    };
}

// Null without a messaging area, so every caller checks before using it.
Client* MessageComponent::client() const { return messagingArea ? messagingArea->getClient() : nullptr; }

void MessageComponent::setRetry() {
    // A second failure while the button is shown adds no second button; friends' messages never
    // get one.
    if (!isMine || retryButton) return;
    if (innerComponent) innerComponent->setRetry(true);
    if (filesComponent) filesComponent->setRetry(true);

    retryWidget = new QWidget(this);
    auto* column = new QVBoxLayout(retryWidget);
    column->setContentsMargins(0, 0, 0, 8);
    column->setSpacing(0);
    retryButton = new QPushButton(retryWidget);
    retryButton->setFixedSize(24, 24);
    retryButton->setCursor(Qt::PointingHandCursor);
    retryButton->setAccessibleName(tr("Send again"));
    retryButton->setToolTip(tr("Send again"));
    retryButton->setStyleSheet(
        isLightTheme(theme)
            ? "QPushButton { background-color: transparent; border: none; padding: 0; }QPushButton:hover { "
              "background-color: rgba(200, 200, 200, 50); border-radius: 12px; }"
            : "QPushButton { background-color: transparent; border: none; padding: 0; }QPushButton:hover { "
              "background-color: rgba(150, 150, 150, 50); border-radius: 12px; }");
    retryButton->setIcon(icons::icon(reloadIcon(theme)));
    retryButton->setIconSize(QSize(16, 16));
    column->addWidget(retryButton, 0, Qt::AlignRight | Qt::AlignBottom);
    // Index 1 comes right after the leading stretch of an own message, so the button sits just
    // left of the body.
    layout->insertWidget(1, retryWidget, 0, Qt::AlignRight | Qt::AlignBottom);  // after the stretch
    connect(retryButton, &QPushButton::clicked, this, &MessageComponent::onRetryButtonClicked);

    // The marks are the message's (the client sets them when a send fails): the rows only stop.
    if (filesComponent) filesComponent->stopLoadingAll();
}

void MessageComponent::onRetryButtonClicked() {
    Client* c = client();
    // Offline, or with no area, the click does nothing and the button stays.
    if (!c || !c->isConnected() || !messagingArea) return;
    bool hasFiles = false;
    {
        auto lock = c->lockState();
        hasFiles = !message->files.empty();
        // File messages go through sendOutcome so their per-file marks change; a text message only
        // has isSending set.
        if (hasFiles) sendOutcome::noteResending(*message);
        else message->isSending = true;
        messagingArea->noteHistoryEdited();
    }
    // resend is called after the lock is released.
    if (!messagingArea->resend(message)) {
        // Still failed: the files stay marked and the button stays.
        if (hasFiles) {
            auto lock = c->lockState();
            sendOutcome::noteFailed(*message);
            messagingArea->noteHistoryEdited();
        }
        return;
    }
    clearRetry();
    // Only files rows can have transfers still running, so only they reread the send state to mark
    // them.
    if (filesComponent) showSendState();
}

void MessageComponent::requestedFileUnLoadedError(const fileWrapper& wrapper) {
    if (!filesComponent) return;
    auto lock = lockOf(client());
    filesComponent->requestedFileUnLoadedError(wrapper);
}

void MessageComponent::onSendMeFile(const fileWrapper& wrapper) {
    Client* c = client();
    if (!c) return;
    // A request that throws is shown the same way as a file that could not be loaded.
    try {
        c->requestFile(wrapper);
    } catch (const std::exception& e) {
        qWarning() << "File request failed:" << e.what();
        requestedFileUnLoadedError(wrapper);
    }
}

void MessageComponent::requestedFileLoaded(const fileWrapper& wrapper) {
    if (!filesComponent) return;
    auto lock = lockOf(client());
    filesComponent->requestedFileLoaded(wrapper);  // the client's copy, written into the message again
    if (messagingArea) messagingArea->noteHistoryEdited();
}

void MessageComponent::setIsRead(bool read) {
    isRead = read;
    if (innerComponent) innerComponent->setIsRead(read);
    if (filesComponent) filesComponent->setIsRead(read);
}

void MessageComponent::setProgress(const net::File& file, int percent) {
    // What the transfer changed is in the message already; the bubble shows it.
    if (filesComponent) filesComponent->setProgress(file, percent);
    // At 100 or more the transfer is over, so the send state is read again; it can add or remove
    // the retry button.
    if (percent >= 100) showSendState();
}

void MessageComponent::setTheme(Theme t) {
    theme = t;
    if (innerComponent) innerComponent->setTheme(t);
    if (filesComponent) filesComponent->setTheme(t);
    if (retryButton) {
        retryButton->setIcon(icons::icon(reloadIcon(t)));
        retryButton->setIconSize(QSize(16, 16));
    }
}
