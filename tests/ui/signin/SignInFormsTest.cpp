/*
 * Drives LoginWidget's sign-in and registration forms through real clicks and key events, over
 * recording clients instead of a network. SignInFixture, templated on the client type, builds the
 * client first and then the screen over that client and its config manager, shows the screen and
 * lends it a theme by pointer. The tests fill the edits, click a button, and then check three
 * things: what the client recorded through count and calls, the error label, and whether an edit's
 * border pixels are red. ThrowingClient makes every send fail, and LoginReadingClient captures the
 * stored login at the moment authorize is entered.
 */
#include "RecordingClient.h"
#include "UiTestUtil.h"

#include "storage/ConfigManager.h"
#include "ui/signin/AuthorizationComponent.h"
#include "ui/signin/LoginWidget.h"
#include "ui/signin/RegistrationComponent.h"
#include "ui/signin/SignInStyles.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using testutil::RecordingClient;

// Answers every request by failing, as a sender does when a key is unusable.
class ThrowingClient : public RecordingClient {
public:
    // Threads stop while the object is still a ThrowingClient; once this destructor ends, virtual
    // calls would resolve to the base class.
    ~ThrowingClient() override { stopThreads(); }
    void authorize(const std::string&, const std::string&) override {
        // AFailingSenderLeavesTheScreenUsable relies on this throw to check that the screen
        // recovers and shows "Authorization Failed".
        throw std::runtime_error("no server key");
    }
    void registerUser(const std::string&, const std::string&, const std::string&) override {
        throw std::runtime_error("no server key");
    }
};

// Reads the profile's plain login at the moment the request is sent.
class LoginReadingClient : public RecordingClient {
public:
    ~LoginReadingClient() override { stopThreads(); }
    // The sentinel stays in place unless authorize was actually called.
    std::string loginAtSend = "(not sent)";
    void authorize(const std::string& loginHash, const std::string& passwordHash) override {
        {
            // This is the same lock the hashing test takes before reading the config manager's
            // login.
            auto lock = lockState();
            loginAtSend = getConfigManager()->login;
        }
        // Forwards after capturing the login, so the call is still recorded as usual.
        RecordingClient::authorize(loginHash, passwordHash);
    }
};

template <typename ClientType = RecordingClient>
class SignInFixture : public ::testing::Test {
protected:
    // The client member is declared before the screen, so it is built before the screen that holds
    // its address and destroyed after it.
    SignInFixture() : screen(nullptr, nullptr, &client, client.getConfigManager()) {
        screen.resize(1000, 700);
        // The screen keeps this pointer, not a copy, so a later change to theme shows at the
        // form's next restyle.
        screen.setTheme(&theme);
        screen.show();
    }

    AuthorizationComponent& signIn() { return *screen.getAuthorizationComponent(); }
    RegistrationComponent& registration() { return *screen.getRegistrationComponent(); }
    // Finds a tab by exact button text and returns null when no button carries it.
    QPushButton* tab(const char* text) {
        for (QPushButton* b : screen.findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return nullptr;
    }
    QLabel* status() { return screen.findChild<QLabel*>("statusLabel"); }

    // An edit is red when its border has the error colour.
    bool isRed(QLineEdit* edit) {
        // Samples the pixel one in from the left edge at mid-height, which lies on the edit's
        // border.
        const QColor c = uitest::pixel(*edit, 1, edit->height() / 2);
        const QColor red = isLightTheme(theme) ? QColor(0xff, 0x44, 0x44) : QColor(255, 66, 66);
        // A match within a tolerance of 10 counts as red, so slight antialiasing does not break
        // the check.
        return uitest::colorNear(c, red, 10);
    }
    QColor editFill(QLineEdit* edit) { return uitest::pixel(*edit, 4, 4); }

    Theme theme = Theme::DARK;
    ClientType client;
    LoginWidget screen;
};

using SignInTest = SignInFixture<>;

// Returns its argument unchanged, so each expected digest is compared exactly as written.
std::string sha(const char* upperHex) {
    return upperHex;
}

// Types each character as a key press carrying it, as a keyboard layout would.
void typeText(QWidget* target, const QString& text) {
    for (QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(target, &press);
    }
}

// Boundary trace: "a_very_long_login_21" has 20 characters and is sent, while the same login plus
// "x" has 21 and is refused with the login edit red. "Pa1" is sent here even though registration
// would refuse it.
TEST_F(SignInTest, SignInFormChecksBeforeSending) {
    struct Case {
        QString login, password;
        QString message;  // empty: the request goes out
        bool loginRed, passwordRed;
    };
    const std::vector<Case> cases = {
        {"abc", "Passw0rd", "Invalid username. Must be 4-20 characters (letters, numbers, or _)", true,
         false},
        {" alice", "Passw0rd", "Invalid username. Must be 4-20 characters (letters, numbers, or _)", true,
         false},
        {"alicé", "Passw0rd", "Invalid username. Must be 4-20 characters (letters, numbers, or _)", true,
         false},
        {"a_very_long_login_21", "Passw0rd", "", false, false},
        {"a_very_long_login_21x", "Passw0rd",
         "Invalid username. Must be 4-20 characters (letters, numbers, or _)", true, false},
        {"alice", "", "Password cannot be empty", false, true},
        {"alice", "passw0rd", "Invalid password. Must contain uppercase, lowercase and a number", false,
         true},
        {"alice", "PASSWORD1", "Invalid password. Must contain uppercase, lowercase and a number", false,
         true},
        {"alice", "Pa1", "", false, false},  // only registration checks the length
        {"alice", "Pässw0rd", "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.login + " / " + c.password).toStdString());
        // Clearing per case makes the authorize count refer only to this click.
        client.clear();
        signIn().getLoginEdit()->setText(c.login);
        signIn().getPasswordEdit()->setText(c.password);
        QTest::mouseClick(signIn().getLoginButton(), Qt::LeftButton);

        // Exactly one request goes out when no message is expected, and none otherwise.
        EXPECT_EQ(client.count("authorize"), c.message.isEmpty() ? 1u : 0u);
        EXPECT_EQ(signIn().getErrorLabel()->isVisible(), !c.message.isEmpty());
        if (!c.message.isEmpty()) {
            EXPECT_EQ(signIn().getErrorLabel()->text(), c.message);
        }
        EXPECT_EQ(isRed(signIn().getLoginEdit()), c.loginRed);
        EXPECT_EQ(isRed(signIn().getPasswordEdit()), c.passwordRed);
        // Back to idle for the next case, as a refusal would leave it.
        screen.setTabsDisabled(false);
        screen.hideStatusLabel();
        signIn().showError("");
        // Changing both edits clears their red borders, since an edit stays red until its own text
        // changes.
        signIn().getLoginEdit()->setText("x");
        signIn().getPasswordEdit()->setText("x");
    }
}

// Both the login and the password are sent as hex digests, and the plain login is also stored in
// the config manager.
TEST_F(SignInTest, SignInSendsTheUpperCaseSha256OfTheUtf8Texts) {
    signIn().getLoginEdit()->setText("alice");
    signIn().getPasswordEdit()->setText("Pässw0rd");
    QTest::mouseClick(signIn().getLoginButton(), Qt::LeftButton);
    ASSERT_EQ(client.count("authorize"), 1u);
    const auto args = client.calls().back().args;
    EXPECT_EQ(args[0], sha("2BD806C97F0E00AF1A1FC3328FA763A9269723C8DB8FAC4F93AF71DB186D6E90"));
    EXPECT_EQ(args[1], sha("D38447B4FD73F96B32A8299C5501FBFCD2D23FA2CA9470A85A3A6967E4D8EE39"));
    // The login is read under the client's state lock, just as the client reads it.
    auto lock = client.lockState();
    EXPECT_EQ(client.getConfigManager()->login, "alice");
}

TEST_F(SignInTest, RegistrationFormChecksBeforeSending) {
    // Fifty 'n' characters mark the upper name limit: "  " plus fifty plus " " trims to 50 and is
    // accepted, while fifty plus "n" is 51 and refused. "   A  " trims to one character and is
    // refused.
    const QString fifty(50, u'n');
    struct Case {
        QString login, name, password, confirmation;
        QString message;  // empty: the request goes out
        const char* red;  // which edits turn red: l(ogin) n(ame) p(asswords)
        std::string sentName;
    };
    const std::vector<Case> cases = {
        {"abc", "Alice", "Passw0rd", "Passw0rd",
         "Username must be 4-20 characters long and can only contain letters, numbers, and underscores", "l",
         ""},
        {" alice", "Alice", "Passw0rd", "Passw0rd",
         "Username must be 4-20 characters long and can only contain letters, numbers, and underscores", "l",
         ""},
        {"alice", "A", "Passw0rd", "Passw0rd", "Name must be between 2 and 50 characters long", "n", ""},
        {"alice", "   A  ", "Passw0rd", "Passw0rd", "Name must be between 2 and 50 characters long", "n", ""},
        {"alice", "  " + fifty + " ", "Passw0rd", "Passw0rd", "", "", fifty.toStdString()},
        {"alice", fifty + "n", "Passw0rd", "Passw0rd", "Name must be between 2 and 50 characters long", "n",
         ""},
        // Only the space character is trimmed: a tab counts.
        {"alice", " \tA ", "Passw0rd", "Passw0rd", "", "", "\tA"},
        {"alice", "Alice", "Abcdef1", "Abcdef1", "Password must be at least 8 characters long", "p", ""},
        {"alice", "Alice", "Passw0rd", "Passw0rD", "Passwords do not match", "p", ""},
        {"alice", "Alice", "abcdefgh", "abcdefgh",
         "Password must contain at least one uppercase letter, one lowercase letter, and one digit", "p", ""},
        {"alice", " Alice Smith ", "Passw0rd", "Passw0rd", "", "", "Alice Smith"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.login + " / " + c.name + " / " + c.password).toStdString());
        client.clear();
        RegistrationComponent& r = registration();
        screen.switchToRegister();
        r.getLoginEdit()->setText(c.login);
        r.getNameEdit()->setText(c.name);
        r.getPasswordEdit()->setText(c.password);
        r.getConfirmationEdit()->setText(c.confirmation);
        QTest::mouseClick(r.getRegisterButton(), Qt::LeftButton);

        // ASSERT stops the case on a wrong count, before calls().back() could be read for an
        // unrelated call.
        ASSERT_EQ(client.count("registerUser"), c.message.isEmpty() ? 1u : 0u);
        if (c.message.isEmpty()) {
            const auto args = client.calls().back().args;
            // Plain texts, as typed; the client hashes them.
            EXPECT_EQ(args, (std::vector<std::string>{c.login.toStdString(), c.password.toStdString(),
                                                      c.sentName}));
        } else {
            EXPECT_TRUE(r.getErrorLabel()->isVisible());
            EXPECT_EQ(r.getErrorLabel()->text(), c.message);
        }
        // The red marker is one letter or empty; the "p" marker covers both the password and the
        // confirmation edits.
        const std::string red = c.red;
        EXPECT_EQ(isRed(r.getLoginEdit()), red == "l");
        EXPECT_EQ(isRed(r.getNameEdit()), red == "n");
        EXPECT_EQ(isRed(r.getPasswordEdit()), red == "p");
        EXPECT_EQ(isRed(r.getConfirmationEdit()), red == "p");
        screen.setTabsDisabled(false);
        screen.hideStatusLabel();
        r.showError("");
        // Every edit is changed so that no red border carries over into the next case.
        for (QLineEdit* e : {r.getLoginEdit(), r.getNameEdit(), r.getPasswordEdit(), r.getConfirmationEdit()})
            e->setText("x");
    }
}

TEST_F(SignInTest, MessagesGoOnAnyEditButEachEditStaysRedUntilItChanges) {
    signIn().getLoginEdit()->setText("alice");
    // "lowercase1" has no uppercase letter, so the password edit turns red.
    signIn().getPasswordEdit()->setText("lowercase1");
    QTest::mouseClick(signIn().getLoginButton(), Qt::LeftButton);
    ASSERT_TRUE(signIn().getErrorLabel()->isVisible());
    ASSERT_TRUE(isRed(signIn().getPasswordEdit()));

    // Typing in the login edit hides the message, but the password edit keeps its red border.
    QTest::keyClick(signIn().getLoginEdit(), Qt::Key_X);
    EXPECT_FALSE(signIn().getErrorLabel()->isVisible());
    EXPECT_TRUE(isRed(signIn().getPasswordEdit()));
    QTest::keyClick(signIn().getPasswordEdit(), Qt::Key_X);
    EXPECT_FALSE(isRed(signIn().getPasswordEdit()));

    // The registration form: one password edit changing clears both.
    screen.switchToRegister();
    RegistrationComponent& r = registration();
    r.getLoginEdit()->setText("alice");
    r.getNameEdit()->setText("Alice");
    r.getPasswordEdit()->setText("Passw0rd");
    // The confirmation differs in its last character, which turns both password edits red.
    r.getConfirmationEdit()->setText("Passw0rx");
    QTest::mouseClick(r.getRegisterButton(), Qt::LeftButton);
    ASSERT_TRUE(isRed(r.getConfirmationEdit()));
    QTest::keyClick(r.getNameEdit(), Qt::Key_X);
    EXPECT_FALSE(r.getErrorLabel()->isVisible());
    EXPECT_TRUE(isRed(r.getPasswordEdit()));
    // A change to the confirmation alone clears the red on both password edits.
    QTest::keyClick(r.getConfirmationEdit(), Qt::Key_Backspace);
    EXPECT_FALSE(isRed(r.getPasswordEdit()));
    EXPECT_FALSE(isRed(r.getConfirmationEdit()));
}

TEST_F(SignInTest, RegistrationEditsTakeOnlyTheirCharacterSet) {
    EXPECT_EQ(std::string(signin::kRegistrationCharsPattern).size(), 50u);
    RegistrationComponent& r = registration();
    screen.switchToRegister();
    // The hyphen falls outside the set, since ")-+" in it is a range.
    for (QLineEdit* edit : {r.getLoginEdit(), r.getPasswordEdit(), r.getConfirmationEdit()}) {
        SCOPED_TRACE(edit->placeholderText().toStdString());
        // Only 'é' and '-' are dropped from this input, giving the expected text.
        typeText(edit, QString("aé-b*) ~`\"\\|"));
        EXPECT_EQ(edit->text(), QString("ab*) ~`\"\\|"));
    }
    // The name edit keeps both 'ë' and '-', and the sign-in login edit filters nothing, so bad
    // logins there are caught only by the check on click.
    typeText(r.getNameEdit(), QString("Zoë-Ann"));
    EXPECT_EQ(r.getNameEdit()->text(), "Zoë-Ann");
    typeText(signIn().getLoginEdit(), QString("alicé-"));
    EXPECT_EQ(signIn().getLoginEdit()->text(), "alicé-");
}

// Runs once for the sign-in form and once for the registration form, each with its own status text
// and refusal message.
TEST_F(SignInTest, WaitingStateAndItsResetAfterARefusal) {
    struct Case {
        bool registering;
        QString statusText;
        QString refusal;
    };
    for (const Case& c : {Case{false, "Encrypting and check keys...", "Authorization Failed"},
                          Case{true, "Encrypting and generating keys...", "Registration Failed"}}) {
        SCOPED_TRACE(c.refusal.toStdString());
        QPushButton* button;
        QLineEdit* login;
        if (c.registering) {
            screen.switchToRegister();
            RegistrationComponent& r = registration();
            r.getLoginEdit()->setText("alice");
            r.getNameEdit()->setText("Alice");
            r.getPasswordEdit()->setText("Passw0rd");
            r.getConfirmationEdit()->setText("Passw0rd");
            button = r.getRegisterButton();
            login = r.getLoginEdit();
        } else {
            screen.switchToAuthorize();
            signIn().getLoginEdit()->setText("alice");
            signIn().getPasswordEdit()->setText("Passw0rd");
            button = signIn().getLoginButton();
            login = signIn().getLoginEdit();
        }
        QTest::mouseClick(button, Qt::LeftButton);
        // While waiting, the clicked button and both tabs are disabled and the status line shows.
        EXPECT_FALSE(button->isEnabled());
        EXPECT_FALSE(tab("login")->isEnabled());
        EXPECT_FALSE(tab("register")->isEnabled());
        EXPECT_TRUE(status()->isVisible());
        EXPECT_EQ(status()->text(), c.statusText);

        // What the window does when the server refuses.
        screen.setTabsDisabled(false);
        screen.hideStatusLabel();
        if (c.registering)
            registration().showError(c.refusal);
        else
            signIn().showError(c.refusal);
        EXPECT_TRUE(button->isEnabled());
        EXPECT_TRUE(tab("login")->isEnabled());
        EXPECT_TRUE(tab("register")->isEnabled());
        EXPECT_FALSE(status()->isVisible());
        EXPECT_EQ(login->text(), "alice");  // the edits keep their text
        QLabel* error = c.registering ? registration().getErrorLabel() : signIn().getErrorLabel();
        EXPECT_TRUE(error->isVisible());
        EXPECT_EQ(error->text(), c.refusal);
    }
}

// The first header item is a spacer whose width is -300 when idle and -105 while the status shows.
// Three show/hide cycles must leave the header's item count unchanged, so no spacer is ever added.
TEST_F(SignInTest, StatusLineMovesTheTabsWithoutPilingUpSpacing) {
    auto* header = qobject_cast<QBoxLayout*>(screen.layout()->itemAt(0)->layout());
    ASSERT_NE(header, nullptr);
    const int items = header->count();
    auto leading = [&] { return header->itemAt(0)->spacerItem()->sizeHint().width(); };
    EXPECT_EQ(leading(), -300);
    for (int i = 0; i < 3; ++i) {
        // The argument alternates true, false, true, and the spacer width is the same either way.
        screen.showStatusLabel(i % 2 == 0);
        EXPECT_EQ(leading(), -105);
        screen.hideStatusLabel();
        EXPECT_EQ(leading(), -300);
    }
    EXPECT_EQ(header->count(), items);
}

TEST_F(SignInTest, TabsSwitchTheForms) {
    EXPECT_TRUE(signIn().isVisible());
    EXPECT_FALSE(registration().isVisible());
    auto colour = [](QPushButton* b) {
        b->ensurePolished();
        return b->palette().color(b->foregroundRole());
    };
    // The active tab is drawn in the blue shown and the inactive one in the grey shown.
    EXPECT_EQ(colour(tab("login")), QColor(21, 119, 232));
    EXPECT_EQ(colour(tab("register")), QColor(153, 150, 150));

    QTest::mouseClick(tab("register"), Qt::LeftButton);
    // Index 1 is the registration tab and index 0 the sign-in tab.
    EXPECT_EQ(screen.currentTab(), 1);
    EXPECT_FALSE(signIn().isVisible());
    EXPECT_TRUE(registration().isVisible());
    EXPECT_EQ(colour(tab("register")), QColor(21, 119, 232));
    EXPECT_EQ(colour(tab("login")), QColor(153, 150, 150));

    QTest::mouseClick(tab("login"), Qt::LeftButton);
    EXPECT_EQ(screen.currentTab(), 0);
    EXPECT_TRUE(signIn().isVisible());
    EXPECT_FALSE(registration().isVisible());
}

TEST_F(SignInTest, FormsFollowTheWindowsThemeThroughThePointer) {
    QLineEdit* edit = signIn().getLoginEdit();
    EXPECT_COLOR_NEAR(editFill(edit), QColor(0x33, 0x33, 0x33), 2);
    theme = Theme::LIGHT;  // the window changed its value; the form reads it at the next restyle
    // The key press makes the edit restyle, which is when it reads the new theme value.
    QTest::keyClick(edit, Qt::Key_A);
    EXPECT_COLOR_NEAR(editFill(edit), QColor(255, 255, 255), 2);
    QTest::mouseClick(signIn().getLoginButton(), Qt::LeftButton);  // "a" is too short
    EXPECT_TRUE(isRed(edit));

    // The registration form is not restyled by typing in the sign-in form; calling setTheme again
    // with the same pointer makes it pick up the light fill.
    screen.setTheme(&theme);
    EXPECT_COLOR_NEAR(editFill(registration().getNameEdit()), QColor(255, 255, 255), 2);
}

using SenderFailureTest = SignInFixture<ThrowingClient>;

TEST_F(SenderFailureTest, AFailingSenderLeavesTheScreenUsable) {
    signIn().getLoginEdit()->setText("alice");
    signIn().getPasswordEdit()->setText("Passw0rd");
    // The throwing authorize leaves the button, the tabs and the status line as if refused, with
    // the refusal text shown.
    QTest::mouseClick(signIn().getLoginButton(), Qt::LeftButton);
    EXPECT_TRUE(signIn().getLoginButton()->isEnabled());
    EXPECT_TRUE(tab("register")->isEnabled());
    EXPECT_FALSE(status()->isVisible());
    EXPECT_EQ(signIn().getErrorLabel()->text(), "Authorization Failed");

    screen.switchToRegister();
    RegistrationComponent& r = registration();
    r.getLoginEdit()->setText("alice");
    r.getNameEdit()->setText("Alice");
    r.getPasswordEdit()->setText("Passw0rd");
    r.getConfirmationEdit()->setText("Passw0rd");
    QTest::mouseClick(r.getRegisterButton(), Qt::LeftButton);
    EXPECT_TRUE(r.getRegisterButton()->isEnabled());
    EXPECT_TRUE(tab("login")->isEnabled());
    EXPECT_FALSE(status()->isVisible());
    EXPECT_EQ(r.getErrorLabel()->text(), "Registration Failed");
}

using StoredLoginTest = SignInFixture<LoginReadingClient>;

TEST_F(StoredLoginTest, PlainLoginIsInTheProfileBeforeTheRequestLeaves) {
    signIn().getLoginEdit()->setText("bob_the_builder");
    signIn().getPasswordEdit()->setText("Passw0rd");
    QTest::mouseClick(signIn().getLoginButton(), Qt::LeftButton);
    // The login was captured inside authorize, which proves it was stored before the request was
    // sent.
    EXPECT_EQ(client.loginAtSend, "bob_the_builder");
}

}  // namespace
