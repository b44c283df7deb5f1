// A refused registration and a refused sign-in travel from the test server
// through a real client and the window's own bridge (WorkerQt, MainWindow's
// refusal handlers) to the forms of its sign-in screen.

#include "E2ETest.h"

#include "ui/signin/AuthorizationComponent.h"
#include "ui/signin/LoginWidget.h"
#include "ui/signin/RegistrationComponent.h"
#include "ui/window/MainWindow.h"
#include "ui/window/WorkerQt.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace {

class SignInScreenE2ETest : public e2e::E2ETest {
protected:
    // The window the program makes, over the host's client, on its sign-in screen.
    LoginWidget* openSignInScreen(e2e::ClientHost& host) {
        window = new MainWindow();
        window->setConfigManager(host.client().getConfigManager());
        window->setClient(&host.client());
        worker = window->createWorker();
        window->setupLoginWidget();
        window->resize(1000, 700);
        window->show();
        return window->getLoginWidget();
    }

    void TearDown() override {
        // The bridge goes quiet first: what the hosts still report while they
        // stop is dropped, and the window goes once no client is left.
        if (worker) worker->detach();
        e2e::E2ETest::TearDown();
        delete window.data();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QPointer<MainWindow> window;
    std::shared_ptr<WorkerQt> worker;
};

TEST_F(SignInScreenE2ETest, RefusalsReachTheFormsMessages) {
    e2e::ClientHost& alice = registered("alice", 0);
    (void)alice;
    e2e::ClientHost& other = newHost("other", 1);
    LoginWidget* screen = openSignInScreen(other);
    ASSERT_NE(screen, nullptr);

    // The login is taken.
    screen->switchToRegister();
    RegistrationComponent* r = screen->getRegistrationComponent();
    r->getLoginEdit()->setText("alice");
    r->getNameEdit()->setText("Impostor");
    r->getPasswordEdit()->setText("Passw0rd");
    r->getConfirmationEdit()->setText("Passw0rd");
    QTest::mouseClick(r->getRegisterButton(), Qt::LeftButton);
    EXPECT_FALSE(r->getRegisterButton()->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(r->getErrorLabel()->text(), QString("Registration Failed"), testutil::scaledMs(20000));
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
    QTRY_COMPARE_WITH_TIMEOUT(a->getErrorLabel()->text(), QString("Authorization Failed"), testutil::scaledMs(20000));
    EXPECT_TRUE(a->getLoginButton()->isEnabled());
    for (QPushButton* b : screen->findChildren<QPushButton*>())
        EXPECT_TRUE(b->isEnabled()) << b->text().toStdString();
    EXPECT_FALSE(other.client().isAuthorized.load());
}

}  // namespace
