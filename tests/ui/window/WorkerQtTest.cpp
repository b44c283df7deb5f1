// The client's reports reach the widgets: by name, on the GUI thread, and
// never through a pointer that has gone.

#include "PictureFiles.h"
#include "UiTestUtil.h"
#include "WindowFixture.h"

#include "model/Avatar.h"
#include "model/FriendInfo.h"
#include "ui/chats/AddChatDialogComponent.h"
#include "ui/chats/NotificationWidget.h"
#include "ui/common/PictureDecoder.h"
#include "ui/chats/EditComponent.h"
#include "ui/chats/FriendSearchDialogComponent.h"
#include "ui/conversation/ChatHeaderComponent.h"
#include "ui/conversation/MessageComponent.h"
#include "ui/conversation/MessagingAreaComponent.h"
#include "ui/profile/FieldsEditComponent.h"
#include "ui/profile/PasswordEditComponent.h"
#include "ui/profile/ProfileEditorWidget.h"

#include <QBuffer>
#include <QDialog>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include "ui/common/AvatarIcon.h"
#include <QMetaMethod>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace windowtest {
namespace {

// Every slot the bridge reaches by name, as the widgets must declare it.
struct Posted {
    const QMetaObject* meta;
    const char* signature;
};

const std::vector<Posted>& postedSlots() {
    static const std::vector<Posted> table = {
        {&MainWindow::staticMetaObject, "setupGreetWidget()"},
        {&MainWindow::staticMetaObject, "updateRegistrationUIRedBorder()"},
        {&MainWindow::staticMetaObject, "setupChatsWidget()"},
        {&MainWindow::staticMetaObject, "updateAuthorizationUIRedBorder()"},
        {&MainWindow::staticMetaObject, "setupLoginWidget()"},
        {&MainWindow::staticMetaObject, "setTheme(bool)"},
        {&MainWindow::staticMetaObject, "showConnectionErrorDialog()"},
        {&ChatsWidget::staticMetaObject, "removeRightComponent()"},
        {&ChatsWidget::staticMetaObject, "createAndSetMessagingAreaComponent(Chat*)"},
        {&ChatsWidget::staticMetaObject, "createAndAddChatComponentToList(Chat*)"},
        {&ChatsWidget::staticMetaObject, "closeAddChatDialog()"},
        {&ChatsWidget::staticMetaObject, "showNotification(Chat*)"},
        {&ChatsWidget::staticMetaObject, "createMessagingComponent(std::string,Chat*)"},
        {&ChatsWidget::staticMetaObject, "updateAndRestart()"},
        {&ChatsListComponent::staticMetaObject, "showConnectionDownLabel()"},
        {&ChatsListComponent::staticMetaObject, "removeConnectionDownLabel()"},
        {&ChatsListComponent::staticMetaObject, "disableProfileButton()"},
        {&ChatsListComponent::staticMetaObject, "activateProfileButton()"},
        {&ChatsListComponent::staticMetaObject, "popUpComponent(ChatComponent*)"},
        {&ChatsListComponent::staticMetaObject, "addChatComponent(Theme,Chat*,bool)"},
        {&ChatsListComponent::staticMetaObject, "showUpdateButton()"},
        {&ChatsListComponent::staticMetaObject, "setNameFieldInProfileEditorWidget(std::string)"},
        {&ChatsListComponent::staticMetaObject, "setAvatar(Avatar*)"},
        {&ChatsListComponent::staticMetaObject, "setAvatarInProfileEditorWidget(Avatar*)"},
        {&PasswordEditComponent::staticMetaObject, "showNewPasswordInput()"},
        {&PasswordEditComponent::staticMetaObject, "showErrorLabelPasswordInput()"},
        {&FieldsEditComponent::staticMetaObject, "setErrorText(QString)"},
        {&ProfileEditorWidget::staticMetaObject, "close()"},
        {&FriendSearchDialogComponent::staticMetaObject, "supplyNewFriendsList(std::vector<FriendInfo*>)"},
        {&ChatComponent::staticMetaObject, "setAvatar(QPixmap)"},
        {&ChatComponent::staticMetaObject, "setLastMessageAsIncomingFilesIndicator()"},
        {&ChatComponent::staticMetaObject, "setOnlineIndicator(bool)"},
        {&ChatComponent::staticMetaObject, "setLastMessage(QString)"},
        {&ChatComponent::staticMetaObject, "setName(QString)"},
        {&MessagingAreaComponent::staticMetaObject, "setAvatar(QPixmap)"},
        {&MessagingAreaComponent::staticMetaObject, "addDelimiterComponentIncomingFilesLoading()"},
        {&MessagingAreaComponent::staticMetaObject, "addMessage(Message*,bool)"},
        {&MessagingAreaComponent::staticMetaObject, "moveSliderDown(bool)"},
        {&MessagingAreaComponent::staticMetaObject, "setName(QString)"},
        {&ChatHeaderComponent::staticMetaObject, "swapLastSeenLabel(bool)"},
        {&ChatHeaderComponent::staticMetaObject, "setLastSeen(QString)"},
        {&MessageComponent::staticMetaObject, "setIsRead(bool)"},
        {&MessageComponent::staticMetaObject, "requestedFileUnLoadedError(fileWrapper)"},
        {&MessageComponent::staticMetaObject, "requestedFileLoaded(fileWrapper)"},
        {&MessageComponent::staticMetaObject, "setProgress(net::File,int)"},
        {&MessageComponent::staticMetaObject, "setRetry()"},
    };
    return table;
}

TEST(WorkerQtContract, EverySlotReachedByNameExistsWithTypesKnownByName) {
    registerMetaTypes();
    for (const Posted& p : postedSlots()) {
        SCOPED_TRACE(std::string(p.meta->className()) + "::" + p.signature);
        const QByteArray normalised = QMetaObject::normalizedSignature(p.signature);
        const int index = p.meta->indexOfMethod(normalised.constData());
        ASSERT_GE(index, 0) << "not declared as a slot or invokable";
        const QMetaMethod method = p.meta->method(index);
        EXPECT_NE(method.methodType(), QMetaMethod::Signal);
        for (const QByteArray& type : method.parameterTypes())
            EXPECT_TRUE(QMetaType::fromName(type).isValid()) << "type not registered by name: " << type.constData();
    }
}

// Qt's warnings (a slot that is not there, a bad argument) fail the test.
class WarningsFail {
public:
    WarningsFail() {
        std::lock_guard<std::mutex> lock(mutex());
        seen().clear();
        previous_ = qInstallMessageHandler(&WarningsFail::handle);
    }
    ~WarningsFail() { qInstallMessageHandler(previous_); }
    static std::vector<std::string> warnings() {
        std::lock_guard<std::mutex> lock(mutex());
        return seen();
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtDebugMsg || type == QtInfoMsg) return;
        // The offscreen platform's own notes about what it cannot do.
        if (text.startsWith("This plugin does not support")) return;
        std::lock_guard<std::mutex> lock(mutex());
        seen().push_back(text.toStdString());
    }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& seen() {
        static std::vector<std::string> s;
        return s;
    }
    QtMessageHandler previous_;
};

bool hasLabelText(QWidget* w, const QString& text) {
    for (QLabel* l : w->findChildren<QLabel*>())
        if (l->text() == text) return true;
    return false;
}

// Closes whatever modal dialog opens while it lives, noting its title.
class ModalCloser {
public:
    ModalCloser() {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                titles.push_back(d->windowTitle());
                d->reject();
            }
        });
        timer_.start();
    }
    std::vector<QString> titles;

private:
    QTimer timer_;
};

TEST_F(WindowTest, EveryOperationReachesALiveChatScreenWithoutAWarning) {
    Chat* ann = addChat("ann_user", 0, 3, false);
    Chat* bob = addChat("bob_user", 1, 2, true);
    auto* ownAvatar = new Avatar;  // the bridge frees it once shown
    ownAvatar->data = uitest::pngBytes(Qt::red, 8);
    bob->avatar = new Avatar;
    bob->avatar->data = uitest::pngBytes(Qt::blue, 8);
    openChatScreen();
    list()->openAddChatDialog();
    auto* incoming = new Message;
    incoming->text = "new one";
    incoming->id = "{11111111-0000-0000-0000-000000000001}";
    {
        auto lock = client->lockState();
        bob->messages.push_back(incoming);
    }
    // The search results take these over.
    auto* found = new FriendInfo;
    found->setLogin("carl_user");
    found->setLoginHash(sha256Hex("carl_user"));
    auto* searchAvatar = new Avatar;
    searchAvatar->data = uitest::pngBytes(Qt::green, 8);
    fileWrapper file;
    file.file.messageId = ann->messages.front()->id;
    file.file.fileName = "notes.txt";
    const std::string annHash = sha256Hex("ann_user");
    const std::string bobHash = sha256Hex("bob_user");

    WarningsFail failOnWarnings;
    ModalCloser closer;
    // The delivery and network threads report from outside the GUI thread.
    std::thread reporter([&] {
        WorkerUI& ui = *worker;
        ui.onChatCreated(ann);
        ui.setRedBorderToChatAddDialog();
        ui.showNewPasswordInput();
        ui.showErrorLabelPasswordInput();
        ui.showLoginAlreadyTaken();
        ui.supplyAvatar(searchAvatar, sha256Hex("carl_user"));
        ui.setFriendAvatar(bob->avatar, "bob_user");
        ui.showConnectionDownLabel();
        ui.removeConnectionDownLabel();
        ui.supplyNewFriendsList({found});
        ui.disableProfileButton();
        ui.activateProfileButton();
        ui.updateChatStatuses({{annHash, "online"}, {bobHash, "last seen: 01.01 10:00"}});
        ui.startTypingIndicator("ann_user");
        ui.showIncomingFilesIndicator(annHash);
        ui.stopTypingIndicator("ann_user");
        ui.onMessageReceived(bobHash, incoming);
        ui.updateChatInfo(bob);
        ui.setIsRead("ann_user", ann->messages.front()->id);
        ui.setFriendStatus(annHash, "online");
        ui.showUpdateButton();
        ui.requestedFileLoaded(annHash, file, false);
        ui.setProgress(annHash, file.file, 50);
        ui.setSendProgress(annHash, file.file, 60);
        ui.setRetry("ann_user", ann->messages.front());
        ui.requestedFileUnLoadedError(annHash, file);
        ui.setNameFieldInProfileEditorWidget("Me Renamed");
        ui.setAvatar(ownAvatar);
        ui.closeProfileEditor();
        ui.showConnectionError();
        ui.setTheme(false);
        ui.showConfigLoadErrorDialog();
        ui.updateAndRestart();
    });
    reporter.join();
    drain();
    for (const std::string& w : WarningsFail::warnings()) ADD_FAILURE() << w;

    // The window-level ones last: they replace the chat screen.
    std::thread screens([&] {
        worker->setupGreetWidget();
        worker->setupLoginWidget();
        worker->updateRegistrationUIRedBorder();
        worker->updateAuthorizationUIRedBorder();
        worker->setupChatsWidget();
    });
    screens.join();
    drain();
    for (const std::string& w : WarningsFail::warnings()) ADD_FAILURE() << w;
    EXPECT_NE(window->getChatsWidget(), nullptr);
    EXPECT_EQ(window->getTheme(), Theme::LIGHT);
}

// Operation 23, the incoming message -------------------------------------------

TEST_F(WindowTest, AnIncomingMessageMovesItsChatUpMarksItUnreadAndShowsItsPreview) {
    struct Row {
        const char* name;
        int layoutIndex;
        bool withFile;
        QString preview;
    };
    const std::vector<Row> rows = {
        {"already first", 0, false, "hello there"},
        {"third, text", 2, false, "hello there"},
        {"third, files only", 2, true, "file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        addChat("ann_user", 0);
        addChat("bob_user", 1);
        addChat("cid_user", 2);
        Chat* target = row.layoutIndex == 0 ? client->chats()[sha256Hex("ann_user")] : client->chats()[sha256Hex("cid_user")];
        openChatScreen();
        auto* m = new Message;
        m->text = row.withFile ? "" : "hello there";
        if (row.withFile) m->files.emplace_back();
        m->id = "{22222222-0000-0000-0000-000000000002}";
        {
            auto lock = client->lockState();
            target->messages.push_back(m);
        }
        std::thread([&] { worker->onMessageReceived(sha256Hex(target->friendLogin), m); }).join();
        drain();
        EXPECT_EQ(namesInListOrder().front(), target->friendLogin);
        EXPECT_EQ(target->layoutIndex, 0);
        if (row.layoutIndex == 2) {
            // Those above it move down by one.
            EXPECT_EQ(client->chats()[sha256Hex("ann_user")]->layoutIndex, 1);
            EXPECT_EQ(client->chats()[sha256Hex("bob_user")]->layoutIndex, 2);
        }
        ChatComponent* entry = entryOf(target->friendLogin);
        ASSERT_NE(entry, nullptr);
        EXPECT_TRUE(entry->isUnreadDotShown()) << "no chat is open";
        EXPECT_EQ(entry->previewText(), ChatComponent::previewOf(row.preview));
        // The chat was never opened: the message waits in the chat, and its pane shows it once built.
        EXPECT_EQ(window->getChatsWidget()->findMessagingArea(target->friendLogin), nullptr);
        MessagingAreaComponent* pane = window->getChatsWidget()->ensureMessagingArea(target);
        ASSERT_NE(pane, nullptr);
        int shown = 0;
        for (MessageComponent* c : pane->getMessageComponents()) shown += c->getMessage() == m ? 1 : 0;
        EXPECT_EQ(shown, 1);
    }
}

TEST_F(WindowTest, TheOpenPaneScrollsDownOnlyWhenItWasNearTheBottom) {
    Chat* ann = addChat("ann_user", 0, 60, true);
    ChatsWidget* screen = openChatScreen(QSize(1000, 500));
    screen->onSetChatMessagingArea(ann, entryOf("ann_user"));
    drain();
    MessagingAreaComponent* pane = screen->getCurrentMessagingAreaComponent();
    ASSERT_NE(pane, nullptr);
    QScrollBar* bar = pane->getScrollArea()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 40) << "the history must overflow the pane";
    for (int gap : {14, 15}) {
        SCOPED_TRACE(gap);
        bar->setValue(bar->maximum() - gap);
        auto* m = new Message;
        m->text = "gap " + std::to_string(gap);
        m->id = "{33333333-0000-0000-0000-00000000000" + std::to_string(gap % 10) + "}";
        {
            auto lock = client->lockState();
            ann->messages.push_back(m);
        }
        std::thread([&] { worker->onMessageReceived(sha256Hex("ann_user"), m); }).join();
        drain();
        if (gap == 14) EXPECT_EQ(bar->value(), bar->maximum());
        else EXPECT_LT(bar->value(), bar->maximum());
    }
}

TEST_F(WindowTest, ReportsNamingAMessageOrChatThatWentChangeNothing) {
    Chat* ann = addChat("ann_user", 1, 1);
    addChat("bob_user", 0);
    openChatScreen();
    // A message that never was in the chat (freed, or of another chat).
    Message stray;
    stray.text = "stray";
    const auto before = namesInListOrder();
    std::thread([&] {
        worker->onMessageReceived(sha256Hex("ann_user"), &stray);
        worker->setRetry("ann_user", &stray);
    }).join();
    drain();
    EXPECT_EQ(namesInListOrder(), before);
    EXPECT_EQ(ann->layoutIndex, 1);

    // A chat pointer no longer in the client's map.
    Chat gone;
    gone.friendLogin = "gone_user";
    std::thread([&] {
        worker->onChatCreated(&gone);
        worker->updateChatInfo(&gone);
    }).join();
    drain();
    EXPECT_EQ(entryOf("gone_user"), nullptr);
    EXPECT_EQ(window->getChatsWidget()->findMessagingArea("gone_user"), nullptr);
}

TEST_F(WindowTest, StatusesShowAsReceivedAndTheDotOnlyForExactlyOnline) {
    ChatsWidget* screen = nullptr;
    {
        Chat* chats[] = {addChat("ann_user", 0), addChat("bob_user", 1), addChat("cid_user", 2)};
        screen = openChatScreen();
        // Panes that exist, as after their chats were opened.
        for (Chat* chat : chats) ASSERT_NE(screen->ensureMessagingArea(chat), nullptr);
    }
    worker->applyChatStatuses(*window->getChatsWidget(), {{sha256Hex("ann_user"), "online"},
                                                         {sha256Hex("bob_user"), "Online"},
                                                         {sha256Hex("cid_user"), "online "}});
    struct Row {
        const char* login;
        QString header;
        bool dot;
    };
    for (const Row& row : std::vector<Row>{{"ann_user", "online", true}, {"bob_user", "Online", false},
                                          {"cid_user", "online ", false}}) {
        SCOPED_TRACE(row.login);
        MessagingAreaComponent* pane = window->getChatsWidget()->findMessagingArea(row.login);
        ASSERT_NE(pane, nullptr);
        EXPECT_TRUE(hasLabelText(pane->getChatHeaderComponent(), row.header));
        EXPECT_EQ(entryOf(row.login)->findChild<AvatarIcon*>()->isOnline(), row.dot);
    }
}

// The bridge remembers each login's hash: after a friend's login changed, reports under
// the new hash reach the chat's pane and entry, and those under the old one reach nothing.
TEST_F(WindowTest, ReportsByHashFollowAFriendsChangedLogin) {
    Chat* ann = addChat("ann_user", 0);
    ChatsWidget* screen = openChatScreen();
    ASSERT_NE(screen->ensureMessagingArea(ann), nullptr);
    auto dot = [&] { return entryOf(ann->friendLogin)->findChild<AvatarIcon*>()->isOnline(); };
    auto header = [&] { return screen->findMessagingArea(ann->friendLogin)->getChatHeaderComponent(); };
    const std::string oldHash = sha256Hex("ann_user"), newHash = sha256Hex("anna_user");

    std::thread([&] { worker->setFriendStatus(oldHash, "online"); }).join();
    drain();
    ASSERT_TRUE(dot());
    {
        auto lock = client->lockState();
        ann->friendLogin = "anna_user";
        client->chats().erase(oldHash);
        client->chats()[newHash] = ann;
    }
    struct Report {
        const std::string* hash;
        bool reaches;
    };
    for (const Report& r : {Report{&oldHash, false}, Report{&newHash, true}}) {
        SCOPED_TRACE(r.reaches ? "new hash" : "old hash");
        const bool wasOnline = dot();
        const std::string status = wasOnline ? "away" : "online";
        std::thread([&] {
            worker->setFriendStatus(*r.hash, status);
            worker->updateChatStatuses({{*r.hash, "last seen: " + *r.hash}});
        }).join();
        drain();
        EXPECT_EQ(dot(), r.reaches ? !wasOnline : wasOnline);
        EXPECT_EQ(hasLabelText(header(), QString::fromStdString("last seen: " + *r.hash)), r.reaches);
    }
}

// Reports carry the friend's hash from when they were made; the friend's login may
// change before the GUI thread carries them out. An arrival and a returned read
// receipt still reach the chat that holds their message, its entry and its pane.
TEST_F(WindowTest, AnArrivalAndAReturnedReceiptReportedBeforeALoginChangeReachTheirChat) {
    Chat* ann = addChat("ann_user", 1, 3);
    addChat("bob_user", 0);
    ChatsWidget* screen = openChatScreen();
    MessagingAreaComponent* pane = screen->ensureMessagingArea(ann);
    ASSERT_NE(pane, nullptr);
    const std::string oldHash = sha256Hex("ann_user"), newHash = sha256Hex("anna_user");
    auto* arrived = new Message;
    arrived->text = "sent before the change";
    arrived->id = "{44444444-0000-0000-0000-000000000001}";
    Message* receipted = ann->messages[1];
    {
        auto lock = client->lockState();
        ann->messages.push_back(arrived);
        receipted->isRead = false;  // as the client marks a message whose receipt came back
    }
    std::thread([&] {
        worker->onMessageReceived(oldHash, arrived);
        worker->receiptReturned(oldHash, receipted);
    }).join();
    {
        // The details with the new login are handled before the GUI thread's turn.
        auto lock = client->lockState();
        ann->friendLogin = "anna_user";
        client->chats().erase(oldHash);
        client->chats()[newHash] = ann;
    }
    drain();

    ChatComponent* entry = entryOf("anna_user");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->previewText(), ChatComponent::previewOf("sent before the change"));
    EXPECT_EQ(namesInListOrder().front(), "anna_user");
    EXPECT_EQ(pane->heldOf({arrived}).size(), 1u) << "the pane does not hold the arrival";
    bool unreadAgain = false;
    for (MessageComponent* c : pane->getUnreadMessageComponents()) unreadAgain = unreadAgain || c->getMessage() == receipted;
    EXPECT_TRUE(unreadAgain) << "the returned receipt is sent again from its pane";
}

TEST_F(WindowTest, AFriendSearchAvatarAfterTheSearchWasClearedIsDiscarded) {
    openChatScreen();
    FriendSearchDialogComponent* strip = list()->getFriendSearchDialogComponent();
    const std::string carl = sha256Hex("carl_user");
    // The strip holds a result for carl that waits for its picture: it gets a
    // card once the picture comes.
    auto waitingResult = [&] {
        auto* info = new FriendInfo;
        info->setLogin("carl_user");
        info->setLoginHash(carl);
        info->setHasAvatar(true);
        strip->supplyNewFriendsList({info});
        ASSERT_EQ(strip->getFriendComponents().count(carl), 0u);
    };
    auto supply = [&] {
        auto* avatar = new Avatar;
        avatar->data = uitest::pngBytes(Qt::green, 8);
        std::thread([&] { worker->supplyAvatar(avatar, carl); }).join();
        drain();
    };

    // With the search still typed, the picture completes the result.
    list()->getSearchEdit()->setText("carl");
    waitingResult();
    supply();
    EXPECT_EQ(strip->getFriendComponents().count(carl), 1u);

    // Cleared (or only blanks): the same result waits, but the picture that
    // comes now is freed (which ASan checks) and shows no card.
    for (const QString& text : {QString(""), QString("   ")}) {
        SCOPED_TRACE(text.toStdString());
        list()->getSearchEdit()->setText(text);
        waitingResult();
        supply();
        EXPECT_EQ(strip->getFriendComponents().count(carl), 0u);
    }
}

TEST_F(WindowTest, WithoutAChatScreenALostConnectionIsTheDialogAndWithItTheLabel) {
    window->show();
    {
        ModalCloser closer;
        std::thread([&] { worker->showConnectionError(); }).join();
        drain();
        EXPECT_EQ(closer.titles, std::vector<QString>{"Connection Error"});
    }

    openChatScreen();
    std::thread([&] { worker->showConnectionError(); }).join();
    drain();
    EXPECT_TRUE(list()->getStatusLabel()->isVisible());
    EXPECT_EQ(list()->getStatusLabel()->text(), "Galactic Silence (Connection Lost)");
}

// Operation 37's avatar: decoded off the GUI thread at avatar size --------------

TEST_F(WindowTest, AFriendsAvatarIsDecodedScaledOrReplacedByTheDefault) {
    struct Row {
        const char* name;
        std::string bytes;
        bool shown;  // false: the default picture
    };
    const std::string jpeg = (tmp() / "photo.jpg").string();
    picfiles::writeJpeg(jpeg, 4000, 3000);
    const std::string phone = (tmp() / "phone.jpg").string();
    picfiles::writeJpeg(phone, 8000, 6000);
    const std::vector<Row> rows = {
        // 12 megapixels: larger than the client makes avatars, still shown scaled.
        {"large photo", testutil::readFile(jpeg), true},
        // 48 megapixels: a picture may be that large, an avatar not.
        {"above the avatar limit", testutil::readFile(phone), false},
        // 900 megapixels by its header: never decoded.
        {"above the pixel limit", picfiles::headerOnlyPng(30000, 30000), false},
        {"not a picture", "garbage", false},
        // Small frames on a large logical screen, which is what Qt allocates.
        {"GIF screen bomb", picfiles::gifScreenBomb(8000, 8000, 799, 799), false},
        {"GIF screen above the avatar limit", picfiles::gifScreenBomb(4100, 4100, 10, 10), false},
        {"progressive JPEG of 1010 scans", picfiles::progressiveJpeg(1000, 1000, 1000), false},
    };
    // The entry scales what it is given to its side of 50; the header shows it as it is.
    const QPixmap fallback(":/resources/ChatsWidget/userFriend.png");
    const QImage entryFallback =
        QIcon(fallback.scaled(50, 50, Qt::KeepAspectRatio, Qt::SmoothTransformation)).pixmap(QSize(32, 32)).toImage();
    const QImage headerFallback = QIcon(fallback).pixmap(QSize(32, 32)).toImage();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string login = std::string("friend_") + std::to_string(&row - rows.data());
        Chat* chat = addChat(login, 0);
        chat->hasAvatar = true;
        chat->avatar = new Avatar;
        chat->avatar->data = row.bytes;
        ChatsWidget* screen = openChatScreen();
        ASSERT_NE(entryOf(login), nullptr);
        ASSERT_NE(screen->ensureMessagingArea(chat), nullptr);  // as after the chat was opened
        ASSERT_TRUE(uitest::settleDecodes());  // their own decodes of the chat's avatar
        // The entry and pane were made with some picture: start both from a known other one.
        for (AvatarIcon* icon : {entryOf(login)->findChild<AvatarIcon*>(),
                                 [&] {
                                     for (MessagingAreaComponent* p : screen->getMessagingAreaComponents())
                                         if (p->getChat() == chat) return p->getChatHeaderComponent()->findChild<AvatarIcon*>();
                                     return static_cast<AvatarIcon*>(nullptr);
                                 }()}) {
            ASSERT_NE(icon, nullptr);
            icon->setIcon(uitest::solidIcon(Qt::black));
        }
        std::thread([&] { worker->setFriendAvatar(chat->avatar, login); }).join();
        drain();  // the queued report asks for the decode
        QElapsedTimer clock;
        clock.start();
        while (pictures::pending() > 0 && clock.elapsed() < 60000) drain();
        drain();
        ASSERT_EQ(pictures::pending(), 0);

        const QImage entry = entryOf(login)->findChild<AvatarIcon*>()->icon().pixmap(QSize(32, 32)).toImage();
        MessagingAreaComponent* pane = nullptr;
        for (MessagingAreaComponent* p : screen->getMessagingAreaComponents())
            if (p->getChat() == chat) pane = p;
        ASSERT_NE(pane, nullptr);
        const QImage header = pane->getChatHeaderComponent()->findChild<AvatarIcon*>()->icon().pixmap(QSize(32, 32)).toImage();
        for (const auto& [shown, expectedFallback] : {std::pair(entry, entryFallback), std::pair(header, headerFallback)}) {
            ASSERT_FALSE(shown.isNull());
            if (row.shown)
                EXPECT_TRUE(uitest::colorNear(shown.pixelColor(16, 16), QColor(200, 60, 40), 10));
            else
                EXPECT_EQ(shown.convertToFormat(QImage::Format_ARGB32),
                          expectedFallback.convertToFormat(QImage::Format_ARGB32));
        }
    }
}

// Operation 37: the own avatar as the server sends it, freed once the calls return.
TEST_F(WindowTest, TheOwnAvatarFromTheServerIsDecodedOffTheGuiThreadFromACopy) {
    openChatScreen();
    ASSERT_TRUE(uitest::settleDecodes());
    AvatarIcon* icon = nullptr;
    for (AvatarIcon* i : list()->findChildren<AvatarIcon*>())
        if (i->accessibleName() == "Edit profile") icon = i;
    ASSERT_NE(icon, nullptr);
    auto* avatar = new Avatar;
    avatar->data = uitest::pngBytes(Qt::red, 200);
    std::thread([&] { worker->setAvatar(avatar); }).join();
    drain();  // the bridge frees the avatar once drawn; the decode may still run on its copy (ASan)
    ASSERT_TRUE(uitest::settleDecodes());
    EXPECT_TRUE(uitest::colorNear(icon->icon().pixmap(QSize(32, 32)).toImage().pixelColor(16, 16), Qt::red, 10));
}

// A friend's avatar updates: one decode waits per friend, and the newest shows.

// The friend's picture in the chat list, as its centre colour.
QColor entryColour(ChatComponent* entry) {
    const QImage shown = entry->findChild<AvatarIcon*>()->icon().pixmap(QSize(32, 32)).toImage();
    return shown.pixelColor(16, 16);
}

// A picture of noise, about 75 KB as PNG, tinted by colour.
std::string noisyPng(QColor colour) {
    QImage image(256, 256, QImage::Format_RGB32);
    quint32 seed = 12345;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int n = static_cast<int>(seed >> 28);  // 0..15
            image.setPixel(x, y, qRgb(colour.red() ^ n, colour.green() ^ n, colour.blue() ^ n));
        }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// A friend whose small black avatar shows in the open chat screen's list.
class AvatarUpdatesTest : public WindowTest {
protected:
    Chat* chatWithShownAvatar(const std::string& login) {
        Chat* chat = addChat(login, 0);
        chat->hasAvatar = true;
        chat->avatar = new Avatar;
        chat->avatar->data = uitest::pngBytes(Qt::black, 8);
        openChatScreen();
        EXPECT_NE(entryOf(login), nullptr);
        EXPECT_TRUE(uitest::settleDecodes());
        return chat;
    }
};

TEST_F(AvatarUpdatesTest, AThousandAvatarUpdatesOfOneFriendDecodeOnceOrTwiceAndTheNewestShows) {
    const std::string login = "friend_burst";
    Chat* chat = nullptr;
    ASSERT_NO_FATAL_FAILURE(chat = chatWithShownAvatar(login));

    // Both of the decoder's places are held meanwhile: by two reads of a pipe
    // that nobody writes until the end, however slow this machine is.
    const std::string gate = (tmp() / "gate").string();
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    QObject asker;
    for (int i = 0; i < 2; ++i)
        pictures::decodeFileLater(&asker, QString::fromStdString(gate), QSize(100, 100), [](QImage) {});
    const quint64 begunBefore = pictures::begun();

    const std::string older = noisyPng(QColor(200, 20, 20));
    const std::string newest = noisyPng(QColor(20, 200, 20));
    qint64 queuedPeak = 0;
    for (int i = 0; i < 1000; ++i) {
        {
            auto lock = client->lockState();
            chat->avatar->data = i == 999 ? newest : older;
        }
        worker->setFriendAvatar(chat->avatar, login);
        // Runs the bridge's posted report, which copies the bytes and asks for the decode.
        QCoreApplication::sendPostedEvents();
        queuedPeak = std::max(queuedPeak, pictures::queuedBytes());
    }
    // Opening the pipe's other end lets both reads go on; closing it ends them.
    const int writer = ::open(gate.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ::close(writer);
    ASSERT_TRUE(uitest::settleDecodes());
    // The two held places, then one or two of the friend's.
    const quint64 decodes = pictures::begun() - begunBefore;
    EXPECT_GE(decodes, 1u);
    EXPECT_LE(decodes, 2u);
    // At most one copy of the friend's avatar waits, not a thousand.
    EXPECT_LE(queuedPeak, static_cast<qint64>(newest.size()));
    EXPECT_TRUE(uitest::colorNear(entryColour(entryOf(login)), QColor(20, 200, 20), 16))
        << entryColour(entryOf(login)).name().toStdString();
}

TEST_F(AvatarUpdatesTest, AFriendsOlderAvatarThatDecodesLastIsNotShown) {
    const std::string login = "friend_twice";
    Chat* chat = nullptr;
    ASSERT_NO_FATAL_FAILURE(chat = chatWithShownAvatar(login));

    // A large one first, then a small one: both decode at once, the small one ends first.
    const std::string large = picfiles::solidPng(4000, 4000, QColor(200, 20, 20));
    const std::string small = uitest::pngBytes(QColor(20, 20, 200), 40);
    for (const std::string* bytes : {&large, &small}) {
        {
            auto lock = client->lockState();
            chat->avatar->data = *bytes;
        }
        worker->setFriendAvatar(chat->avatar, login);
        QCoreApplication::sendPostedEvents();
    }
    ASSERT_TRUE(uitest::settleDecodes());
    EXPECT_TRUE(uitest::colorNear(entryColour(entryOf(login)), QColor(20, 20, 200), 10))
        << entryColour(entryOf(login)).name().toStdString();
}

// A friend's avatar is decoded once for the chat entry, the pane header and a
// notification, and once more for each new picture, whoever shows it.
TEST_F(AvatarUpdatesTest, OneFriendsAvatarIsDecodedOnceForTheEntryThePaneAndANotification) {
    const std::string login = "friend_once";
    Chat* chat = addChat(login, 0);
    chat->hasAvatar = true;
    chat->avatar = new Avatar;
    chat->avatar->data = noisyPng(QColor(20, 200, 20));
    const quint64 begunBefore = pictures::begun();
    ChatsWidget* screen = openChatScreen();
    ASSERT_NE(entryOf(login), nullptr);
    MessagingAreaComponent* pane = screen->ensureMessagingArea(chat);
    ASSERT_NE(pane, nullptr);
    auto note = std::make_unique<NotificationWidget>(chat, Theme::DARK, nullptr, client.get());
    ASSERT_TRUE(uitest::settleDecodes());
    auto colourOf = [](QWidget* w) {
        return w->findChild<AvatarIcon*>()->icon().pixmap(QSize(32, 32)).toImage().pixelColor(16, 16);
    };
    const QColor green(20, 200, 20), blue(20, 20, 200);
    EXPECT_EQ(pictures::begun() - begunBefore, 1u);
    for (QWidget* w : {static_cast<QWidget*>(entryOf(login)), static_cast<QWidget*>(pane->getChatHeaderComponent()),
                       static_cast<QWidget*>(note.get())})
        EXPECT_TRUE(uitest::colorNear(colourOf(w), green, 16)) << colourOf(w).name().toStdString();

    // The same picture again from the server: nothing to decode.
    worker->setFriendAvatar(chat->avatar, login);
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(uitest::settleDecodes());
    EXPECT_EQ(pictures::begun() - begunBefore, 1u);

    // A new one: one decode for the entry, the pane and the next notification.
    {
        auto lock = client->lockState();
        chat->avatar->data = noisyPng(blue);
    }
    worker->setFriendAvatar(chat->avatar, login);
    QCoreApplication::sendPostedEvents();
    auto next = std::make_unique<NotificationWidget>(chat, Theme::DARK, nullptr, client.get());
    ASSERT_TRUE(uitest::settleDecodes());
    EXPECT_EQ(pictures::begun() - begunBefore, 2u);
    for (QWidget* w : {static_cast<QWidget*>(entryOf(login)), static_cast<QWidget*>(pane->getChatHeaderComponent()),
                       static_cast<QWidget*>(next.get())})
        EXPECT_TRUE(uitest::colorNear(colourOf(w), blue, 16)) << colourOf(w).name().toStdString();
}

}  // namespace
}  // namespace windowtest
