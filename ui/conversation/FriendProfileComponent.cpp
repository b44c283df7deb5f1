/*
 * Shows a rounded pop-up holding a friend's name and a close button. The constructor builds the
 * children, then applies the theme. setTheme picks the background colour and the name's style, and
 * paintEvent fills the rounded shape with that colour. Clicking the close button calls the
 * messaging area's closeFriendProfile.
 */
#include "ui/conversation/FriendProfileComponent.h"

#include "ui/common/IconCache.h"
#include "ui/common/ButtonIcon.h"
#include "ui/common/IconCache.h"
#include "ui/common/PlainText.h"
#include "ui/conversation/MessagingAreaComponent.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

FriendProfileComponent::FriendProfileComponent(MessagingAreaComponent* messagingArea, Theme theme)
    : QWidget(messagingArea), messagingArea(messagingArea), theme(theme) {
    buildContent();
    // This must run after buildContent, because setTheme styles closeButton and nameLabel, which
    // are null until then.
    setTheme(theme);
}

void FriendProfileComponent::buildContent() {
    layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    // The right margin keeps the name out from under the close button.
    layout->setContentsMargins(10, 10, kCloseButtonRoom, 10);
    nameLabel = new plaintext::ElidedLabel(QString(), this);
    nameLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    nameLabel->setAlignment(Qt::AlignLeft);
    layout->addWidget(nameLabel);

    // The 30 by 30 box fits inside the 34 px right margin, kCloseButtonRoom.
    closeButton = new ButtonIcon(this, 30, 30);
    closeButton->setDarkIcons(icons::icon(":/resources/ChatsWidget/closeDark.png"),
                              icons::icon(":/resources/ChatsWidget/closeHoverDark.png"));
    closeButton->setLightIcons(icons::icon(":/resources/ChatsWidget/closeLight.png"),
                               icons::icon(":/resources/ChatsWidget/closeHoverLight.png"));
    closeButton->setAccessibleName(tr("Close profile"));
    // This is a fixed spot: x 170 assumes a pop-up about 200 px wide, and nothing here moves the
    // button on resize.
    closeButton->move(170, 5);
    connect(closeButton, &ButtonIcon::clicked, messagingArea, &MessagingAreaComponent::closeFriendProfile);
}

void FriendProfileComponent::setName(const QString& text) { nameLabel->setFullText(text); }

void FriendProfileComponent::setTheme(Theme t) {
    theme = t;
    closeButton->setTheme(t);
    if (isLightTheme(t)) {
        backgroundColor = QColor(229, 228, 226);
        nameLabel->setStyleSheet("font-size: 12px; font-weight: bold; color: rgb(26, 133, 255);");
    } else {
        backgroundColor = QColor(51, 51, 51);
        nameLabel->setStyleSheet("font-size: 12px; font-weight: bold; color: rgb(245, 245, 245);");
    }
    // Repaints, because paintEvent reads backgroundColor only when it draws.
    update();
}

void FriendProfileComponent::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Rounded by 5 px; the children paint themselves over this background.
    path.addRoundedRect(rect(), 5, 5);
    painter.setClipPath(path);
    painter.fillPath(path, backgroundColor);
}
