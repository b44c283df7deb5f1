// Saves between closes: a change is saved after a quiet time, or after the
// longest delay under a steady stream, only while the client is idle; a
// failed save waits for the next change.

#include "WindowFixture.h"

#include "ui/common/ToggleSwitch.h"
#include "ui/window/ProfileSaver.h"

#include <QCloseEvent>
#include <QPushButton>

#include <functional>


namespace windowtest {
namespace {

// Upper bound for each QTRY wait; the macros return once the value matches, so this bounds only a
// failing run.
constexpr int kCeilingMs = 10000;
// Passed as a delay so that the path it sets can never be what brings a save.
constexpr int kLongMs = 600000;  // never reached in a test

// The saver's two callbacks count saves and idle queries, and idle is read on every query, so a
// test can flip it mid-wait. The saver is declared last, so it is destroyed before the fields its
// callbacks touch.
struct SaverProbe {
    int saves = 0;
    int idleChecks = 0;
    bool idle = true;
    ProfileSaver saver{[this] { ++saves; }, [this] {
                           ++idleChecks;
                           return idle;
                       }};
};

TEST(ProfileSaverTest, AChangeIsSavedOnceAfterTheQuietTime) {
    SaverProbe p;
    p.saver.setDelays(20, kLongMs, 10);
    // changed() only schedules: the save comes later, on the event loop that the QTRY macro runs.
    p.saver.changed();
    EXPECT_EQ(p.saves, 0) << "not at once";
    EXPECT_TRUE(p.saver.pending());
    QTRY_COMPARE_WITH_TIMEOUT(p.saves, 1, kCeilingMs);
    EXPECT_FALSE(p.saver.pending()) << "nothing more is due";
}

TEST(ProfileSaverTest, ABurstOfChangesGivesOneSave) {
    SaverProbe p;
    p.saver.setDelays(20, kLongMs, 10);
    // Fifty calls in a row, well inside the 20 ms quiet time, must merge into a single save.
    for (int i = 0; i < 50; ++i) p.saver.changed();
    QTRY_COMPARE_WITH_TIMEOUT(p.saves, 1, kCeilingMs);
    EXPECT_FALSE(p.saver.pending());
}

TEST(ProfileSaverTest, AStreamOfChangesIsSavedAfterTheLongestDelay) {
    SaverProbe p;
    // The quiet time never passes; the longest delay still brings the save.
    p.saver.setDelays(kLongMs, 50, 10);
    p.saver.changed();
    QTRY_COMPARE_WITH_TIMEOUT(p.saves, 1, kCeilingMs);
    // After the first save, two more changes bring a second save, so the longest delay applies
    // again after each save.
    p.saver.changed();
    p.saver.changed();
    QTRY_COMPARE_WITH_TIMEOUT(p.saves, 2, kCeilingMs);
}

TEST(ProfileSaverTest, ABusyClientPutsTheSaveOffUntilItIsIdle) {
    SaverProbe p;
    p.saver.setDelays(10, 20, 10);
    // While the idle callback answers false, the saver holds the save back.
    p.idle = false;
    p.saver.changed();
    // Three or more idle queries show that the saver keeps asking while the client is busy, and
    // the change stays due.
    QTRY_VERIFY_WITH_TIMEOUT(p.idleChecks >= 3, kCeilingMs);
    EXPECT_EQ(p.saves, 0);
    EXPECT_TRUE(p.saver.pending());
    // Once the client is idle, the held save goes through with no further call to changed().
    p.idle = true;
    QTRY_COMPARE_WITH_TIMEOUT(p.saves, 1, kCeilingMs);
}

TEST(ProfileSaverTest, StoppedItSavesNothingMore) {
    SaverProbe p;
    p.saver.setDelays(10, 20, 10);
    p.saver.changed();
    // stop() drops the due save at once, and the later change() schedules nothing; no waiting is
    // needed.
    p.saver.stop();
    EXPECT_FALSE(p.saver.pending());
    p.saver.changed();
    EXPECT_FALSE(p.saver.pending());
    EXPECT_EQ(p.saves, 0);
}

class WindowSaveTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // noteProfileChange schedules nothing before sign-in (see NothingIsSavedBeforeSignIn), so
        // every test here starts signed in.
        client->isAuthorized = true;
        window->getProfileSaver()->setDelays(20, kLongMs, 10);
    }
};

TEST_F(WindowSaveTest, AChangeReportedByTheClientIsSavedSoon) {
    openChatScreen();
    worker->profileChanged();
    QTRY_COMPARE_WITH_TIMEOUT(window->saves, 1, kCeilingMs);
    // A save between closes leaves the window open.
    EXPECT_EQ(window->closeState(), MainWindow::CloseState::Open);
}

// What the user switches on the chat screen is kept in the profile: each switch
// schedules a save as a client change does, so a kill after the quiet time keeps it.
TEST_F(WindowSaveTest, SwitchingHiddenModeOrTheThemeSchedulesASave) {
    const struct {
        const char* what;
        bool startHidden;
        std::function<void()> act;
        std::function<bool()> done;
    } cases[] = {
        {"hidden mode on", false, [&] { list()->getHideButton()->click(); }, [&] { return client->isHidden(); }},
        {"hidden mode off", true, [&] { list()->getHideButton()->click(); }, [&] { return !client->isHidden(); }},
        {"the theme switched", false, [&] { emit list()->getThemeSwitch()->toggled(true); },
         [&] { return !client->getConfigManager()->theme; }},
        {"a connection loss switches hidden mode on", false, [&] { list()->showConnectionDownLabel(); },
         [&] { return client->isHidden(); }},
    };
    // Each case rebuilds the fixture, so no state carries over from one case's window to the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        client->setHidden(c.startHidden);
        openChatScreen();
        ASSERT_EQ(list()->isHiddenMode(), c.startHidden);
        window->getProfileSaver()->setDelays(20, kLongMs, 10);
        drain();
        ASSERT_FALSE(window->getProfileSaver()->pending()) << "the start itself changes nothing";
        // Counted from here, so that saves made before the act do not count.
        const int before = window->saves;
        c.act();
        // Checks that the act really took effect before expecting it to have scheduled a save.
        ASSERT_TRUE(c.done());
        EXPECT_TRUE(window->getProfileSaver()->pending());
        QTRY_COMPARE_WITH_TIMEOUT(window->saves, before + 1, kCeilingMs);
    }
}

TEST_F(WindowSaveTest, NothingIsSavedBeforeSignIn) {
    // Undoes the fixture's sign-in for this test.
    client->isAuthorized = false;
    window->noteProfileChange();
    EXPECT_FALSE(window->getProfileSaver()->pending());
    EXPECT_EQ(window->saves, 0);
}

TEST_F(WindowSaveTest, AFailedSaveIsTriedAgainAtTheNextChange) {
    window->saveThrows = true;
    window->noteProfileChange();
    // The throwing writeProfile still counts as a save; afterwards nothing is due, so a failure
    // does not reschedule.
    QTRY_COMPARE_WITH_TIMEOUT(window->saves, 1, kCeilingMs);
    EXPECT_FALSE(window->getProfileSaver()->pending()) << "no loop of failing saves";
    window->saveThrows = false;
    window->noteProfileChange();
    QTRY_COMPARE_WITH_TIMEOUT(window->saves, 2, kCeilingMs);
}

TEST_F(WindowSaveTest, TheCloseSavesOnceAndCancelsTheSaveDue) {
    // Neither delay can pass during the test, so only the close can bring the save.
    window->getProfileSaver()->setDelays(kLongMs, kLongMs, 10);
    window->noteProfileChange();
    ASSERT_TRUE(window->getProfileSaver()->pending());
    QCloseEvent event;
    // sendEvent runs the close handler synchronously, so the save count can be checked right
    // after.
    QCoreApplication::sendEvent(window, &event);
    EXPECT_TRUE(event.isAccepted());
    EXPECT_EQ(window->saves, 1);
    EXPECT_FALSE(window->getProfileSaver()->pending());
    window->noteProfileChange();
    EXPECT_FALSE(window->getProfileSaver()->pending()) << "after the close only the close saves";
}

TEST_F(WindowSaveTest, AWaitingCloseTakesOverTheSaveDue) {
    window->noteProfileChange();
    // A busy client makes the close wait, and the waiting close takes the due save over from the
    // saver.
    client->isIdle = false;
    QCloseEvent event;
    QCoreApplication::sendEvent(window, &event);
    ASSERT_EQ(window->closeState(), MainWindow::CloseState::Waiting);
    EXPECT_FALSE(window->getProfileSaver()->pending());
    client->isIdle = true;
    QTRY_COMPARE_WITH_TIMEOUT(window->closeState(), MainWindow::CloseState::Saved, kCeilingMs);
    QTRY_COMPARE_WITH_TIMEOUT(quits, 1, kCeilingMs);
    // Exactly one save: the close's save, with no second one from the earlier change.
    EXPECT_EQ(window->saves, 1);
}

}  // namespace
}  // namespace windowtest
