/*
 * Builds a frameless, always-on-top pop-up for one chat: the friend's picture, the friend's name
 * cut short with "…", "New message", a "Show hidden" button and a close button. A single-shot
 * timer starts in the constructor and closes it after kAutoCloseMs. The pointer entering stops the
 * timer and leaving restarts it. Presses on the body or the message label pass through eventFilter
 * to press(), whose clicked signal runs onOpen. Every close goes through closeNotification, which
 * slides and fades the pop-up and then deletes it. Chat fields are read under lockOf(client_),
 * because the delivery thread writes them.
 */
#include "ui/chats/NotificationWidget.h"

#include "model/Avatar.h"
#include "model/Chat.h"
#include "ui/common/AvatarCache.h"
#include "ui/common/Compositing.h"
#include "ui/common/AvatarIcon.h"
#include "ui/common/ButtonIcon.h"
#include "ui/common/PictureDecoder.h"
#include "ui/common/PlainText.h"
#include "ui/conversation/ClientLock.h"

#include <QEnterEvent>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QParallelAnimationGroup>
#include <QPixmap>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QtDebug>

#include <algorithm>
#include <stdexcept>

namespace {

// Used both for the first countdown and for each restart when the pointer leaves, so every
// countdown is a full five seconds.
constexpr int kAutoCloseMs = 5000;

struct ButtonColours {
    const char* text;
    const char* background;
};

// The "Show hidden" button: normal, hover, pressed and disabled colours.
QString showHiddenStyle(ButtonColours normal, ButtonColours hover, ButtonColours pressed, ButtonColours disabled) {
    return QString("QPushButton {"
                   "  color: %1;"
                   "  background-color: %2;"
                   "  border: none;"
                   "  border-radius: 5px;"
                   "  font-size: 12px;"
                   "  padding: 6px 8px;"
                   "  text-align: center;"
                   "}"
                   "QPushButton:hover {"
                   "  color: %3;"
                   "  background-color: %4;"
                   "}"
                   "QPushButton:pressed {"
                   "  color: %5;"
                   "  background-color: %6;"
                   "}"
                   "QPushButton:disabled {"
                   "  color: %7;"
                   "  background-color: %8;"
                   "}")
        .arg(normal.text, normal.background, hover.text, hover.background, pressed.text, pressed.background,
             disabled.text, disabled.background);
}

// Each theme's sheet is built on the first call and then kept; the caller gets a reference to that
// static string.
const QString& showHiddenStyle(Theme theme) {
    static const QString light = showHiddenStyle(
        {"rgb(0, 102, 204)", "rgba(0, 102, 204, 0.15)"}, {"rgb(26, 133, 255)", "rgba(26, 133, 255, 0.30)"},
        {"rgb(0, 76, 153)", "rgba(0, 76, 153, 0.40)"}, {"#A0A0A0", "rgba(200, 200, 200, 0.3)"});
    static const QString dark = showHiddenStyle(
        {"rgb(100, 180, 255)", "rgba(26, 133, 255, 0.15)"}, {"rgb(26, 133, 255)", "rgba(26, 133, 255, 0.30)"},
        {"rgb(0, 102, 204)", "rgba(0, 102, 204, 0.40)"}, {"#555555", "rgba(80, 80, 80, 0.3)"});
    return isLightTheme(theme) ? light : dark;
}

}  // namespace

NotificationWidget::NotificationWidget(Chat* chat, Theme theme, QWidget* parent, Client* client)
    : QWidget(parent), closeTimer(new QTimer(this)), chat_(chat), client_(client), theme(theme) {
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    compositing::makeSeeThrough(this);
    setFixedHeight(100);
    setMinimumWidth(330);
    QString name;
    // With no chat the name stays empty, so the accessible name is just "Open chat with ".
    if (chat_) {
        // The delivery thread renames a friend under the client's lock.
        auto lock = lockOf(client_);
        name = plaintext::shownName(chat_->friendName);
    }
    setAccessibleName(QStringLiteral("Open chat with ") + name);
    accessibility::installFactory();

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(16);

    avatarIcon = new AvatarIcon(this, 48, 64, false, theme);
    avatarIcon->setAccessibleName(QStringLiteral("Friend picture"));
    {
        auto lock = lockOf(client_);
        // Reads hasAvatar and avatar together under the lock. No chat, or a chat without an
        // avatar, gives null, which shows the default picture.
        setAvatar(chat_ && chat_->hasAvatar ? chat_->avatar : nullptr);
    }
    avatarIcon->setFixedSize(64, 64);
    layout->addWidget(avatarIcon, 0, Qt::AlignLeft | Qt::AlignVCenter);
    // The widget filters its own events, so a press anywhere on its body reaches press() through
    // eventFilter.
    installEventFilter(this);
    layout->addSpacing(-8);

    auto* textColumn = new QVBoxLayout();
    textColumn->setContentsMargins(0, 0, 0, 0);
    textColumn->setAlignment(Qt::AlignCenter);
    textColumn->addSpacing(10);
    nameLabel = new plaintext::ElidedLabel(name, this);
    nameLabel->setStyleSheet("font-weight: bold; font-size: 14px;");
    textColumn->addWidget(nameLabel, 0, Qt::AlignVCenter);
    textColumn->addSpacing(-10);
    messageLabel = new QLabel("New message", this);
    messageLabel->setWordWrap(true);
    messageLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    messageLabel->setMinimumWidth(100);
    messageLabel->setStyleSheet("color: #666666; font-size: 13px;");
    // Presses on the message label are filtered as well, so clicking the text counts as clicking
    // the body.
    messageLabel->installEventFilter(this);
    textColumn->addWidget(messageLabel, 0, Qt::AlignLeft | Qt::AlignVCenter);
    textColumn->addStretch();
    layout->addLayout(textColumn, 1);

    auto* buttonArea = new QWidget(this);
    auto* buttonLayout = new QHBoxLayout(buttonArea);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    showHiddenButton = new QPushButton("Show hidden", buttonArea);
    showHiddenButton->setFlat(true);
    // Stops the button's presses from reaching the pop-up, so "Show hidden" and close never also
    // trigger the body's press().
    showHiddenButton->setAttribute(Qt::WA_NoMousePropagation);
    styleShowHiddenButton();
    buttonLayout->addWidget(showHiddenButton);
    closeButton = new ButtonIcon(this, 20, 20);
    closeButton->setAccessibleName(QStringLiteral("Close"));
    closeButton->setDarkIcons(QIcon(":/resources/ChatsWidget/closeDark.png"),
                              QIcon(":/resources/ChatsWidget/closeHoverDark.png"));
    closeButton->setLightIcons(QIcon(":/resources/ChatsWidget/closeLight.png"),
                               QIcon(":/resources/ChatsWidget/closeHoverLight.png"));
    closeButton->setTheme(theme);
    closeButton->setAttribute(Qt::WA_NoMousePropagation);
    buttonLayout->addWidget(closeButton);
    layout->addWidget(buttonArea, 0, Qt::AlignTop | Qt::AlignRight);

    // 330 px is the width meant; a wider font gets the room its buttons need, and a long name ends in "…".
    layout->activate();
    setFixedWidth(std::max(330, layout->minimumSize().width()));

    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(20);
    shadow->setOffset(0, 4);
    shadow->setColor(QColor(0, 0, 0, 60));
    setGraphicsEffect(shadow);

    closeTimer->setSingleShot(true);
    closeTimer->setInterval(kAutoCloseMs);
    // The countdown runs from construction, not from when the pop-up is shown.
    closeTimer->start();

    connect(showHiddenButton, &QPushButton::clicked, this, &NotificationWidget::onShowHidden);
    connect(closeButton, &ButtonIcon::clicked, this, [this] {
        // Set before closing, so a body click or "Show hidden" during the slide-out emits nothing:
        // onOpen and onShowHidden both check this flag.
        closedByUser = true;
        closeNotification(true);
    });
    connect(closeTimer, &QTimer::timeout, this, [this] { closeNotification(true); });
    // A body press emits clicked, and onOpen turns that into openChatRequested.
    connect(this, &NotificationWidget::clicked, this, &NotificationWidget::onOpen);
}

void NotificationWidget::setTheme(Theme t) {
    theme = t;
    avatarIcon->setTheme(t);
    closeButton->setTheme(t);
    styleShowHiddenButton();
    applyStyle(false);
}

void NotificationWidget::styleShowHiddenButton() {
    showHiddenButton->setStyleSheet(showHiddenStyle(theme));
}

void NotificationWidget::setAvatar(const Avatar* avatar) {
    if (!avatar) {
        // Bumping the round makes any decode still running drop its result, so a late picture
        // cannot replace the default.
        ++avatarRound;
        avatarIcon->setIcon(QIcon(kFriendPicture));
        return;
    }
    // The default until the received avatar is decoded off the GUI thread.
    avatarIcon->setIcon(QIcon(kFriendPicture));
    // The callback keeps this round. If the avatar is set again first, avatarRound moves past it
    // and the callback returns early.
    const quint64 round = ++avatarRound;
    QByteArray bytes;
    std::string key;
    {
        // The delivery thread writes a friend's avatar under the client's lock.
        auto lock = lockOf(client_);
        bytes = QByteArray::fromStdString(avatar->data);
        if (chat_) key = avatars::keyOfLogin(chat_->friendLogin);
    }
    // The chat entry and the pane of this friend share the decode.
    avatars::request(this, key, bytes, [this, round](QPixmap picture) {
        if (round != avatarRound) return;  // set again meanwhile
        if (picture.isNull()) {
            qWarning() << "Avatar load error:" << "Failed to load avatar from binary data";
            return;
        }
        avatarIcon->setIcon(QIcon(picture));
    });
}

// The frame colour depends on hover and theme. For example, the light theme hovered gives #F5F5F5
// with a grey border, and the dark theme at rest gives #2D2D2D with no border.
void NotificationWidget::applyStyle(bool hovered) {
    QString frame;
    QString text;
    if (isLightTheme(theme)) {
        frame = QString("NotificationWidget {  background-color: %1;  border-radius: 12px;  border: 1px solid #E0E0E0;}")
                    .arg(hovered ? "#F5F5F5" : "#FFFFFF");
        text = "QLabel {  color: #333333;}QPushButton {  color: #4A90E2;}";
    } else {
        frame = QString("NotificationWidget {  background-color: %1;  border-radius: 12px;}")
                    .arg(hovered ? "#383838" : "#2D2D2D");
        text = "QLabel {  color: #FFFFFF;}QPushButton {  color: #7EB6FF;}";
    }
    setStyleSheet(frame + text);
}

void NotificationWidget::onOpen() {
    // Hides at once with no animation; closeNotification still runs the animation group, so the
    // widget deletes itself about 300 ms later. The signal is emitted after the hide.
    closeNotification(false);
    if (!closedByUser) emit openChatRequested(chat_);
}

void NotificationWidget::onShowHidden() {
    closeNotification(false);
    if (!closedByUser) emit openChatHiddenRequested(chat_);
}

void NotificationWidget::closeNotification(bool isShouldWithAnimation) {
    // Hiding happens before the closing check, so even a repeated request with false hides the
    // pop-up at once.
    if (!isShouldWithAnimation) hide();
    // Once closing, a second request (the timer, a click while it slides) only hides it.
    if (closing) return;
    closing = true;
    // Stops the countdown so the timer's timeout does not arrive after closing has begun.
    closeTimer->stop();

    // Faded through the window's opacity: the drop shadow keeps the graphics effect slot.
    auto* slide = new QPropertyAnimation(this, "pos");
    slide->setDuration(300);
    slide->setStartValue(pos());
    // The end point is one full width to the right of where it starts.
    slide->setEndValue(pos() + QPoint(width(), 0));
    slide->setEasingCurve(QEasingCurve::InQuad);

    auto* fade = new QPropertyAnimation(this, "windowOpacity");
    // The fade takes half as long as the slide, so the pop-up is already invisible for the last
    // 150 ms of the slide; the group finishes at 300 ms.
    fade->setDuration(150);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    fade->setEasingCurve(QEasingCurve::InQuad);

    // The group is a child of this widget, and DeleteWhenStopped frees it when it ends. Its two
    // animations are freed along with it.
    auto* group = new QParallelAnimationGroup(this);
    group->addAnimation(slide);
    group->addAnimation(fade);
    connect(group, &QParallelAnimationGroup::finished, this, [this] {
        hide();
        // Deleted later rather than at once, because this runs inside the group's finished signal.
        deleteLater();
    });
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void NotificationWidget::enterEvent(QEnterEvent* event) {
    applyStyle(true);
    // While the pointer rests on it, nothing closes the pop-up except the buttons or a click.
    closeTimer->stop();
    QWidget::enterEvent(event);
}

void NotificationWidget::leaveEvent(QEvent* event) {
    applyStyle(false);
    // The check stops leaving during the slide-out from starting a new countdown. Otherwise the
    // timer restarts with a full kAutoCloseMs.
    if (!closing) closeTimer->start(kAutoCloseMs);
    QWidget::leaveEvent(event);
}

bool NotificationWidget::eventFilter(QObject* watched, QEvent* event) {
    // Only presses on the pop-up itself or its message label are taken. Returning true consumes
    // the press so nothing else handles it.
    if (event->type() == QEvent::MouseButtonPress && (watched == this || watched == messageLabel)) {
        press();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void NotificationWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isLightTheme(theme)) {
        painter.setPen(QColor(224, 224, 224));
        painter.setBrush(Qt::white);
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(31, 31, 31));
    }
    // Opaque (no compositor): square corners in the card's colour rather than black ones.
    if (!testAttribute(Qt::WA_TranslucentBackground)) painter.fillRect(rect(), painter.brush());
    // The half-pixel inset puts the 1 px light-theme border on pixel centres, so it stays inside
    // the rect and is drawn sharp.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

void NotificationWidget::showEvent(QShowEvent* event) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Recomputed on every show from the current size: bottom-right of the primary screen's
        // free area, 20 px in from each edge. With no primary screen the position is left
        // unchanged.
        move(area.right() - width() - 20, area.bottom() - height() - 20);
    }
    QWidget::showEvent(event);
}
