// The window: its screens, its four dialogs, presence on state changes and
// the orderly close.

#include "WindowFixture.h"

#include "ui/chats/HelloAreaComponent.h"
#include "ui/common/OverlayWidget.h"
#include "ui/window/Startup.h"

#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QWindowStateChangeEvent>

#include <functional>
#include <thread>

namespace windowtest {
namespace {

using namespace std::chrono_literals;

// Runs check on the dialog that the slot opens, then presses its button.
struct SeenDialog {
    // text ends up holding the last non-empty label the dialog has, because each later label
    // overwrites it. button holds the text of the first push button that findChild finds. All
    // fields stay empty when no modal dialog is up.
    QString title, text, button;
    QSize size;
    // Stays false both when the dialog lacks a child named mainWidget and when no dialog was found
    // at all.
    bool panelFound = false;
};

// The zero-delay timer is queued before open() runs, so it fires inside the dialog's own modal
// event loop. The lambda therefore reads the live dialog, then clicks its button, which ends that
// loop and lets open() return. Only then is seen returned.
SeenDialog runDialog(const std::function<void()>& open) {
    SeenDialog seen;
    QTimer::singleShot(0, [&seen] {
        // activeModalWidget is null when nothing modal is showing; the cast then yields null and
        // seen keeps its defaults.
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        seen.title = dialog->windowTitle();
        seen.size = dialog->size();
        seen.panelFound = dialog->findChild<QWidget*>("mainWidget") != nullptr;
        const auto labels = dialog->findChildren<QLabel*>();
        for (QLabel* l : labels)
            if (!l->text().isEmpty()) seen.text = l->text();
        if (auto* b = dialog->findChild<QPushButton*>()) {
            seen.button = b->text();
            // Clicking here is what closes the dialog; without a push button the dialog is left
            // open by this lambda.
            b->click();
        }
    });
    open();
    return seen;
}

TEST_F(WindowTest, DialogsShowTheirTextsAndTheirButtonsDoWhatTheySay) {
    struct Row {
        const char* name;
        std::function<void(MainWindow&)> open;
        QString title, textStart, button;
        // quits is true for the rows whose button should end the application, checked through the
        // fixture's quits counter.
        bool quits;
    };
    const std::vector<Row> rows = {
        {"already running", [](MainWindow& w) { w.showAlreadyRunningDialog(); }, "Application Already Running",
         "Application is already running!", "Close Application", true},
        {"configuration", [](MainWindow& w) { w.showConfigLoadErrorDialog(); }, "Configuration Error",
         "The configuration file could not be loaded.", "Close", false},
        {"connection", [](MainWindow& w) { w.showConnectionErrorDialog(); }, "Connection Error",
         "Network connection problem", "Close Application", true},
        {"double connection", [](MainWindow& w) { w.showDoubleConnectionErrorDialog(); },
         "Double Connection Error", "Double connection detected!", "Close Application", true},
    };
    window->show();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Reset for every row so each row counts only its own quits. For example, "configuration"
        // expects 0 even though "already running" before it counted 1.
        quits = 0;
        const SeenDialog seen = runDialog([&] { row.open(*window); });
        EXPECT_EQ(seen.title, row.title);
        EXPECT_TRUE(seen.text.startsWith(row.textStart)) << seen.text.toStdString();
        EXPECT_EQ(seen.button, row.button);
        EXPECT_TRUE(seen.panelFound);
        EXPECT_EQ(quits, row.quits ? 1 : 0);
        // The dialog and its overlay are freed once it closes.
        drain();
        // Flushing DeferredDelete runs any pending deleteLater calls, so a dialog or overlay freed
        // that way is already gone when findChildren looks.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(window->findChildren<OverlayWidget*>().isEmpty());
        EXPECT_TRUE(window->findChildren<QDialog*>().isEmpty());
    }
}

TEST_F(WindowTest, DialogsTakeTheWindowsTheme) {
    for (Theme t : {Theme::DARK, Theme::LIGHT}) {
        window->setCurrentTheme(t);
        QString sheet;
        // Same zero-delay technique as runDialog, but reject() closes the dialog without pressing
        // any button.
        QTimer::singleShot(0, [&sheet] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            sheet = dialog->findChild<QWidget*>("mainWidget")->styleSheet();
            dialog->reject();
        });
        window->showDoubleConnectionErrorDialog();
        // The colour is matched as a literal substring of the sheet, so the test depends on the
        // exact text "rgb(r, g, b)" with its spacing.
        EXPECT_TRUE(sheet.contains(isLightTheme(t) ? "rgb(229, 228, 226)" : "rgb(21, 21, 21)")) << sheet.toStdString();
    }
}

TEST_F(WindowTest, ScreensReplaceEachOtherAndOnlyTheShownOneIsKept) {
    window->setupLoginWidget();
    EXPECT_NE(window->getLoginWidget(), nullptr);
    EXPECT_EQ(window->getChatsWidget(), nullptr);
    // The QPointer becomes null once the login screen is actually destroyed, which shows that it
    // was freed rather than only detached.
    QPointer<QWidget> login = window->centralWidget();

    window->setupGreetWidget();
    EXPECT_EQ(window->getLoginWidget(), nullptr);
    EXPECT_NE(window->getGreetWidget(), nullptr);
    // Deletion is deferred, so the login screen is only checked as null after DeferredDelete
    // events are flushed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(login.isNull());

    // isUiReady is raised by setting up the chat screen and is still down after the login and
    // welcome screens.
    EXPECT_FALSE(client->isUiReady.load());
    window->setupChatsWidget();
    EXPECT_EQ(window->getGreetWidget(), nullptr);
    ASSERT_NE(window->getChatsWidget(), nullptr);
    EXPECT_TRUE(client->isUiReady.load());
}

TEST_F(WindowTest, ANewUserGetsTheHiddenModeHintOverTheChatScreen) {
    client->isNewUser = true;
    openChatScreen();
    ASSERT_NE(list()->getHintDialog(), nullptr);
    auto* button = list()->getHintDialog()->findChild<QPushButton*>();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "Get it");
    button->click();
    // The pointer is cleared synchronously by the click; no event processing is needed before the
    // check.
    EXPECT_EQ(list()->getHintDialog(), nullptr);
}

TEST_F(WindowTest, RefusedSignInsReachTheFormOrTheDoubleConnectionDialog) {
    // With no sign-in screen (automatic sign-in) the refusal is the dialog.
    const SeenDialog seen = runDialog([&] { window->updateAuthorizationUIRedBorder(); });
    EXPECT_EQ(seen.title, "Double Connection Error");
    EXPECT_EQ(quits, 1);
    // With no sign-in screen a refused registration changes nothing.
    window->updateRegistrationUIRedBorder();
}

// changeEvent ----------------------------------------------------------------

struct StateRow {
    const char* name;
    Qt::WindowStates from, to;
    bool hidden;
    // Each broadcast status must start with the prefix at the same index. An empty list means no
    // status may be sent.
    std::vector<std::string> statusPrefixes;  // broadcast, in order
};

TEST_F(WindowTest, WindowStateChangesReportPresenceOnlyWhereTheyShould) {
    const std::vector<StateRow> rows = {
        {"normal to minimized", Qt::WindowNoState, Qt::WindowMinimized, false, {"last seen: "}},
        {"maximized to minimized", Qt::WindowMaximized, Qt::WindowMinimized | Qt::WindowMaximized, false,
         {"last seen: "}},
        {"normal to maximized", Qt::WindowNoState, Qt::WindowMaximized, false, {"online"}},
        {"minimized to normal", Qt::WindowMinimized, Qt::WindowNoState, false, {}},
        {"minimized while hidden", Qt::WindowNoState, Qt::WindowMinimized, true, {}},
        {"maximized while hidden", Qt::WindowNoState, Qt::WindowMaximized, true, {}},
        {"full screen", Qt::WindowNoState, Qt::WindowFullScreen, false, {}},
    };
    openChatScreen();
    for (const StateRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The hide button toggles, so it is clicked only when the mode differs from what the row
        // wants; the mode carries over between rows.
        if (list()->isHiddenMode() != row.hidden) list()->getHideButton()->click();
        client->clear();
        // The event carries row.from as the old state, so the window sees the transition from
        // row.from to its current state row.to.
        QWindowStateChangeEvent event(row.from);
        window->setWindowState(row.to);
        // setWindowState sends its own event on a visible window; send one more with the state set.
        client->clear();
        QCoreApplication::sendEvent(window, &event);
        const auto sent = statuses();
        ASSERT_EQ(sent.size(), row.statusPrefixes.size());
        // rfind(prefix, 0) can only match at index 0, so comparing the result with 0 is a
        // starts-with test; any other result is npos.
        for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i].rfind(row.statusPrefixes[i], 0), 0u) << sent[i];
    }
}

TEST_F(WindowTest, OtherChangeEventsReportNothingWhateverTheState) {
    openChatScreen();
    // Minimized first, so a non-state event misread as a state change would have a state worth
    // reporting.
    window->setWindowState(Qt::WindowMinimized);
    client->clear();
    QEvent activation(QEvent::ActivationChange);
    QCoreApplication::sendEvent(window, &activation);
    QEvent font(QEvent::FontChange);
    QCoreApplication::sendEvent(window, &font);
    EXPECT_TRUE(statuses().empty());
}

TEST_F(WindowTest, GoingBackToANarrowNormalWindowCollapsesAndMaximizingRestoresHalves) {
    ChatsWidget* screen = openChatScreen(QSize(700, 600));
    window->setWindowState(Qt::WindowNoState);
    QWindowStateChangeEvent toNormal(Qt::WindowMaximized);
    QCoreApplication::sendEvent(window, &toNormal);
    QList<int> sizes = screen->getSplitter()->sizes();
    // A second splitter size of 0 means the conversation side is collapsed.
    EXPECT_EQ(sizes.at(1), 0) << "no chat open: the list alone";

    screen->resize(1000, 600);
    window->setWindowState(Qt::WindowMaximized);
    QWindowStateChangeEvent toMax(Qt::WindowNoState);
    QCoreApplication::sendEvent(window, &toMax);
    sizes = screen->getSplitter()->sizes();
    // The halves may differ by up to the handle width plus one pixel. For example, with a handle
    // of 5 the sizes 497 and 502 still pass.
    EXPECT_NEAR(sizes.at(0), sizes.at(1), screen->getSplitter()->handleWidth() + 1);
}

// closeEvent ------------------------------------------------------------------

bool sendClose(QWidget* w) {
    // A QEvent starts accepted, so the close counts as accepted unless closeEvent ignores it.
    // sendEvent is synchronous, so the flag is final on return.
    QCloseEvent event;
    QCoreApplication::sendEvent(w, &event);
    return event.isAccepted();
}

TEST_F(WindowTest, ClosingBeforeSignInQuitsWithoutSaving) {
    EXPECT_TRUE(sendClose(window));
    EXPECT_EQ(window->saves, 0);
    // The quit arrives asynchronously; QTRY keeps processing events for up to 2000 ms until quits
    // reaches 1.
    QTRY_COMPARE_WITH_TIMEOUT(quits, 1, 2000);
}

TEST_F(WindowTest, ClosingWhileIdleBroadcastsLastSeenAndSavesOnce) {
    client->isAuthorized = true;
    openChatScreen();
    client->clear();
    EXPECT_TRUE(sendClose(window));
    EXPECT_EQ(window->saves, 1);
    ASSERT_EQ(statuses().size(), 1u);
    EXPECT_EQ(statuses()[0].rfind("last seen: ", 0), 0u);
    // A second close (the quit closing the window again) neither saves nor broadcasts.
    EXPECT_TRUE(sendClose(window));
    EXPECT_EQ(window->saves, 1);
    EXPECT_EQ(statuses().size(), 1u);
}

TEST_F(WindowTest, ClosingInHiddenModeSavesAndSendsNoStatus) {
    client->isAuthorized = true;
    openChatScreen();
    list()->getHideButton()->click();
    client->clear();
    EXPECT_TRUE(sendClose(window));
    EXPECT_TRUE(statuses().empty());
    EXPECT_EQ(window->saves, 1);
}

TEST_F(WindowTest, ClosingOnTheWelcomeScreenSavesAndSendsNoStatus) {
    // Just registered: signed in, the welcome screen up, no chat screen yet.
    client->isAuthorized = true;
    window->setupGreetWidget();
    window->show();
    // Lets the show be processed before the close is sent.
    QCoreApplication::processEvents();
    ASSERT_NE(window->getGreetWidget(), nullptr);
    ASSERT_EQ(window->getChatsWidget(), nullptr);
    client->clear();
    EXPECT_TRUE(sendClose(window));
    EXPECT_TRUE(statuses().empty());
    EXPECT_EQ(window->saves, 1);
    EXPECT_EQ(window->closeState(), MainWindow::CloseState::Saved);
}

TEST_F(WindowTest, ClosingWhileBusyWaitsForTheClientAndSavesExactlyOnce) {
    client->isAuthorized = true;
    openChatScreen();
    client->isIdle = false;
    // While the client is busy the close is refused and the window moves to Waiting instead of
    // saving.
    EXPECT_FALSE(sendClose(window));
    EXPECT_EQ(window->closeState(), MainWindow::CloseState::Waiting);
    // The timer count is taken so the second close can be shown to start no additional polling
    // timer.
    const int timers = window->findChildren<QTimer*>().size();
    // Another close while waiting: refused, no second set of checks.
    EXPECT_FALSE(sendClose(window));
    EXPECT_EQ(window->findChildren<QTimer*>().size(), timers);
    EXPECT_EQ(window->saves, 0);
    // Exactly one status exists after both closes, so the refused second close broadcast nothing.
    EXPECT_EQ(statuses().size(), 1u);

    client->isIdle = true;
    // Once the client is idle, the waiting close saves on its own; QTRY polls for up to 3000 ms
    // for that to happen.
    QTRY_COMPARE_WITH_TIMEOUT(window->closeState(), MainWindow::CloseState::Saved, 3000);
    EXPECT_EQ(window->saves, 1);
    QTRY_COMPARE_WITH_TIMEOUT(quits, 1, 3000);
    // The quit closes the window: accepted at once, nothing more.
    EXPECT_TRUE(sendClose(window));
    EXPECT_EQ(window->saves, 1);
    EXPECT_EQ(statuses().size(), 1u);
}

TEST_F(WindowTest, ASaveThatThrowsAtCloseIsLoggedAndTheCloseGoesOn) {
    client->isAuthorized = true;
    window->saveThrows = true;
    EXPECT_TRUE(sendClose(window));
    // The save is counted even though it throws, and the close still ends in Saved and is
    // accepted.
    EXPECT_EQ(window->saves, 1);
    EXPECT_EQ(window->closeState(), MainWindow::CloseState::Saved);
}

TEST_F(WindowTest, AcceptedCloseDeletesTheWindowAndLaterReportsGoNowhere) {
    client->isAuthorized = true;
    openChatScreen();
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // window is a guarded pointer, so it reads null once the accepted close has led to its
    // deferred deletion.
    ASSERT_TRUE(window.isNull());
    // The snapshot is compared after the late reports; any new top-level widget would make the
    // lists differ.
    const QWidgetList before = QApplication::topLevelWidgets();
    // The client may still report until the process ends: from its own thread,
    // as it would. Each report would make a window of its own (a sign-in
    // window, the connection-error dialog, a new-message pop-up) if it still
    // found one to act on.
    std::thread([&] {
        // These calls come from a foreign thread; join and then drain let whatever they queued run
        // on the GUI thread before the checks.
        worker->setupLoginWidget();
        worker->showConnectionError();
        worker->setupGreetWidget();
        // Neither the login nor the null message pointer names anything the window could act on.
        worker->onMessageReceived(sha256Hex("nobody"), nullptr);
    }).join();
    drain();
    EXPECT_EQ(QApplication::topLevelWidgets(), before);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// Start-up --------------------------------------------------------------------

TEST_F(WindowTest, AConnectionThatComesUpLateBringsTheSignInScreen) {
    // With false and no connection yet, no screen is set up at first.
    startup::beginSession(*window, *client, false);
    drain();
    EXPECT_EQ(window->centralWidget(), nullptr);
    // The fake client counts as connected once the flag is up.
    client->connectedForTest(true);
    // QTRY processes events for up to 3000 ms until the sign-in screen appears.
    QTRY_VERIFY_WITH_TIMEOUT(window->getLoginWidget() != nullptr, 3000);
}

TEST_F(WindowTest, NoStoredSignInShowsTheSignInScreenAtOnce) {
    startup::beginSession(*window, *client, true);
    EXPECT_NE(window->getLoginWidget(), nullptr);
    // The sign-in screen appears without any call to authorize.
    EXPECT_EQ(client->count("authorize"), 0u);
}

}  // namespace
}  // namespace windowtest
