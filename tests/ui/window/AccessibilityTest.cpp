// Every control a user can click is reachable by assistive tools on every
// screen, and without a compositor no window is left see-through.
#include "WindowFixture.h"

#include "TempDir.h"
#include "ui/chats/NotificationWidget.h"
#include "ui/common/Compositing.h"
#include "ui/common/Pressable.h"
#include "ui/common/UiHooks.h"
#include "ui/conversation/MessagingAreaComponent.h"
#include "ui/profile/ProfileEditorWidget.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

#include <fstream>
#include <functional>
#include <string>

namespace {

using windowtest::WindowTest;

// Builds the chain from the top-level ancestor down to w by prepending each parent: class names,
// with "#objectName" where one is set, joined by " > ". A button named "ok" in a plain dialog
// gives "QDialog > QPushButton#ok".
std::string describe(const QWidget* w) {
    std::string out;
    for (const QWidget* p = w; p; p = p->parentWidget()) {
        out = std::string(p->metaObject()->className()) +
              (p->objectName().isEmpty() ? "" : "#" + p->objectName().toStdString()) + (out.empty() ? "" : " > ") + out;
    }
    return out;
}

// Buttons, sliders (scroll bars aside) and the painted controls under root,
// hidden or not: each has a name, and a painted one a press action.
int expectReachable(QWidget* root, const std::string& screen) {
    // findChildren is recursive and ignores visibility, so hidden pages and controls are checked
    // too. root itself is added in case it is a control.
    QList<QWidget*> all = root->findChildren<QWidget*>();
    all.prepend(root);
    int clickable = 0;
    for (QWidget* w : all) {
        // Painted controls are recognised by their Pressable base.
        const bool painted = dynamic_cast<Pressable*>(w) != nullptr;
        // Scroll bars are sliders too, but they are left out of the check.
        const bool slider = qobject_cast<QAbstractSlider*>(w) && !qobject_cast<QScrollBar*>(w);
        if (!painted && !slider && !qobject_cast<QAbstractButton*>(w)) continue;
        ++clickable;
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
        // A missing interface is reported and the loop goes on, so the remaining controls are
        // still checked.
        if (!iface) {
            ADD_FAILURE() << screen << ": no accessible interface for " << describe(w);
            continue;
        }
        EXPECT_FALSE(iface->text(QAccessible::Name).trimmed().isEmpty()) << screen << ": no name for " << describe(w);
        // A disabled painted control needs only a name; an enabled one must also offer the press
        // action.
        if (painted && w->isEnabled()) {
            QAccessibleActionInterface* actions = iface->actionInterface();
            EXPECT_TRUE(actions && actions->actionNames().contains(QAccessibleActionInterface::pressAction()))
                << screen << ": no press action for " << describe(w);
        }
    }
    // Callers expect a count above 0, so a screen whose controls were not found cannot pass by
    // checking nothing.
    return clickable;
}

// The visible windows besides the main one: overlays, dialogs, pop-ups.
QList<QWidget*> otherWindows(QWidget* main) {
    // The visibility test leaves out top-level widgets that exist but are hidden.
    QList<QWidget*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != main && w->isVisible()) out << w;
    return out;
}

class ReachableTest : public WindowTest {
protected:
    // drain lets the pop-ups appear before otherWindows looks for them.
    void openEveryPopUp(MessagingAreaComponent* pane) {
        pane->openFriendProfile();
        pane->openChatPropertiesDialog();
        list()->openHiddenButtonHintDialog();
        drain();
    }

    // Runs inside the modal dialog that call opens, then closes every dialog it left open.
    void insideModal(const std::function<void()>& call, const std::function<void()>& inside) {
        // The zero-time timer is queued before call() enters the dialog's own event loop, and that
        // loop runs it, so inside() sees the open dialog. Rejecting each visible modal dialog then
        // ends the loop and lets call() return. ran fails the test if the timer never fired.
        bool ran = false;
        QTimer::singleShot(0, window, [&] {
            ran = true;
            inside();
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->isModal()) d->reject();
        });
        call();
        drain();
        // Dialogs released with deleteLater are destroyed here, so they are gone before the next
        // step looks at the top-level windows.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(ran);
    }
};

TEST_F(ReachableTest, EveryClickableControlOnEveryScreenHasANameAndPaintedOnesAPressAction) {
    window->setupLoginWidget();
    window->show();
    drain();
    // Each screen must expose at least one clickable control.
    EXPECT_GT(expectReachable(window, "sign-in"), 0);

    window->setupGreetWidget();
    drain();
    EXPECT_GT(expectReachable(window, "welcome"), 0);

    addChat("alice", 0, 3);
    addChat("bob", 1, 2, false);
    openChatScreen();
    ChatComponent* alice = entryOf("alice");
    ASSERT_NE(alice, nullptr);
    alice->press();
    drain();
    MessagingAreaComponent* pane = window->getChatsWidget()->getCurrentMessagingAreaComponent();
    ASSERT_NE(pane, nullptr);
    EXPECT_GT(expectReachable(window, "chat screen"), 0);
    openEveryPopUp(pane);
    // Each pop-up window is checked as a root of its own and named "pop-up" in failures.
    for (QWidget* w : otherWindows(window)) expectReachable(w, "pop-up");
    pane->closeFriendProfile();
    pane->closeChatPropertiesDialog();
    list()->closeHiddenButtonHintDialog();
    drain();

    // The notification is built on its own, with no parent, and checked as its own root.
    NotificationWidget notification(alice->getChat(), Theme::LIGHT, nullptr);
    EXPECT_GT(expectReachable(&notification, "notification"), 0);

    // The files dialog of the attach button.
    {
        std::ofstream("notes.txt") << "some notes";
        // Starts from the hooks in force, so only the multi-file picker is replaced. It answers
        // notes.txt, which the attach button then lists in the selected-files dialog.
        uihooks::Hooks h = uihooks::hooks();
        h.getOpenFileNames = [](QWidget*, const QString&, const QString&, const QString&) {
            return QStringList{QStringLiteral("notes.txt")};
        };
        uihooks::ScopedHooks picker(h);
        insideModal([&] { pane->onAttachFileClicked(); },
                    [&] {
                        QDialog* files = pane->getSelectedFilesDialog();
                        // An ASSERT here leaves only this inner lambda, so insideModal still
                        // closes the dialog.
                        ASSERT_NE(files, nullptr);
                        EXPECT_GT(expectReachable(files, "selected files"), 0);
                    });
    }

    // The profile editor, page by page.
    insideModal([&] { list()->openEditUserDialogWidnow(); },
                [&] {
                    ProfileEditorWidget* editor = list()->getProfileEditorWidget();
                    ASSERT_NE(editor, nullptr);
                    EXPECT_GT(expectReachable(editor, "profile fields"), 0);
                    // The pages are switched within a single modal run, ending back on the fields
                    // page.
                    editor->setPasswordEditor();
                    EXPECT_GT(expectReachable(editor, "profile password"), 0);
                    editor->setPhotoEditor();
                    EXPECT_GT(expectReachable(editor, "profile photo"), 0);
                    editor->setFieldsEditor();
                });
}

TEST_F(ReachableTest, TheChatEntrysPressActionOpensItsChatAsAClickDoes) {
    addChat("alice", 0, 1);
    addChat("bob", 1, 1);
    openChatScreen();
    ChatComponent* bob = entryOf("bob");
    ASSERT_NE(bob, nullptr);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(bob);
    ASSERT_NE(iface, nullptr);
    // The entry is named after the action a click performs.
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Open chat with Name of bob"));
    ASSERT_NE(iface->actionInterface(), nullptr);
    iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    drain();
    MessagingAreaComponent* pane = window->getChatsWidget()->getCurrentMessagingAreaComponent();
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->getChat()->friendLogin, "bob");

    // Pressing the open entry again, like clicking it, changes nothing.
    iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    drain();
    // Comparing pointers shows that the same pane stays open, not a new pane for the same chat.
    EXPECT_EQ(window->getChatsWidget()->getCurrentMessagingAreaComponent(), pane);
}

TEST_F(ReachableTest, WithoutACompositorNoOverlayOrDialogIsSeeThrough) {
    // Within this scope the app is told that no compositor is running.
    compositing::ScopedOverride none(false);
    addChat("alice", 0, 2);
    openChatScreen();
    entryOf("alice")->press();
    drain();
    MessagingAreaComponent* pane = window->getChatsWidget()->getCurrentMessagingAreaComponent();
    ASSERT_NE(pane, nullptr);
    const auto expectOpaque = [&](const std::string& what) {
        int seen = 0;
        for (QWidget* w : otherWindows(window)) {
            ++seen;
            EXPECT_FALSE(w->testAttribute(Qt::WA_TranslucentBackground)) << what << ": " << describe(w);
        }
        // A check over no windows would pass vacuously, so at least one window must be seen.
        EXPECT_GT(seen, 0) << what;
    };
    openEveryPopUp(pane);
    expectOpaque("pop-ups");
    pane->closeFriendProfile();
    pane->closeChatPropertiesDialog();
    list()->closeHiddenButtonHintDialog();
    drain();

    insideModal([&] { list()->openEditUserDialogWidnow(); }, [&] { expectOpaque("profile editor"); });

    NotificationWidget notification(entryOf("alice")->getChat(), Theme::DARK, nullptr);
    // The notification is never shown, so otherWindows would not list it; its attribute is checked
    // directly.
    EXPECT_FALSE(notification.testAttribute(Qt::WA_TranslucentBackground));
}

// A screen reader reads what the header shows: the update button's two texts,
// the hide button's state and the connection label, each as it changes.
TEST_F(ReachableTest, TheHeadersControlsAreNamedByTheTextTheyShowAsItChanges) {
    addChat("alice", 0, 1);
    openChatScreen();
    const auto nameOf = [](QWidget* w) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
        return iface ? iface->text(QAccessible::Name).trimmed() : QStringLiteral("<none>");
    };
    QPushButton* update = list()->getUpdateButton();
    QPushButton* hide = list()->getHideButton();
    // The hide button's name follows its text each time it is toggled.
    EXPECT_EQ(nameOf(hide), "Visible");
    hide->click();
    EXPECT_EQ(nameOf(hide), "Hidden");
    hide->click();
    EXPECT_EQ(nameOf(hide), "Visible");

    list()->showUpdateButton();
    ASSERT_TRUE(update->isVisible());
    // The name must equal the text the button shows now, and after the click its new text.
    EXPECT_EQ(nameOf(update), update->text());
    EXPECT_EQ(nameOf(update), "Cosmic Pause (Update Needed)");
    update->click();
    EXPECT_EQ(nameOf(update), "Quantum Core Loading...");

    list()->showConnectionDownLabel();
    QLabel* label = list()->getStatusLabel();
    ASSERT_TRUE(label->isVisible());
    EXPECT_EQ(nameOf(label), "Galactic Silence (Connection Lost)");
}

}  // namespace
