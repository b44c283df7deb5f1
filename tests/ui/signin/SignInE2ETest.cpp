// A refused registration and a refused sign-in travel from the test server
// through a real client to the forms, the way the window routes them.

#include "E2ETest.h"

#include "client/WorkerUI.h"
#include "ui/signin/AuthorizationComponent.h"
#include "ui/signin/LoginWidget.h"
#include "ui/signin/RegistrationComponent.h"

#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <memory>

namespace {

// Stands in for the window: the two refusals are posted by name to the
// sign-in screen as the window's handlers would apply them; nothing else is shown.
class SignInWorkerUI final : public WorkerUI {
public:
    std::atomic<LoginWidget*> screen{nullptr};

    void updateRegistrationUIRedBorder() override {
        if (LoginWidget* s = screen.load()) refuse(s, s->getRegistrationComponent(), "Registration Failed");
    }
    void updateAuthorizationUIRedBorder() override {
        if (LoginWidget* s = screen.load()) refuse(s, s->getAuthorizationComponent(), "Authorization Failed");
    }

    void setupGreetWidget() override {}
    void setupChatsWidget() override {}
    void onChatCreated(Chat*) override {}
    void setRedBorderToChatAddDialog() override {}
    void showNewPasswordInput() override {}
    void showErrorLabelPasswordInput() override {}
    void showLoginAlreadyTaken() override {}
    void closeProfileEditor() override {}
    void supplyAvatar(Avatar*, const std::string&) override {}
    void setFriendAvatar(Avatar*, const std::string&) override {}
    void showConnectionDownLabel() override {}
    void setupLoginWidget() override {}
    void removeConnectionDownLabel() override {}
    void supplyNewFriendsList(const std::vector<FriendInfo*>&) override {}
    void disableProfileButton() override {}
    void activateProfileButton() override {}
    void updateChatStatuses(const std::vector<std::pair<std::string, std::string>>&) override {}
    void showConfigLoadErrorDialog() override {}
    void startTypingIndicator(const std::string&) override {}
    void showIncomingFilesIndicator(const std::string&) override {}
    void stopTypingIndicator(const std::string&) override {}
    void onMessageReceived(const std::string&, Message*) override {}
    void updateChatInfo(Chat*) override {}
    void setIsRead(const std::string&, const std::string&) override {}
    void setFriendStatus(const std::string&, const std::string&) override {}
    void setTheme(bool) override {}
    void showUpdateButton() override {}
    void updateAndRestart() override {}
    void requestedFileLoaded(const std::string&, const fileWrapper&, bool) override {}
    void setProgress(const std::string&, const net::File&, int) override {}
    void setSendProgress(const std::string&, const net::File&, int) override {}
    void setRetry(const std::string&, Message*) override {}
    void requestedFileUnLoadedError(const std::string&, fileWrapper) override {}
    void showConnectionError() override {}
    void setNameFieldInProfileEditorWidget(const std::string&) override {}
    void setAvatar(Avatar*) override {}

private:
    static void refuse(LoginWidget* s, QObject* form, const QString& text) {
        QMetaObject::invokeMethod(s, "setTabsDisabled", Qt::QueuedConnection, Q_ARG(bool, false));
        QMetaObject::invokeMethod(s, "hideStatusLabel", Qt::QueuedConnection);
        QMetaObject::invokeMethod(form, "showError", Qt::QueuedConnection, Q_ARG(QString, text));
    }
};

class SignInScreenE2ETest : public e2e::E2ETest {
protected:
    // Outlive the hosts, which TearDown stops: no reply can reach a deleted screen.
    std::unique_ptr<LoginWidget> screen;
    SignInWorkerUI worker;
    Theme theme = Theme::DARK;
};

TEST_F(SignInScreenE2ETest, RefusalsReachTheFormsMessages) {
    e2e::ClientHost& alice = registered("alice", 0);
    (void)alice;
    e2e::ClientHost& other = newHost("other", 1);
    screen =
        std::make_unique<LoginWidget>(nullptr, nullptr, &other.client(), other.client().getConfigManager());
    screen->setTheme(&theme);
    screen->resize(1000, 700);
    screen->show();
    worker.screen = screen.get();
    other.client().setWorkerUI(&worker);

    // The login is taken.
    screen->switchToRegister();
    RegistrationComponent* r = screen->getRegistrationComponent();
    r->getLoginEdit()->setText("alice");
    r->getNameEdit()->setText("Impostor");
    r->getPasswordEdit()->setText("Passw0rd");
    r->getConfirmationEdit()->setText("Passw0rd");
    QTest::mouseClick(r->getRegisterButton(), Qt::LeftButton);
    EXPECT_FALSE(r->getRegisterButton()->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(r->getErrorLabel()->text(), QString("Registration Failed"), 20000);
    EXPECT_TRUE(r->getErrorLabel()->isVisible());
    EXPECT_TRUE(r->getRegisterButton()->isEnabled());
    EXPECT_FALSE(screen->findChild<QLabel*>("statusLabel")->isVisible());

    // The password is wrong.
    screen->switchToAuthorize();
    AuthorizationComponent* a = screen->getAuthorizationComponent();
    a->getLoginEdit()->setText("alice");
    a->getPasswordEdit()->setText("Wrong1pass");
    QTest::mouseClick(a->getLoginButton(), Qt::LeftButton);
    EXPECT_FALSE(a->getLoginButton()->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(a->getErrorLabel()->text(), QString("Authorization Failed"), 20000);
    EXPECT_TRUE(a->getLoginButton()->isEnabled());
    for (QPushButton* b : screen->findChildren<QPushButton*>())
        EXPECT_TRUE(b->isEnabled()) << b->text().toStdString();
    EXPECT_FALSE(other.client().isAuthorized.load());
}

}  // namespace
