// The profile widgets against the test server with real clients: a login
// change, a password change and a new avatar, each reaching the server and the
// partner. The widgets live on this (the GUI) thread; the server's answers
// come back through a WorkerUI that posts to their slots by name.

#include "E2ETest.h"
#include "EditorHost.h"
#include "RoutingWorkerUI.h"
#include "welcome/SignedInFixture.h"

#include "model/Avatar.h"
#include "model/Utils.h"
#include "ui/profile/FieldsEditComponent.h"
#include "ui/profile/PasswordEditComponent.h"
#include "ui/profile/PhotoEditComponent.h"
#include "ui/profile/ProfileEditorWidget.h"

#include <sqlite3.h>

#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>

#include <filesystem>
#include <thread>
#include <unistd.h>

namespace e2e {
namespace {

namespace fs = std::filesystem;

// The GUI thread works in one user's folder, as that user's program would.
class ScopedCwd {
public:
    // The working directory is process-wide, so this affects every thread; if the folder cannot be
    // entered, fs::current_path throws and nothing is restored.
    explicit ScopedCwd(const fs::path& folder) : saved_(fs::current_path()) { fs::current_path(folder); }
    ~ScopedCwd() { fs::current_path(saved_); }

private:
    fs::path saved_;
};

// Returns true only if the open, the prepare and a step that yields a row all succeed; any failure
// gives false.
bool hasTable(const fs::path& database, const std::string& table) {
    sqlite3* db = nullptr;
    bool found = false;
    // Opened read-only, so the check cannot create or change the database.
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        // The table name is bound as a parameter, so it is matched as a value and never spliced
        // into the SQL.
        if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?", -1, &st, nullptr) ==
            SQLITE_OK) {
            // SQLITE_TRANSIENT makes SQLite take its own copy of the text.
            sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
            found = sqlite3_step(st) == SQLITE_ROW;
        }
        // Finalize and close run even after a failed prepare or open; both accept null, and a
        // failed open can still return a handle that needs closing.
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return found;
}

using uitest::buttonIn;

// Alice and Bob are registered, then made friends; Alice's answers are rerouted to the editor,
// while Bob keeps his recording UI so the tests can watch what reaches him.
class ProfileE2ETest : public E2ETest {
protected:
    void SetUp() override {
        E2ETest::SetUp();
        alice = &registered("alice", 0);
        bob = &registered("bob", 1);
        befriend(*alice, "alice", *bob, "bob");
        routing = std::make_unique<uitest::RoutingWorkerUI>(alice->ui);
        // From here on, the server's answers for Alice go through routing, which forwards to
        // alice->ui and posts the editor's slots.
        alice->client().setWorkerUI(routing.get());
        editor = std::make_unique<ProfileEditorWidget>(nullptr, &host, &alice->client(),
                                                       alice->client().getConfigManager(), Theme::DARK);
        // Set after the editor exists, since routing needs the editor it posts to.
        routing->editor = editor.get();
    }
    void TearDown() override {
        // Alice's own UI is put back before the editor is freed, so no late answer is routed to a
        // deleted editor.
        alice->client().setWorkerUI(&alice->ui);
        editor.reset();
        E2ETest::TearDown();
    }

    // Runs the GUI thread's queue until done; the bound only keeps a fault from hanging the run.
    void pumpUntil(const std::function<bool()>& done, const std::string& what) {
        const auto until = std::chrono::steady_clock::now() + testutil::scaled(kWait);
        while (!done()) {
            // An ASSERT failure returns only from this helper, so the calling test goes on after a
            // timeout with the failure recorded.
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "gave up waiting for " << what;
            // Routed answers reach the editor's slots only when the GUI thread's queue is
            // processed; the short sleep keeps the loop from spinning.
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    PasswordEditComponent& passwordPage() { return *editor->getPasswordEditComponent(); }
    FieldsEditComponent& fields() { return *editor->getFieldsEditComponent(); }

    ClientHost* alice = nullptr;
    ClientHost* bob = nullptr;
    uitest::RecordingEditorHost host;
    std::unique_ptr<uitest::RoutingWorkerUI> routing;
    std::unique_ptr<ProfileEditorWidget> editor;
};

TEST_F(ProfileE2ETest, NewAvatarFromThePhotoPageReachesThePartner) {
    // The avatar file is written under Alice's folder, where her client looks for it.
    const ScopedCwd inAlicesFolder(alice->folder());
    uitest::ScriptedPicker picker;
    // A 64 × 64 picture is scaled up like any other, so the circle sent is 250 × 250.
    picker.chosen = QString::fromStdString(uitest::writePicture("me.png", 64, 64, QColor(10, 120, 200)));
    editor->setPhotoEditor();
    PhotoEditComponent& page = *editor->getPhotoEditComponent();
    buttonIn(page, "Choose a photo")->click();
    buttonIn(page, "Save")->click();
    // Saving shows the stored avatar in the host at once, before the server answers.
    EXPECT_EQ(host.shownAvatar, alice->config().avatar);

    ASSERT_TRUE(bob->ui.waitFor("setFriendAvatar", 1, kWait));
    EXPECT_EQ(bob->ui.last("setFriendAvatar").args, std::vector<std::string>{"alice"});
    const std::string sent = alice->config().avatar->data;
    // Bob's chats are read under his client's state lock.
    auto lock = bob->client().lockState();
    Chat* chat = chatWith(*bob, "alice");
    ASSERT_NE(chat, nullptr);
    ASSERT_NE(chat->avatar, nullptr);
    EXPECT_EQ(chat->avatar->data, sent);
    QImage shown;
    ASSERT_TRUE(shown.loadFromData(QByteArray::fromStdString(chat->avatar->data), "PNG"));
    EXPECT_EQ(shown.size(), QSize(250, 250));
    // A transparent corner shows the partner got the cut-out circle and not the square picture.
    EXPECT_EQ(shown.convertToFormat(QImage::Format_ARGB32).pixelColor(0, 0).alpha(), 0);
}

TEST_F(ProfileE2ETest, AcceptedLoginChangeRenamesProfileAvatarAndHistoryAndReachesThePartner) {
    {
        const ScopedCwd inAlicesFolder(alice->folder());
        uitest::ScriptedPicker picker;
        picker.chosen = QString::fromStdString(uitest::writePicture("me.png", 64, 64));
        editor->setPhotoEditor();
        buttonIn(*editor->getPhotoEditComponent(), "Choose a photo")->click();
        buttonIn(*editor->getPhotoEditComponent(), "Save")->click();
    }
    // The avatar must have reached Bob before the login change starts, so both files exist to be
    // renamed.
    ASSERT_TRUE(bob->ui.waitFor("setFriendAvatar", 1, kWait));
    const fs::path data = alice->folder() / "Data_Kel_Varn";
    const std::string oldHash = hashOf("alice"), newHash = hashOf("wonderland");
    ASSERT_TRUE(fs::exists(data / (oldHash + ".json")));
    ASSERT_TRUE(fs::exists(data / (oldHash + ".qmr")));

    // Counted first, so the wait below is for one more update than before.
    const std::size_t infos = bob->ui.count("updateChatInfo");
    fields().loginEdit()->setText("wonderland");
    buttonIn(fields(), "Save")->click();
    // A login change closes the editor only when the server's confirmation is processed, so the
    // queue is pumped until then.
    pumpUntil([&] { return host.closes == 1; }, "the editor closed by the server's confirmation");

    {
        auto lock = alice->client().lockState();
        EXPECT_EQ(alice->config().login, "wonderland");
        EXPECT_EQ(alice->config().loginHash, newHash);
    }
    // Without this wait the file and table checks could run before the save thread has renamed
    // them.
    alice->config().waitForSaves();  // the profile and the table follow on the save thread
    EXPECT_TRUE(fs::exists(data / (newHash + ".json")));
    EXPECT_FALSE(fs::exists(data / (oldHash + ".json")));
    EXPECT_TRUE(fs::exists(data / (newHash + ".qmr")));
    EXPECT_FALSE(fs::exists(data / (oldHash + ".qmr")));
    const fs::path store = alice->folder() / "your_database.db";
    // Each user's messages table is named by the login hash, so it must move with the rename.
    EXPECT_TRUE(hasTable(store, "MESSAGES_" + newHash));
    EXPECT_FALSE(hasTable(store, "MESSAGES_" + oldHash));

    ASSERT_TRUE(bob->ui.waitFor("updateChatInfo", infos + 1, kWait));
    auto lock = bob->client().lockState();
    // Bob's chat is now found under the new login only.
    EXPECT_EQ(chatWith(*bob, "alice"), nullptr);
    EXPECT_NE(chatWith(*bob, "wonderland"), nullptr);
}

TEST_F(ProfileE2ETest, NameChangeAloneClosesTheEditorAndReachesThePartner) {
    const std::size_t infos = bob->ui.count("updateChatInfo");
    fields().nameEdit()->setText("Alice Liddell");
    buttonIn(fields(), "Save")->click();
    // Unlike a login change, a name change alone closes the editor straight away, without pumping.
    EXPECT_EQ(host.closes, 1);
    ASSERT_TRUE(bob->ui.waitFor("updateChatInfo", infos + 1, kWait));
    auto lock = bob->client().lockState();
    EXPECT_EQ(chatWith(*bob, "alice")->friendName, "Alice Liddell");
}

TEST_F(ProfileE2ETest, PasswordChangesAfterTheServerConfirmsTheCurrentOne) {
    editor->setPasswordEditor();
    passwordPage().currentPasswordEdit()->setText("wrong");
    passwordPage().continueButton()->click();
    // A wrong current password leaves the page on its first step with the refusal shown.
    pumpUntil([&] { return passwordPage().errorText() == "Incorrect current password"; }, "the refusal");
    EXPECT_TRUE(passwordPage().isCurrentPasswordStep());

    passwordPage().currentPasswordEdit()->setText(QString::fromStdString(passwordOf("alice")));
    passwordPage().continueButton()->click();
    // The second step comes only after the server accepts the current password, which arrives
    // through routing.
    pumpUntil([&] { return !passwordPage().isCurrentPasswordStep(); }, "the new-password step");
    passwordPage().newPasswordEdit()->setText("Looking1Glass");
    passwordPage().confirmPasswordEdit()->setText("Looking1Glass");
    passwordPage().changeButton()->click();
    // Changing the password returns to the fields page at once, and the stored hash is the SHA-256
    // hex of the new text.
    EXPECT_TRUE(fields().isVisibleTo(editor.get()));
    {
        auto lock = alice->client().lockState();
        EXPECT_EQ(alice->config().passwordHash, sha256Hex("Looking1Glass"));
    }

    // The server now takes the new password and refuses the old one.
    const std::size_t accepted = alice->ui.count("showNewPasswordInput");
    editor->setPasswordEditor();
    passwordPage().currentPasswordEdit()->setText("Looking1Glass");
    passwordPage().continueButton()->click();
    ASSERT_TRUE(alice->ui.waitFor("showNewPasswordInput", accepted + 1, kWait));
    const std::size_t refused = alice->ui.count("showErrorLabelPasswordInput");
    // Reopened so the old password is tried on a fresh current-password step.
    editor->setPasswordEditor();
    passwordPage().currentPasswordEdit()->setText(QString::fromStdString(passwordOf("alice")));
    passwordPage().continueButton()->click();
    ASSERT_TRUE(alice->ui.waitFor("showErrorLabelPasswordInput", refused + 1, kWait));
}

}  // namespace
}  // namespace e2e
