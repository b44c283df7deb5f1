// The welcome screen and its circle editor: geometry of a chosen picture, the
// wheel, the saved avatar file and the failure path.

#include "PictureFiles.h"
#include "SignedInFixture.h"
#include "UiTestUtil.h"

#include "model/Avatar.h"
#include "ui/welcome/AvatarCrop.h"
#include "ui/welcome/GreetHost.h"
#include "ui/welcome/GreetWidget.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QWheelEvent>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using uitest::SignedInTest;

// Counts how often the widget asks its host for the chat screen. Continue and Skip must raise it
// to 1, and every failure path must leave it at 0.
class RecordingGreetHost : public GreetHost {
public:
    void setupChatsWidget() override { ++chatScreens; }
    int chatScreens = 0;
};

// Sends one wheel event synchronously at local point (10, 10), with angle delta (0, verticalDelta)
// and no pixel delta, so its effect is in place when this returns. In Qt's eighths of a degree,
// 120 is one standard notch.
void wheel(QWidget& w, int verticalDelta) {
    QWheelEvent e(QPointF(10, 10), w.mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, verticalDelta), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&w, &e);
}

class GreetTest : public SignedInTest {
protected:
    // The client and config come from SignedInTest, whose constructor has already signed alice in,
    // so the widget starts with an account and its key.
    GreetTest() : screen(nullptr, &host, &client, config, Theme::DARK, "alice") {}

    // The ScriptedPicker hook answers the file dialog with chosen, so openImagePicker loads that
    // path as if the user had picked it.
    void choose(const std::string& path) {
        picker.chosen = QString::fromStdString(path);
        screen.openImagePicker();
    }
    // These lookups go by object name and answer nullptr when no child carries it, so a renamed
    // widget makes the tests crash on the dereference instead of failing with a message.
    QLabel* picture() { return screen.findChild<QLabel*>("pictureLabel"); }
    QSlider* xSlider() { return screen.findChild<QSlider*>("xSlider"); }
    QSlider* ySlider() { return screen.findChild<QSlider*>("ySlider"); }
    // Answers the first push button whose visible text matches exactly, or nullptr if none does.
    QPushButton* button(const QString& text) {
        for (QPushButton* b : screen.findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return nullptr;
    }

    RecordingGreetHost host;
    GreetWidget screen;
    uitest::ScriptedPicker picker;
};

// One source picture of width x height pixels and what the editor should make of it: the scaled
// photo, the circle's diameter and top-left x, y, the slider maxima and the slider sizes.
struct GeometryCase {
    const char* name;
    int width, height;
    QSize photo;
    int diameter, x, y;
    int xMax, yMax;
    QSize xSliderSize, ySliderSize;
};

// Makes gtest print only the case name wherever it shows a parameter.
void PrintTo(const GeometryCase& c, std::ostream* os) { *os << c.name; }

class GreetGeometryTest : public GreetTest, public ::testing::WithParamInterface<GeometryCase> {};

// For Wide, 100 x 50 is scaled to 500 x 250. The circle is half the shorter side, 125, and sits at
// (500 - 125) / 2 = 187 and (250 - 125) / 2 = 62 with the halves dropped. Each slider runs up to
// its side minus the diameter, 375 and 125.
TEST_P(GreetGeometryTest, CircleStartsCentredWithSlidersOverThePicture) {
    const GeometryCase& c = GetParam();
    choose(uitest::writePicture("picture.png", c.width, c.height));

    EXPECT_EQ(picker.caption, "Choose Photo");
    EXPECT_EQ(picker.filter, "Images (*.png *.jpg *.jpeg)");
    const AvatarCrop& crop = screen.crop();
    EXPECT_EQ(crop.photo.size(), c.photo);
    EXPECT_EQ(picture()->size(), c.photo);  // preview and photo share coordinates
    EXPECT_EQ(crop.cropSize, c.diameter);
    EXPECT_EQ(crop.cropX, c.x);
    EXPECT_EQ(crop.cropY, c.y);
    EXPECT_EQ(xSlider()->maximum(), c.xMax);
    EXPECT_EQ(ySlider()->maximum(), c.yMax);
    EXPECT_EQ(xSlider()->value(), c.x);
    EXPECT_EQ(ySlider()->value(), c.y);
    EXPECT_EQ(xSlider()->size(), c.xSliderSize);
    EXPECT_EQ(ySlider()->size(), c.ySliderSize);
    EXPECT_TRUE(button("Continue")->isEnabled());
    EXPECT_TRUE(xSlider()->isVisibleTo(&screen));
    EXPECT_TRUE(ySlider()->isVisibleTo(&screen));
    EXPECT_TRUE(screen.findChild<QLabel*>("hintLabel")->isVisibleTo(&screen));
}

// The name lambda gives each case a suffix such as /Wide. Square's sliders are expected to be 400
// long and 20 thick, not the picture's side and 30 as for Wide and Tall.
INSTANTIATE_TEST_SUITE_P(
    Pictures, GreetGeometryTest,
    ::testing::Values(
        GeometryCase{"Wide", 100, 50, {500, 250}, 125, 187, 62, 375, 125, {500, 30}, {30, 250}},
        GeometryCase{"Tall", 60, 120, {250, 500}, 125, 62, 187, 125, 375, {250, 30}, {30, 500}},
        GeometryCase{"Square", 80, 80, {500, 500}, 250, 125, 125, 250, 250, {400, 20}, {20, 400}}),
    [](const auto& info) { return std::string(info.param.name); });

// With no picture, the wheel must not move a circle that does not exist, the preview must keep its
// placeholder and the sliders must stay hidden.
TEST_F(GreetTest, BeforeAnyPictureNothingMovesAndContinueIsOff) {
    const QPixmap placeholder = picture()->pixmap();
    wheel(screen, 120);
    wheel(screen, -120);
    EXPECT_EQ(screen.crop().cropSize, 0);
    EXPECT_FALSE(screen.crop().hasPicture());
    // Equal cache keys mean the label still holds the very same pixmap, not merely one that looks
    // alike.
    EXPECT_EQ(picture()->pixmap().cacheKey(), placeholder.cacheKey());
    EXPECT_FALSE(button("Continue")->isEnabled());
    EXPECT_FALSE(xSlider()->isVisibleTo(&screen));

    picker.chosen.clear();  // a cancelled dialog changes nothing either
    screen.openImagePicker();
    EXPECT_FALSE(button("Continue")->isEnabled());
}

// How many wheel events of which delta to send to a picture of width x height, and the diameter
// expected after them.
struct WheelCase {
    const char* name;
    int width, height;
    int delta, steps;
    int diameter;
};

void PrintTo(const WheelCase& c, std::ostream* os) { *os << c.name; }

class GreetWheelTest : public GreetTest, public ::testing::WithParamInterface<WheelCase> {};

// Every row starts from the circle of the geometry cases: 250 on the 500 x 500 square, 125 on the
// 500 x 250 wide picture.
TEST_P(GreetWheelTest, WheelResizesWithinLimits) {
    const WheelCase& c = GetParam();
    choose(uitest::writePicture("picture.png", c.width, c.height));
    for (int i = 0; i < c.steps; ++i) wheel(screen, c.delta);
    EXPECT_EQ(screen.crop().cropSize, c.diameter);
}

// Each notch changes the diameter by 10: one up gives 260, one down gives 240, and a delta of 0
// counts as down. Forty notches down would reach 250 - 400 but stop at 50. Forty up stop at the
// shorter side, 500 for the square and 250 for the wide picture.
INSTANTIATE_TEST_SUITE_P(Steps, GreetWheelTest,
                         ::testing::Values(WheelCase{"OneUp", 80, 80, 120, 1, 260},
                                           WheelCase{"OneDown", 80, 80, -120, 1, 240},
                                           WheelCase{"NoVerticalPartShrinks", 80, 80, 0, 1, 240},
                                           WheelCase{"ShrinksTo50", 80, 80, -120, 40, 50},
                                           WheelCase{"SquareGrowsTo500", 80, 80, 120, 40, 500},
                                           WheelCase{"WideGrowsToItsHeight", 100, 50, 120, 40, 250}),
                         [](const auto& info) { return std::string(info.param.name); });

// At the bottom-right corner (375, 125), five notches grow 125 to 175, which no longer fits there.
// So x and y are pulled back to 500 - 175 = 325 and 250 - 175 = 75.
TEST_F(GreetTest, GrowingAtTheEdgePushesTheCircleBackInside) {
    choose(uitest::writePicture("picture.png", 100, 50));  // 500 x 250, d = 125
    xSlider()->setValue(xSlider()->maximum());
    ySlider()->setValue(ySlider()->maximum());
    EXPECT_EQ(screen.crop().cropX, 375);
    EXPECT_EQ(screen.crop().cropY, 125);
    for (int i = 0; i < 5; ++i) wheel(screen, 120);
    const AvatarCrop& crop = screen.crop();
    EXPECT_EQ(crop.cropSize, 175);
    EXPECT_EQ(crop.cropX, 500 - 175);
    EXPECT_EQ(crop.cropY, 250 - 175);
}

// Shrinking keeps the top-left corner in place. From d = 250 at (125, 125) on the 500 x 500
// square, one notch down leaves a 240 x 240 circle to save.
TEST_F(GreetTest, ContinueStoresTheCircleEncryptedUploadsItAndOpensTheChatScreen) {
    choose(uitest::writePicture("picture.png", 80, 80));
    wheel(screen, -120);  // d = 240 at (125, 125)
    button("Continue")->click();

    const std::string path = ownAvatarPath();
    ASSERT_TRUE(fs::exists(path));
    // Masking with perms::all drops everything but the permission bits; only owner read and write
    // may remain.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // The file holds the PNG encrypted with the account key, so it is read back by decrypting with
    // the same key.
    const QImage png = uitest::readAvatarPicture(path, uitest::testAccountKey());
    ASSERT_EQ(png.size(), QSize(240, 240));
    // The corners lie outside the circle and must be fully transparent, while the centre keeps the
    // colour writePicture fills in.
    for (QPoint corner : {QPoint(0, 0), QPoint(239, 0), QPoint(0, 239), QPoint(239, 239)})
        EXPECT_EQ(png.pixelColor(corner).alpha(), 0) << corner.x() << "," << corner.y();
    EXPECT_EQ(png.pixelColor(120, 120), QColor(200, 40, 40));
    // The rim is antialiased: partly transparent pixels, not a one-bit cut.
    int partial = 0;
    // Row 120 - 85 = 35 lies 85 above the centre. There the rim of radius 120 is crossed at about
    // x = 120 - sqrt(120² - 85²) ≈ 35, inside the scanned range 0..119.
    for (int x = 0; x < 120; ++x)
        if (const int a = png.pixelColor(x, 120 - 85).alpha(); a > 0 && a < 255) ++partial;
    EXPECT_GE(partial, 1);

    ASSERT_NE(config->avatar, nullptr);
    EXPECT_TRUE(config->hasAvatar);
    EXPECT_EQ(config->avatar->path, path);
    // Bytes 1 to 3 of a PNG signature read "PNG", so the config holds the picture itself while the
    // file on disk is encrypted.
    EXPECT_EQ(config->avatar->data.substr(1, 3), "PNG");
    ASSERT_EQ(client.count("uploadAvatar"), 1u);
    // The upload is handed the path of the saved file, not its bytes.
    EXPECT_EQ(client.calls().back().args, std::vector<std::string>{path});
    EXPECT_EQ(host.chatScreens, 1);
}

// A file that is not an image still enables Continue and leaves an empty 0 x 0 preview. Each click
// then fails the save and must show the dialog again, not just the first time.
TEST_F(GreetTest, FailedSaveShowsTheDialogFreesItAndStoresNothing) {
    testutil::writeFile("broken.png", "not a picture");
    uitest::DialogRecorder dialogs;
    dialogs.press = "OK";
    choose("broken.png");
    EXPECT_TRUE(button("Continue")->isEnabled());
    EXPECT_EQ(picture()->size(), QSize(0, 0));

    button("Continue")->click();
    button("Continue")->click();
    ASSERT_EQ(dialogs.seen.size(), 2u);
    EXPECT_EQ(dialogs.seen[0].title, "We are sorry :( ");
    EXPECT_TRUE(dialogs.seen[0].texts.contains(
        "Couldn't save image. Try to choose a smaller photo or reduce the circle."));
    // The recorder keeps a QPointer to each dialog; null by now means each dialog was deleted once
    // it closed.
    EXPECT_TRUE(dialogs.seen[0].dialog.isNull());
    EXPECT_TRUE(dialogs.seen[1].dialog.isNull());
    EXPECT_EQ(config->avatar, nullptr);
    EXPECT_FALSE(config->hasAvatar);
    EXPECT_EQ(client.count("uploadAvatar"), 0u);
    EXPECT_EQ(host.chatScreens, 0);
}

// 8000 x 6000 scales by 1/16 to 500 x 375, and the circle is half the shorter side, 375 / 2 = 187.
TEST_F(GreetTest, APhonePhotoIsReadScaledAndContinueSavesItsCircle) {
    // 48 megapixels: whole, it passes Qt's 128 MB limit and used to collapse the editor.
    const std::string path = (tmp() / "photo.jpg").string();
    picfiles::writeJpeg(path, 8000, 6000);
    choose(path);
    EXPECT_EQ(screen.crop().photo.size(), QSize(500, 375));
    EXPECT_EQ(picture()->size(), QSize(500, 375));
    EXPECT_EQ(screen.crop().cropSize, 187);
    button("Continue")->click();
    const QImage png = uitest::readAvatarPicture(ownAvatarPath(), uitest::testAccountKey());
    ASSERT_EQ(png.size(), QSize(187, 187));
    // JPEG is lossy, so the centre pixel (93, 93) of the 187 x 187 result is compared with a
    // tolerance of 8.
    EXPECT_TRUE(uitest::colorNear(png.pixelColor(93, 93), QColor(200, 60, 40), 8));
    EXPECT_EQ(client.count("uploadAvatar"), 1u);
    EXPECT_EQ(host.chatScreens, 1);
}

// Uses a client, config and widget of its own. KeyChangingClient answers the real key once and
// another key after that, so the saved avatar cannot be decrypted when read back. The recorder has
// no button to press, so it rejects the dialog.
TEST_F(GreetTest, AnAvatarThatCannotBeReadBackIsReportedNotPassedAsSaved) {
    uitest::KeyChangingClient keyClient;
    uitest::signInAlice(keyClient);
    auto keyConfig = keyClient.getConfigManager();
    GreetWidget other(nullptr, &host, &keyClient, keyConfig, Theme::DARK, "alice");
    uitest::DialogRecorder dialogs;
    picker.chosen = QString::fromStdString(uitest::writePicture("picture.png", 80, 80));
    other.openImagePicker();
    other.onSaveClicked();
    ASSERT_EQ(dialogs.seen.size(), 1u);
    EXPECT_EQ(dialogs.seen[0].title, "We are sorry :( ");
    EXPECT_EQ(keyConfig->avatar, nullptr);
    EXPECT_FALSE(keyConfig->hasAvatar);
    EXPECT_EQ(keyClient.count("uploadAvatar"), 0u);
    EXPECT_EQ(host.chatScreens, 0);
}

// The picker and the failure dialog run event loops of their own, in which the screen may go.
TEST_F(GreetTest, TheScreenGoingWhileThePickerOrTheFailureDialogRunsIsSafe) {
    // Runs twice: once the widget is deleted inside the file-dialog hook, once inside the runner
    // of its failure dialog. The QPointer alive turns null at the deletion, which is how the test
    // sees it happen.
    for (const bool inPicker : {true, false}) {
        SCOPED_TRACE(inPicker ? "picker" : "failure dialog");
        auto* gone = new GreetWidget(nullptr, &host, &client, config, Theme::DARK, "alice");
        QPointer<GreetWidget> alive(gone);
        const QString broken = QString::fromStdString((fs::current_path() / "broken.png").string());
        testutil::writeFile("broken.png", "not a picture");
        uihooks::Hooks h = uihooks::desktopHooks();
        h.getOpenFileName = [&](QWidget*, const QString&, const QString&, const QString&) {
            // Once the widget is gone, alive.data() is null and the delete does nothing; the same
            // holds in the runner below.
            if (inPicker) delete alive.data();
            return broken;
        };
        uihooks::ScopedHooks scoped(h);
        QPointer<QDialog> shown;
        // Deleting the parent deletes the dialog too, so shown turns null as well. In the picker
        // pass no dialog appears, and shown stays null.
        dialogrunner::ScopedRunner runner([&](QDialog& d) {
            shown = &d;
            delete alive.data();  // the dialog's parent
            return int(QDialog::Rejected);
        });
        gone->openImagePicker();
        // In the picker pass gone already points at a deleted widget, so the save is attempted
        // only in the dialog pass.
        if (!inPicker) gone->onSaveClicked();
        EXPECT_TRUE(alive.isNull());
        EXPECT_TRUE(shown.isNull());
        EXPECT_EQ(host.chatScreens, 0);
    }
}

// Skip must open the chat screen at once, with no avatar file written and no upload.
TEST_F(GreetTest, SkipOpensTheChatScreenWithoutAnAvatar) {
    button("skip")->click();
    EXPECT_EQ(host.chatScreens, 1);
    EXPECT_FALSE(fs::exists(ownAvatarPath()));
    EXPECT_EQ(client.count("uploadAvatar"), 0u);
}

// Searches every label for the exact greeting text.
TEST_F(GreetTest, WelcomeTextNamesTheUser) {
    screen.setWelcomeName("Alice Liddell");
    bool found = false;
    for (QLabel* l : screen.findChildren<QLabel*>()) found = found || l->text() == "Welcome Alice Liddell!";
    EXPECT_TRUE(found);
}

// The avatar file is replaced whole or not at all.
class AtomicWriteTest : public testutil::TempDirTest {
protected:
    // The folder is made relative to the working directory. filesInFolder counts every entry in
    // it, so a temporary file left beside the avatar shows up as a second entry.
    AtomicWriteTest() { fs::create_directory(folder); }
    std::size_t filesInFolder() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }
    const std::string folder = "avatars";
    const std::string path = "avatars/avatar.qmr";
};

// The old file is 0744 and the replacement must be 0600, so permissions are not carried over from
// the file being replaced. A count of 1 shows nothing was left behind.
TEST_F(AtomicWriteTest, ReplacesTheFileWholeOwnerOnly) {
    testutil::writeFile(path, "old");
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    ASSERT_TRUE(avatarcrop::writeFileAtomically(path, "new content"));
    EXPECT_EQ(testutil::readFile(path), "new content");
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(filesInFolder(), 1u);
}

TEST_F(AtomicWriteTest, AnInterruptedWriteKeepsThePreviousFile) {
    testutil::writeFile(path, "previous avatar");
    // The file-size limit cuts the write short, as a full disk would.
    struct rlimit saved {};
    // The current limits are saved so they can be restored before any check on the result.
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. Ignoring it
    // makes the write fail with an error instead.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit drops, to 1024 bytes, far below the 64 KiB written. The hard limit stays
    // as it was, so the saved soft limit can be set again afterwards.
    small.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = avatarcrop::writeFileAtomically(path, std::string(64 * 1024, 'x'));
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(written);
    EXPECT_EQ(testutil::readFile(path), "previous avatar");
    // A single file means the cut-short temporary file was removed as well.
    EXPECT_EQ(filesInFolder(), 1u);
}

}  // namespace
