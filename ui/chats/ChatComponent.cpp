#include "ui/chats/ChatComponent.h"

#include "client/Client.h"
#include "model/Avatar.h"
#include "model/Chat.h"
#include "ui/common/AvatarCache.h"
#include "ui/common/AvatarIcon.h"
#include "ui/common/ButtonIcon.h"
#include "ui/common/IconCache.h"
#include "ui/common/PictureDecoder.h"
#include "ui/common/PlainText.h"

#include <QDebug>
#include <QEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPalette>
#include <QPainter>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <optional>
#include <utility>

namespace {


// The labels carry a font and a text colour of their own, not style sheets: a
// sheet on every row made the style-sheet style parse and polish each label
// of the list at sign-in and restyle it at every selection.
const QColor kPreviewGrey(122, 122, 122);
const QColor kPreviewDarkTheme(161, 161, 161);
const QColor kPreviewSelected(240, 240, 240);
const QColor kNameSelected(250, 250, 250);
const QColor kNameLight(20, 20, 20);
const QColor kNameDark(201, 201, 201);

// Only the size and family are set; the rest comes from the row, as a sheet's font does.
QFont previewFont() {
    QFont font;
    font.setPixelSize(12);
    font.setFamilies({QStringLiteral("Segoe UI")});
    return font;
}

QFont nameFont() {
    QFont font;
    font.setPixelSize(14);
    font.setBold(true);
    return font;
}

void setTextColour(QLabel* label, const QColor& colour) {
    QPalette palette;
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

const QColor kSelectedLight(26, 133, 255);
const QColor kSelectedDark(135, 135, 135);

}  // namespace

ChatComponent::ChatComponent(QWidget* parent, ChatsWidget* chatsWidget, Chat* chat, Client* client)
    : QWidget(parent), chat(chat), chatsWidget(chatsWidget) {
    setAttribute(Qt::WA_MouseTracking);
    setAttribute(Qt::WA_Hover);
    setMinimumWidth(100);

    QString friendName, lastMessage;
    bool hasAvatar = false, unread = false;
    QByteArray avatarBytes;
    std::string login;
    {
        std::optional<Client::StateLock> lock;
        if (client != nullptr) lock.emplace(client->lockState());
        // Only the start of a long text is read: the rest never shows.
        friendName = plaintext::shownName(chat->friendName);
        lastMessage = plaintext::shownName(chat->lastMessage);
        hasAvatar = chat->hasAvatar;
        if (hasAvatar && chat->avatar != nullptr) avatarBytes = QByteArray::fromStdString(chat->avatar->data);
        login = chat->friendLogin;
        unread = chat->hasUnread();
    }
    avatar = icons::pixmap(kFriendPicture);  // until the received one is decoded

    nameLabel = new plaintext::ElidedLabel(friendName, this);
    nameLabel->setObjectName("nameLabel");
    nameLabel->setFont(nameFont());
    setAccessibleName(QStringLiteral("Open chat with ") + friendName);
    accessibility::installFactory();
    previewLabel = new plaintext::ElidedLabel(previewOf(lastMessage), this);
    previewLabel->setObjectName("previewLabel");
    previewLabel->setFont(previewFont());
    setLabelColours(&kPreviewGrey, nullptr);

    textLayout = new QVBoxLayout();
    textLayout->addWidget(nameLabel);
    textLayout->addWidget(previewLabel);

    avatarIcon = new AvatarIcon(this, 50, 50, false, theme);
    avatarIcon->setAccessibleName("Friend picture");
    avatarIcon->setIcon(QIcon(avatar));
    // Off the GUI thread, bounded, at the size it is shown at, and once for every widget of this friend.
    if (!avatarBytes.isEmpty()) {
        avatars::request(this, avatars::keyOfLogin(login), avatarBytes, [this, round = avatarRound](QPixmap picture) {
            if (round != avatarRound) return;  // a newer avatar came meanwhile
            if (picture.isNull()) {
                qWarning() << "Avatar load error:" << "Failed to load avatar";
                return;
            }
            avatar = picture;
            avatarIcon->setIcon(QIcon(avatar));
        });
    }

    unreadDot = new ButtonIcon(this, 40, 40);
    unreadDot->setAccessibleName("Unread messages");
    const QIcon unreadDark = icons::icon(":/resources/ChatsWidget/unreadDark.png");
    const QIcon unreadLight = icons::icon(":/resources/ChatsWidget/unreadLight.png");
    unreadDot->setDarkIcons(unreadDark, unreadDark);
    unreadDot->setLightIcons(unreadLight, unreadLight);
    unreadDot->setVisible(unread);
    unreadDot->setTheme(theme);

    dotLayout = new QVBoxLayout();
    dotLayout->setAlignment(Qt::AlignBottom);
    dotLayout->addWidget(unreadDot);
    dotLayout->addSpacing(-5);

    mainLayout = new QHBoxLayout();
    mainLayout->setContentsMargins(10, 10, 10, 10);
    mainLayout->addWidget(avatarIcon);
    mainLayout->addSpacing(5);
    mainLayout->addLayout(textLayout);
    // The gap takes only the room the name and preview leave: asking for 500 px of its own would
    // squeeze them to "…" in a list narrower than that.
    mainLayout->addSpacerItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    mainLayout->addLayout(dotLayout);
    setLayout(mainLayout);

    lightHoverColor = QColor(214, 214, 214);
    darkHoverColor = QColor(56, 56, 56);
    baseColor = currentColor = QColor(25, 25, 25);

    connect(this, &ChatComponent::clicked, this, &ChatComponent::slotToSendChatData);
}

ChatComponent::~ChatComponent() = default;

QString ChatComponent::previewText() const {
    return previewLabel->fullText();
}
QString ChatComponent::nameText() const {
    return nameLabel->fullText();
}
bool ChatComponent::isUnreadDotShown() const {
    return !unreadDot->isHidden();
}

void ChatComponent::slotToSendChatData() {
    unreadDot->hide();
    emit sendChatData(chat, this);
}

void ChatComponent::setOnlineIndicator(bool online) {
    isOnline = online;
    avatarIcon->setOnline(online);
}

void ChatComponent::setName(QString name) {
    nameLabel->setFullText(name);
    setAccessibleName(QStringLiteral("Open chat with ") + nameLabel->fullText());
    update();
}

void ChatComponent::setAvatar(QPixmap picture) {
    ++avatarRound;
    // Kept at the screen's pixel density, so the icon is not stretched at 1.5.
    avatar = pictures::fitted(picture, avatarSize, devicePixelRatioF());
    avatarIcon->setIcon(QIcon(avatar));
    update();
}

void ChatComponent::setUnreadMessageDot(bool isUnreadMessages) {
    unreadDot->setVisible(isUnreadMessages);
}

QString ChatComponent::previewOf(QString message) {
    message = plaintext::oneLine(std::move(message));
    if (message.size() <= kPreviewLength) return message;
    qsizetype cut = kPreviewLength;
    // A pair split at the cut would show as a broken character: leave it out.
    if (message.at(cut - 1).isHighSurrogate()) --cut;
    return message.left(cut) + "...";
}

void ChatComponent::setLastMessage(QString message) {
    previewLabel->setFullText(previewOf(std::move(message)));
}

void ChatComponent::setLastMessageAsIncomingFilesIndicator() {
    previewLabel->setFullText("Files arriving securely... ");
}

void ChatComponent::setLabelColours(const QColor* preview, const QColor* name) {
    // Only a change is applied: a new palette repaints the label even when it is the same colour.
    if (preview && *preview != previewColour) {
        previewColour = *preview;
        setTextColour(previewLabel, previewColour);
    }
    if (name && *name != nameColour) {
        nameColour = *name;
        setTextColour(nameLabel, nameColour);
    }
}

void ChatComponent::applySelectionStyles() {
    const bool light = isLightTheme(theme);
    if (isSelected) {
        baseColor = light ? kSelectedLight : kSelectedDark;
        setLabelColours(&kPreviewSelected, &kNameSelected);
    } else {
        baseColor = light ? QColor(229, 228, 226) : QColor(25, 25, 25);
        setLabelColours(&kPreviewGrey, light ? &kNameLight : &kNameDark);
    }
}

void ChatComponent::setSelected(bool s) {
    isSelected = s;
    applySelectionStyles();
    currentColor = baseColor;
    update();
}

void ChatComponent::setTheme(Theme t) {
    theme = t;
    unreadDot->setTheme(t);
    avatarIcon->setTheme(t);
    baseColor = currentColor = isLightTheme(t) ? QColor(Qt::white) : QColor(25, 25, 25);
    setSelected(isSelected);
    // A theme change gives an unselected dark row its lighter preview.
    if (!isSelected && !isLightTheme(t)) setLabelColours(&kPreviewDarkTheme, nullptr);
    update();
}

bool ChatComponent::event(QEvent* e) {
    if (e->type() == QEvent::HoverEnter) {
        if (isLightTheme(theme))
            currentColor = isSelected ? kSelectedLight : lightHoverColor;
        else
            currentColor = isSelected ? kSelectedDark : darkHoverColor;
        update();
        return true;
    }
    if (e->type() == QEvent::HoverLeave) {
        currentColor = baseColor;
        update();
        return true;
    }
    return QWidget::event(e);
}

void ChatComponent::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) press();
}

void ChatComponent::press() {
    if (isSelected) return;
    isSelected = true;
    setSelected(true);
    emit clicked();
}

void ChatComponent::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QBrush(currentColor, Qt::SolidPattern));
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(rect(), 5, 5);
}
