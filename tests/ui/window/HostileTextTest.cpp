// Text from a friend, the server, the profile or a file name is shown as it
// is: markup in it is not read, loads no picture, reads no file and does not
// widen the layout. Each hostile text goes through every place it can reach,
// by the bridge's operations where there are some. A name, status, login or
// file name of a megabyte is kept whole in the model and shown clipped, each of
// its labels costing at most a frame of the GUI thread's CPU.
//
// A label that reads `<img src="/dev/zero">` as markup reads without end while
// it lays out, so every case runs in a child process with a bound on its memory
// and its time: a fault fails the test instead of hanging it.

#include "Timeouts.h"
#include "UiTestUtil.h"
#include "WindowFixture.h"

#include "model/FriendInfo.h"
#include "model/Utils.h"
#include "ui/chats/FriendComponent.h"
#include "ui/chats/FriendSearchDialogComponent.h"
#include "ui/chats/NotificationWidget.h"
#include "ui/common/ModalDialog.h"
#include "ui/common/PlainText.h"
#include "ui/common/UiHooks.h"
#include "ui/conversation/CaptionItem.h"
#include "ui/conversation/ChatHeaderComponent.h"
#include "ui/conversation/FileItem.h"
#include "ui/conversation/FilesComponent.h"
#include "ui/conversation/FriendProfileComponent.h"
#include "ui/conversation/InnerComponent.h"
#include "ui/conversation/MessageComponent.h"
#include "ui/conversation/MessagingAreaComponent.h"
#include "ui/conversation/SelectableText.h"
#include "ui/conversation/ShownText.h"
#include "ui/welcome/GreetWidget.h"
#include "ui/window/WorkerQt.h"

#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define HOSTILE_TEXT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOSTILE_TEXT_ASAN 1
#endif
#endif

namespace windowtest {
namespace {

// The most a case may take: far more than it needs, far less than ctest's
// limit; it grows with the sanitizers and the machine's load.
const std::chrono::milliseconds kCaseLimit = testutil::scaled(std::chrono::seconds(20));
// The most new memory a case may take (the faults took gigabytes).
constexpr long long kMemoryBudget = 1LL << 30;

long long pageSize() { return sysconf(_SC_PAGESIZE); }

// This process's virtual and resident size in bytes.
std::pair<long long, long long> memoryNow() {
    std::ifstream statm("/proc/self/statm");
    long long virt = 0, resident = 0;
    statm >> virt >> resident;
    return {virt * pageSize(), resident * pageSize()};
}

int failedParts() {
    const testing::TestResult* result = testing::UnitTest::GetInstance()->current_test_info()->result();
    int failed = 0;
    for (int i = 0; i < result->total_part_count(); ++i) failed += result->GetTestPartResult(i).failed() ? 1 : 0;
    return failed;
}

// Runs body in a child process and answers how that ended: "" when body ran
// through without a failed expectation (they are printed by the child as they
// happen), else what went wrong. The child may take kMemoryBudget more memory
// and kCaseLimit of time. Under ASan, which reserves terabytes of address
// space, the memory bound is a watchdog on the resident size alone.
std::string runBounded(const std::function<void()>& body) {
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        // Each thread that allocates may get a malloc arena of its own, 64 MiB of address space
        // reserved: on a machine of many cores the bound below would count arenas, not what the
        // case allocates.
        mallopt(M_ARENA_MAX, 2);
        const auto [virt, resident] = memoryNow();
#if !defined(HOSTILE_TEXT_ASAN)
        const rlimit limit{static_cast<rlim_t>(virt + kMemoryBudget), static_cast<rlim_t>(virt + kMemoryBudget)};
        setrlimit(RLIMIT_AS, &limit);
#endif
        const long long ceiling = resident + kMemoryBudget;
        std::thread([ceiling] {
            for (;;) {
                if (memoryNow().second > ceiling) {
                    std::fputs("child took more than its memory budget\n", stderr);
                    _exit(3);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }).detach();
        alarm(static_cast<unsigned>(kCaseLimit.count() / 1000) + 5);
        // The parent's earlier failures came along with the fork: only new ones count.
        const int before = failedParts();
        body();
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(failedParts() > before ? 1 : 0);
    }
    const auto deadline = std::chrono::steady_clock::now() + kCaseLimit;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0) return "lost the child";
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return "did not finish in time (a label reading without end?)";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) return "took more than its memory budget";
    if (WIFEXITED(status)) return "found faults (printed above)";
    return "was killed by signal " + std::to_string(WTERMSIG(status));
}

const std::vector<std::string>& hostileTexts() {
    static const std::vector<std::string> texts = {
        "<b>x</b>",
        "<img src=\"/dev/zero\">",
        "<img src=\"file:///etc/hostname\">",
        "<table width=100000><tr><td>wide</td></tr></table>",
        "&amp;",
        "first line\nsecond line",
    };
    return texts;
}

// What a label shows of shown: the literal text, as plain text, at a size that
// follows that text. A one-line label (singleLine, or an ElidedLabel) shows it
// with its line breaks as spaces.
void expectShowsLiterally(QLabel* label, const QString& shown, const char* where, bool singleLine = false) {
    SCOPED_TRACE(where);
    ASSERT_NE(label, nullptr);
    // A one-line label keeps the text whole and shows it on one line, cut to its box.
    // A label that shows a cut or rewrapped form keeps the whole text in its accessible name.
    const auto* oneLine = dynamic_cast<const plaintext::ElidedLabel*>(label);
    const QString expected = singleLine ? plaintext::oneLine(shown) : shown;
    const QString whole = oneLine ? oneLine->fullText()
                                  : (label->text() == expected || label->accessibleName().isEmpty() ? label->text()
                                                                                                    : label->accessibleName());
    EXPECT_EQ(whole.toStdString(), expected.toStdString());
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    // Laid out and drawn: a picture named in the text would be loaded here.
    const QSize hint = label->sizeHint();
    const QFontMetrics metrics(label->font());
    int widest = 0;
    const QStringList lines = oneLine || singleLine ? QStringList{plaintext::oneLine(shown)} : shown.split(u'\n');
    for (const QString& line : lines) widest = std::max(widest, metrics.horizontalAdvance(line));
    EXPECT_LE(hint.width(), widest + 100) << "wider than its text";
    EXPECT_LT(hint.height(), 200);
    label->grab();
}

// The label under root that shows exactly shown (nullptr when none does).
QLabel* labelShowing(QWidget* root, const QString& shown) {
    if (!root) return nullptr;
    for (QLabel* l : root->findChildren<QLabel*>()) {
        const auto* oneLine = dynamic_cast<const plaintext::ElidedLabel*>(l);
        if (l->text() == shown || (oneLine && oneLine->fullText() == shown) || l->accessibleName() == shown) return l;
    }
    return nullptr;
}

// Markup that must read as text: what it renders is the literal.
void expectReadsAs(const QString& markup, const QString& literal, const char* where) {
    SCOPED_TRACE(where);
    QTextDocument document;
    document.setHtml(markup);
    EXPECT_EQ(document.toPlainText().toStdString(), literal.toStdString());
    EXPECT_EQ(document.toHtml().contains("<img"), false);
}

// Long texts a friend or the server may send as a name, a status, a login or a
// file name: each is kept whole in the model and shown clipped.
struct LongText {
    const char* name;
    std::string text;
};

const std::vector<LongText>& longTexts() {
    static const std::vector<LongText> texts = [] {
        std::string words;
        while (words.size() < (1u << 20)) words += "Wolfgang ";
        std::string marks = "a";
        for (int i = 0; i < 100000; ++i) marks += "\u0301";
        std::string faces;
        while (faces.size() < (1u << 20)) faces += "\U0001F600";
        return std::vector<LongText>{{"a megabyte of one letter", std::string(1u << 20, 'W')},
                                     {"a megabyte of words", words},
                                     {"one letter under 100000 combining marks", marks},
                                     {"a megabyte of surrogate pairs", faces}};
    }();
    return texts;
}

double guiThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// A ceiling, not a speed target (the benchmarks measure speed): clipped text costs a
// few milliseconds a step, text measured before it is clipped 400 ms to seconds
// in an optimised build. Eight frames of GUI-thread CPU, stretched by the tests'
// wait factor, keep both far from it on a slow or loaded machine.
double unclippedCeilingMs() { return 8 * 16.0 * testutil::timeoutScale(); }

// Runs step and expects it to cost no more than clipped text does.
void withinFrame(const std::string& what, const std::function<void()>& step) {
    const double start = guiThreadCpuMs();
    step();
    const double took = guiThreadCpuMs() - start;
    EXPECT_LE(took, unclippedCeilingMs()) << what << " took " << took << " ms of GUI-thread CPU";
}

// What a label shows of a long text: its start, clipped, in the label, its
// accessible name and its tool tip; and painting the widget that holds it
// (top), resizing that and the label, and showing its tool tip each cost what
// clipped text costs.
void expectClippedWithinFrame(QLabel* label, QWidget* top, const QString& whole, const std::string& where) {
    SCOPED_TRACE(where);
    ASSERT_NE(label, nullptr);
    ASSERT_NE(top, nullptr);
    const qsizetype most = plaintext::kShownNameLength + 40;  // and a prefix such as "name: "
    EXPECT_LE(label->text().size(), most);
    EXPECT_LE(label->accessibleName().size(), most);
    EXPECT_TRUE(label->text().isValidUtf16()) << "a surrogate pair split";
    EXPECT_TRUE(label->accessibleName().isValidUtf16()) << "a surrogate pair split";
    const auto* oneLine = dynamic_cast<const plaintext::ElidedLabel*>(label);
    if (oneLine) {
        EXPECT_LE(oneLine->fullText().size(), most);
        EXPECT_TRUE(oneLine->fullText().endsWith(u'\u2026'));
    }
    withinFrame(where + ": paint", [&] { top->grab(); });
    const QSize size = top->size();
    const QSize labelSize = label->size();
    withinFrame(where + ": resize", [&] {
        top->resize(size.width() - 37, size.height());
        QCoreApplication::processEvents();
        top->resize(size);
        label->resize(labelSize.width() - 23, labelSize.height());
        label->resize(labelSize);
        QCoreApplication::processEvents();
    });
    // A label cut to its box has a tool tip; it is shown as the pointer rests on it.
    const QString tip = label->toolTip();
    if (oneLine && oneLine->isElided()) {
        EXPECT_FALSE(tip.isEmpty());
    }
    EXPECT_LE(tip.size(), 2 * most + 200);
    withinFrame(where + ": tool tip", [&] {
        QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), label->mapToGlobal(QPoint(2, 2)));
        QCoreApplication::sendEvent(label, &help);
        QToolTip::hideText();
        QCoreApplication::processEvents();
    });
    // What shows is the whole text's start.
    QString shown = oneLine ? oneLine->fullText() : label->accessibleName();
    const qsizetype cut = shown.indexOf(u'\u2026');
    ASSERT_GT(cut, 0);
    shown.truncate(cut);
    const qsizetype at = shown.indexOf(whole.left(16));
    ASSERT_GE(at, 0) << shown.left(40).toStdString();
    EXPECT_TRUE(whole.startsWith(shown.mid(at)));
}

// The chat screen is made in the child, so nothing is laid out before the bounds hold.
class HostileTextTest : public WindowTest {
protected:
    void SetUp() override {}
    void TearDown() override {}

    void setUpWindow() { WindowTest::SetUp(); }

    // The search for "ann" answered by the server with one user of that login and name; null when no card shows;
    // found, when given, is the search result the card shows.
    FriendComponent* searchResult(const std::string& login, const std::string& name, FriendInfo** found = nullptr) {
        list()->getSearchEdit()->setText("ann");
        drain();
        auto* info = new FriendInfo;
        info->setLogin(login);
        info->setLoginHash(sha256Hex(login));
        info->setName(name);
        if (found) *found = info;
        std::thread([&] { worker->supplyNewFriendsList({info}); }).join();
        drain();
        FriendSearchDialogComponent* search = list()->getFriendSearchDialogComponent();
        if (search == nullptr || search->getFriendComponents().count(sha256Hex(login)) != 1) return nullptr;
        return search->getFriendComponents().at(sha256Hex(login));
    }

    Message* received(Chat* chat, const std::string& text, const std::string& time, bool withFile = false,
                      const std::string& fileName = "notes.txt") {
        auto* m = new Message;
        m->text = text;
        m->time = time;
        m->id = "{44444444-0000-0000-0000-000000000004}";
        if (withFile) {
            fileWrapper file;
            file.file.fileName = fileName;
            file.file.fileSize = "10";
            file.file.messageId = m->id;
            m->files.push_back(file);
        }
        {
            auto lock = client->lockState();
            chat->messages.push_back(m);
        }
        std::thread([&] { worker->onMessageReceived(sha256Hex(chat->friendLogin), m); }).join();
        drain();
        return m;
    }

    // Runs report on another thread, as the client does, and answers the GUI-thread CPU
    // that running what it queued took.
    double guiCpuOfQueued(const std::function<void()>& report) {
        std::thread(report).join();
        const double start = guiThreadCpuMs();
        drain();
        return guiThreadCpuMs() - start;
    }

    // The bubble's other label: its time.
    static QLabel* timeLabelOf(QWidget* bubble, QLabel* textLabel) {
        for (QLabel* l : bubble->findChildren<QLabel*>())
            if (l != textLabel && l->pixmap().isNull() && !l->movie()) return l;
        return nullptr;
    }

    // Built on demand, as the bridge asks for a message's bubble.
    MessageComponent* componentOf(MessagingAreaComponent* pane, const Message* m) {
        if (!pane) return nullptr;
        MessageComponent* c = pane->findMessageComponent(QString::fromStdString(m->id));
        return c && c->getMessage() == m ? c : nullptr;
    }

    // Every place a friend's, the server's or the profile's text reaches.
    void showEverywhere(const std::string& hostile) {
        const QString text = QString::fromStdString(hostile);
        setUpWindow();

        // A chat that arrives with the name, status, preview and a message already set.
        Chat* ann = addChat("ann_user", 0, 1);
        ann->friendName = hostile;
        ann->friendLastSeen = hostile;
        ann->lastMessage = hostile;
        ann->messages.front()->text = hostile;
        ann->messages.front()->time = hostile;
        Chat* bob = addChat("bob_user", 1);
        ChatsWidget* screen = openChatScreen();
        drain();
        expectShowsLiterally(entryOf("ann_user")->findChild<QLabel*>("nameLabel"), text, "entry name, new");
        expectShowsLiterally(entryOf("ann_user")->findChild<QLabel*>("previewLabel"), ChatComponent::previewOf(text),
                             "entry preview, new");
        MessagingAreaComponent* annPane = screen->ensureMessagingArea(ann);
        ASSERT_NE(annPane, nullptr);
        expectShowsLiterally(annPane->getChatHeaderComponent()->findChild<QLabel*>("nameLabel"), text,
                             "header name, new");
        expectShowsLiterally(annPane->getChatHeaderComponent()->findChild<QLabel*>("lastSeenLabel"),
                             QString::fromStdString(formatLastSeen(hostile)), "header status, new");
        expectShowsLiterally(annPane->getFriendProfileComponent()->getNameLabel(), "name: " + text,
                             "friend profile name");
        ASSERT_EQ(annPane->getMessageComponents().size(), 1u);
        InnerComponent* history = annPane->getMessageComponents().front()->getInnerComponent();
        ASSERT_NE(history, nullptr);
        expectShowsLiterally(history->getTextLabel(), text, "bubble text, history");
        expectShowsLiterally(timeLabelOf(history, history->getTextLabel()), text, "bubble time, history", true);

        // The operations that change a name and a status, on a pane that is built.
        ASSERT_NE(screen->ensureMessagingArea(bob), nullptr);
        {
            auto lock = client->lockState();
            bob->friendName = hostile;
        }
        std::thread([&] { worker->updateChatInfo(bob); }).join();
        drain();
        MessagingAreaComponent* bobPane = screen->findMessagingArea("bob_user");
        ASSERT_NE(bobPane, nullptr);
        expectShowsLiterally(entryOf("bob_user")->findChild<QLabel*>("nameLabel"), text, "entry name, operation");
        expectShowsLiterally(bobPane->getChatHeaderComponent()->findChild<QLabel*>("nameLabel"), text,
                             "header name, operation");
        std::thread([&] { worker->setFriendStatus(sha256Hex("bob_user"), hostile); }).join();
        drain();
        expectShowsLiterally(bobPane->getChatHeaderComponent()->findChild<QLabel*>("lastSeenLabel"),
                             QString::fromStdString(formatLastSeen(hostile)), "header status, operation");
        std::thread([&] { worker->updateChatStatuses({{sha256Hex("bob_user"), hostile}}); }).join();
        drain();
        expectShowsLiterally(bobPane->getChatHeaderComponent()->findChild<QLabel*>("lastSeenLabel"), text,
                             "header status, statuses");

        // An incoming text message: the preview, the bubble's text and time.
        Message* m = received(bob, hostile, hostile);
        expectShowsLiterally(entryOf("bob_user")->findChild<QLabel*>("previewLabel"), ChatComponent::previewOf(text),
                             "entry preview, incoming");
        MessageComponent* bubble = componentOf(bobPane, m);
        ASSERT_NE(bubble, nullptr);
        ASSERT_NE(bubble->getInnerComponent(), nullptr);
        expectShowsLiterally(bubble->getInnerComponent()->getTextLabel(), text, "bubble text");
        expectShowsLiterally(timeLabelOf(bubble->getInnerComponent(), bubble->getInnerComponent()->getTextLabel()),
                             text, "bubble time", true);

        // An incoming files message: the caption's text and time, the file row's name.
        Message* files = received(bob, hostile, hostile, true, hostile);
        MessageComponent* filesBubble = componentOf(bobPane, files);
        ASSERT_NE(filesBubble, nullptr);
        auto* filesComponent = filesBubble->findChild<FilesComponent*>();
        ASSERT_NE(filesComponent, nullptr);
        CaptionItem* caption = filesComponent->getCaptionItem();
        ASSERT_NE(caption, nullptr);
        expectShowsLiterally(caption->getTextLabel(), text, "caption text");
        expectShowsLiterally(timeLabelOf(caption, caption->getTextLabel()), text, "caption time", true);
        ASSERT_EQ(filesComponent->getFileItems().size(), 1u);
        const QString shownName = plaintext::fileName(text);
        expectShowsLiterally(labelShowing(filesComponent->getFileItems().front(), shownName), shownName,
                             "file row name");

        // The notification of a message.
        {
            NotificationWidget toast(ann, Theme::DARK, screen);
            expectShowsLiterally(labelShowing(&toast, text), text, "notification name");
        }

        // A search result's card.
        FriendComponent* carl = searchResult("carl_user", hostile);
        ASSERT_NE(carl, nullptr);
        expectShowsLiterally(labelShowing(carl, text), text,
                             "search card name");

        // A message dialog of the window's own look.
        {
            ModalDialogLook look;
            look.title = text;
            look.text = text;
            look.buttonText = "Close";
            ModalDialogParts parts = buildModalDialog(window, Theme::DARK, look);
            expectShowsLiterally(parts.text, text, "modal dialog text");
            parts.dialog->reject();
            drain();
        }

        // The desktop's own message box, as the "open this file?" warning and the file checks use it.
        {
            QString boxText;
            Qt::TextFormat boxFormat = Qt::AutoText;
            QTimer::singleShot(0, window, [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (!box) return;
                if (auto* label = box->findChild<QLabel*>("qt_msgbox_label")) {
                    boxText = label->text();
                    boxFormat = label->textFormat();
                    label->grab();
                }
                box->reject();
            });
            uihooks::desktopHooks().messageBox(window, QMessageBox::Warning, text, text, QMessageBox::Ok);
            EXPECT_EQ(boxText.toStdString(), hostile) << "message box";
            EXPECT_EQ(boxFormat, Qt::PlainText) << "message box";
        }

        // The welcome title, from the profile.
        client->getConfigManager()->login = hostile;
        client->getConfigManager()->name = hostile;
        std::thread([&] { worker->setupGreetWidget(); }).join();
        drain();
        auto* greet = window->findChild<GreetWidget*>();
        ASSERT_NE(greet, nullptr);
        expectShowsLiterally(labelShowing(greet, "Welcome " + text + "!"), "Welcome " + text + "!", "welcome title");
    }
};

TEST_F(HostileTextTest, FriendServerAndProfileTextShowsAsPlainTextEverywhere) {
    for (const std::string& hostile : hostileTexts()) {
        SCOPED_TRACE(hostile);
        const std::string ending = runBounded([&] { showEverywhere(hostile); });
        EXPECT_EQ(ending, "") << "the case " << testing::PrintToString(hostile);
    }
}

TEST_F(HostileTextTest, TheOpenFileWarningAndTheFileRowShowTheNameLiterallyWithoutHiddenCharacters) {
    struct Row {
        std::string name;
        QString shown;
    };
    const std::vector<Row> rows = {
        {"<b>x<b>.sh", "<b>x<b>.sh"},
        {"&amp;.sh", "&amp;.sh"},
        {"<img src=x>.sh", "<img src=x>.sh"},
        {"invoice\u202Etxt.sh", "invoicetxt.sh"},
        {"\u2066report\u2069\u200B.sh", "report.sh"},
        {"\u65E5\u672C\U0001F600.sh", QString::fromUtf8("\u65E5\u672C\U0001F600.sh")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string ending = runBounded([&] {
            setUpWindow();
            window->show();
            std::vector<QString> texts;
            uihooks::Hooks answering = uihooks::desktopHooks();
            answering.messageBox = [&](QWidget*, QMessageBox::Icon, const QString&, const QString& text,
                                       QMessageBox::StandardButtons) {
                texts.push_back(text);
                return QMessageBox::No;
            };
            uihooks::ScopedHooks scoped(answering);
            const std::string path = (tmp() / row.name).string();
            testutil::writeFile(path, "echo hi\n");
            EXPECT_FALSE(openFileWithDesktop(window, QString::fromStdString(path)));
            ASSERT_EQ(texts.size(), 1u);
            EXPECT_TRUE(texts[0].startsWith("\"" + row.shown + "\" can run programs")) << texts[0].toStdString();

            Chat* ann = addChat("ann_user", 0);
            ChatsWidget* screen = openChatScreen();
            auto* m = new Message;
            m->id = "{55555555-0000-0000-0000-000000000005}";
            fileWrapper file;
            file.file.fileName = row.name;
            file.file.fileSize = "8";
            m->files.push_back(file);
            {
                auto lock = client->lockState();
                ann->messages.push_back(m);
            }
            std::thread([&] { worker->onMessageReceived(sha256Hex("ann_user"), m); }).join();
            drain();
            MessagingAreaComponent* pane = screen->ensureMessagingArea(ann);
            ASSERT_NE(pane, nullptr);
            MessageComponent* bubble = componentOf(pane, m);
            ASSERT_NE(bubble, nullptr);
            auto* files = bubble->findChild<FilesComponent*>();
            ASSERT_NE(files, nullptr);
            ASSERT_EQ(files->getFileItems().size(), 1u);
            expectShowsLiterally(labelShowing(files->getFileItems().front(), row.shown), row.shown, "file row");
        });
        EXPECT_EQ(ending, "");
    }
}

// A name, status, login or file name of a megabyte reaches every label through
// its real entry point; each builds, paints, resizes and shows its tool tip in
// a frame, and the model keeps the whole value.
TEST_F(HostileTextTest, LongNamesStatusesLoginsAndFileNamesShowClippedWithinAFrame) {
    for (const LongText& row : longTexts()) {
        SCOPED_TRACE(row.name);
        const std::string hostile = row.text;
        const std::string ending = runBounded([&] {
            const QString whole = QString::fromStdString(hostile);
            setUpWindow();
            Chat* ann = addChat("ann_user", 0, 1);
            Chat* bob = addChat("bob_user", 1);
            ChatsWidget* screen = openChatScreen();
            screen->onSetChatMessagingArea(bob, entryOf("bob_user"));
            drain();
            window->grab();
            // A widget's first use loads its fonts and styles: each is used once with
            // ordinary text below before the long one is timed.
            const auto warmToolTip = [](QWidget* on) {
                QToolTip::showText(on->mapToGlobal(QPoint(2, 2)), plaintext::toolTip("Ann Smith"), on);
                QToolTip::hideText();
                QCoreApplication::processEvents();
            };
            warmToolTip(window);
            MessagingAreaComponent* bobPane = screen->findMessagingArea("bob_user");
            ASSERT_NE(bobPane, nullptr);

            // A friend's new name: the chat list entry and the open chat's header.
            {
                auto lock = client->lockState();
                bob->friendName = hostile;
            }
            std::thread([&] { worker->updateChatInfo(bob); }).join();
            drain();
            // The window's own repaint and layout are not the labels' to bound: the slots the bridge calls are timed.
            withinFrame("the entry's setName", [&] { entryOf("bob_user")->setName(whole); });
            withinFrame("the pane's setName", [&] { bobPane->setName(whole); });
            expectClippedWithinFrame(entryOf("bob_user")->findChild<QLabel*>("nameLabel"), entryOf("bob_user"), whole,
                                     "chat list entry name");
            expectClippedWithinFrame(bobPane->getChatHeaderComponent()->findChild<QLabel*>("nameLabel"),
                                     bobPane->getChatHeaderComponent(), whole, "header name");

            // A chat that arrives with the name: its entry is built.
            Chat* cara = addChat("cara_user", 2);
            {
                auto lock = client->lockState();
                cara->friendName = hostile;
            }
            list()->addChatComponent(Theme::DARK, addChat("dan_user", 3), false);
            QCoreApplication::processEvents();
            withinFrame("a chat list entry built", [&] { list()->addChatComponent(Theme::DARK, cara, false); });
            QCoreApplication::processEvents();
            ASSERT_NE(entryOf("cara_user"), nullptr);
            expectClippedWithinFrame(entryOf("cara_user")->findChild<QLabel*>("nameLabel"), entryOf("cara_user"), whole,
                                     "new chat list entry name");

            // A status: as a "last seen" and as it comes in the statuses of all chats.
            // This year's date shows with the time that follows it.
            const std::time_t now = std::time(nullptr);
            std::tm local{};
            localtime_r(&now, &local);
            const std::string lastSeen = "last seen: " + std::to_string(local.tm_year + 1900) + "-01-01 " + hostile;
            std::thread([&] { worker->setFriendStatus(sha256Hex("bob_user"), lastSeen); }).join();
            drain();
            const QString formatted = QString::fromStdString(formatLastSeen(lastSeen));
            withinFrame("the header's setLastSeen",
                        [&] { bobPane->getChatHeaderComponent()->setLastSeen(formatted); });
            expectClippedWithinFrame(bobPane->getChatHeaderComponent()->findChild<QLabel*>("lastSeenLabel"),
                                     bobPane->getChatHeaderComponent(), whole, "header status");
            std::thread([&] { worker->updateChatStatuses({{sha256Hex("bob_user"), hostile}}); }).join();
            drain();
            expectClippedWithinFrame(bobPane->getChatHeaderComponent()->findChild<QLabel*>("lastSeenLabel"),
                                     bobPane->getChatHeaderComponent(), whole, "header status, statuses");

            // A received file of that name, with an extension that stays in sight; a file
            // of an ordinary name first, so the row's pictures are loaded.
            received(bob, "", "10:00", true, "notes.pdf");
            window->grab();
            const std::string fileName = hostile + ".pdf";
            auto* m = new Message;
            m->time = "10:00";
            m->id = "{66666666-0000-0000-0000-000000000006}";
            fileWrapper file;
            file.file.fileName = fileName;
            file.file.fileSize = "10";
            file.file.messageId = m->id;
            m->files.push_back(file);
            {
                auto lock = client->lockState();
                bob->messages.push_back(m);
            }
            std::thread([&] { worker->onMessageReceived(sha256Hex("bob_user"), m); }).join();
            drain();
            MessageComponent* bubble = componentOf(bobPane, m);
            ASSERT_NE(bubble, nullptr);
            auto* files = bubble->findChild<FilesComponent*>();
            ASSERT_NE(files, nullptr);
            ASSERT_EQ(files->getFileItems().size(), 1u);
            QLabel* row = files->getFileItems().front()->getNameLabel();
            expectClippedWithinFrame(row, files->getFileItems().front(), whole, "file row name");
            EXPECT_TRUE(row->accessibleName().endsWith(".pdf")) << "the extension is kept";
            withinFrame("a file row built", [&] {
                FileItem another(nullptr, files, &m->files.front(), Theme::DARK, false);
                another.resize(400, 60);
                another.grab();
            });

            // The friend profile pop-up of a chat that came with the name.
            {
                auto lock = client->lockState();
                ann->friendName = hostile;
            }
            MessagingAreaComponent* annPane = screen->ensureMessagingArea(ann);
            ASSERT_NE(annPane, nullptr);
            screen->onSetChatMessagingArea(ann, entryOf("ann_user"));
            drain();
            annPane->getFriendProfileComponent()->setName("name: Ann Smith");
            annPane->openFriendProfile();
            QCoreApplication::processEvents();
            annPane->getFriendProfileComponent()->grab();
            const QString profileName = "name: " + whole;
            withinFrame("the friend profile's setName",
                        [&] { annPane->getFriendProfileComponent()->setName(profileName); });
            ASSERT_NE(annPane->getFriendProfileDialog(), nullptr);
            expectClippedWithinFrame(annPane->getFriendProfileComponent()->getNameLabel(),
                                     annPane->getFriendProfileComponent(), whole, "friend profile name");
            annPane->closeFriendProfile();
            drain();

            // The notification of a message from that friend.
            {
                NotificationWidget(bob, Theme::DARK, screen).grab();
                std::unique_ptr<NotificationWidget> toast;
                withinFrame("a notification built", [&] {
                    toast = std::make_unique<NotificationWidget>(ann, Theme::DARK, screen);
                    toast->setTheme(Theme::DARK);
                });
                toast->show();
                QCoreApplication::processEvents();
                expectClippedWithinFrame(toast->findChild<plaintext::ElidedLabel*>(), toast.get(), whole,
                                         "notification name");
            }

            // A search result of that name.
            FriendInfo* found = nullptr;
            FriendComponent* card = searchResult("dave_user", hostile, &found);
            ASSERT_NE(card, nullptr);
            expectClippedWithinFrame(card->findChild<QLabel*>("nameLabel"), card, whole, "search result name");
            EXPECT_EQ(found->getName(), hostile);
            {
                FriendComponent warm(nullptr, nullptr, Theme::DARK);
                warm.grab();
                warmToolTip(&warm);
            }
            withinFrame("a search result built", [&] {
                FriendComponent another(nullptr, nullptr, Theme::DARK);
                another.setData(found, false);
                another.grab();
            });
            list()->getSearchEdit()->setText(QString());
            drain();

            // The model and the disk keep every value whole.
            {
                auto lock = client->lockState();
                EXPECT_EQ(bob->friendName, hostile);
                EXPECT_EQ(ann->friendName, hostile);
                EXPECT_EQ(cara->friendName, hostile);
                EXPECT_EQ(m->files.front().file.fileName, fileName);
            }

            // The welcome title, from the login.
            client->getConfigManager()->login = hostile;
            std::thread([&] { worker->setupGreetWidget(); }).join();
            drain();
            auto* greet = window->findChild<GreetWidget*>();
            ASSERT_NE(greet, nullptr);
            auto* title = greet->findChild<plaintext::ElidedLabel*>();
            ASSERT_NE(title, nullptr);
            warmToolTip(title);
            withinFrame("the welcome title set", [&] { greet->setWelcomeName(hostile); });
            QCoreApplication::processEvents();
            expectClippedWithinFrame(title, title, whole, "welcome title");
            EXPECT_EQ(client->getConfigManager()->login, hostile);
        });
        EXPECT_EQ(ending, "") << row.name;
    }
}

// An escaped text reads as the literal wherever markup is guessed (tool tips).
TEST(HostileTextEscaping, EscapedTextReadsAsTheLiteral) {
    for (const std::string& hostile : hostileTexts()) {
        SCOPED_TRACE(hostile);
        const QString text = QString::fromStdString(hostile);
        const std::string ending = runBounded([&] {
            expectReadsAs(plaintext::escaped(text), text, "escaped");
        });
        EXPECT_EQ(ending, "");
    }
}

// A received message of megabytes is kept whole; its bubble shows the start of it.
TEST_F(HostileTextTest, AnEightMebibyteMessageIsStoredWholeAndShownShortened) {
    const std::string ending = runBounded([&] {
        setUpWindow();
        Chat* ann = addChat("ann_user", 0);
        ChatsWidget* screen = openChatScreen();
        screen->onSetChatMessagingArea(ann, entryOf("ann_user"));
        drain();
        std::string huge;
        huge.reserve(8u << 20);
        for (std::size_t i = 0; huge.size() < (8u << 20); ++i) huge += (i % 13 == 12) ? "line\n" : "word ";
        huge.resize(8u << 20);
        Message* m = received(ann, huge, "10:00");
        {
            auto lock = client->lockState();
            ASSERT_FALSE(ann->messages.empty());
            EXPECT_EQ(ann->messages.back(), m);
            EXPECT_EQ(m->text.size(), huge.size());
            EXPECT_EQ(m->text, huge) << "stored whole";
        }
        MessagingAreaComponent* pane = screen->ensureMessagingArea(ann);
        ASSERT_NE(pane, nullptr);
        MessageComponent* bubble = componentOf(pane, m);
        ASSERT_NE(bubble, nullptr);
        ASSERT_NE(bubble->getInnerComponent(), nullptr);
        const QString shown = bubble->getInnerComponent()->getTextLabel()->text();
        EXPECT_EQ(shown, ShownText(QString::fromStdString(huge)).text());
        EXPECT_LE(shown.size(), plaintext::kShownMessageLength + 40);
        const QString marker = QString::fromUtf8(plaintext::kShortenedMarker);
        EXPECT_TRUE(shown.endsWith(marker));
        EXPECT_TRUE(QString::fromStdString(huge).startsWith(shown.chopped(marker.size())));
        const QSize hint = bubble->sizeHint();
        EXPECT_LE(hint.width(), 700);
        EXPECT_LE(hint.height(), 20000) << "the bubble lays out the start only";
        EXPECT_LE(entryOf("ann_user")->previewText().size(), ChatComponent::kPreviewLength + 3);
        bubble->grab();

        // The same as the caption of a file, with a time of megabytes too.
        Message* files = received(ann, huge, huge, true);
        MessageComponent* filesBubble = componentOf(pane, files);
        ASSERT_NE(filesBubble, nullptr);
        auto* filesComponent = filesBubble->findChild<FilesComponent*>();
        ASSERT_NE(filesComponent, nullptr);
        CaptionItem* caption = filesComponent->getCaptionItem();
        ASSERT_NE(caption, nullptr);
        EXPECT_EQ(caption->getTextLabel()->text(), shown);
        QLabel* time = timeLabelOf(caption, caption->getTextLabel());
        ASSERT_NE(time, nullptr);
        EXPECT_EQ(time->text(), plaintext::clipped(QString::fromStdString(huge)));
        EXPECT_LE(filesBubble->sizeHint().width(), 700);
        EXPECT_LE(filesBubble->sizeHint().height(), 20000);
        EXPECT_EQ(files->time.size(), huge.size()) << "stored whole";
    });
    EXPECT_EQ(ending, "");
}

// The characters a text layout starts a new line at.
const std::vector<std::pair<const char*, std::string>>& lineSeparators() {
    static const std::vector<std::pair<const char*, std::string>> all = {
        {"line feed", "\n"},         {"carriage return", "\r"},   {"vertical tab", "\v"},
        {"form feed", "\f"},         {"next line", "\u0085"},     {"line separator", "\u2028"},
        {"paragraph separator", "\u2029"},
    };
    return all;
}

bool hasLineBreak(const QString& text) { return std::any_of(text.cbegin(), text.cend(), plaintext::isLineBreak); }

// label shows one line: no break in what it shows, and as tall as it is with
// an ordinary name in its place.
void expectOneLineTall(QLabel* label, const std::string& where) {
    SCOPED_TRACE(where);
    ASSERT_NE(label, nullptr);
    EXPECT_FALSE(hasLineBreak(label->text())) << label->text().left(40).toStdString();
    const int height = label->sizeHint().height();
    auto* elided = dynamic_cast<plaintext::ElidedLabel*>(label);
    const QString before = elided ? elided->fullText() : label->text();
    if (elided) elided->setFullText("Alice Mallory");
    else label->setText("Alice Mallory");
    const int ordinary = label->sizeHint().height();
    if (elided) elided->setFullText(before);
    else label->setText(before);
    EXPECT_EQ(height, ordinary) << "as tall as one line";
}

// "Alice", a hundred of one separator, "Mallory": as a friend's name, a
// status, a preview and a message's time, through the bridge's operations.
// Every one-line label shows it on one line, so the header and the chat list
// entry keep their height.
TEST_F(HostileTextTest, LineAndParagraphSeparatorsLeaveEveryOneLineLabelOneLineTall) {
    const std::string ending = runBounded([&] {
        setUpWindow();
        Chat* ann = addChat("ann_user", 0, 1);
        Chat* bob = addChat("bob_user", 1);
        ChatsWidget* screen = openChatScreen();
        screen->onSetChatMessagingArea(bob, entryOf("bob_user"));
        drain();
        MessagingAreaComponent* bobPane = screen->findMessagingArea("bob_user");
        ASSERT_NE(bobPane, nullptr);
        ChatHeaderComponent* header = bobPane->getChatHeaderComponent();
        const int headerHeight = header->sizeHint().height();
        const int entryHeight = entryOf("bob_user")->sizeHint().height();
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        const std::string thisYear = "last seen: " + std::to_string(local.tm_year + 1900) + "-01-01 ";
        int n = 0;
        for (const auto& [name, separator] : lineSeparators()) {
            SCOPED_TRACE(name);
            std::string hostile = "Alice";
            for (int i = 0; i < 100; ++i) hostile += separator;
            hostile += "Mallory";
            {
                auto lock = client->lockState();
                bob->friendName = hostile;
                ann->friendName = hostile;
            }
            std::thread([&] { worker->updateChatInfo(bob); }).join();
            drain();
            expectOneLineTall(entryOf("bob_user")->findChild<QLabel*>("nameLabel"), "entry name");
            expectOneLineTall(header->findChild<QLabel*>("nameLabel"), "header name");

            std::thread([&] { worker->setFriendStatus(sha256Hex("bob_user"), thisYear + hostile); }).join();
            drain();
            QLabel* status = header->findChild<QLabel*>("lastSeenLabel");
            ASSERT_NE(status, nullptr);
            EXPECT_TRUE(status->text().startsWith("last seen: Alice")) << status->text().left(40).toStdString();
            expectOneLineTall(status, "header status");
            std::thread([&] { worker->updateChatStatuses({{sha256Hex("bob_user"), hostile}}); }).join();
            drain();
            EXPECT_TRUE(status->text().startsWith("Alice"));
            expectOneLineTall(status, "header status, statuses");

            Message* m = received(bob, hostile, hostile);
            expectOneLineTall(entryOf("bob_user")->findChild<QLabel*>("previewLabel"), "entry preview");
            MessageComponent* bubble = componentOf(bobPane, m);
            ASSERT_NE(bubble, nullptr);
            ASSERT_NE(bubble->getInnerComponent(), nullptr);
            expectOneLineTall(timeLabelOf(bubble->getInnerComponent(), bubble->getInnerComponent()->getTextLabel()),
                              "bubble time");
            Message* files = received(bob, "", hostile, true, "notes" + std::to_string(n++) + ".txt");
            MessageComponent* filesBubble = componentOf(bobPane, files);
            ASSERT_NE(filesBubble, nullptr);
            auto* filesComponent = filesBubble->findChild<FilesComponent*>();
            ASSERT_NE(filesComponent, nullptr);
            ASSERT_NE(filesComponent->getCaptionItem(), nullptr);
            expectOneLineTall(timeLabelOf(filesComponent->getCaptionItem(),
                                          filesComponent->getCaptionItem()->getTextLabel()),
                              "caption time");

            // The pane's header and the entry as they were with an ordinary name.
            EXPECT_LE(header->sizeHint().height(), headerHeight) << "the header";
            EXPECT_LE(entryOf("bob_user")->sizeHint().height(), entryHeight) << "the chat list entry";

            // A pane and an entry built with the name and status already set.
            {
                auto lock = client->lockState();
                ann->friendLastSeen = thisYear + hostile;
            }
            MessagingAreaComponent* annPane = screen->ensureMessagingArea(ann);
            ASSERT_NE(annPane, nullptr);
            annPane->setName(QString::fromStdString(hostile));
            expectOneLineTall(annPane->getChatHeaderComponent()->findChild<QLabel*>("nameLabel"), "new header name");
            expectOneLineTall(annPane->getChatHeaderComponent()->findChild<QLabel*>("lastSeenLabel"),
                              "new header status");
            annPane->getFriendProfileComponent()->setName("name: " + QString::fromStdString(hostile));
            expectOneLineTall(annPane->getFriendProfileComponent()->getNameLabel(), "friend profile name");
            {
                NotificationWidget toast(ann, Theme::DARK, screen);
                expectOneLineTall(toast.findChild<plaintext::ElidedLabel*>(), "notification name");
            }

            // A search card wraps the name into its two lines, never more.
            FriendComponent* card = searchResult("carl_user" + std::to_string(n), hostile);
            ASSERT_NE(card, nullptr);
            QLabel* cardName = card->findChild<QLabel*>("nameLabel");
            ASSERT_NE(cardName, nullptr);
            EXPECT_LE(cardName->text().count(u'\n'), 1);
            EXPECT_FALSE(hasLineBreak(QString(cardName->text()).remove(u'\n')));
            list()->getSearchEdit()->setText(QString());
            drain();

            // The model keeps the text as it came.
            auto lock = client->lockState();
            EXPECT_EQ(bob->friendName, hostile);
            EXPECT_EQ(m->time, hostile);
        }
    });
    EXPECT_EQ(ending, "");
}

// "a" and twenty million combining marks, 40 MB of UTF-8 in one message: its
// bubble reads only the start of it, at every build; Copy gives all of it.
TEST_F(HostileTextTest, AMessageOfTwentyMillionMarksIsBuiltFromItsStartAndCopiedWhole) {
    const std::string ending = runBounded([&] {
        setUpWindow();
        Chat* ann = addChat("ann_user", 0, 1);
        ChatsWidget* screen = openChatScreen();
        screen->onSetChatMessagingArea(ann, entryOf("ann_user"));
        drain();
        MessagingAreaComponent* pane = screen->findMessagingArea("ann_user");
        ASSERT_NE(pane, nullptr);
        received(ann, "ordinary", "10:00");
        window->grab();

        std::string huge = "a";
        huge.reserve(40'000'001);
        for (int i = 0; i < 20'000'000; ++i) huge += "\u0301";
        auto* m = new Message;
        m->text = huge;
        m->time = "10:01";
        m->id = "{77777777-0000-0000-0000-000000000007}";
        {
            auto lock = client->lockState();
            ann->messages.push_back(m);
        }
        const double arrival = guiCpuOfQueued([&] { worker->onMessageReceived(sha256Hex("ann_user"), m); });
        EXPECT_LE(arrival, unclippedCeilingMs()) << "the arrival took " << arrival << " ms of GUI-thread CPU";
        MessageComponent* bubble = nullptr;
        withinFrame("the bubble built", [&] {
            bubble = componentOf(pane, m);
            if (bubble) bubble->grab();
        });
        ASSERT_NE(bubble, nullptr);
        ASSERT_NE(bubble->getInnerComponent(), nullptr);
        QLabel* label = bubble->getInnerComponent()->getTextLabel();
        const QString marker = QString::fromUtf8(plaintext::kShortenedMarker);
        EXPECT_TRUE(label->text() ==
                    "a" + QString::fromUtf8("\u0301").repeated(ShownText::kMarksPerBase) + marker)
            << label->text().left(40).toStdString();
        // Built again, as a pane that was let go builds it.
        withinFrame("the bubble built again", [&] {
            MessageComponent again(nullptr, pane, m, Theme::DARK);
            again.grab();
        });

        // Copy gives the message as it came, read from the model.
        auto* selectable = dynamic_cast<SelectableText*>(label);
        ASSERT_NE(selectable, nullptr);
        selectable->makeSelectable();
        QGuiApplication::clipboard()->setText("before");
        QTest::keyClick(label, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
        const QString copied = QGuiApplication::clipboard()->text();
        EXPECT_EQ(copied.size(), 20'000'001);
        EXPECT_TRUE(copied == QString::fromStdString(huge)) << "Ctrl+C gives the whole message";

        // The same as the caption of a file.
        auto* files = new Message;
        files->text = huge;
        files->time = "10:02";
        files->id = "{77777777-0000-0000-0000-000000000008}";
        fileWrapper file;
        file.file.fileName = "notes.txt";
        file.file.fileSize = "10";
        file.file.messageId = files->id;
        files->files.push_back(file);
        {
            auto lock = client->lockState();
            ann->messages.push_back(files);
        }
        const double filesArrival = guiCpuOfQueued([&] { worker->onMessageReceived(sha256Hex("ann_user"), files); });
        EXPECT_LE(filesArrival, unclippedCeilingMs()) << "the arrival took " << filesArrival << " ms";
        MessageComponent* filesBubble = nullptr;
        withinFrame("the files bubble built", [&] { filesBubble = componentOf(pane, files); });
        ASSERT_NE(filesBubble, nullptr);
        auto* filesComponent = filesBubble->findChild<FilesComponent*>();
        ASSERT_NE(filesComponent, nullptr);
        ASSERT_NE(filesComponent->getCaptionItem(), nullptr);
        EXPECT_TRUE(filesComponent->getCaptionItem()->getTextLabel()->text() == label->text());

        auto lock = client->lockState();
        EXPECT_EQ(m->text.size(), huge.size()) << "stored whole";
        EXPECT_EQ(files->text.size(), huge.size()) << "stored whole";
    });
    EXPECT_EQ(ending, "");
}

// A friend's status flipping twenty thousand times reaches the GUI thread as
// one call, which shows the newest; a statuses list between flips keeps its place.
TEST_F(HostileTextTest, TwentyThousandStatusFlipsCostOneUpdateAndTheNewestShows) {
    const std::string ending = runBounded([&] {
        setUpWindow();
        Chat* bob = addChat("bob_user", 0);
        addChat("ann_user", 1);
        ChatsWidget* screen = openChatScreen();
        screen->onSetChatMessagingArea(bob, entryOf("bob_user"));
        drain();
        window->grab();
        MessagingAreaComponent* pane = screen->findMessagingArea("bob_user");
        ASSERT_NE(pane, nullptr);
        QLabel* status = pane->getChatHeaderComponent()->findChild<QLabel*>("lastSeenLabel");
        ASSERT_NE(status, nullptr);
        auto dot = [&] { return entryOf("bob_user")->online(); };
        const std::string bobHash = sha256Hex("bob_user"), annHash = sha256Hex("ann_user");
        const std::string away = "last seen: 2001-02-03 04:05:06";
        auto flips = [&](WorkerQt& w, int count, const std::string& last) {
            for (int i = 0; i < count - 1; ++i) w.setFriendStatus(bobHash, i % 2 ? "online" : away);
            w.setFriendStatus(bobHash, last);
        };
        // Warm: the header's styles for both kinds of status.
        std::thread([&] { flips(*worker, 2, "online"); }).join();
        drain();

        const double took = guiCpuOfQueued([&] { flips(*worker, 20'000, away); });
        EXPECT_LE(took, unclippedCeilingMs()) << "20,000 flips took " << took << " ms of GUI-thread CPU";
        EXPECT_EQ(status->text().toStdString(), formatLastSeen(away));
        EXPECT_FALSE(dot());
        const double again = guiCpuOfQueued([&] { flips(*worker, 20'000, "online"); });
        EXPECT_LE(again, unclippedCeilingMs()) << "20,000 flips took " << again << " ms of GUI-thread CPU";
        EXPECT_EQ(status->text(), "online");
        EXPECT_TRUE(dot());

        // A statuses list between flips: what came last shows, and another friend's flips go on their own.
        std::thread([&] {
            flips(*worker, 1000, "online");
            worker->setFriendStatus(annHash, "online");
            worker->updateChatStatuses({{bobHash, "from the list"}});
        }).join();
        drain();
        EXPECT_EQ(status->text(), "from the list");
        EXPECT_FALSE(dot());
        EXPECT_TRUE(entryOf("ann_user")->online());
        std::thread([&] {
            flips(*worker, 1000, "online");
            worker->updateChatStatuses({{bobHash, "from the list"}});
            flips(*worker, 1000, away);
            worker->setFriendStatus(annHash, away);
        }).join();
        drain();
        EXPECT_EQ(status->text().toStdString(), formatLastSeen(away));
        EXPECT_FALSE(dot());
        EXPECT_FALSE(entryOf("ann_user")->online());
    });
    EXPECT_EQ(ending, "");
}

// A status of 64 MB, as a friend's status and in the statuses list: only its
// start is copied, converted and formatted; the model keeps it whole.
TEST_F(HostileTextTest, ASixtyFourMebibyteStatusIsShownFromItsStart) {
    const std::string ending = runBounded([&] {
        setUpWindow();
        Chat* bob = addChat("bob_user", 0);
        ChatsWidget* screen = openChatScreen();
        screen->onSetChatMessagingArea(bob, entryOf("bob_user"));
        drain();
        window->grab();
        MessagingAreaComponent* pane = screen->findMessagingArea("bob_user");
        ASSERT_NE(pane, nullptr);
        ChatHeaderComponent* header = pane->getChatHeaderComponent();
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        // Kept once, in the model, and read from there: the test's memory bound has no room for copies.
        {
            auto lock = client->lockState();
            bob->friendLastSeen = "last seen: " + std::to_string(local.tm_year + 1900) + "-01-01 ";
            bob->friendLastSeen.append(64u << 20, 'W');
        }
        const std::string& huge = bob->friendLastSeen;
        // What shows is the start of the time: the whole of it is not needed to tell.
        const QString whole(4 * plaintext::kShownNameLength, u'W');
        const double took = guiCpuOfQueued([&] { worker->setFriendStatus(sha256Hex("bob_user"), huge); });
        EXPECT_LE(took, unclippedCeilingMs()) << "the status took " << took << " ms of GUI-thread CPU";
        expectClippedWithinFrame(header->findChild<QLabel*>("lastSeenLabel"), header, whole, "header status");
        const double listed = guiCpuOfQueued([&] {
            std::vector<std::pair<std::string, std::string>> statuses;
            statuses.emplace_back(sha256Hex("bob_user"), huge);
            worker->updateChatStatuses(statuses);
        });
        EXPECT_LE(listed, unclippedCeilingMs()) << "the statuses took " << listed << " ms of GUI-thread CPU";
        expectClippedWithinFrame(header->findChild<QLabel*>("lastSeenLabel"), header, whole, "header status, statuses");
        EXPECT_FALSE(entryOf("bob_user")->online());
        auto lock = client->lockState();
        EXPECT_EQ(bob->friendLastSeen.size(), (64u << 20) + 22) << "kept whole";
    });
    EXPECT_EQ(ending, "");
}

}  // namespace
}  // namespace windowtest

#undef HOSTILE_TEXT_ASAN
