// The chat screen goes while something of it still runs (the profile editor's
// modal dialog), and what the bridge hands over for a screen that is not
// there, or goes, is freed (the ASan build's LeakSanitizer checks that).

#include "UiTestUtil.h"
#include "WindowFixture.h"

#include "model/Avatar.h"
#include "model/FriendInfo.h"
#include "ui/chats/FriendSearchDialogComponent.h"
#include "ui/common/AvatarIcon.h"
#include "ui/profile/ProfileEditorWidget.h"
#include "ui/signin/LoginWidget.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QTimer>

#include <thread>

namespace windowtest {
namespace {

std::vector<QDialog*> openDialogs(const QString& title) {
    std::vector<QDialog*> out;
    for (QWidget* w : QApplication::allWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->windowTitle() == title && d->isVisible()) out.push_back(d);
    return out;
}

TEST_F(WindowTest, ARefusedReloginWhileTheProfileEditorIsOpenClosesTheEditorWithTheScreen) {
    openChatScreen();
    QPointer<ProfileEditorWidget> editor = list()->getProfileEditorWidget();
    bool replacedInside = false;
    // Runs inside the editor's modal loop: the bridge's sign-in screen (a refused re-login) replaces the chat screen.
    QTimer::singleShot(0, window, [&] {
        ASSERT_EQ(openDialogs("Profile Editor").size(), 1u);
        std::thread([&] { worker->setupLoginWidget(); }).join();
        replacedInside = true;
    });
    // Only when the dialog outlives the screen: closing it must not reach the gone chat list.
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, [] {
        for (QDialog* d : openDialogs("Profile Editor")) d->reject();
    });
    safety.start(10000);

    uitest::mouse(*list()->getAvatarIcon(), QEvent::MouseButtonRelease, QPoint(5, 5));
    EXPECT_TRUE(replacedInside);
    EXPECT_TRUE(safety.isActive()) << "the dialog stayed over the sign-in screen";
    safety.stop();
    drain();

    EXPECT_EQ(window->getChatsWidget(), nullptr);
    EXPECT_NE(window->getLoginWidget(), nullptr);
    EXPECT_TRUE(editor.isNull());
    EXPECT_TRUE(openDialogs("Profile Editor").empty());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(WindowTest, TheProfileEditorOpensAgainAfterItWasClosed) {
    openChatScreen();
    for (int round = 0; round < 2; ++round) {
        QTimer::singleShot(0, window, [] {
            for (QDialog* d : openDialogs("Profile Editor")) d->reject();
        });
        list()->openEditUserDialogWidnow();
        drain();
        EXPECT_TRUE(openDialogs("Profile Editor").empty());
        ASSERT_NE(list()->getProfileEditorWidget(), nullptr);
        EXPECT_EQ(list()->getProfileEditorWidget()->parent(), list());
    }
}

// What operations 10 (search avatar), 15 (search results) and 37 (own avatar) carry.
struct Carried {
    Avatar* ownAvatar;
    Avatar* searchAvatar;
    FriendInfo* found;
};

Carried makeCarried() {
    Carried c;
    c.ownAvatar = new Avatar;
    c.ownAvatar->data = uitest::pngBytes(Qt::red, 8);
    c.searchAvatar = new Avatar;
    c.searchAvatar->data = uitest::pngBytes(Qt::green, 8);
    c.found = new FriendInfo;
    c.found->setLogin("carl_user");
    c.found->setLoginHash(sha256Hex("carl_user"));
    c.found->setName("Carl");
    return c;
}

void report(WorkerQt& worker, const Carried& c) {
    std::thread([&] {
        WorkerUI& ui = worker;
        ui.supplyNewFriendsList({c.found});
        ui.supplyAvatar(c.searchAvatar, sha256Hex("carl_user"));
        ui.setAvatar(c.ownAvatar);
    }).join();
}

TEST_F(WindowTest, SearchResultsAndAvatarsAreShownAndFreedWithAChatScreen) {
    openChatScreen();
    list()->getSearchEdit()->setText("carl");
    const Carried c = makeCarried();
    report(*worker, c);
    drain();
    ASSERT_TRUE(uitest::settleDecodes());
    // Shown: the own avatar in the list's header, the result with its picture as a card.
    EXPECT_EQ(list()->getAvatarIcon()->icon().pixmap(8, 8).toImage().pixelColor(4, 4), QColor(Qt::red));
    EXPECT_EQ(list()->getFriendSearchDialogComponent()->getFriendComponents().count(sha256Hex("carl_user")), 1u);
    // Repeated arrivals of the own avatar are each freed once drawn.
    for (int i = 0; i < 3; ++i) {
        auto* again = new Avatar;
        again->data = uitest::pngBytes(Qt::blue, 8);
        std::thread([&] { worker->setAvatar(again); }).join();
        drain();
        ASSERT_TRUE(uitest::settleDecodes());
    }
    EXPECT_EQ(list()->getAvatarIcon()->icon().pixmap(8, 8).toImage().pixelColor(4, 4), QColor(Qt::blue));
}

TEST_F(WindowTest, WhatArrivesForNoChatScreenIsFreed) {
    enum class Path { NoScreenYet, SignInScreen, ScreenGoneBeforeTheCall, BridgeDetachedBeforeTheCall };
    for (Path path : {Path::NoScreenYet, Path::SignInScreen, Path::ScreenGoneBeforeTheCall,
                      Path::BridgeDetachedBeforeTheCall}) {
        SCOPED_TRACE(static_cast<int>(path));
        if (path == Path::SignInScreen) window->setupLoginWidget();
        if (path == Path::ScreenGoneBeforeTheCall || path == Path::BridgeDetachedBeforeTheCall) {
            openChatScreen();
            list()->getSearchEdit()->setText("carl");
        }
        report(*worker, makeCarried());
        // Queued, not yet run: the screen or the bridge goes first.
        if (path == Path::ScreenGoneBeforeTheCall) window->setupLoginWidget();
        if (path == Path::BridgeDetachedBeforeTheCall) worker->detach();
        drain();
        EXPECT_EQ(window->getChatsWidget() != nullptr, path == Path::BridgeDetachedBeforeTheCall);
    }
}

}  // namespace
}  // namespace windowtest
