/*
 * Builds one search-result card: a clickable picture above a name wrapped to at most two lines of
 * 200 px. setData fills the card from a FriendInfo record and shows a default picture first. When
 * withAvatar is set and the record carries avatar data, avatars::request decodes it, and the
 * callback swaps it in if the pixmap is not null. A click on the picture emits sendData with the
 * card's login hash; the constructor connects that to the dialog's onFriendComponentClicked when a
 * dialog is given. setTheme restyles the name and wraps it again, since the style sheet sets its
 * font.
 */
#include "ui/chats/FriendComponent.h"

#include "model/FriendInfo.h"
#include "ui/chats/FriendSearchDialogComponent.h"
#include "ui/common/AvatarCache.h"
#include "ui/common/AvatarIcon.h"
#include "ui/common/IconCache.h"
#include "ui/common/PictureDecoder.h"
#include "ui/common/PlainText.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFontMetrics>
#include <QHash>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

#include <algorithm>

namespace {


QString nameSheet(Theme theme) {
    // Only the text colour differs between the themes; the font, padding and margin are the same
    // in both.
    return QStringLiteral(
               "QLabel { background: transparent; color: %1; font-family: 'Segoe UI'; font-weight: bold;"
               " font-size: 14px; padding: 2px; margin-top: 4px; }")
        .arg(isLightTheme(theme) ? QStringLiteral("rgb(125, 125, 125)") : QStringLiteral("#f0f0f0"));
}

}  // namespace

FriendComponent::FriendComponent(QWidget* parent, FriendSearchDialogComponent* searchDialog, Theme theme)
    : QWidget(parent), theme(theme), searchDialog(searchDialog) {
    setAttribute(Qt::WA_Hover);
    setFixedHeight(140);
    setMinimumWidth(100);
    layout = new QVBoxLayout(this);
    layout->setSpacing(8);
    layout->setContentsMargins(10, 10, 10, 10);

    avatarIcon = new AvatarIcon(this, 50, 70, true, theme);
    // The card shows the default picture from the start, so it is never blank before setData.
    const QPixmap fallback = icons::pixmap(QString::fromLatin1(kFriendPicture));
    if (!fallback.isNull()) avatarIcon->setIcon(QIcon(fallback));
    avatarIcon->setAccessibleName(QStringLiteral("Open chat"));

    nameLabel = plaintext::label(QStringLiteral("Friend Name"), this);
    nameLabel->setObjectName(QStringLiteral("nameLabel"));
    // Two lines fill the card under the picture; the label keeps their height
    // for one line too, so every card's picture sits at the same place.
    nameLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    nameLabel->setMaximumWidth(kNameWidth);

    layout->addWidget(avatarIcon, 0, Qt::AlignHCenter);
    layout->addWidget(nameLabel, 0, Qt::AlignHCenter | Qt::AlignTop);
    layout->addStretch();
    layout->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    connect(avatarIcon, &AvatarIcon::clicked, this, &FriendComponent::slotToSendData);
    if (searchDialog)
        connect(this, &FriendComponent::sendData, searchDialog,
                &FriendSearchDialogComponent::onFriendComponentClicked);

    setTheme(theme);
}

void FriendComponent::slotToSendData() { emit sendData(loginHash); }

QString FriendComponent::getName() const { return fullName; }

void FriendComponent::setTheme(Theme t) {
    theme = t;
    avatarIcon->setTheme(t);
    nameLabel->setStyleSheet(nameSheet(t));
    showName();
}

void FriendComponent::showName() {
    nameLabel->ensurePolished();
    const QMargins frame = nameLabel->contentsMargins();
    // The wrap width is the 200 px cap minus the label's left and right margins, which
    // ensurePolished has just taken from the style sheet.
    const int room = kNameWidth - frame.left() - frame.right();
    const QString shown = plaintext::wrapped(fullName, nameLabel->font(), room, kNameLines);
    nameLabel->setText(shown);
    // A tool tip with the whole name appears only when wrapping cut the name and ended it with an
    // ellipsis; otherwise any earlier tip is cleared.
    nameLabel->setToolTip(shown.endsWith(u'\u2026') ? plaintext::toolTip(fullName) : QString());
    nameLabel->setAccessibleName(fullName);
    // The last line's descenders reach below the line spacing.
    const QFontMetrics metrics = nameLabel->fontMetrics();
    // For example, with a line spacing of 19 and a font height of 20, the label is 19 + 20 = 39 px
    // plus its top and bottom margins, whether the name needs one line or two.
    const int lines = (kNameLines - 1) * metrics.lineSpacing() + std::max(metrics.height(), metrics.lineSpacing());
    nameLabel->setFixedHeight(lines + frame.top() + frame.bottom());
}

namespace {

// The default picture fitted to a card, made once per pixel ratio: a reply of
// thousands of users shares one. Freed with the application, as pixmaps must be.
QPixmap fittedDefault(qreal ratio) {
    static QHash<qreal, QPixmap>* made = nullptr;
    if (!made) {
        made = new QHash<qreal, QPixmap>;
        qAddPostRoutine([] {
            delete made;
            made = nullptr;
        });
    }
    // A ratio not seen before is fitted to 60 px and stored, so screens at 1.0 and 2.0 each get
    // one entry, and later cards reuse it.
    auto it = made->constFind(ratio);
    if (it == made->cend())
        it = made->insert(ratio, pictures::fitted(icons::pixmap(QString::fromLatin1(kFriendPicture)), 60, ratio));
    return *it;
}

}  // namespace

void FriendComponent::setData(const FriendInfo* info, bool withAvatar) {
    QPixmap picture;
    // Only records without an avatar get the fitted default here; for the others the picture stays
    // null until their decode arrives.
    if (!info->getHasAvatar()) picture = fittedDefault(devicePixelRatioF());
    loginHash = QString::fromStdString(info->getLoginHash());
    // Wrapping, the tool tip and the accessible name read this: only its start is kept.
    fullName = plaintext::shownName(info->getName());
    showName();
    avatarIcon->setAccessibleName(QStringLiteral("Open chat with ") + fullName);
    // The picture is null when the record has an avatar or when fitting failed; the unfitted
    // default icon covers both cases.
    if (picture.isNull()) {
        const QPixmap fallback = icons::pixmap(QString::fromLatin1(kFriendPicture));
        if (!fallback.isNull()) avatarIcon->setIcon(QIcon(fallback));
    } else {
        avatarIcon->setIcon(QIcon(picture));
    }
    // The default shows until the received avatar is decoded off the GUI thread.
    if (info->getHasAvatar() && withAvatar && info->getAvatar()) {
        avatars::request(this, info->getLoginHash(), QByteArray::fromStdString(info->getAvatar()->data), [this](QPixmap loaded) {
            // A null pixmap means decoding failed, so the default stays on the card.
            if (loaded.isNull()) {
                qWarning() << "Friend suggestion avatar cannot be shown";
                return;
            }
            // The decoded picture is fitted to 50 px at the card's current pixel ratio, not the 60
            // used for the default.
            avatarIcon->setIcon(QIcon(pictures::fitted(loaded, 50, devicePixelRatioF())));
        });
    }
}
