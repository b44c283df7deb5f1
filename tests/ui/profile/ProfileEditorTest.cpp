// The profile editor and its fields page: what a save sends, cancel, the page
// sizes by device pixel ratio, log-out, and an editor that outlives its chat list.

#include "EditorHost.h"
#include "PictureFiles.h"
#include "UiTestUtil.h"
#include "welcome/SignedInFixture.h"

#include "ui/profile/FieldsEditComponent.h"
#include "ui/profile/PasswordEditComponent.h"
#include "ui/profile/PhotoEditComponent.h"
#include "ui/profile/ProfileEditorWidget.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <string>
#include <utility>
#include <vector>

namespace {

using uitest::RecordingEditorHost;

using uitest::buttonIn;

// The ratio source is set before the editor is built, so it takes that ratio's sizes; the
// destructor frees the editor before clearing the static source, so other tests do not inherit it.
class EditorTest : public uitest::SignedInTest {
protected:
    explicit EditorTest(double ratio = 1.0) {
        ProfileEditorWidget::setRatioSource([ratio] { return ratio; });
        editor = std::make_unique<ProfileEditorWidget>(nullptr, &host, &client, config, Theme::DARK);
        // The dialog lets closed() see whether the editor accepted it.
        editor->setDialog(&dialog);
    }
    ~EditorTest() override {
        editor.reset();
        ProfileEditorWidget::setRatioSource(nullptr);
    }

    FieldsEditComponent& fields() { return *editor->getFieldsEditComponent(); }
    // True only after exactly one close reached the host and the dialog was accepted.
    bool closed() const { return host.closes == 1 && dialog.result() == QDialog::Accepted; }
    // Each call the client recorded, as its name and its first argument, or an empty string when
    // it had none.
    std::vector<std::pair<std::string, std::string>> sent() const {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& c : client.calls()) out.emplace_back(c.name, c.args.empty() ? "" : c.args[0]);
        return out;
    }

    RecordingEditorHost host;
    QDialog dialog;
    std::unique_ptr<ProfileEditorWidget> editor;
};

// One save: the texts typed, the calls expected in order, whether the editor closes, and the error
// shown.
struct SaveCase {
    const char* name;
    const char* login;
    std::string nameText;
    std::vector<std::pair<std::string, std::string>> sent;
    bool closes;
    const char* error;
};

// Lets gtest print a case by its name.
void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }

class SaveTest : public EditorTest, public ::testing::WithParamInterface<SaveCase> {};

const char* const kFillIn = "Please fill in all fields";
const char* const kBadLogin = "Invalid username. Must be 4-20 characters (letters, numbers, or _)";
const char* const kBadName = "Name must be between 2 and 50 characters long";

TEST_P(SaveTest, SendsOnlyWhatChangedAndIsValid) {
    const SaveCase& c = GetParam();
    fields().loginEdit()->setText(QString::fromUtf8(c.login));
    fields().nameEdit()->setText(QString::fromStdString(c.nameText));
    buttonIn(fields(), "Save")->click();

    EXPECT_EQ(sent(), c.sent);
    EXPECT_EQ(closed(), c.closes);
    EXPECT_EQ(fields().errorText(), QString::fromUtf8(c.error));
}

// The name is trimmed before it is compared and sent; an unchanged pair sends nothing and closes;
// a login change sends checkLogin and stays open for the server, and with a name change too,
// checkLogin goes first; "ali" has 3 letters and "abcdefghijklmnopqrstu" 21, both outside 4 to 20;
// " B " trims to 1 letter; 50 letters pass and 51 fail.
INSTANTIATE_TEST_SUITE_P(
    Fields, SaveTest,
    ::testing::Values(
        SaveCase{"Unchanged", "alice", "Alice", {}, true, ""},
        SaveCase{"SpacesAroundTheSameName", "alice", "  Alice ", {}, true, ""},
        SaveCase{"NameOnly", "alice", "Bob", {{"changeName", "Bob"}}, true, ""},
        SaveCase{"NameTrimmed", "alice", " Bob ", {{"changeName", "Bob"}}, true, ""},
        SaveCase{"LoginOnly", "alice_2", "Alice", {{"checkLogin", "alice_2"}}, false, ""},
        SaveCase{"Both", "alice_2", "Bob", {{"checkLogin", "alice_2"}, {"changeName", "Bob"}}, false, ""},
        SaveCase{"LoginEmptied", "", "Alice", {}, false, kFillIn},
        SaveCase{"NameOnlySpaces", "alice", "   ", {}, false, kFillIn},
        SaveCase{"LoginTooShort", "ali", "Alice", {}, false, kBadLogin},
        SaveCase{"LoginTooLong", "abcdefghijklmnopqrstu", "Alice", {}, false, kBadLogin},
        SaveCase{"LoginWithASign", "alice!", "Alice", {}, false, kBadLogin},
        SaveCase{"LoginWithASpace", "alice 2", "Bob", {}, false, kBadLogin},
        SaveCase{"NameOneLetter", "alice", " B ", {}, false, kBadName},
        SaveCase{"Name51", "alice", std::string(51, 'n'), {}, false, kBadName},
        SaveCase{"Name50", "alice", std::string(50, 'n'), {{"changeName", std::string(50, 'n')}}, true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EditorTest, TypingClearsTheErrorAndAHyphenCannotBeTyped) {
    // Any edit to the login clears an error shown before it.
    fields().setErrorText("login already taken");
    fields().loginEdit()->clear();
    EXPECT_EQ(fields().errorText(), "");
    QTest::keyClicks(fields().loginEdit(), "al-ice_!");
    // The hyphen is dropped as it is typed, while "!" is let in and refused only on save (see
    // LoginWithASign).
    EXPECT_EQ(fields().loginEdit()->text(), "alice_!");
}

TEST_F(EditorTest, CancelRestoresBothTextsAndCloses) {
    fields().loginEdit()->setText("someone");
    fields().nameEdit()->setText("Someone");
    // Cancel brings back the signed-in login and name, closes, and sends nothing.
    buttonIn(fields(), "Cancel")->click();
    EXPECT_EQ(fields().loginEdit()->text(), "alice");
    EXPECT_EQ(fields().nameEdit()->text(), "Alice");
    EXPECT_TRUE(closed());
    EXPECT_TRUE(client.calls().empty());
}

TEST_F(EditorTest, ServerNameAndAvatarReachTheFieldsPage) {
    fields().setName("Alice Liddell");
    EXPECT_EQ(fields().nameEdit()->text(), "Alice Liddell");

    Avatar broken;
    broken.data = "not a picture";
    // The host gets the avatar even though its data cannot be decoded.
    editor->setAvatar(&broken);  // falls back to the default picture
    EXPECT_EQ(host.shownAvatar, &broken);
    // Decoding runs off the GUI thread, so the page is checked only after decodes settle.
    ASSERT_TRUE(uitest::settleDecodes());

    // The fields page's picture: the one label with a pixmap.
    auto shown = [this] {
        for (QLabel* label : fields().findChildren<QLabel*>())
            if (!label->pixmap().isNull()) return label->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
        return QImage();
    };
    // The default picture, scaled like the shown one, so the two can be compared pixel by pixel.
    auto isDefault = [](const QImage& image) {
        const QImage fallback = QPixmap(":/resources/ChatsWidget/userFriend.png")
                                    .scaled(image.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                    .toImage()
                                    .convertToFormat(QImage::Format_ARGB32);
        return image == fallback;
    };
    EXPECT_TRUE(isDefault(shown()));

    // As the server sends it: decoded off the GUI thread from a copy, the
    // avatar itself freed as soon as the call returns.
    auto received = [this](const std::string& bytes) {
        // The avatar is freed when the lambda returns, so any decode still running must work from
        // its own copy.
        auto avatar = std::make_unique<Avatar>();
        avatar->data = bytes;
        fields().setAvatar(avatar.get());
    };
    received(uitest::pngBytes(Qt::red, 200));
    EXPECT_TRUE(isDefault(shown()));  // until the decode has ended
    ASSERT_TRUE(uitest::settleDecodes());
    const QImage red = shown();
    EXPECT_EQ(red.pixelColor(red.width() / 2, red.height() / 2), QColor(Qt::red));

    // 25 megapixels by its header: never decoded, the default instead.
    received(picfiles::headerOnlyPng(5000, 5000));
    ASSERT_TRUE(uitest::settleDecodes());
    EXPECT_TRUE(isDefault(shown()));

    // An older decode still running does not overwrite a newer avatar.
    received(uitest::pngBytes(Qt::red, 200));
    received(uitest::pngBytes(Qt::blue, 200));
    ASSERT_TRUE(uitest::settleDecodes());
    const QImage blue = shown();
    EXPECT_EQ(blue.pixelColor(blue.width() / 2, blue.height() / 2), QColor(Qt::blue));

    // A page gone before its decode ends gets nothing (ASan sees any use).
    received(uitest::pngBytes(Qt::green, 200));
    // The editor and its page are gone while the green decode may still run; a late result must
    // not touch them.
    editor.reset();
    ASSERT_TRUE(uitest::settleDecodes());
}

struct RatioCase {
    const char* name;
    double ratio;
    int fieldsHeight, fieldsPageMaxHeight, passwordHeight;
    // When 0, the else branch checks the photo page against 840 instead of a fixed editor height.
    int photoEditorHeight;  // 0: the photo page is 840 high instead
    int photoMaxWidth;
};

void PrintTo(const RatioCase& c, std::ostream* os) { *os << c.name; }

// GetParam is usable in the constructor, so EditorTest gets the ratio before the editor is built.
class RatioTest : public ::testing::WithParamInterface<RatioCase>, public EditorTest {
protected:
    RatioTest() : EditorTest(GetParam().ratio) {}
};

// Min and max equal to h means the height is fixed at h.
bool fixedHeight(const QWidget& w, int h) { return w.minimumHeight() == h && w.maximumHeight() == h; }

TEST_P(RatioTest, PagesTakeTheirSizesForTheRatio) {
    const RatioCase& c = GetParam();
    EXPECT_TRUE(fixedHeight(*editor, c.fieldsHeight)) << editor->minimumHeight() << " " << editor->maximumHeight();
    EXPECT_EQ(fields().maximumHeight(), c.fieldsPageMaxHeight);
    EXPECT_EQ(fields().maximumWidth(), 400);

    editor->setPasswordEditor();
    EXPECT_TRUE(fixedHeight(*editor, c.passwordHeight)) << editor->minimumHeight();
    EXPECT_FALSE(fields().isVisibleTo(editor.get()));
    EXPECT_TRUE(editor->getPasswordEditComponent()->isVisibleTo(editor.get()));

    editor->setFieldsEditor();
    editor->setPhotoEditor();
    EXPECT_EQ(editor->maximumWidth(), c.photoMaxWidth);
    // Never taller than the screen leaves room for: the sizes meant, cut to it.
    const int room = editor->heightRoom();
    if (c.photoEditorHeight) {
        EXPECT_TRUE(fixedHeight(*editor, std::min(c.photoEditorHeight, room))) << editor->minimumHeight();
    } else {
        const int page = editor->getPhotoEditComponent()->minimumHeight();
        // The photo page is fixed at 840, unless its own minimum is lower.
        EXPECT_TRUE(fixedHeight(*editor->getPhotoEditComponent(), std::min(840, page)));
        EXPECT_LE(editor->minimumSizeHint().height(), room);
        // The editor may grow to 1200, or to the room if that is less.
        EXPECT_EQ(editor->maximumHeight(), std::min(1200, room));
        EXPECT_EQ(editor->minimumHeight(), std::min(c.fieldsHeight, room));
        // With room for 840 plus 100 more, the page's minimum is exactly 840.
        if (room >= 840 + 100) {
            EXPECT_EQ(page, 840);
        }
    }
    EXPECT_TRUE(editor->getPhotoEditComponent()->isVisibleTo(editor.get()));
    EXPECT_FALSE(fields().isVisibleTo(editor.get()));
}

// At 1.25, for example: 496 on the fields page with the page at most 400, 400 for passwords, and
// min(740, room) on the photo page with a width of at most 700.
INSTANTIATE_TEST_SUITE_P(Screens, RatioTest,
                         ::testing::Values(RatioCase{"At100", 1.0, 500, 500, 500, 0, 800},
                                           RatioCase{"At125", 1.25, 496, 400, 400, 740, 700},
                                           RatioCase{"At150", 1.5, 486, 400, 333, 630, 560},
                                           RatioCase{"At200", 2.0, 365, 300, 250, 0, 800}),
                         [](const auto& info) { return std::string(info.param.name); });

struct LogoutCase {
    const char* name;
    const char* press;
    bool quits;
};

void PrintTo(const LogoutCase& c, std::ostream* os) { *os << c.name; }

class LogoutTest : public EditorTest, public ::testing::WithParamInterface<LogoutCase> {};

TEST_P(LogoutTest, QuitForgetsTheSignInCancelChangesNothing) {
    int quits = 0;
    // The quit hook is static, so it is cleared right after the click to keep this lambda, which
    // holds a reference to a local, out of other tests.
    FieldsEditComponent::setQuitFunction([&] { ++quits; });
    uitest::DialogRecorder dialogs;
    // The recorder presses the button with this text in the confirmation.
    dialogs.press = GetParam().press;
    buttonIn(fields(), "Logout")->click();
    FieldsEditComponent::setQuitFunction(nullptr);

    ASSERT_EQ(dialogs.seen.size(), 1u);
    EXPECT_EQ(dialogs.seen[0].title, "Exit Confirmation");
    EXPECT_TRUE(dialogs.seen[0].texts.contains("Are you sure you want to quit?"));
    // The confirmation is already freed when the click returns.
    EXPECT_TRUE(dialogs.seen[0].dialog.isNull());
    EXPECT_EQ(quits, GetParam().quits ? 1 : 0);
    // Only quit marks the config logged out and calls the quit hook once; cancel leaves both
    // alone.
    EXPECT_EQ(config->loggedOut, GetParam().quits);
}

INSTANTIATE_TEST_SUITE_P(Buttons, LogoutTest,
                         ::testing::Values(LogoutCase{"Quit", "quit", true}, LogoutCase{"Cancel", "cancel", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EditorTest, TheEditorGoingWhileTheExitConfirmationRunsFreesTheDialogOnce) {
    QPointer<QDialog> shown;
    dialogrunner::ScopedRunner runner([&](QDialog& d) {
        shown = &d;
        // Freeing the editor also frees the open confirmation, whose pointer must then read null.
        editor.reset();  // the chat screen replaced while the confirmation is open
        return int(QDialog::Rejected);
    });
    buttonIn(fields(), "Logout")->click();
    EXPECT_TRUE(shown.isNull());
    // A rejected confirmation for a gone editor must not log out.
    EXPECT_FALSE(config->loggedOut);
}

TEST_F(EditorTest, EditorOutlivesItsChatListAndItsDialog) {
    // Both are on the heap so the test can free them while the editor still lives.
    auto* list = new RecordingEditorHost;
    auto* shown = new QDialog;
    ProfileEditorWidget orphan(nullptr, list, &client, config, Theme::LIGHT);
    orphan.setDialog(shown);
    // The editor is left holding a host that no longer exists.
    delete list;  // a screen change while the editor is open
    orphan.close();
    // Closing still accepts the dialog even though the host is gone.
    EXPECT_EQ(shown->result(), QDialog::Accepted);
    delete shown;
    // The editor no longer reports the freed dialog.
    EXPECT_EQ(orphan.getDialog(), nullptr);
    // A second close and a new avatar must not touch the freed host or dialog.
    orphan.close();  // the server's confirmation arriving later
    Avatar none;
    orphan.setAvatar(&none);
}

}  // namespace
