// The photo page: the circle editor inside the profile editor, saving a new
// own avatar, cancel keeping the picture, and theme changes over a preview.

#include "EditorHost.h"
#include "PictureFiles.h"
#include "UiTestUtil.h"
#include "welcome/SignedInFixture.h"

#include "model/Avatar.h"
#include "ui/profile/FieldsEditComponent.h"
#include "ui/profile/PhotoEditComponent.h"
#include "ui/profile/ProfileEditorWidget.h"
#include "ui/welcome/AvatarCrop.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QWheelEvent>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

// Sends one synthetic wheel event straight to the widget at local point (10, 10), with only a
// vertical angle delta; sendEvent delivers it synchronously, so the widget has reacted before this
// returns, and 120 is one wheel notch in Qt.
void wheelOn(QWidget& w, int verticalDelta) {
    QWheelEvent e(QPointF(10, 10), w.mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, verticalDelta), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&w, &e);
}

// Each test starts on the photo page of a dark-theme editor built on the signed-in fixture's
// client and config.
class PhotoTest : public uitest::SignedInTest {
protected:
    // host is declared before editor, so it is built before the editor that keeps its address and
    // destroyed after it.
    PhotoTest() : editor(nullptr, &host, &client, config, Theme::DARK) { editor.setPhotoEditor(); }

    PhotoEditComponent& page() { return *editor.getPhotoEditComponent(); }
    // Found by object name, so a renamed label makes this return null and the test crash instead
    // of fail.
    QLabel* picture() { return page().findChild<QLabel*>("pictureLabel"); }
    QSlider* slider(const char* name) { return page().findChild<QSlider*>(name); }
    // Matches the visible text exactly and returns the first such button, or null; callers click
    // the result without checking it.
    QPushButton* button(const QString& text) {
        for (QPushButton* b : page().findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return nullptr;
    }
    // The scripted picker hands back whatever chosen holds when the page asks, so it must be set
    // before the click.
    void choose(const std::string& path) {
        picker.chosen = QString::fromStdString(path);
        button("Choose a photo")->click();
    }
    // isVisibleTo is used against the editor, which is never shown on screen; both halves are
    // needed because a page switch must show one page and hide the other.
    bool onFieldsPage() { return editor.getFieldsEditComponent()->isVisibleTo(&editor) && !page().isVisibleTo(&editor); }

    uitest::RecordingEditorHost host;
    ProfileEditorWidget editor;
    uitest::ScriptedPicker picker;
};

TEST_F(PhotoTest, APhonePhotoIsReadScaledAndSaved) {
    // 48 megapixels: whole, it passes Qt's 128 MB limit and used to collapse the page.
    const std::string path = (tmp() / "photo.jpg").string();
    // 8000 × 6000 is the 48 megapixels of the test's comment.
    picfiles::writeJpeg(path, 8000, 6000);
    choose(path);
    // Scaled to fit 500 wide with the aspect kept: 6000 × 500 / 8000 = 375.
    EXPECT_EQ(page().crop().photo.size(), QSize(500, 375));
    EXPECT_EQ(picture()->size(), QSize(500, 375));
    button("Save")->click();
    const QImage png = uitest::readAvatarPicture(ownAvatarPath(), uitest::testAccountKey());
    // The saved circle is half the preview's shorter side, as 250 is for a 500 × 500 preview: 375
    // / 2 rounds down to 187.
    ASSERT_EQ(png.size(), QSize(187, 187));
    // The colour is compared with a tolerance of 8 because JPEG is lossy; the centre pixel lies
    // inside the circle.
    EXPECT_TRUE(uitest::colorNear(png.pixelColor(93, 93), QColor(200, 60, 40), 8));
    EXPECT_NE(config->avatar, nullptr);
    EXPECT_TRUE(onFieldsPage());
}

TEST_F(PhotoTest, SavingStoresTheShownCircleUploadsItAndShowsItEverywhere) {
    // A 90 × 90 picture is scaled up to the 500 × 500 preview, and the starting circle is half
    // that side.
    choose(uitest::writePicture("square.png", 90, 90));
    EXPECT_EQ(picture()->size(), QSize(500, 500));
    EXPECT_EQ(page().crop().cropSize, 250);
    button("Save")->click();

    const QImage png = uitest::readAvatarPicture(ownAvatarPath(), uitest::testAccountKey());
    EXPECT_EQ(png.size(), QSize(250, 250));
    // Pixels outside the circle are written fully transparent.
    EXPECT_EQ(png.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(png.pixelColor(125, 125), QColor(200, 40, 40));
    // Kept to show that the second save below builds a new Avatar rather than reusing this one.
    Avatar* first = config->avatar;
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(config->hasAvatar);
    EXPECT_EQ(host.shownAvatar, first);
    EXPECT_EQ(client.count("uploadAvatar"), 1u);
    EXPECT_TRUE(onFieldsPage());

    // Reopening the page without choosing again still has a picture, so Save is enabled and works
    // on the kept one.
    editor.setPhotoEditor();
    button("Save")->click();  // the kept picture, the same file name, uploaded again
    EXPECT_EQ(client.count("uploadAvatar"), 2u);
    EXPECT_NE(config->avatar, first);
    EXPECT_EQ(config->avatar->path, ownAvatarPath());
    EXPECT_EQ(host.shownAvatar, config->avatar);
}

TEST_F(PhotoTest, CancelShowsThePlaceholderButKeepsThePicture) {
    // 100 × 50 becomes a 500 × 250 preview; each slider takes the length of the side it moves
    // along.
    choose(uitest::writePicture("wide.png", 100, 50));
    EXPECT_EQ(slider("xSlider")->size(), QSize(500, 30));
    EXPECT_EQ(slider("ySlider")->size(), QSize(30, 250));
    button("cancel")->click();
    EXPECT_TRUE(onFieldsPage());
    // After cancel the label holds the 450 × 450 placeholder and the sliders are hidden, yet the
    // picture itself is kept.
    EXPECT_EQ(picture()->size(), QSize(450, 450));
    EXPECT_FALSE(slider("xSlider")->isVisibleTo(&page()));
    EXPECT_FALSE(slider("ySlider")->isVisibleTo(&page()));

    editor.setPhotoEditor();
    button("Save")->click();
    // The kept 500 × 250 picture gives a circle of half its shorter side, 250 / 2 = 125.
    EXPECT_EQ(uitest::readAvatarPicture(ownAvatarPath(), uitest::testAccountKey()).size(), QSize(125, 125));
}

TEST_F(PhotoTest, AfterCancelTheWheelAndASaveStillCutACircleOutOfTheKeptPicture) {
    choose(uitest::writePicture("wide.png", 100, 50, QColor(20, 160, 60)));  // 500 x 250, d = 125
    button("cancel")->click();
    ASSERT_EQ(picture()->size(), QSize(450, 450));
    editor.setPhotoEditor();
    // Forty notches upward try to grow the circle well past any size the picture allows.
    for (int i = 0; i < 40; ++i) wheelOn(page(), 120);
    // The circle is held by the picture, not by the larger placeholder.
    EXPECT_EQ(page().crop().cropSize, 250);
    // The circle must stay inside the picture on both axes.
    EXPECT_LE(page().crop().cropX + page().crop().cropSize, 500);
    EXPECT_LE(page().crop().cropY + page().crop().cropSize, 250);
    // The wheel redraws the preview, which replaces the placeholder left by cancel.
    EXPECT_EQ(picture()->pixmap().size(), QSize(500, 250));
    button("Save")->click();

    const QImage png = uitest::readAvatarPicture(ownAvatarPath(), uitest::testAccountKey());
    ASSERT_EQ(png.size(), QSize(250, 250));
    for (QPoint corner : {QPoint(0, 0), QPoint(249, 0), QPoint(0, 249), QPoint(249, 249)})
        EXPECT_EQ(png.pixelColor(corner).alpha(), 0) << corner.x() << "," << corner.y();
    // The centre of the saved circle still shows the chosen picture's colour, so it was cut from
    // the picture and not from the placeholder.
    EXPECT_EQ(png.pixelColor(125, 125), QColor(20, 160, 60));
}

TEST_F(PhotoTest, AnAvatarThatCannotBeReadBackIsReportedAndTheProfileKept) {
    // This test builds its own client, config, host and editor, so the fixture's editor plays no
    // part in it.
    uitest::KeyChangingClient keyClient;
    uitest::signInAlice(keyClient);
    auto keyConfig = keyClient.getConfigManager();
    uitest::RecordingEditorHost keyHost;
    ProfileEditorWidget keyEditor(nullptr, &keyHost, &keyClient, keyConfig, Theme::DARK);
    keyEditor.setPhotoEditor();
    PhotoEditComponent& keyPage = *keyEditor.getPhotoEditComponent();
    uitest::DialogRecorder dialogs;
    // The fixture's scripted picker also answers this editor's picker.
    picker.chosen = QString::fromStdString(uitest::writePicture("square.png", 90, 90));
    // The page methods are called directly instead of through its buttons.
    keyPage.openImagePicker();
    keyPage.onSaveClicked();
    // Exactly one dialog: the failure is reported once, and nothing is stored, uploaded or shown.
    ASSERT_EQ(dialogs.seen.size(), 1u);
    EXPECT_EQ(dialogs.seen[0].title, "We are sorry :( ");
    EXPECT_EQ(keyConfig->avatar, nullptr);
    EXPECT_FALSE(keyConfig->hasAvatar);
    EXPECT_EQ(keyClient.count("uploadAvatar"), 0u);
    EXPECT_EQ(keyHost.shownAvatar, nullptr);
    // The page stays open after the failure instead of returning to the fields page.
    EXPECT_TRUE(keyPage.isVisibleTo(&keyEditor));
}

// The picker and the failure dialog run event loops of their own, in which the editor may go.
TEST_F(PhotoTest, TheEditorGoingWhileThePickerOrTheFailureDialogRunsIsSafe) {
    // The first pass deletes the editor inside the file picker; the second deletes it inside the
    // failure dialog.
    for (const bool inPicker : {true, false}) {
        SCOPED_TRACE(inPicker ? "picker" : "failure dialog");
        // Made on the heap because the test deletes it partway through; alive turns null on
        // deletion, so a second delete alive.data() deletes null and does nothing.
        auto* gone = new ProfileEditorWidget(nullptr, &host, &client, config, Theme::DARK);
        gone->setPhotoEditor();
        QPointer<ProfileEditorWidget> alive(gone);
        PhotoEditComponent* goingPage = gone->getPhotoEditComponent();
        // The file's contents are not an image, so loading it fails.
        testutil::writeFile("broken.png", "not a picture");
        const QString broken = QString::fromStdString((fs::current_path() / "broken.png").string());
        // Only the open-file hook is replaced; the other hooks stay the desktop ones.
        uihooks::Hooks h = uihooks::desktopHooks();
        h.getOpenFileName = [&](QWidget*, const QString&, const QString&, const QString&) {
            if (inPicker) delete alive.data();
            return broken;
        };
        uihooks::ScopedHooks scoped(h);
        QPointer<QDialog> shown;
        // Each dialog shown is recorded in a QPointer, which becomes null once the dialog is freed
        // with its parent page.
        dialogrunner::ScopedRunner runner([&](QDialog& d) {
            shown = &d;
            delete alive.data();  // the page, the dialog's parent, goes with the editor
            return int(QDialog::Rejected);
        });
        goingPage->openImagePicker();
        // In the picker pass the page is already deleted by now, so goingPage must not be used
        // again.
        if (!inPicker) goingPage->onSaveClicked();
        EXPECT_TRUE(alive.isNull());
        EXPECT_TRUE(shown.isNull());
        // Whichever pass runs, no avatar may be stored.
        EXPECT_EQ(config->avatar, nullptr);
    }
}

TEST_F(PhotoTest, CancelledPickerChangesNothing) {
    // An empty chosen string is the picker returning with no file, as if cancelled.
    picker.chosen.clear();
    button("Choose a photo")->click();
    // asked shows the picker really was opened once, so the unchanged state is not from a click
    // that did nothing.
    EXPECT_EQ(picker.asked, 1);
    EXPECT_FALSE(button("Save")->isEnabled());
    EXPECT_FALSE(page().crop().hasPicture());
}

// An editor is made at every sign-in with its photo page hidden; the page's
// large placeholder is decoded only when the page is shown, in the theme then.
class PhotoPlaceholderTest : public uitest::SignedInTest {};

TEST_F(PhotoPlaceholderTest, DrawnWhenThePageIsShownInTheThemeOfThen) {
    struct Case {
        const char* name;
        bool themeChangeWhileHidden;
    };
    // The same check runs for an editor that is only made, and for one whose theme changes while
    // the photo page is hidden.
    for (const Case& c : {Case{"made hidden", false}, Case{"theme changed while hidden", true}}) {
        SCOPED_TRACE(c.name);
        uitest::RecordingEditorHost host;
        ProfileEditorWidget editor(nullptr, &host, &client, config, Theme::DARK);
        QLabel* picture = editor.getPhotoEditComponent()->findChild<QLabel*>("pictureLabel");
        // A hidden page has decoded nothing yet.
        EXPECT_TRUE(picture->pixmap().isNull());
        if (c.themeChangeWhileHidden) editor.setTheme(Theme::LIGHT);
        EXPECT_TRUE(picture->pixmap().isNull());
        // Showing the page is what decodes and draws the placeholder.
        editor.setPhotoEditor();
        const QImage shown = picture->pixmap().toImage();
        ASSERT_EQ(shown.size(), QSize(450, 450));
        // The expected image is the placeholder for the theme current when the page is shown: true
        // for the case switched to the light theme.
        const QImage meant =
            QPixmap(avatarcrop::placeholderPath(c.themeChangeWhileHidden))
                .scaled(450, 450, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                .toImage();
        // Both are converted to one pixel format, so the comparison is of pixels and not of
        // storage formats.
        EXPECT_EQ(shown.convertToFormat(QImage::Format_ARGB32), meant.convertToFormat(QImage::Format_ARGB32));
        // Back on the fields page and shown again: the same picture, not decoded again.
        const qint64 key = picture->pixmap().cacheKey();
        editor.setFieldsEditor();
        editor.setPhotoEditor();
        EXPECT_EQ(picture->pixmap().cacheKey(), key);
    }
}

TEST_F(PhotoTest, ThemeChangeOverAPreviewShowsThePlaceholderAndTheNextMoveRedraws) {
    choose(uitest::writePicture("square.png", 90, 90));
    const qint64 preview = picture()->pixmap().cacheKey();
    // A theme change swaps the preview for the new theme's placeholder, with a new cache key.
    editor.setTheme(Theme::LIGHT);
    const QPixmap placeholder = picture()->pixmap();
    EXPECT_NE(placeholder.cacheKey(), preview);
    EXPECT_EQ(placeholder.size(), QSize(450, 450));
    // The sliders stay shown because the picture is still loaded.
    EXPECT_TRUE(slider("xSlider")->isVisibleTo(&page()));
    slider("xSlider")->setValue(10);
    // Moving a slider redraws the 500 × 500 preview, and the circle's x follows the slider value.
    EXPECT_EQ(picture()->pixmap().size(), QSize(500, 500));
    EXPECT_EQ(page().crop().cropX, 10);
}

TEST_F(PhotoTest, FailedSaveLeavesThePageAndTheProfileAlone) {
    uitest::DialogRecorder dialogs;
    // Avatar files are named by the login hash (see the end-to-end test's hash plus ".qmr"), so
    // this hash points out of the data folder.
    config->loginHash = "../outside";  // a profile that names no user
    choose(uitest::writePicture("square.png", 90, 90));
    button("Save")->click();
    ASSERT_EQ(dialogs.seen.size(), 1u);
    EXPECT_EQ(dialogs.seen[0].title, "We are sorry :( ");
    EXPECT_EQ(config->avatar, nullptr);
    EXPECT_EQ(client.count("uploadAvatar"), 0u);
    // The page stays open and nothing is written outside the data folder.
    EXPECT_FALSE(onFieldsPage());
    EXPECT_FALSE(fs::exists("outside.qmr"));
}

}  // namespace
