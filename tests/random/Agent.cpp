/*
 * Drives the application's real main window from a line-based command channel. Lines read from
 * inFd are split into words, run against the live widgets, and answered with one "ok" or "err"
 * line on outFd. A timer, and every scroll of an open pane, journals which received messages stood
 * in the user's view (once each) and which sat just below it. An action in a chat is deferred
 * until that chat is opened and painted, so it meets the screen a user would see. Reads of the
 * client's chats happen under client->lockState(), and end of input closes the window.
 */
#include "Agent.h"

#include "Timeouts.h"

#include "client/Client.h"
#include "model/Chat.h"
#include "model/Message.h"
#include "model/Utils.h"
#include "security/AesCrypto.h"
#include "ui/chats/ChatComponent.h"
#include "ui/chats/ChatsListComponent.h"
#include "ui/chats/ChatsWidget.h"
#include "ui/chats/FriendSearchDialogComponent.h"
#include "ui/common/Attention.h"
#include "ui/common/UiHooks.h"
#include "ui/conversation/MessageComponent.h"
#include "ui/conversation/MessagingAreaComponent.h"
#include "ui/conversation/MyTextEdit.h"
#include "ui/signin/AuthorizationComponent.h"
#include "ui/signin/LoginWidget.h"
#include "ui/signin/RegistrationComponent.h"
#include "ui/welcome/GreetWidget.h"
#include "ui/window/MainWindow.h"
#include "ui/window/ProfileSaver.h"

#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

#include <exception>
#include <fstream>
#include <limits>
#include <utility>
#include <vector>

namespace randomrun {

namespace {

// Interval in ms between noteView samples, which also run on each scroll of a hooked pane.
constexpr int kViewSampleMs = 100;

// Compares trimmed button text without regard to case and returns the first match in findChildren
// order, or null when root is null or nothing matches.
QPushButton* buttonWithText(QWidget* root, const QString& text) {
    if (!root) return nullptr;
    for (QPushButton* b : root->findChildren<QPushButton*>())
        if (b->text().trimmed().compare(text, Qt::CaseInsensitive) == 0) return b;
    return nullptr;
}

// Null when no modal widget is active or when it is not a QDialog.
QDialog* modalDialog() { return qobject_cast<QDialog*>(QApplication::activeModalWidget()); }

// Runs `then` once, in the turn after the pane's list is first painted, or after timeoutMs
// when it never is; it goes with the pane.
class AfterPaint : public QObject {
public:
    // Parenting to the pane deletes this object with the pane, so then_ never runs for a destroyed
    // pane. A paint of either the messages widget or the viewport counts, and the timer covers a
    // pane that is never painted.
    AfterPaint(MessagingAreaComponent* pane, int timeoutMs, std::function<void()> then)
        : QObject(pane), then_(std::move(then)) {
        pane->getMessagesWidget()->installEventFilter(this);
        pane->getScrollArea()->viewport()->installEventFilter(this);
        QTimer::singleShot(timeoutMs, this, [this] { fire(); });
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // The zero timer runs then_ in the turn after the paint rather than inside it. Returning
        // false lets the paint itself proceed.
        if (event->type() == QEvent::Paint) QTimer::singleShot(0, this, [this] { fire(); });
        return false;
    }

private:
    void fire() {
        if (!then_) return;
        // Clearing then_ before calling it makes a later paint or the timeout return early, so
        // then_ runs at most once.
        std::exchange(then_, nullptr)();
        deleteLater();
    }
    std::function<void()> then_;
};

enum class Place { Elsewhere, InView, JustBelow };

// Where a shown row is against the pane's view: in it, entirely under it with
// its bottom within the margin the pane's own visibility rule counts as seen
// (less than 50 px below the view's bottom), or elsewhere.
Place placeOf(MessagingAreaComponent* pane, MessageComponent* row) {
    QScrollArea* area = pane->getScrollArea();
    if (!row || !area || !area->viewport() || !row->isVisible()) return Place::Elsewhere;
    const QWidget* viewport = area->viewport();
    const QRect frame = row->frameGeometry();
    const QWidget* parent = row->parentWidget();
    // Maps the top-left and bottom-right corners from the row's parent into viewport coordinates.
    // Example: with a viewport 400 px high its rect bottom is 399. A row spanning 410–430 does not
    // intersect, below is 31 and the place is JustBelow. At 410–460, below is 61 and the place is
    // Elsewhere. A row above the view has a negative below and is also Elsewhere.
    const QRect mapped(parent->mapTo(viewport, frame.topLeft()), parent->mapTo(viewport, frame.bottomRight()));
    if (mapped.intersects(viewport->rect())) return Place::InView;
    const int below = mapped.bottom() - viewport->rect().bottom();
    return below > 0 && below < 50 ? Place::JustBelow : Place::Elsewhere;
}

}  // namespace

// qApp owns the agent, so it lives as long as the application. The journal's first record is
// "start" with the process id.
Agent::Agent(MainWindow* w, Client* c, const Journal& j, int in, int out)
    : QObject(qApp), window(w), client(c), journal(j), inFd(in), outFd(out) {
    notifier = new QSocketNotifier(inFd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &Agent::onReadable);
    auto* sampler = new QTimer(this);
    connect(sampler, &QTimer::timeout, this, &Agent::noteView);
    sampler->start(kViewSampleMs);
    journal.write({"start", std::to_string(::getpid())});
}

void Agent::reply(const QString& text) {
    // Newlines become spaces so each reply is exactly one line. The loop resumes after partial
    // writes, and on an error or zero-byte write it stops without reporting.
    const QByteArray line = text.toUtf8().replace('\n', ' ') + "\n";
    ssize_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(outFd, line.constData() + done, line.size() - done);
        if (n <= 0) return;
        done += n;
    }
}

void Agent::onReadable() {
    char buffer[4096];
    const ssize_t n = ::read(inFd, buffer, sizeof buffer);
    // End of input or a read error disables the notifier so it stops firing, then closes the
    // window to end the run.
    if (n <= 0) {
        notifier->setEnabled(false);
        if (window) window->close();
        return;
    }
    // Bytes gather in pending across reads, and only complete lines run. For example, reading
    // "open bob\nsen" runs "open bob" and keeps "sen" for the next read.
    pending.append(buffer, n);
    int end;
    while ((end = pending.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(pending.left(end));
        pending.remove(0, end + 1);
        const QStringList words = line.split(' ', Qt::SkipEmptyParts);
        if (words.isEmpty()) continue;
        try {
            const QString answer = run(words);
            // A null answer means the command replies on its own later, as "files" does through
            // whenDialog.
            if (!answer.isNull()) reply(answer);
        } catch (const std::exception& e) {
            // An exception becomes an error reply, and the remaining buffered lines still run.
            reply(QString("err exception ") + e.what());
        }
    }
}

// What the user has in front of them now: the rows of the open pane inside
// its view, while the window has the user's attention and is not hidden.
void Agent::noteView() {
    ChatsWidget* chats = window ? window->getChatsWidget() : nullptr;
    if (!chats || !client || client->isHidden()) return;
    MessagingAreaComponent* pane = chats->getCurrentMessagingAreaComponent();
    if (!pane) return;
    // Also at every move of the view, right after the pane's own look at it: a view
    // that jumps to the end and back between two samples showed what it passed.
    if (hooked.insert(pane).second)
        connect(pane->getScrollArea()->verticalScrollBar(), &QScrollBar::valueChanged, this, &Agent::noteView);
    if (!attention::userIsLooking(pane) || !pane->isVisible()) return;
    std::vector<std::pair<std::string, std::string>> seen, near;
    {
        // Rows are scanned under the state lock, while the journal writes wait until it is
        // released. A message already viewed is skipped before the near check, so it is never
        // reported near afterwards. A near message can still be reported as viewed later.
        auto lock = client->lockState();
        for (MessageComponent* row : pane->getMessageComponents()) {
            const Message* m = row ? row->getMessage() : nullptr;
            if (!m || m->isMine || viewed.count(m->id)) continue;
            const Place place = placeOf(pane, row);
            if (place == Place::InView) {
                viewed.insert(m->id);
                seen.emplace_back(pane->getChat()->friendLogin, m->id);
            } else if (place == Place::JustBelow && !nearView.count(m->id)) {
                nearView.insert(m->id);
                near.emplace_back(pane->getChat()->friendLogin, m->id);
            }
        }
    }
    for (const auto& [login, id] : seen) journal.write({"view", login, id});
    for (const auto& [login, id] : near) journal.write({"near", login, id});
}

bool Agent::openChat(ChatsWidget* chats, const QString& login) {
    // Samples the current view first, so what the previous pane showed is journalled before the
    // switch.
    noteView();
    auto lock = client->lockState();
    for (ChatComponent* e : chats->getChatsListComponent()->getChatComponents())
        if (e->getChat() && QString::fromStdString(e->getChat()->friendLogin) == login) {
            // Journalled once the opening has run: a first showing reports what came before
            // it, and messages keep coming between this command and its turn.
            const bool first = shown.insert(login.toStdString()).second;
            // The opening runs in the next turn with the entry as context, so it is dropped if the
            // entry is destroyed first. Whether this is the first showing is decided now, through
            // the shown set.
            QTimer::singleShot(0, e, [this, e, login, first] {
                e->slotToSendChatData();
                if (first) journal.write({"firstshow", login.toStdString()});
            });
            return true;
        }
    // False when no chat entry has this login.
    return false;
}

bool Agent::inFront(ChatsWidget* chats, MessagingAreaComponent* pane, const QString& login, std::function<void()> act) {
    // A user acts in the chat in front of them: it is opened first, and the act waits for the
    // frame that shows it, as a user's does. The view the opening reported from is journalled
    // then, before the act moves it or a dialog takes the user's attention.
    const bool opening = chats->getCurrentMessagingAreaComponent() != pane;
    // Returns false only when the chat had to be opened and no entry matched.
    if (opening && !openChat(chats, login)) return false;
    auto then = [this, act = std::move(act)] {
        noteView();
        act();
    };
    // An opening waits for the pane's first paint, up to a scaled 2000 ms. A pane already in front
    // acts in the next turn.
    if (opening)
        new AfterPaint(pane, testutil::scaledMs(2000), std::move(then));
    else
        QTimer::singleShot(0, this, std::move(then));
    return true;
}

// Returns an existing messaging area, otherwise creates one for the entry with this login,
// otherwise null.
MessagingAreaComponent* Agent::paneOf(const QString& login) {
    ChatsWidget* chats = window ? window->getChatsWidget() : nullptr;
    if (!chats) return nullptr;
    if (MessagingAreaComponent* pane = chats->findMessagingArea(login.toStdString())) return pane;
    auto lock = client->lockState();
    for (ChatComponent* e : chats->getChatsListComponent()->getChatComponents())
        if (e->getChat() && QString::fromStdString(e->getChat()->friendLogin) == login)
            return chats->ensureMessagingArea(e->getChat());
    return nullptr;
}

void Agent::whenDialog(int timeoutMs, const QString& title, std::function<QString()> then) {
    // The deadline is fixed once, from the scaled timeout. The timer then polls every 20 ms.
    const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + testutil::scaledMs(timeoutMs);
    auto* timer = new QTimer(this);
    timer->setInterval(20);
    connect(timer, &QTimer::timeout, this, [this, timer, deadline, title, then = std::move(then)] {
        const bool open = modalDialog() && modalDialog()->windowTitle() == title;
        // Polling continues while the titled dialog is absent and the deadline has not passed.
        // After that the timer stops and deletes itself, and exactly one reply goes out: then()'s
        // result, or an error naming the dialog.
        if (!open && QDateTime::currentMSecsSinceEpoch() <= deadline) return;
        timer->stop();
        timer->deleteLater();
        reply(open ? then() : "err no dialog " + title);
    });
    timer->start();
}

void Agent::dump(const QString& path) {
    // Truncates the file. Each chat line is followed by its msg lines, each msg line by its file
    // lines, with fields separated by tabs and bools written as 0 or 1. The final "end" line marks
    // a dump that was written to the end.
    std::ofstream out(path.toStdString(), std::ios::trunc);
    auto lock = client->lockState();
    for (const auto& [hash, chat] : client->chats()) {
        out << "chat\t" << journalField(chat->friendLogin) << "\t" << hash << "\n";
        for (const Message* m : chat->messages) {
            if (!m) continue;
            out << "msg\t" << m->id << "\t" << m->isMine << "\t" << m->isRead << "\t" << m->needsRetry << "\t"
                << m->isSending << "\t" << journalField(m->text) << "\n";
            for (const fileWrapper& f : m->files)
                out << "file\t" << f.file.fileId << "\t" << journalField(f.file.fileName) << "\t" << f.file.fileSize
                    << "\t" << f.isLoaded << "\t" << f.isNeedToResend << "\t" << journalField(f.file.filePath) << "\n";
        }
    }
    out << "end\n";
}

// Returns the reply text, or a null string when the reply comes later. Commands that need no chat
// screen are tried first. A wrong word count falls through to "err unknown command"; for example,
// "signin bob" has only two words.
QString Agent::run(const QStringList& w) {
    const QString cmd = w[0];
    ChatsWidget* chats = window ? window->getChatsWidget() : nullptr;
    // Joins the words from index from onward with single spaces, so a name of several words
    // survives, although runs of spaces collapse.
    auto rest = [&w](int from) { return w.mid(from).join(' '); };

    if (cmd == "screen") {
        if (!window) return "ok gone";
        if (chats) return "ok chats";
        if (window->getGreetWidget()) return "ok greet";
        if (window->getLoginWidget()) return "ok login";
        return "ok none";
    }
    if (cmd == "register" && w.size() >= 4) {
        LoginWidget* login = window ? window->getLoginWidget() : nullptr;
        if (!login) return "err no sign-in screen";
        login->switchToRegister();
        RegistrationComponent* form = login->getRegistrationComponent();
        form->getLoginEdit()->setText(w[1]);
        form->getPasswordEdit()->setText(w[2]);
        // The confirmation field gets the same password.
        form->getConfirmationEdit()->setText(w[2]);
        form->getNameEdit()->setText(rest(3));
        form->getRegisterButton()->click();
        return "ok";
    }
    if (cmd == "signin" && w.size() == 3) {
        LoginWidget* login = window ? window->getLoginWidget() : nullptr;
        if (!login) return "err no sign-in screen";
        login->switchToAuthorize();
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
    if (!chats) return "err no chat screen";

    if (cmd == "search" && w.size() == 2) {
        chats->getChatsListComponent()->getSearchEdit()->setText(w[1]);
        return "ok";
    }
    if (cmd == "result" && w.size() == 2) {
        // Search results are keyed by the hex SHA-256 of the login.
        const std::string hash = sha256Hex(w[1].toStdString());
        return chats->getChatsListComponent()->getFriendSearchDialogComponent()->getFriendComponents().count(hash) ? "ok 1" : "ok 0";
    }
    if (cmd == "pick" && w.size() == 2) {
        FriendSearchDialogComponent* strip = chats->getChatsListComponent()->getFriendSearchDialogComponent();
        const QString hash = QString::fromStdString(sha256Hex(w[1].toStdString()));
        if (!strip->getFriendComponents().count(hash.toStdString())) return "err no such result";
        // Queued, so the click handler runs in a later turn, after this command has answered.
        QMetaObject::invokeMethod(strip, "onFriendComponentClicked", Qt::QueuedConnection, Q_ARG(QString, hash));
        return "ok";
    }
    if (cmd == "entry" && w.size() == 2) return paneOf(w[1]) ? "ok 1" : "ok 0";
    if (cmd == "open" && w.size() == 2) return openChat(chats, w[1]) ? "ok" : "err no entry";
    if (cmd == "send" && w.size() >= 3) {
        // Each text as typed and sent, one after the other in one turn: a burst.
        QPointer<MessagingAreaComponent> pane(paneOf(w[1]));
        if (!pane) return "err no pane";
        const QStringList texts = w.mid(2);
        // The QPointer guards against the pane being deleted before the deferred act runs. All
        // texts are then sent in one turn, and the loop stops if the pane is gone.
        if (!inFront(chats, pane, w[1], [pane, texts] {
                for (const QString& text : texts) {
                    if (!pane) return;
                    pane->getTextEdit()->setText(text);
                    pane->onSendMessageClicked();
                }
            }))
            return "err no entry";
        return "ok";
    }
    if (cmd == "files" && w.size() >= 3) {
        QPointer<MessagingAreaComponent> pane(paneOf(w[1]));
        if (!pane) return "err no pane";
        const QStringList paths = w.mid(2);
        // Replaces the file picker with the fixed paths. The hook stays set after this command.
        uihooks::hooks().getOpenFileNames = [paths](QWidget*, const QString&, const QString&, const QString&) {
            return paths;
        };
        if (!inFront(chats, pane, w[1], [pane] {
                if (pane) pane->onAttachFileClicked();
            }))
            return "err no entry";
        // The reply is deferred: null is returned now, and whenDialog answers when the "Selected
        // Files" dialog appears or a scaled 5000 ms pass.
        whenDialog(5000, "Selected Files", [] {
            QPushButton* send = buttonWithText(modalDialog(), "send");
            if (!send) return QString("err no send button");
            QMetaObject::invokeMethod(send, "click", Qt::QueuedConnection);
            return QString("ok");
        });
        return QString();
    }
    if (cmd == "hide") {
        chats->getChatsListComponent()->getHideButton()->click();
        // The mode is read after the click and journalled.
        const bool hidden = chats->getChatsListComponent()->isHiddenMode();
        journal.write({"hidden", hidden ? "1" : "0"});
        return hidden ? "ok 1" : "ok 0";
    }
    if (cmd == "scrolltop") {
        // Samples first, so the current view is journalled before the jump to the top.
        noteView();
        MessagingAreaComponent* pane = chats->getCurrentMessagingAreaComponent();
        if (!pane) return "ok none";
        QScrollBar* bar = pane->getScrollArea()->verticalScrollBar();
        bar->setValue(bar->minimum());
        return "ok";
    }
    if (cmd == "retry" || cmd == "fetch") {
        // "Send again" on every own message marked for it, or a click on every
        // received file not loaded yet; the rows are built first, as scrolling up would.
        std::vector<std::pair<QString, std::string>> wanted;
        {
            // Targets are collected under the lock, which is released before paneOf and the
            // clicks; paneOf takes it again itself.
            auto lock = client->lockState();
            for (const auto& [hash, chat] : client->chats())
                for (const Message* m : chat->messages) {
                    if (!m) continue;
                    bool want = false;
                    if (cmd == "retry") {
                        want = m->isMine && m->needsRetry;
                    } else {
                        // For fetch, a received message counts when any of its files is neither
                        // loaded nor loading.
                        for (const fileWrapper& f : m->files) want = want || (!m->isMine && !f.isLoaded && !f.isLoading);
                    }
                    if (want) wanted.emplace_back(QString::fromStdString(chat->friendLogin), m->id);
                }
        }
        int acted = 0;
        int missing = 0;
        for (const auto& [login, id] : wanted) {
            MessagingAreaComponent* pane = paneOf(login);
            if (!pane) {
                ++missing;
                continue;
            }
            // Asking for a huge number of older messages and then calling buildWaiting makes rows
            // exist for old messages before findMessageComponent looks them up.
            pane->showOlderMessages(std::numeric_limits<std::size_t>::max() / 2);
            pane->buildWaiting();
            MessageComponent* row = pane->findMessageComponent(QString::fromStdString(id));
            if (!row) {
                ++missing;
                continue;
            }
            if (cmd == "retry") {
                if (!row->hasRetryButton()) {
                    ++missing;
                    continue;
                }
                row->getRetryButton()->click();
                ++acted;
                continue;
            }
            std::vector<fileWrapper> files;
            {
                // Pending files are copied under the lock, and onSendMeFile is called without it.
                auto lock = client->lockState();
                for (const fileWrapper& f : row->getMessage()->files)
                    if (!f.isLoaded && !f.isLoading) files.push_back(f);
            }
            for (const fileWrapper& f : files) row->onSendMeFile(f);
            acted += static_cast<int>(files.size());
        }
        // Acted counts clicked rows for retry and requested files for fetch. For example, three
        // files requested and one message without a pane give "ok 3 1".
        return QString("ok %1 %2").arg(acted).arg(missing);
    }
    if (cmd == "marked") {
        // Own messages marked for a retry or in flight, and received files not loaded.
        int marked = 0;
        int unloaded = 0;
        auto lock = client->lockState();
        for (const auto& [hash, chat] : client->chats())
            for (const Message* m : chat->messages) {
                if (!m) continue;
                bool resend = false;
                for (const fileWrapper& f : m->files) {
                    resend = resend || f.isNeedToResend;
                    unloaded += !m->isMine && !f.isLoaded ? 1 : 0;
                }
                // Each own message counts once, whether it needs a retry, is sending, or has any
                // file to resend. Unloaded counts every unloaded file of received messages.
                marked += m->isMine && (m->needsRetry || m->isSending || resend) ? 1 : 0;
            }
        return QString("ok %1 %2").arg(marked).arg(unloaded);
    }
    if (cmd == "going") {
        // Own files under way: queued or written and not yet acknowledged.
        int going = 0;
        auto lock = client->lockState();
        for (const auto& [hash, chat] : client->chats())
            for (const Message* m : chat->messages)
                if (m && m->isMine)
                    for (const fileWrapper& f : m->files) going += f.isLoading ? 1 : 0;
        return QString("ok %1").arg(going);
    }
    if (cmd == "save") {
        // The save a change waits for, without its quiet time: it still waits for a
        // received message's end, as the saver's own would.
        ProfileSaver* saver = window ? window->getProfileSaver() : nullptr;
        // Answers "ok 0" when there is no saver or nothing is pending.
        if (!saver || !saver->pending()) return "ok 0";
        // The quiet delay is zero only for this changed() call. Restoring it right after keeps
        // later changes on the normal quiet time.
        saver->setDelays(0, ProfileSaver::kMaxDelayMs, ProfileSaver::kBusyRetryMs);
        saver->changed();
        saver->setDelays(ProfileSaver::kQuietMs, ProfileSaver::kMaxDelayMs, ProfileSaver::kBusyRetryMs);
        return "ok 1";
    }
    if (cmd == "dump" && w.size() == 2) {
        dump(w[1]);
        return "ok";
    }
    if (cmd == "quit") {
        noteView();
        // The close runs in the next turn, so the "ok" reply is written first. The window is
        // checked again because it may be gone by then.
        QTimer::singleShot(0, window, [this] {
            if (window) window->close();
        });
        return "ok";
    }
    return "err unknown command " + cmd;
}

}  // namespace randomrun
