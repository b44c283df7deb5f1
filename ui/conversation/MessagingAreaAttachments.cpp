// Choosing files for a message, the "Selected Files" dialog, and sending them.

#include "client/Client.h"
#include "model/Chat.h"
#include "model/StagedFiles.h"
#include "model/Utils.h"
#include "security/AesCrypto.h"
#include "ui/common/ButtonIcon.h"
#include "ui/common/IconCache.h"
#include "ui/common/OverlayDialog.h"
#include "ui/common/PlainText.h"
#include "ui/common/UiHooks.h"
#include "ui/conversation/ComposerText.h"
#include "ui/conversation/ConversationHost.h"
#include "ui/conversation/MessagingAreaComponent.h"
#include "ui/conversation/MyTextEdit.h"
#include "ui/conversation/SelectedFileRow.h"

#include <QDebug>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <iostream>

namespace {

// Matching is by suffix only, lowercased, so "Photo.JPG" gets the picture icon; the file's content
// is never looked at.
bool isDialogPicture(const QFileInfo& info) {
    static const QStringList suffixes = {"png", "jpg", "jpeg", "bmp", "gif", "svg"};
    return suffixes.contains(info.suffix().toLower());
}

// The unit is chosen by bounds: up to 1023 bytes is shown in bytes, above 1048575 in megabytes
// with one decimal, and anything between in whole kilobytes, truncated. For example, 1536 gives "1
// KB" and 1572864 gives "1.5 MB".
QString rowSizeText(qint64 size) {
    if (size <= 1023) return QObject::tr("%1 bytes").arg(size);
    if (size > 1048575) return QObject::tr("%1 MB").arg(static_cast<double>(size) / 1048576.0, 0, 'f', 1);
    return QObject::tr("%1 KB").arg(size / 1024);
}

// The row's name and size, in the row's own lettering.
const QString kRowLabels = "QLabel { background: transparent; border: none; padding: 0; font-family: 'Segoe UI'; "
                           "font-size: 12px; font-weight: 800; color: %1; }";

// Shows a modal box with a single OK button through uihooks::hooks(). The box runs its own event
// loop, so callers must recheck their guards after it returns.
void warn(QWidget* parent, const QString& title, const QString& text) {
    uihooks::hooks().messageBox(parent, QMessageBox::Warning, title, text, QMessageBox::Ok);
}

void inform(QWidget* parent, const QString& title, const QString& text) {
    uihooks::hooks().messageBox(parent, QMessageBox::Information, title, text, QMessageBox::Ok);
}

}  // namespace

// Empty files and files too large to announce are refused with a warning.
// A parent that goes while a warning runs ends the check with nothing kept.
QStringList MessagingAreaComponent::acceptableFiles(QWidget* parent, const QStringList& paths) {
    // Checked after each warning, because the warning box's event loop is where parent can be
    // deleted.
    const QPointer<QWidget> guard(parent);
    QStringList kept;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        // QFileInfo::size() is also 0 for a path that does not exist, so a file removed since it
        // was picked gets the zero-size warning.
        if (info.size() == 0) {
            warn(parent, tr("Invalid file"), tr("File \"%1\" has zero size and will be ignored.").arg(plaintext::fileName(info.fileName())));
            if (!guard) return {};
            continue;
        }
        if (info.size() > kMaxFileSize) {
            warn(parent, tr("Invalid file"),
                 tr("File \"%1\" is larger than 2 GB and will be ignored.").arg(plaintext::fileName(info.fileName())));
            if (!guard) return {};
            continue;
        }
        // Kept paths stay in the caller's order and form. Duplicates within paths are not merged
        // here.
        kept << path;
    }
    return kept;
}

// Runs the whole pick-and-send flow in one call. It opens the file picker, filters and caps the
// picks, then builds the "Selected Files" dialog and blocks in exec() until the dialog closes.
// Sending happens from inside that loop, through the send button.
void MessagingAreaComponent::onAttachFileClicked() {
    // The picker and the message boxes run event loops of their own, in which the pane may go.
    const QPointer<MessagingAreaComponent> self(this);
    const QStringList paths =
        uihooks::hooks().getOpenFileNames(this, tr("Select Files"), QDir::homePath(), tr("All Files (*)"));
    // An empty list means the picker was cancelled or nothing was picked; the earlier selection is
    // left untouched.
    if (!self || paths.isEmpty()) return;
    QStringList kept;
    // Separators are made native only after acceptableFiles has checked each path.
    for (const QString& path : acceptableFiles(this, paths)) kept << QDir::toNativeSeparators(path);
    if (!self) return;
    // Over the limit, only the first kMaxFiles paths in picker order stay, and the notice is shown
    // after the list has already been cut.
    if (kept.size() > kMaxFiles) {
        kept = kept.mid(0, kMaxFiles);
        inform(this, tr("Information"), tr("You can select only 10 files. The rest will be ignored."));
        if (!self) return;
    }
    // Replaces any earlier selection. selectedFiles and the dialog rows are built in the same
    // order, which removeSelectedFile relies on to remove a row and its path at one index.
    selectedFiles = kept;

    // The dialog covers the host's main window when there is one, otherwise this pane's top-level
    // window.
    QWidget* window = host ? host->getMainWindow() : nullptr;
    QDialog* dialog = openOverlayDialog(window ? window : this->window(), {.overlayOnTop = false}).dialog;
    // Read through data() elsewhere, so it turns null once the dialog is deleted;
    // removeSelectedFile and addMoreFiles reach the dialog through it.
    selectedFilesDialog = dialog;
    dialog->setWindowTitle(tr("Selected Files"));
    dialog->setMinimumWidth(500);

    auto* mainWidget = new QWidget(dialog);
    mainWidget->setObjectName("mainWidget");
    auto* shadow = new QGraphicsDropShadowEffect(mainWidget);
    shadow->setBlurRadius(20);
    shadow->setOffset(0, 0);
    shadow->setColor(QColor(0, 0, 0, 120));
    mainWidget->setGraphicsEffect(shadow);
    mainWidget->setStyleSheet(isLightTheme(theme) ? "QWidget#mainWidget {   background-color: rgb(240, 240, 240);   "
                                                    "border-radius: 12px;   border: 1px solid rgb(230, 230, 230);}"
                                                  : "QWidget#mainWidget {   background-color: rgb(36, 36, 36);   "
                                                    "border-radius: 12px;   border: 1px solid rgb(20, 20, 20);}");
    auto* dialogLayout = new QVBoxLayout(dialog);
    dialogLayout->addWidget(mainWidget);
    auto* inner = new QVBoxLayout(mainWidget);
    inner->setContentsMargins(16, 16, 16, 16);

    auto* list = new QVBoxLayout;
    list->setSpacing(5);
    // Cleared by the finished handler below, after which removeSelectedFile and addMoreFiles do
    // nothing.
    selectedFilesList = list;
    addFileRows(dialog, list, selectedFiles);

    captionEdit = new MyTextEdit(mainWidget);
    captionEdit->setMinimumHeight(30);
    captionEdit->setPlaceholderText(tr("Type your message..."));
    captionEdit->setAcceptRichText(false);
    // The lambda holds a guarded copy because finish() deletes the edit later, and textChanged
    // could still arrive before that happens.
    QPointer<MyTextEdit> caption = captionEdit;
    auto fitCaption = [caption] {
        // Adds the same 12 pixels of padding as adjustTextEditHeight, so the caption grows with
        // its text.
        if (caption) caption->setFixedHeight(static_cast<int>(caption->document()->size().height()) + 12);
    };
    fitCaption();
    // Using captionEdit as the context drops the connection when the edit is deleted.
    connect(captionEdit, &QTextEdit::textChanged, captionEdit, fitCaption);
    // The dark variant reuses input[0] with its background swapped by text replacement. This works
    // only because input[0] was filled with exactly "background-color: rgb(36, 36, 36)".
    captionEdit->setStyleSheet(isLightTheme(theme) ? styleSheets.input[1]
                                                   : QString(styleSheets.input[0])
                                                         .replace("background-color: rgb(36, 36, 36)",
                                                                  "background-color: rgb(85, 85, 85)"));
    auto* captionRow = new QHBoxLayout;
    captionRow->setContentsMargins(14, 14, 14, 14);
    captionRow->setAlignment(Qt::AlignCenter);
    captionRow->addWidget(captionEdit);

    const int i = themeIndex(theme);
    auto* add = new QPushButton(tr("add"), mainWidget);
    auto* cancel = new QPushButton(tr("cancel"), mainWidget);
    auto* send = new QPushButton(tr("send"), mainWidget);
    add->setStyleSheet(styleSheets.dialogAdd[i]);
    cancel->setStyleSheet(styleSheets.dialogCancel[i]);
    send->setStyleSheet(styleSheets.dialogSend[i]);
    add->setObjectName("add");
    cancel->setObjectName("cancel");
    send->setObjectName("send");
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(10, 0, 10, 0);
    buttons->addWidget(add, 0, Qt::AlignLeft);
    buttons->addStretch();
    buttons->addWidget(cancel, 0, Qt::AlignRight);
    buttons->addWidget(send, 0, Qt::AlignRight);

    inner->addLayout(list);
    inner->addLayout(captionRow);
    inner->addLayout(buttons);

    connect(add, &QPushButton::clicked, this, &MessagingAreaComponent::addMoreFiles);
    // The caption is deleted later and nulled before close(), so the finished handler and later
    // calls to updateChatPreview no longer read it. close() on the dialog leads to finished being
    // emitted.
    auto finish = [this, dialog] {
        if (captionEdit) captionEdit->deleteLater();
        captionEdit = nullptr;
        dialog->close();
    };
    connect(cancel, &QPushButton::clicked, this, finish);
    // onSendFiles can show warnings whose event loops may delete the pane; finish() captures this,
    // so it runs only if the pane survived.
    connect(send, &QPushButton::clicked, this, [this, finish] {
        const QPointer<MessagingAreaComponent> self(this);
        onSendFiles();
        if (self) finish();
    });
    // Runs however the dialog ends: cancel, send, the window's close, or removing the last file.
    // It leaves the pane with no live caption or row list.
    connect(dialog, &QDialog::finished, this, [this] {
        captionEdit = nullptr;
        selectedFilesList = nullptr;
    });
    // Blocks in a nested event loop until the dialog closes; all further work happens in the
    // connected slots.
    dialog->exec();
}

// Appends one row per path, in the given order. Each row is a horizontal layout holding the name
// button and a remove button, both parented to the dialog.
void MessagingAreaComponent::addFileRows(QDialog* dialog, QVBoxLayout* list, const QStringList& paths) {
    const int i = themeIndex(theme);
    for (const QString& path : paths) {
        const QFileInfo info(path);
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(5);
        const bool picture = isDialogPicture(info);
        QIcon icon;
        if (isLightTheme(theme))
            icon = QIcon(picture ? ":/resources/ChatsWidget/imageLight.png" : ":/resources/ChatsWidget/fileLight.png");
        else
            icon = QIcon(picture ? ":/resources/ChatsWidget/imageDark.png" : ":/resources/ChatsWidget/fileDark.png");
        auto* button =
            new SelectedFileRow(icon, plaintext::fileName(info.fileName()), rowSizeText(info.size()), dialog);
        // The theme's row sheet is followed by the label rule, which sets the name and size text
        // colour.
        button->setStyleSheet(styleSheets.fileRow[i] + kRowLabels.arg(isLightTheme(theme) ? "#404040" : "#E0E0E0"));
        // The tooltip shows the full path, escaped for display.
        button->setToolTip(plaintext::escaped(plaintext::fileName(info.absoluteFilePath())));

        // The pane is passed at construction, then the button is reparented so it is deleted along
        // with the dialog.
        auto* remove = new ButtonIcon(this, 26, 26);
        remove->setParent(dialog);
        remove->setDarkIcons(icons::icon(":/resources/ChatsWidget/trashCanDark.png"),
                             icons::icon(":/resources/ChatsWidget/trashCanDarkHover.png"));
        remove->setLightIcons(icons::icon(":/resources/ChatsWidget/trashCanLight.png"),
                              icons::icon(":/resources/ChatsWidget/trashCanLightHover.png"));
        remove->setTheme(theme);
        remove->setToolTip(tr("Remove file"));
        remove->setAccessibleName(tr("Remove file"));
        remove->setFixedSize(30, 30);
        // Captures the row, not its index: the index is looked up at click time because earlier
        // removals shift the later rows up.
        connect(remove, &ButtonIcon::clicked, this, [this, row] { removeSelectedFile(row); });

        row->addWidget(button, 1);
        row->addWidget(remove, 0, Qt::AlignRight);
        list->addLayout(row);
    }
}

void MessagingAreaComponent::removeSelectedFile(QHBoxLayout* row) {
    // Null once the dialog has finished.
    if (!selectedFilesList) return;
    // Returns -1 if the row was already removed, for example after a second click arrives before
    // deletion.
    const int index = selectedFilesList->indexOf(row);
    if (index < 0) return;
    // The layout index equals the selectedFiles index, since both were appended in the same order.
    // The bound check skips the removal if they ever differ in length.
    if (index < selectedFiles.size()) selectedFiles.removeAt(index);
    // Widgets are hidden at once but deleted later, because the remove button's own click may
    // still be in delivery.
    while (QLayoutItem* item = row->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    // Taken out of the list before deletion so the list keeps no pointer to the freed row.
    selectedFilesList->removeItem(row);
    delete row;
    // Removing the last file closes the dialog, and its finished handler clears the pane's
    // pointers.
    if (selectedFiles.isEmpty()) {
        if (selectedFilesDialog) selectedFilesDialog->close();
        return;
    }
    // The layout is activated before adjustSize so the dialog can shrink to the rows that remain.
    if (selectedFilesDialog) {
        selectedFilesDialog->layout()->activate();
        selectedFilesDialog->adjustSize();
    }
}

void MessagingAreaComponent::addMoreFiles() {
    QDialog* dialog = selectedFilesDialog;
    if (!dialog || !selectedFilesList) return;
    // remaining is kMaxFiles minus the files already chosen. Zero or less stops the function here,
    // before any picker opens.
    const int remaining = kMaxFiles - static_cast<int>(selectedFiles.size());
    if (remaining <= 0) {
        inform(this, tr("Limit reached"), tr("You can't add more than 10 files"));
        return;
    }
    // The pane or the dialog may go while the picker or a warning runs.
    const QPointer<MessagingAreaComponent> self(this);
    const QPointer<QDialog> guard(dialog);
    const QStringList paths = uihooks::hooks().getOpenFileNames(
        dialog, tr("Select Files to Add (Remaining: %1)").arg(remaining), QDir::homePath(), tr("All Files (*)"));
    // selectedFilesList is checked again because the dialog may have finished during the picker's
    // event loop.
    if (!self || !guard || !selectedFilesList || paths.isEmpty()) return;
    // A path counts as chosen if its QFileInfo is equal to an earlier one, or if both resolve to
    // the same canonical path; for example, "dir/../a.txt" matches "a.txt". An empty canonical
    // path, which is what a missing file gives, is never compared.
    auto alreadyChosen = [](const QStringList& list, const QString& path) {
        const QFileInfo info(path);
        const QString canonical = info.canonicalFilePath();
        for (const QString& chosen : list) {
            const QFileInfo other(chosen);
            if (other == info) return true;
            if (!canonical.isEmpty() && canonical.compare(other.canonicalFilePath(), Qt::CaseSensitive) == 0)
                return true;
        }
        return false;
    };
    QStringList kept;
    for (const QString& path : acceptableFiles(dialog, paths))
        if (!alreadyChosen(selectedFiles, path) && !alreadyChosen(kept, path)) kept << path;
    if (!self || !guard || !selectedFilesList) return;
    // Only the first remaining paths are kept, in picker order.
    if (kept.size() > remaining) {
        kept = kept.mid(0, remaining);
        inform(this, tr("Files limit"), tr("Only %1 unique files were added").arg(remaining));
        if (!self || !guard || !selectedFilesList) return;
    }
    // Rows are built and paths appended in one order, which keeps the row index equal to the path
    // index.
    addFileRows(dialog, selectedFilesList, kept);
    selectedFiles += kept;
    // The resize is deferred to the event loop so the new rows are laid out first; the guard skips
    // it if the dialog is gone by then.
    QTimer::singleShot(0, this, [guard] {
        if (guard) guard->adjustSize();
    });
}

// Stages a copy of each selected file and builds one outgoing message from those copies. The
// message is shown locally, then handed to the host through sendFilesData. Files that fail are
// left out, each with a warning.
void MessagingAreaComponent::onSendFiles() {
    const QPointer<MessagingAreaComponent> self(this);
    Client* client = getClient();
    const QString typedCaption = captionEdit ? captionEdit->toPlainText() : QString();
    // A caption of spaces only is none: the files go without one.
    const std::string caption = composer::outgoingText(typedCaption.toStdString()).value_or(std::string());
    std::string friendLogin;
    {
        // Locks the client's state when there is a client, and otherwise takes a default
        // StateLock.
        auto lock = client ? client->lockState() : Client::StateLock();
        friendLogin = chat->friendLogin;
    }
    const std::string messageId = generateGuid();
    const std::string time = currentTimeHHMM();
    // Without a host, the sender hash is the hash of an empty string.
    const std::string senderHash = sha256Hex(host ? host->ownLogin() : std::string());
    const std::string receiverHash = sha256Hex(friendLogin);

    std::vector<net::File> included;
    for (const QString& path : selectedFiles) {
        const QFileInfo info(path);
        const QString source = QDir::toNativeSeparators(info.absoluteFilePath());
        // Missing paths and non-files are skipped with a log line only, with no box shown.
        if (!info.exists() || !info.isFile()) {
            std::cerr << "Error accessing file: " << source.toStdString() << " - " << "not a readable file"
                      << std::endl;
            continue;
        }
        // Checked again at send time: the file may have been emptied or grown since it was picked.
        if (info.size() == 0 || info.size() > kMaxFileSize) {
            warn(this, tr("Invalid file"), tr("File \"%1\" can no longer be sent.").arg(plaintext::fileName(info.fileName())));
            if (!self) return;
            continue;
        }
        // Each file gets its own GUID, while all of them share the message's messageId.
        const std::string fileId = generateGuid();
        // Each copy has a folder of its own, so files of one name never share a staged copy.
        const std::string target =
            fileId.empty() ? std::string()
                           : stageCopy(fileId, QFile::encodeName(info.absoluteFilePath()).toStdString(),
                                       info.fileName().toStdString());
        // An empty target means either the GUID was empty or staging failed.
        if (target.empty()) {
            qDebug() << "Failed to copy file to VesperinStorage!";
            warn(this, tr("File not sent"), tr("File \"%1\" could not be prepared and was left out.").arg(plaintext::fileName(info.fileName())));
            if (!self) return;
            continue;
        }
        net::File file;
        file.filePath = target;
        file.fileName = info.fileName().toStdString();
        file.messageId = messageId;
        file.fileId = fileId;
        file.receiverLoginHash = receiverHash;
        file.senderLoginHash = senderHash;
        file.time = time;
        // The size comes from the staged copy, not from the original file.
        file.fileSize = std::to_string(QFileInfo(QString::fromStdString(target)).size());
        included.push_back(std::move(file));
    }
    if (included.empty()) {
        qWarning() << "No file of the message could be sent";
        // Nothing goes out, so the caption is not lost: it waits in the message input.
        if (!typedCaption.trimmed().isEmpty() && textEdit) {
            const QString typed = textEdit->toPlainText();
            // Put back by the pane, not typed: no typing notice.
            const QScopedValueRollback<bool> quiet(clearingAfterSend, true);
            // The caption is appended on a new line after any text already in the input.
            textEdit->setPlainText(typed.isEmpty() ? typedCaption : typed + "\n" + typedCaption);
            textEdit->moveCursor(QTextCursor::End);
        }
        warn(this, tr("Files not sent"), tr("None of the chosen files could be sent."));
        return;
    }
    const std::size_t n = included.size();
    // Set only after the loop, so the count reflects the files actually included. For example, if
    // 3 files are chosen and 1 is missing, each remaining file carries "2".
    for (net::File& file : included) file.filesCount = std::to_string(n);
    // Only the last file carries the caption.
    included.back().caption = caption;

    moveChatToTop();
    auto* message = new Message;
    message->text = caption;
    message->time = time;
    message->id = messageId;
    message->isMine = true;
    for (net::File& file : included) {
        fileWrapper wrapper(true, std::move(file));
        // Each file starts in the loading state, and the message as a whole is marked as sending.
        wrapper.isLoading = true;
        message->files.push_back(std::move(wrapper));
    }
    message->isSending = true;

    addOwnMessage(message);
    messagesWidget->adjustSize();
    updateChatPreview();
    messagesWidget->adjustSize();
    // The host receives the message, the chat and the file count.
    emit sendFilesData(message, chat, n);
    scrollToLastMessage();
}
