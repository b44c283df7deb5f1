// The password page: the current password is verified by the server first,
// then the new one is checked here and sent as its digest, never while offline.

#include "EditorHost.h"
#include "welcome/SignedInFixture.h"

#include "security/AesCrypto.h"
#include "ui/profile/FieldsEditComponent.h"
#include "ui/profile/PasswordEditComponent.h"
#include "ui/profile/ProfileEditorWidget.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>

namespace {

class PasswordTest : public uitest::SignedInTest {
protected:
    // Each test starts on the current-password step, because the constructor opens the password
    // page with setPasswordEditor right after building the editor around the fixture's client and
    // config.
    PasswordTest() : editor(nullptr, &host, &client, config, Theme::LIGHT) { editor.setPasswordEditor(); }

    PasswordEditComponent& page() { return *editor.getPasswordEditComponent(); }
    // isVisibleTo asks whether each page would show within the editor, so this works even though
    // the editor itself is never shown on screen.
    bool onFieldsPage() {
        return editor.getFieldsEditComponent()->isVisibleTo(&editor) && !page().isVisibleTo(&editor);
    }
    // Nothing is checked or sent until the change button is clicked, so both fields are filled
    // first.
    void enterNew(const QString& password, const QString& confirmation) {
        page().newPasswordEdit()->setText(password);
        page().confirmPasswordEdit()->setText(confirmation);
        page().changeButton()->click();
    }

    // The host is declared before the editor, so it is built first and destroyed last, and the
    // pointer the editor is given stays valid for the editor's whole life.
    uitest::RecordingEditorHost host;
    ProfileEditorWidget editor;
};

// An empty current password is refused on the page with no server call. Typing clears the error. A
// filled one goes to verifyPassword as its SHA-256 hex digest. Calling showErrorLabelPasswordInput
// plays the server's refusal.
TEST_F(PasswordTest, CurrentPasswordGoesAsItsDigestAndARefusalIsShown) {
    ASSERT_TRUE(page().isCurrentPasswordStep());
    page().continueButton()->click();
    EXPECT_EQ(page().errorText(), "Please enter your current password");
    EXPECT_EQ(client.count("verifyPassword"), 0u);

    page().currentPasswordEdit()->setText("Secret12");
    EXPECT_EQ(page().errorText(), "");
    page().continueButton()->click();
    ASSERT_EQ(client.count("verifyPassword"), 1u);
    EXPECT_EQ(client.calls().back().args[0], sha256Hex("Secret12"));
    EXPECT_TRUE(page().isCurrentPasswordStep());  // until the server answers

    page().showErrorLabelPasswordInput();
    EXPECT_EQ(page().errorText(), "Incorrect current password");
    page().currentPasswordEdit()->setText("Secret13");
    EXPECT_EQ(page().errorText(), "");
}

// One row of the new-password table. An empty error string means the password is accepted and
// sent.
struct NewPasswordCase {
    const char* name;
    const char* password;
    const char* confirmation;
    const char* error;  // empty: accepted
};

// This lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const NewPasswordCase& c, std::ostream* os) { *os << c.name; }

class NewPasswordTest : public PasswordTest, public ::testing::WithParamInterface<NewPasswordCase> {};

const char* const kRule =
    "Password must contain:\n- At least one lowercase letter\n- At least one uppercase letter\n- At least one digit";

// Errors stop the change. Nothing goes to changePassword, and the page stays open. An accepted
// password is sent as its digest and returns the editor to the fields page.
TEST_P(NewPasswordTest, ChecksInOrderThenSendsTheDigest) {
    const NewPasswordCase& c = GetParam();
    page().showNewPasswordInput();
    ASSERT_FALSE(page().isCurrentPasswordStep());
    enterNew(QString::fromUtf8(c.password), QString::fromUtf8(c.confirmation));
    if (*c.error) {
        EXPECT_EQ(page().errorText(), QString::fromUtf8(c.error));
        EXPECT_EQ(client.count("changePassword"), 0u);
        EXPECT_FALSE(onFieldsPage());
    } else {
        EXPECT_EQ(page().errorText(), "");
        ASSERT_EQ(client.count("changePassword"), 1u);
        EXPECT_EQ(client.calls().back().args[0], sha256Hex(c.password));
        EXPECT_TRUE(onFieldsPage());
    }
}

// The order of checks shows in the cases: empty fields first, then a mismatch (case counts), then
// the letter-and-digit rule, then length. "Abc" fails the rule before its length, and "Abcdef1" at
// seven fails only on length.
INSTANTIATE_TEST_SUITE_P(
    Rules, NewPasswordTest,
    ::testing::Values(NewPasswordCase{"BothEmpty", "", "", "Please fill in all fields"},
                      NewPasswordCase{"ConfirmationEmpty", "Abcdefg1", "", "Please fill in all fields"},
                      NewPasswordCase{"DifferInCase", "Abcdefg1", "abcdefg1", "Passwords don't match"},
                      NewPasswordCase{"NoUpperCase", "abcdefg1", "abcdefg1", kRule},
                      NewPasswordCase{"NoDigit", "Abcdefgh", "Abcdefgh", kRule},
                      NewPasswordCase{"ShortWithoutDigitGetsTheRule", "Abc", "Abc", kRule},
                      NewPasswordCase{"ShortButRuleMet", "Ab1c", "Ab1c", "Password must be at least 8 characters"},
                      NewPasswordCase{"Seven", "Abcdef1", "Abcdef1", "Password must be at least 8 characters"},
                      NewPasswordCase{"ExactlyEight", "Abcdef12", "Abcdef12", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// While offline, nothing is sent and the stored hash stays that of "Secret12". After reconnecting,
// one more click sends the fields as they were left, with no retyping.
TEST_F(PasswordTest, OfflineTheChangeIsRefusedAndTheStoredHashStays) {
    page().showNewPasswordInput();
    client.setConnected(false);
    enterNew("Abcdef12", "Abcdef12");
    EXPECT_EQ(page().errorText(), PasswordEditComponent::kDisconnectedText);
    EXPECT_EQ(client.count("changePassword"), 0u);
    EXPECT_EQ(config->passwordHash, sha256Hex("Secret12"));
    EXPECT_FALSE(onFieldsPage());

    client.setConnected(true);
    page().changeButton()->click();
    EXPECT_EQ(client.count("changePassword"), 1u);
}

// Cancel is one button kept across both steps. Cancelling leaves the page on its second step, and
// only setPasswordEditor rebuilds the current-password step.
TEST_F(PasswordTest, CancelSurvivesIntoTheSecondStepAndReopeningStartsOver) {
    QPushButton* cancel = page().cancelButton();
    page().showNewPasswordInput();
    EXPECT_EQ(page().cancelButton(), cancel);
    page().newPasswordEdit()->setText("typed");
    page().showNewPasswordInput();  // a second answer rebuilds the step
    EXPECT_EQ(page().newPasswordEdit()->text(), "");

    page().cancelButton()->click();
    EXPECT_TRUE(onFieldsPage());
    EXPECT_FALSE(page().isCurrentPasswordStep());  // cancel keeps the step
    editor.setPasswordEditor();
    EXPECT_TRUE(page().isCurrentPasswordStep());
    EXPECT_EQ(page().newPasswordEdit(), nullptr);
    EXPECT_NE(page().currentPasswordEdit(), nullptr);
}

}  // namespace
