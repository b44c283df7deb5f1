/*
 * Builds the conversation header: the friend's picture, the name, a status line that trades places
 * with a typing indicator, and the chat-properties button, all over a rounded background the
 * header paints itself. Clicks on the picture and the menu are passed on as friendProfileRequested
 * and chatPropertiesRequested. The label style sheets are built once in the constructor; setTheme
 * and setLastSeen only choose among them. The typing animation runs only while its widget is
 * shown, started and stopped by the event filter.
 */
#include "ui/conversation/ChatHeaderComponent.h"

#include "ui/common/IconCache.h"
#include "ui/common/AvatarIcon.h"
#include "ui/common/ButtonIcon.h"
#include "ui/common/IconCache.h"
#include "ui/common/PlainText.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMovie>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// All header labels share font, size and a transparent background; only weight and colour differ,
// so this one builder makes all five sheets.
QString labelSheet(const char* weight, const char* colour) {
    return QString(
               "QLabel { font-family: 'Segoe UI'; background: transparent; border: none; font-size: 14px; "
               "font-weight: %1; color: %2; }")
        .arg(weight, colour);
}

// styleLastSeen compares the status with this text exactly and case-sensitively; any other text
// gets the grey status sheet.
const char* const kOnline = "online";

}  // namespace

ChatHeaderComponent::ChatHeaderComponent(QWidget* parent, MessagingAreaComponent* messagingArea, Theme theme,
                                         QString name, QString lastSeen, QPixmap avatar)
    : QWidget(parent), theme(theme), messagingArea(messagingArea) {
    onlineDarkSheet = labelSheet("normal", "rgb(64, 140, 255)");
    onlineLightSheet = labelSheet("normal", "rgb(104, 163, 252)");
    nameDarkSheet = labelSheet("bold", "rgb(219, 219, 219)");
    nameLightSheet = labelSheet("bold", "rgb(47, 47, 48)");
    statusSheet = labelSheet("normal", "rgb(120, 120, 120)");

    typingWidget = new QWidget(this);
    typingWidget->setObjectName("typingWidget");
    // The header paints its own background; keep a pane's sheet from filling the indicator.
    typingWidget->setStyleSheet(
        "QWidget#typingWidget, QWidget#typingWidget QLabel { background: transparent; }");
    auto* typingLayout = new QHBoxLayout(typingWidget);
    typingLayout->setContentsMargins(0, 0, 0, 0);
    typingLayout->setSpacing(4);
    auto* typingText = new QLabel("typing", typingWidget);
    typingText->setStyleSheet("color: #5E5E5E; font-size: 12px;");
    auto* typingPicture = new QLabel(typingWidget);
    typingPicture->setFixedSize(25, 25);
    typingPicture->setAlignment(Qt::AlignCenter);
    typingPicture->setScaledContents(true);
    // The movie is owned by typingPicture and stays stopped until the indicator is shown.
    typingMovie = new QMovie(":/resources/ChatsWidget/typing.gif", QByteArray(), typingPicture);
    typingPicture->setMovie(typingMovie);
    typingLayout->addWidget(typingText, 0, Qt::AlignVCenter);
    typingLayout->addWidget(typingPicture, 0, Qt::AlignVCenter);
    typingLayout->addStretch();
    typingWidget->hide();
    // The animation runs only while the indicator can be seen.
    typingWidget->installEventFilter(this);

    avatarIcon = new AvatarIcon(this, 32, 50, true, theme);
    avatarIcon->setAccessibleName("Open friend profile");
    // A null avatar falls back to the bundled friend picture; setAvatar later uses its pixmap as
    // given.
    avatarIcon->setIcon(QIcon(avatar.isNull() ? icons::pixmap(":/resources/ChatsWidget/userFriend.png") : avatar));
    connect(avatarIcon, &AvatarIcon::clicked, this, &ChatHeaderComponent::friendProfileRequested);

    nameLabel = new plaintext::ElidedLabel(name, this);
    nameLabel->setObjectName("nameLabel");
    // The status first passes through plaintext::lastSeen, which reads only the start of a long
    // status. setLastSeen later hands its text straight to setFullText, which clips it to
    // kShownNameLength.
    lastSeenLabel = new plaintext::ElidedLabel(plaintext::lastSeen(lastSeen.toStdString()), this);
    lastSeenLabel->setObjectName("lastSeenLabel");

    textLayout = new QVBoxLayout();
    textLayout->addWidget(nameLabel);
    textLayout->addWidget(lastSeenLabel);
    mainLayout = new QHBoxLayout(this);
    mainLayout->addWidget(avatarIcon);
    // The text takes the room between the picture and the menu, and ends in "…" when it has too little.
    mainLayout->addLayout(textLayout, 1);

    menuButton = new ButtonIcon(this, 50, 50);
    menuButton->setAccessibleName("Chat properties");
    menuButton->setDarkIcons(icons::icon(":/resources/ChatsWidget/menuDark.png"),
                             icons::icon(":/resources/ChatsWidget/menuHoverDark.png"));
    menuButton->setLightIcons(icons::icon(":/resources/ChatsWidget/menuLight.png"),
                              icons::icon(":/resources/ChatsWidget/menuHoverLight.png"));
    menuButton->setTheme(theme);
    menuButton->setIconSize(QSize(40, 30));
    connect(menuButton, &ButtonIcon::clicked, this, &ChatHeaderComponent::chatPropertiesRequested);
    mainLayout->addWidget(menuButton);
    mainLayout->addSpacing(5);

    // setTheme is where backgroundColor and the name and status sheets are first set, so the
    // constructor ends by calling it.
    setTheme(theme);
}

bool ChatHeaderComponent::isTypingShown() const {
    return !typingWidget->isHidden();
}

void ChatHeaderComponent::swapLastSeenLabel(bool isTyping) {
    // With isTyping true, the status label leaves and the typing widget comes in; with false, the
    // reverse happens.
    QWidget* leaving = isTyping ? static_cast<QWidget*>(lastSeenLabel) : typingWidget;
    QWidget* coming = isTyping ? typingWidget : static_cast<QWidget*>(lastSeenLabel);
    textLayout->removeWidget(leaving);
    leaving->hide();
    // Taking the widget out first keeps a repeated call from adding it twice.
    textLayout->removeWidget(coming);
    // Index 1 puts the incoming widget directly under nameLabel, which stays at index 0.
    textLayout->insertWidget(1, coming);
    coming->show();
}

void ChatHeaderComponent::setLastSeen(QString lastSeen) {
    lastSeenLabel->setFullText(lastSeen);
    // The status colour depends on its text, so the sheet is chosen again whenever the text
    // changes.
    styleLastSeen();
}

void ChatHeaderComponent::setAvatar(QPixmap pixMap) {
    avatarIcon->setIcon(QIcon(pixMap));
    update();
}

void ChatHeaderComponent::setName(QString name) {
    nameLabel->setFullText(name);
    update();
}

void ChatHeaderComponent::styleLastSeen() {
    // fullText is the text after shownName, but "online" is far under kShownNameLength, so the
    // comparison sees it whole.
    if (lastSeenLabel->fullText() == kOnline)
        lastSeenLabel->setStyleSheet(isLightTheme(theme) ? onlineLightSheet : onlineDarkSheet);
    else
        lastSeenLabel->setStyleSheet(statusSheet);
}

void ChatHeaderComponent::setTheme(Theme t) {
    // The theme is stored first because styleLastSeen reads it to pick the online sheet.
    theme = t;
    avatarIcon->setTheme(t);
    menuButton->setTheme(t);
    backgroundColor = isLightTheme(t) ? QColor(229, 228, 226) : QColor(36, 36, 36);
    nameLabel->setStyleSheet(isLightTheme(t) ? nameLightSheet : nameDarkSheet);
    styleLastSeen();
    update();
}

bool ChatHeaderComponent::eventFilter(QObject* watched, QEvent* event) {
    // Only the typing widget's show and hide events drive the movie; every event still goes on to
    // the base filter, so none is swallowed.
    if (watched == typingWidget) {
        if (event->type() == QEvent::Show)
            typingMovie->start();
        else if (event->type() == QEvent::Hide)
            typingMovie->stop();
    }
    return QWidget::eventFilter(watched, event);
}

void ChatHeaderComponent::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setBrush(backgroundColor);
    painter.setPen(Qt::NoPen);
    // The 15px rounded fill is drawn before the base paint, so it lies under the child widgets.
    painter.drawRoundedRect(rect(), 15, 15);
    QWidget::paintEvent(event);
}
