/*
 * Drives the running client from a test over two file descriptors: each newline-ended command read
 * from inFd is split into words, answered by run, and the answer written as one line to outFd.
 * Commands act through the real widgets, mostly by queued clicks and slot calls, so dialogs open
 * in later events and this channel keeps reading. Wait commands give no answer at once; startWait
 * polls a condition every 50 ms and replies later, so an answer to a later command can come before
 * a pending wait's answer. Reads of chats and messages take the client's state lock.
 */
#include "Controller.h"

#include "Timeouts.h"

#include "client/Client.h"
#include "model/Chat.h"
#include "model/Message.h"
#include "security/AesCrypto.h"
#include "ui/chats/ChatComponent.h"
#include "ui/chats/ChatsListComponent.h"
#include "ui/chats/ChatsWidget.h"
#include "ui/chats/FriendSearchDialogComponent.h"
#include "ui/chats/NotificationWidget.h"
#include "ui/common/AvatarIcon.h"
#include "ui/common/ToggleSwitch.h"
#include "ui/common/UiHooks.h"
#include "ui/conversation/ChatPropertiesComponent.h"
#include "ui/conversation/MessageComponent.h"
#include "ui/conversation/MessagingAreaComponent.h"
#include "ui/conversation/MyTextEdit.h"
#include "ui/signin/AuthorizationComponent.h"
#include "ui/signin/LoginWidget.h"
#include "ui/signin/RegistrationComponent.h"
#include "ui/welcome/GreetWidget.h"
#include "ui/profile/ProfileEditorWidget.h"
#include "ui/window/MainWindow.h"
#include "ui/window/WorkerQt.h"

#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

#include <exception>

namespace {

// The rows a pane shows, with the arrivals still waiting for their slice built first.
std::vector<MessageComponent*>& rowsOf(MessagingAreaComponent* pane) {
    // Every command that inspects rows goes through here, so a count or text lookup doesn't depend
    // on when the pane last built its waiting arrivals.
    pane->buildWaiting();
    return pane->getMessageComponents();
}


// Trimmed text is compared exactly, case included, and the first match in findChildren order wins;
// a null root gives null.
QPushButton* buttonWithText(QWidget* root, const QString& text) {
    if (!root) return nullptr;
    for (QPushButton* b : root->findChildren<QPushButton*>())
        if (b->text().trimmed() == text) return b;
    return nullptr;
}

// Null when no modal widget is active or the active one isn't a QDialog.
QDialog* modalDialog() { return qobject_cast<QDialog*>(QApplication::activeModalWidget()); }

}  // namespace

// Parented to qApp, so its lifetime follows the application rather than the window.
Controller::Controller(MainWindow* w, Client* c, int in, int out)
    : QObject(qApp), window(w), client(c), inFd(in), outFd(out) {
    // onReadable runs from the event loop each time inFd has data to read.
    notifier = new QSocketNotifier(inFd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &Controller::onReadable);
    // A bare X display has no window manager to maximize the window: fill the screen here.
    QTimer::singleShot(0, this, [this] {
        if (!window) return;
        if (QScreen* s = window->screen()) window->setGeometry(s->availableGeometry());
        window->activateWindow();
    });
}

// Embedded newlines become spaces so each answer is exactly one line for the test. A short write
// continues where it stopped; a failed write drops the rest without an error.
void Controller::reply(const QString& text) {
    const QByteArray line = text.toUtf8().replace('\n', ' ') + "\n";
    ssize_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(outFd, line.constData() + done, line.size() - done);
        if (n <= 0) return;
        done += n;
    }
}

void Controller::onReadable() {
    char buffer[4096];
    const ssize_t n = ::read(inFd, buffer, sizeof buffer);
    // Zero is end of file and a negative value a read error; both end the program the same way.
    if (n <= 0) {
        // The test went away: end as a user closing the window would.
        notifier->setEnabled(false);
        if (window) window->close();
        return;
    }
    // Bytes gather across reads, and a command is only handled once its newline arrives. Example:
    // reads "wait 10" then "00 screen chats\n" give one line, "wait 1000 screen chats".
    pending.append(buffer, n);
    int end;
    while ((end = pending.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(pending.left(end));
        pending.remove(0, end + 1);
        handle(line);
    }
}

void Controller::handle(const QString& line) {
    // Runs of spaces are skipped, so no word is empty; a blank line gets no answer.
    const QStringList words = line.split(' ', Qt::SkipEmptyParts);
    if (words.isEmpty()) return;
    try {
        const QString answer = run(words);
        // A null answer means a wait started and will reply by itself later.
        if (!answer.isNull()) reply(answer);
    } catch (const std::exception& e) {
        // A std::exception thrown by a widget call becomes an err line instead of reaching the
        // event loop; other exception types are not caught here.
        reply(QString("err exception ") + e.what());
    }
}

void Controller::startWait(int timeoutMs, std::function<bool()> condition, const QString& what) {
    // A condition already true answers at once, with no timer.
    if (condition()) {
        reply("ok");
        return;
    }
    // The test scales its own wait for the answer by the same factor (VESPERIN_TEST_TIMEOUT_SCALE).
    const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + testutil::scaledMs(timeoutMs);
    // Each pending wait gets its own timer parented to the controller, so several waits can run
    // together and each replies once.
    auto* timer = new QTimer(this);
    timer->setInterval(50);
    connect(timer, &QTimer::timeout, this, [this, timer, deadline, condition = std::move(condition), what] {
        bool met = false;
        try {
            // A throwing condition counts as not met for that tick, and polling goes on until the
            // deadline.
            met = condition();
        } catch (...) {
        }
        // The deadline is only checked on ticks, so a timeout reply can come up to about one 50 ms
        // interval late.
        if (met || QDateTime::currentMSecsSinceEpoch() > deadline) {
            timer->stop();
            timer->deleteLater();
            reply(met ? QString("ok") : "err timeout " + what);
        }
    });
    timer->start();
}

// Each command is matched by its first word and, for most, its word count; a known command with
// the wrong count falls through to "err unknown command".
QString Controller::run(const QStringList& w) {
    const QString cmd = w[0];
    // Checked from chats back to login, so the furthest screen that exists is the one reported.
    auto screen = [this]() -> QString {
        if (!window) return "gone";
        if (window->getChatsWidget()) return "chats";
        if (window->getGreetWidget()) return "greet";
        if (window->getLoginWidget()) return "login";
        return "none";
    };
    auto chats = [this]() { return window ? window->getChatsWidget() : nullptr; };
    auto entryOf = [chats, this](const QString& login) -> ChatComponent* {
        ChatsWidget* s = chats();
        if (!s) return nullptr;
        // Each entry's chat is read only under the client's state lock.
        auto lock = client->lockState();
        for (ChatComponent* e : s->getChatsListComponent()->getChatComponents())
            if (e->getChat() && QString::fromStdString(e->getChat()->friendLogin) == login) return e;
        return nullptr;
    };
    // A pane is built when its chat is first opened; asking for it here builds it as opening would.
    auto paneOf = [chats, entryOf](const QString& login) -> MessagingAreaComponent* {
        ChatsWidget* s = chats();
        if (!s) return nullptr;
        // Null when neither a pane nor a chat entry exists for that login.
        if (MessagingAreaComponent* pane = s->findMessagingArea(login.toStdString())) return pane;
        ChatComponent* entry = entryOf(login);
        return entry ? s->ensureMessagingArea(entry->getChat()) : nullptr;
    };
    // Words from the given index are rejoined with single spaces, so runs of spaces in text
    // collapse: "send bob_two a  b" sends "a b".
    auto rest = [&w](int from) { return w.mid(from).join(' '); };

    if (cmd == "screen") return "ok " + screen();

    if (cmd == "register" && w.size() >= 4) {
        LoginWidget* login = window ? window->getLoginWidget() : nullptr;
        if (!login) return "err no sign-in screen";
        // If no button labelled register exists, the form is filled where it is.
        if (QPushButton* tab = buttonWithText(login, "register")) tab->click();
        RegistrationComponent* form = login->getRegistrationComponent();
        form->getLoginEdit()->setText(w[1]);
        form->getPasswordEdit()->setText(w[2]);
        // The password goes into both fields so the confirmation always matches; the display name
        // takes all remaining words.
        form->getConfirmationEdit()->setText(w[2]);
        form->getNameEdit()->setText(rest(3));
        // "ok" only means the click happened; the test waits for the next screen with a separate
        // wait.
        form->getRegisterButton()->click();
        return "ok";
    }
    if (cmd == "signin" && w.size() == 3) {
        LoginWidget* login = window ? window->getLoginWidget() : nullptr;
        if (!login) return "err no sign-in screen";
        if (QPushButton* tab = buttonWithText(login, "login")) tab->click();
        AuthorizationComponent* form = login->getAuthorizationComponent();
        form->getLoginEdit()->setText(w[1]);
        form->getPasswordEdit()->setText(w[2]);
        form->getLoginButton()->click();
        return "ok";
    }
    if (cmd == "skip") {
        QPushButton* skip = buttonWithText(window ? window->getGreetWidget() : nullptr, "skip");
        if (!skip) return "err no welcome screen";
        skip->click();
        return "ok";
    }
    if (cmd == "search") {
        if (!chats()) return "err no chat screen";
        chats()->getChatsListComponent()->getSearchEdit()->setText(rest(1));
        return "ok";
    }
    if (cmd == "pick" && w.size() == 2) {
        // A click on the search result of that login.
        if (!chats()) return "err no chat screen";
        FriendSearchDialogComponent* strip = chats()->getChatsListComponent()->getFriendSearchDialogComponent();
        // Search results are keyed by the SHA-256 hex of the login, so the login is hashed the
        // same way to find its result.
        const QString hash = QString::fromStdString(sha256Hex(w[1].toStdString()));
        if (!strip->getFriendComponents().count(hash.toStdString())) return "err no such result";
        // Queued, so the handler runs in a later event, after this answer is written.
        QMetaObject::invokeMethod(strip, "onFriendComponentClicked", Qt::QueuedConnection, Q_ARG(QString, hash));
        return "ok";
    }
    if (cmd == "open" && w.size() == 2) {
        ChatComponent* entry = entryOf(w[1]);
        if (!entry) return "err no entry";
        QMetaObject::invokeMethod(entry, "slotToSendChatData", Qt::QueuedConnection);
        return "ok";
    }
    if (cmd == "send" && w.size() >= 3) {
        MessagingAreaComponent* pane = paneOf(w[1]);
        if (!pane) return "err no pane";
        pane->getTextEdit()->setText(rest(2));
        QMetaObject::invokeMethod(pane, "onSendMessageClicked", Qt::QueuedConnection);
        return "ok";
    }
    if (cmd == "attach" && w.size() >= 3) {
        MessagingAreaComponent* pane = paneOf(w[1]);
        if (!pane) return "err no pane";
        const QStringList paths = w.mid(2);
        // Replaces the shared file-chooser hook so the next chooser returns these paths without
        // showing; the hook is not reset here, so later choosers get the same paths.
        uihooks::hooks().getOpenFileNames = [paths](QWidget*, const QString&, const QString&, const QString&) {
            return paths;
        };
        // The chooser dialog is modal: it runs inside a later event, and this channel keeps working.
        QPointer<MessagingAreaComponent> guarded(pane);
        QTimer::singleShot(0, this, [guarded] {
            if (guarded) guarded->onAttachFileClicked();
        });
        // The answer comes only once the "Selected Files" dialog is up, so the next command can
        // press its buttons.
        startWait(5000, [] { return modalDialog() && modalDialog()->windowTitle() == "Selected Files"; },
                  "no files dialog");
        return QString();
    }
    if (cmd == "press" && w.size() >= 2) {
        QDialog* dialog = modalDialog();
        // The label is all remaining words, looked up in the active modal dialog; with no dialog
        // the lookup gives null and the answer is "err no button".
        QPushButton* button = buttonWithText(dialog, rest(1));
        if (!button) return "err no button";
        QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection);
        return "ok";
    }
    if (cmd == "escape") {
        // Answers "ok" even when no dialog is open.
        if (QDialog* dialog = modalDialog()) dialog->reject();
        return "ok";
    }
    if (cmd == "hide") {
        if (!chats()) return "err no chat screen";
        chats()->getChatsListComponent()->getHideButton()->click();
        return "ok";
    }
    if (cmd == "hidden") {
        if (!chats()) return "err no chat screen";
        return chats()->getChatsListComponent()->isHiddenMode() ? "ok 1" : "ok 0";
    }
    if (cmd == "theme") {
        if (!chats()) return "err no chat screen";
        ToggleSwitch* toggle = chats()->getChatsListComponent()->getThemeSwitch();
        // Emits the signal with true instead of clicking, so the handler runs as if switched on,
        // whatever the switch currently shows.
        emit toggle->toggled(true);
        return "ok";
    }
    if (cmd == "profile") {
        if (!chats()) return "err no chat screen";
        QPointer<ChatsListComponent> list(chats()->getChatsListComponent());
        QTimer::singleShot(0, this, [list] {
            // The name is used as it stands; the QPointer drops the call if the list is gone by
            // the later event.
            if (list) list->openEditUserDialogWidnow();
        });
        startWait(5000, [] { return modalDialog() && modalDialog()->windowTitle() == "Profile Editor"; },
                  "no profile editor");
        return QString();
    }
    if (cmd == "dismiss") {
        // Closes the new-message pop-ups (the window counts as in the background without a window manager).
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* toast = qobject_cast<NotificationWidget*>(top)) toast->closeNotification(false);
        // Both top-level pop-ups and those parented to the window are closed, along with the
        // hidden-mode hint, and the window is activated again.
        if (window && window->getChatsWidget()) window->getChatsWidget()->getChatsListComponent()->closeHiddenButtonHintDialog();
        if (window) {
            for (NotificationWidget* toast : window->findChildren<NotificationWidget*>()) toast->closeNotification(false);
            window->activateWindow();
        }
        return "ok";
    }
    if (cmd == "grab" && w.size() == 2) {
        QScreen* s = QGuiApplication::primaryScreen();
        if (!s) return "err no screen";
        // grabWindow(0) captures the whole primary screen, saved as PNG to the given path.
        return s->grabWindow(0).save(w[1], "PNG") ? QString("ok") : QString("err not saved");
    }
    if (cmd == "messages" && w.size() == 2) {
        MessagingAreaComponent* pane = paneOf(w[1]);
        if (!pane) return "err no pane";
        return "ok " + QString::number(rowsOf(pane).size());
    }
    if (cmd == "label") {
        if (!chats()) return "err no chat screen";
        QLabel* label = chats()->getChatsListComponent()->getStatusLabel();
        // A hidden label answers "ok -", which no shown text can be confused with.
        return label->isVisible() ? "ok " + label->text() : QString("ok -");
    }
    // An own message by its text: its marks, and the click on its "Send again".
    auto ownMessage = [this, paneOf](const QString& login, const std::string& text) -> MessageComponent* {
        MessagingAreaComponent* pane = paneOf(login);
        if (!pane) return nullptr;
        auto lock = client->lockState();
        for (MessageComponent* c : rowsOf(pane)) {
            const Message* m = c->getMessage();
            if (!m || !m->isMine) continue;
            std::string shown = m->text;
            while (!shown.empty() && (shown.back() == '\n' || shown.back() == ' ')) shown.pop_back();
            if (shown == text) return c;
        }
        return nullptr;
    };
    if (cmd == "marks" && w.size() >= 3) {
        MessageComponent* row = ownMessage(w[1], rest(2).toStdString());
        if (!row) return "err no such message";
        // The lock is taken again here because the one inside ownMessage was released when it
        // returned.
        auto lock = client->lockState();
        const Message* m = row->getMessage();
        return QString("ok sending=%1 retry=%2 button=%3")
            .arg(m->isSending ? 1 : 0)
            .arg(m->needsRetry ? 1 : 0)
            .arg(row->hasRetryButton() ? 1 : 0);
    }
    if (cmd == "retry" && w.size() >= 3) {
        MessageComponent* row = ownMessage(w[1], rest(2).toStdString());
        // A row without the button, or no matching row, gives the same error.
        if (!row || !row->hasRetryButton()) return "err no retry button";
        QMetaObject::invokeMethod(row->getRetryButton(), "click", Qt::QueuedConnection);
        return "ok";
    }
    if (cmd == "count" && w.size() >= 3) {
        // In the chat itself, built or not.
        ChatComponent* entry = entryOf(w[1]);
        if (!entry || !entry->getChat()) return "err no entry";
        const std::string text = rest(2).toStdString();
        auto lock = client->lockState();
        int n = 0;
        // Counts both sides' messages in the chat's own list, so messages never made into rows
        // count too; null entries count as empty text.
        for (const Message* m : entry->getChat()->messages) {
            std::string shown = m ? m->text : std::string();
            while (!shown.empty() && (shown.back() == '\n' || shown.back() == ' ')) shown.pop_back();
            n += m && shown == text ? 1 : 0;
        }
        return "ok " + QString::number(n);
    }
    if (cmd == "quit") {
        // Closed in a later event so this answer is written first; window is checked again because
        // it may be gone by then.
        if (window) QTimer::singleShot(0, window, [this] {
                if (window) window->close();
            });
        return "ok";
    }

    // Commands the screenshot program uses to bring up each screen.
    if (cmd == "tab" && w.size() == 2) {
        LoginWidget* login = window ? window->getLoginWidget() : nullptr;
        if (!login) return "err no sign-in screen";
        // Any word other than register shows the sign-in form.
        if (w[1] == "register") login->switchToRegister();
        else login->switchToAuthorize();
        return "ok";
    }
    if (cmd == "photo" && w.size() >= 2) {
        // The welcome screen's picker, answered with the given picture.
        QPointer<GreetWidget> greet(window ? window->getGreetWidget() : nullptr);
        if (!greet) return "err no welcome screen";
        const QString path = rest(1);
        // Replaces the single-file chooser hook, which stays set after this command.
        uihooks::hooks().getOpenFileName = [path](QWidget*, const QString&, const QString&, const QString&) {
            return path;
        };
        // Deferred, so the answer goes out before the picker runs; the QPointer drops the call if
        // the welcome screen is gone.
        QTimer::singleShot(0, this, [greet] {
            if (greet) greet->openImagePicker();
        });
        return "ok";
    }
    if (cmd == "continue") {
        QPushButton* next = buttonWithText(window ? window->getGreetWidget() : nullptr, "Continue");
        if (!next) return "err no welcome screen";
        QMetaObject::invokeMethod(next, "click", Qt::QueuedConnection);
        return "ok";
    }
    if (cmd == "type" && w.size() >= 3) {
        // Text in the input without sending: the friend sees the typing notice.
        MessagingAreaComponent* pane = paneOf(w[1]);
        if (!pane) return "err no pane";
        pane->getTextEdit()->setText(rest(2));
        return "ok";
    }
    if (cmd == "caption" && w.size() >= 3) {
        MessagingAreaComponent* pane = paneOf(w[1]);
        MyTextEdit* edit = pane ? pane->getCaptionEdit() : nullptr;
        if (!edit) return "err no caption";
        edit->setText(rest(2));
        return "ok";
    }
    if (cmd == "addchat") {
        if (!chats()) return "err no chat screen";
        // "addchat close" closes the dialog; any other form opens it.
        if (w.size() == 2 && w[1] == "close") chats()->getChatsListComponent()->closeAddChatDialog();
        else chats()->getChatsListComponent()->openAddChatDialog();
        return "ok";
    }
    if (cmd == "reveal" && w.size() == 3) {
        // Scrolls the bubble holding the named file (the first one) to the top of the view.
        MessagingAreaComponent* pane = paneOf(w[1]);
        if (!pane) return "err no pane";
        MessageComponent* found = nullptr;
        {
            auto lock = client->lockState();
            // The first matching bubble is kept: once found is set, later messages are skipped.
            for (MessageComponent* c : rowsOf(pane))
                if (const Message* m = c->getMessage(); m && !found)
                    for (const fileWrapper& f : m->files)
                        if (QString::fromStdString(f.file.fileName) == w[2]) found = c;
        }
        if (!found) return "err no such file";
        // The bubble's top in the scroll content's coordinates, with 8 pixels left above it as a
        // margin.
        const int top = found->mapTo(pane->getScrollArea()->widget(), QPoint(0, 0)).y();
        pane->getScrollArea()->verticalScrollBar()->setValue(top - 8);
        return "ok";
    }
    if (cmd == "scroll" && w.size() == 3) {
        // To a fraction of the conversation's height: 0 the oldest, 1 the newest.
        MessagingAreaComponent* pane = paneOf(w[1]);
        if (!pane) return "err no pane";
        QScrollBar* bar = pane->getScrollArea()->verticalScrollBar();
        // Example: minimum 0, maximum 1000 and fraction 0.25 give 250. Fractions outside 0 to 1 go
        // on to setValue, which keeps the value within the bar's range.
        bar->setValue(bar->minimum() + qRound((bar->maximum() - bar->minimum()) * w[2].toDouble()));
        return "ok";
    }
    if ((cmd == "properties" || cmd == "friendprofile") && (w.size() == 2 || w.size() == 3)) {
        QPointer<MessagingAreaComponent> pane(paneOf(w[1]));
        if (!pane) return "err no pane";
        const bool properties = cmd == "properties";
        const bool close = w.size() == 3 && w[2] == "close";
        // Runs after this answer is written; the QPointer drops the call if the pane was deleted
        // in between.
        QTimer::singleShot(0, this, [pane, properties, close] {
            if (!pane) return;
            if (properties) close ? pane->closeChatPropertiesDialog() : pane->openChatPropertiesDialog();
            else close ? pane->closeFriendProfile() : pane->openFriendProfile();
        });
        return "ok";
    }
    if (cmd == "deleteask" && w.size() == 2) {
        MessagingAreaComponent* pane = paneOf(w[1]);
        ChatPropertiesComponent* props = pane ? pane->getChatPropertiesComponent() : nullptr;
        if (!props) return "err no chat properties";
        QMetaObject::invokeMethod(props->getDeleteButton(), "click", Qt::QueuedConnection);
        return "ok";
    }
    if (cmd == "page" && w.size() == 2) {
        ProfileEditorWidget* editor = chats() ? chats()->getChatsListComponent()->getProfileEditorWidget() : nullptr;
        if (!editor) return "err no profile editor";
        // Any word other than password or photo shows the fields page.
        if (w[1] == "password") editor->setPasswordEditor();
        else if (w[1] == "photo") editor->setPhotoEditor();
        else editor->setFieldsEditor();
        return "ok";
    }
    if ((cmd == "lost" || cmd == "restored" || cmd == "update") && w.size() == 1) {
        // What the client reports on a lost or restored connection or an announced update.
        std::shared_ptr<WorkerQt> worker = window ? window->getWorker() : nullptr;
        if (!worker) return "err no worker";
        if (cmd == "lost") worker->showConnectionDownLabel();
        else if (cmd == "restored") worker->removeConnectionDownLabel();
        else worker->showUpdateButton();
        return "ok";
    }
    if (cmd == "progress" && w.size() == 4) {
        // A transfer report for the named file of the chat, as the transport sends them.
        MessagingAreaComponent* pane = paneOf(w[1]);
        std::shared_ptr<WorkerQt> worker = window ? window->getWorker() : nullptr;
        if (!pane || !worker) return "err no pane";
        net::File found;
        {
            auto lock = client->lockState();
            // Unlike reveal, the last file with that name wins here.
            for (MessageComponent* c : rowsOf(pane))
                if (const Message* m = c->getMessage())
                    for (const fileWrapper& f : m->files)
                        if (QString::fromStdString(f.file.fileName) == w[2]) found = f.file;
        }
        // found stays default-constructed when nothing matched, which shows as an empty fileId.
        if (found.fileId.empty()) return "err no such file";
        // The chat is named by the SHA-256 hex of the login; the last word is parsed as an integer
        // and becomes 0 if it isn't one.
        worker->setProgress(sha256Hex(w[1].toStdString()), found, w[3].toInt());
        return "ok";
    }
    if (cmd == "resize" && w.size() == 3) {
        if (!window) return "err no window";
        window->setGeometry(0, 0, w[1].toInt(), w[2].toInt());
        return "ok";
    }
    if (cmd == "geometry") {
        if (!window) return "err no window";
        const QRect g = window->frameGeometry();
        const qreal ratio = window->devicePixelRatioF();
        // Frame geometry in device pixels: each logical value times the pixel ratio, rounded.
        // Example: ratio 1.5 and width 800 give 1200.
        return QString("ok %1 %2 %3 %4")
            .arg(qRound(g.x() * ratio)).arg(qRound(g.y() * ratio)).arg(qRound(g.width() * ratio)).arg(qRound(g.height() * ratio));
    }

    // Form: wait, timeout in ms, kind, arguments. The failure text is everything from the kind on,
    // as in "err timeout screen chats".
    if (cmd == "wait" && w.size() >= 3) {
        bool number = false;
        const int timeout = w[1].toInt(&number);
        if (!number) return "err timeout first";
        const QString kind = w[2];
        const QString what = rest(2);
        if (kind == "screen" && w.size() == 4) {
            const QString wanted = w[3];
            startWait(timeout, [screen, wanted] { return screen() == wanted; }, what);
        } else if (kind == "result" && w.size() == 4) {
            // Results are keyed by the login's SHA-256 hex, as for pick.
            const std::string hash = sha256Hex(w[3].toStdString());
            startWait(timeout, [chats, hash] {
                return chats() && chats()->getChatsListComponent()->getFriendSearchDialogComponent()->getFriendComponents().count(hash) > 0;
            }, what);
        } else if (kind == "entry" && w.size() == 4) {
            const QString login = w[3];
            startWait(timeout, [entryOf, login] { return entryOf(login) != nullptr; }, what);
        } else if (kind == "message" && w.size() >= 5) {
            const QString login = w[3];
            const std::string text = rest(4).toStdString();
            // Matches messages from either side, unlike ownMessage, and builds the pane if needed.
            startWait(timeout, [this, paneOf, login, text] {
                MessagingAreaComponent* pane = paneOf(login);
                if (!pane) return false;
                auto lock = client->lockState();
                for (MessageComponent* c : rowsOf(pane)) {
                    const Message* m = c->getMessage();
                    if (!m) continue;
                    std::string shown = m->text;
                    while (!shown.empty() && (shown.back() == '\n' || shown.back() == ' ')) shown.pop_back();
                    if (shown == text) return true;
                }
                return false;
            }, what);
        } else if (kind == "retry" && w.size() >= 5) {
            const QString login = w[3];
            const std::string text = rest(4).toStdString();
            startWait(timeout, [this, ownMessage, login, text] {
                MessageComponent* row = ownMessage(login, text);
                if (!row) return false;
                auto lock = client->lockState();
                // Both the message's flag and its row's button must be present for the wait to
                // end.
                return row->getMessage()->needsRetry && row->hasRetryButton();
            }, what);
        } else if (kind == "file" && w.size() == 5) {
            const QString login = w[3];
            const std::string name = w[4].toStdString();
            startWait(timeout, [this, paneOf, login, name] {
                MessagingAreaComponent* pane = paneOf(login);
                if (!pane) return false;
                auto lock = client->lockState();
                for (MessageComponent* c : rowsOf(pane))
                    if (const Message* m = c->getMessage())
                        for (const fileWrapper& f : m->files)
                            if (f.file.fileName == name) return true;
                return false;
            }, what);
        } else if ((kind == "online" || kind == "offline") && w.size() == 4) {
            const QString login = w[3];
            const bool wanted = kind == "online";
            startWait(timeout, [entryOf, login, wanted] {
                ChatComponent* e = entryOf(login);
                // Online state is read from the first AvatarIcon found under the entry.
                AvatarIcon* icon = e ? e->findChild<AvatarIcon*>() : nullptr;
                return icon && icon->isOnline() == wanted;
            }, what);
        } else if ((kind == "lost" || kind == "restored") && w.size() == 3) {
            const bool wanted = kind == "lost";
            startWait(timeout, [chats, wanted] {
                return chats() && chats()->getChatsListComponent()->getStatusLabel()->isVisible() == wanted;
            }, what);
        } else if (kind == "exists" && w.size() >= 4) {
            const QString path = rest(3);
            // A file that exists but is still empty doesn't count yet.
            startWait(timeout, [path] { return QFileInfo(path).isFile() && QFileInfo(path).size() > 0; }, what);
        } else if (kind == "dialog" && w.size() >= 4) {
            const QString title = rest(3);
            startWait(timeout, [title] { return modalDialog() && modalDialog()->windowTitle() == title; }, what);
        } else {
            return "err unknown wait";
        }
        // No answer now; startWait replies when the condition holds or the time runs out.
        return QString();
    }
    return "err unknown command " + cmd;
}
