/*
 * Builds the sign-in screen: a header row of two flat tab buttons and a hidden status label, and a
 * row holding both forms, only one of which is shown at a time. Each form's accepted input arrives
 * here through its signal. The sign-in path stores the plain login in the profile under the
 * client's state lock and sends sha256Hex digests of login and password, while registration passes
 * its three texts on as UTF-8. Until an answer comes, the tabs are disabled and the status line
 * shows; a send that throws undoes both and puts an error on the form.
 */
#include "ui/signin/LoginWidget.h"

#include "client/Client.h"
#include "security/AesCrypto.h"
#include "storage/ConfigManager.h"
#include "ui/signin/AuthorizationComponent.h"
#include "ui/signin/RegistrationComponent.h"

#include <QDebug>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <exception>

namespace {

// Values for the header's leading spacer; setLeadingSpacing swaps between them as the status label
// is shown or hidden.
constexpr int kSpacingStatusHidden = -300;
constexpr int kSpacingStatusShown = -105;

// Turns a QString into a std::string holding its UTF-8 bytes, the form the client and profile
// take.
std::string utf8(const QString& text) {
    return text.toUtf8().toStdString();
}

}  // namespace

LoginWidget::LoginWidget(QWidget* parent, MainWindow*, Client* client,
                         std::shared_ptr<ConfigManager> configManager)
    : QWidget(parent), client(client), configManager(std::move(configManager)) {
    // Both tab sheets share this opening and add only their colour rules; the inactive one keeps
    // its grey on hover, on press and while disabled.
    const QString tabBase =
        "QPushButton { background: transparent; border: none; font-family: 'Arial'; "
        "font-size: 14px; padding: 5px 10px; ";
    activeTabSheet = tabBase +
                     "color: rgb(21, 119, 232); }"
                     "QPushButton:hover, QPushButton:pressed { color: rgb(26, 133, 255); }";
    inactiveTabSheet = tabBase +
                       "color: rgb(153, 150, 150); border-radius: 5px; }"
                       "QPushButton:hover, QPushButton:pressed, QPushButton:disabled "
                       "{ color: rgb(153, 150, 150); }";
    statusDarkSheet =
        "QLabel { color: rgb(220, 220, 220); font-size: 12px; background: transparent; padding: 5px; }";
    statusLightSheet =
        "QLabel { color: rgb(80, 80, 80); font-size: 12px; background: transparent; padding: 5px; }";

    outerLayout = new QVBoxLayout(this);
    outerLayout->setAlignment(Qt::AlignCenter);
    headerRow = new QHBoxLayout();
    headerRow->setAlignment(Qt::AlignCenter);
    formsRow = new QHBoxLayout();
    formsRow->setAlignment(Qt::AlignCenter);
    outerLayout->addLayout(headerRow);
    outerLayout->addLayout(formsRow);

    loginTabButton = new QPushButton("login", this);
    registerTabButton = new QPushButton("register", this);
    for (QPushButton* b : {loginTabButton, registerTabButton}) b->setFlat(true);
    statusLabel = new QLabel(this);
    statusLabel->setObjectName("statusLabel");
    QFont statusFont("Segoe UI", 10);
    statusFont.setWeight(QFont::Bold);
    statusLabel->setFont(statusFont);
    statusLabel->hide();

    // This spacer must stay the header's first item, because setLeadingSpacing replaces item 0.
    headerRow->addSpacing(kSpacingStatusHidden);
    headerRow->addWidget(loginTabButton);
    headerRow->addWidget(registerTabButton);
    headerRow->addSpacing(10);
    headerRow->addWidget(statusLabel);

    // Passing this as the LoginWidget lets each form connect its send signal to the slots below.
    authorizationComponent = new AuthorizationComponent(this, this);
    registrationComponent = new RegistrationComponent(this, this);
    formsRow->addWidget(authorizationComponent);
    formsRow->addWidget(registrationComponent);
    // The screen starts on the login form, matching tab's initial 0.
    registrationComponent->hide();

    connect(registerTabButton, &QPushButton::clicked, this, &LoginWidget::switchToRegister);
    connect(loginTabButton, &QPushButton::clicked, this, &LoginWidget::switchToAuthorize);
    applyTabStyles();
}

void LoginWidget::switchToAuthorize() {
    registrationComponent->hide();
    authorizationComponent->show();
    // tab is 0 for login and 1 for register; applyTabStyles reads it to choose each button's
    // sheet.
    tab = 0;
    applyTabStyles();
}

void LoginWidget::switchToRegister() {
    authorizationComponent->hide();
    registrationComponent->show();
    tab = 1;
    applyTabStyles();
}

void LoginWidget::applyTabStyles() {
    loginTabButton->setStyleSheet(tab == 0 ? activeTabSheet : inactiveTabSheet);
    registerTabButton->setStyleSheet(tab == 1 ? activeTabSheet : inactiveTabSheet);
}

// Runs on the form's emit, after its checks have passed and its button has been disabled.
void LoginWidget::onAuthorizeButtonClicked(QString& login, QString& password) {
    setTabsDisabled(true);
    showStatusLabel(false);
    try {
        // The reply is handled on the delivery thread and reads the plain
        // login, so it is in the profile before the request leaves.
        {
            auto lock = client->lockState();
            configManager->login = utf8(login);
        }
        // Only the sha256Hex digests of login and password go to the client; the plain login is
        // kept just in the profile.
        client->authorize(sha256Hex(utf8(login)), sha256Hex(utf8(password)));
    } catch (const std::exception& e) {
        qWarning() << "Sign-in request failed:" << e.what();
        recoverFromSendFailure(false);
    }
}

// Unlike sign-in, the three texts go to registerUser as the form emitted them, converted to UTF-8
// only.
void LoginWidget::onRegisterButtonClicked(QString& login, QString& password, QString& name) {
    setTabsDisabled(true);
    showStatusLabel(true);
    try {
        client->registerUser(utf8(login), utf8(password), utf8(name));
    } catch (const std::exception& e) {
        qWarning() << "Registration request failed:" << e.what();
        recoverFromSendFailure(true);
    }
}

// A request that could not be sent leaves the screen as a refusal does.
void LoginWidget::recoverFromSendFailure(bool registering) {
    // The form's showError also re-enables its own button, which the form disabled before
    // emitting.
    setTabsDisabled(false);
    hideStatusLabel();
    if (registering)
        registrationComponent->showError("Registration Failed");
    else
        authorizationComponent->showError("Authorization Failed");
}

void LoginWidget::setTheme(Theme* t) {
    theme = t;
    applyTabStyles();
    authorizationComponent->setTheme(t);
    registrationComponent->setTheme(t);
    // themeOf maps a null pointer to dark, so this works before the window has handed over a
    // theme.
    const bool light = isLightTheme(signin::themeOf(t));
    background = QPixmap(light ? ":/resources/LoginWidget/lightLoginBackground.jpg"
                               : ":/resources/LoginWidget/darkLoginBackground.jpg");
    update();
    statusLabel->setStyleSheet(light ? statusLightSheet : statusDarkSheet);
}

void LoginWidget::setTabsDisabled(bool disabled) {
    loginTabButton->setDisabled(disabled);
    registerTabButton->setDisabled(disabled);
}

void LoginWidget::setLeadingSpacing(int spacing) {
    // Item 0 is removed only when it is a spacer, so no widget is deleted and repeated calls keep
    // a single leading spacer; takeAt hands over ownership, which is why the item is deleted.
    QLayoutItem* first = headerRow->count() > 0 ? headerRow->itemAt(0) : nullptr;
    if (first != nullptr && first->spacerItem() != nullptr) delete headerRow->takeAt(0);
    headerRow->insertSpacing(0, spacing);
}

// The text depends on the path taken, and the leading spacer changes with it so the header fits
// the visible label.
void LoginWidget::showStatusLabel(bool registering) {
    setLeadingSpacing(kSpacingStatusShown);
    statusLabel->setText(registering ? "Encrypting and generating keys..." : "Encrypting and check keys...");
    statusLabel->show();
}

void LoginWidget::hideStatusLabel() {
    setLeadingSpacing(kSpacingStatusHidden);
    statusLabel->hide();
}

void LoginWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The translucent dark fill goes first; the background picture, once setTheme has loaded one,
    // is then drawn stretched over the whole widget at full opacity.
    painter.setOpacity(0.7);
    painter.fillRect(rect(), QColor(26, 26, 26, 200));
    painter.setOpacity(1.0);
    if (!background.isNull()) painter.drawPixmap(rect(), background);
}
