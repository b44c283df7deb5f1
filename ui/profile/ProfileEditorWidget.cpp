/*
 * Holds the three profile pages in one vertical layout, centred in a horizontal one, and shows one
 * page at a time. Each switch sizes this widget for the page from the device pixel ratio and the
 * free height of the screen. The pages call back into it to switch, to close, and to hand a new
 * avatar to the fields page and the host. The ratio comes from a replaceable function that uses
 * the system's ratio by default.
 */
#include "ui/profile/ProfileEditorWidget.h"

#include "model/Utils.h"
#include "ui/profile/FieldsEditComponent.h"
#include "ui/profile/PasswordEditComponent.h"
#include "ui/profile/PhotoEditComponent.h"
#include "ui/profile/ProfileEditorHost.h"

#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A function-local static, so the default is made on first use and is shared by all editors.
std::function<double()>& ratioSourceRef() {
    static std::function<double()> source = [] { return getDevicePixelRatio(); };
    return source;
}

}  // namespace

void ProfileEditorWidget::setRatioSource(std::function<double()> source) {
    // An empty function restores the default instead of being stored.
    ratioSourceRef() = source ? std::move(source) : std::function<double()>([] { return getDevicePixelRatio(); });
}

double ProfileEditorWidget::ratio() { return ratioSourceRef()(); }

ProfileEditorWidget::ProfileEditorWidget(QWidget* parent, ProfileEditorHost* chatsList, Client* client,
                                         std::shared_ptr<ConfigManager> configManager, Theme theme)
    : QWidget(parent),
      theme(theme),
      client(client),
      configManager(std::move(configManager)),
      chatsList(chatsList),
      chatsListObject(dynamic_cast<QObject*>(chatsList)) {
    // All three pages are made once and kept; switching only hides, shows and reorders them.
    fieldsPage = new FieldsEditComponent(this, this, client, this->configManager, theme);
    photoPage = new PhotoEditComponent(this, this, client, this->configManager, theme);
    photoPage->hide();
    passwordPage = new PasswordEditComponent(this, this, client, theme);
    passwordPage->hide();

    pageLayout = new QVBoxLayout;
    pageLayout->setContentsMargins(20, 20, 20, 20);
    pageLayout->addWidget(fieldsPage);
    outerLayout = new QHBoxLayout(this);
    outerLayout->setAlignment(Qt::AlignCenter);
    outerLayout->addLayout(pageLayout);

    // Starts on the fields page, with its size already set.
    setFieldsEditor();
}

ProfileEditorWidget::~ProfileEditorWidget() = default;

namespace {

// Moves a page to the end of the layout, whether or not it was in it already.
void putLast(QVBoxLayout* layout, QWidget* page) {
    layout->removeWidget(page);
    layout->addWidget(page);
}

}  // namespace

int ProfileEditorWidget::heightRoom() const {
    const QScreen* shown = screen() ? screen() : QGuiApplication::primaryScreen();
    // With no screen at all, no height limit is applied.
    if (!shown) return QWIDGETSIZE_MAX;
    // The screen's free height less the dialog frame, never below zero.
    return std::max(0, shown->availableGeometry().height() - kDialogFrame);
}

// For example, asking for 730 with 650 of room gives 650.
void ProfileEditorWidget::setFixedHeightWithin(int height) { setFixedHeight(std::min(height, heightRoom())); }

void ProfileEditorWidget::setFieldsEditor() {
    const double r = ratio();
    setMaximumSize(420, 600);
    // A ratio of 1.5 and above asks for 730, from 1.25 up to 1.5 for 620, and lower for 500, each
    // scaled and then capped by the room. setFixedHeight replaces the 600 height cap set just
    // above.
    if (r >= 1.5)
        setFixedHeightWithin(scaleForDpi(730, r));
    else if (r >= 1.25)
        setFixedHeightWithin(scaleForDpi(620, r));
    else
        setFixedHeightWithin(scaleForDpi(500, r));
    fieldsPage->setMaximumSize(400, scaleForDpi(r >= 1.5 ? 600 : 500, r));
    pageLayout->removeWidget(photoPage);
    photoPage->hide();
    passwordPage->hide();
    putLast(pageLayout, fieldsPage);
    fieldsPage->show();
    fieldsPage->update();
}

void ProfileEditorWidget::setPasswordEditor() {
    const double r = ratio();
    setMaximumSize(420, 600);
    setFixedHeightWithin(scaleForDpi(500, r));
    passwordPage->setMaximumSize(400, scaleForDpi(500, r));
    pageLayout->removeWidget(fieldsPage);
    fieldsPage->hide();
    putLast(pageLayout, passwordPage);
    // A page left on the new-password step is rebuilt, so each visit begins with the current
    // password.
    if (!passwordPage->isCurrentPasswordStep()) passwordPage->showCurrentPasswordInput();
    passwordPage->show();
}

void ProfileEditorWidget::setPhotoEditor() {
    const double r = ratio();
    // Never taller than the screen: the page scrolls its editor within what is left.
    const int room = heightRoom();
    setMaximumWidth(800);
    setMaximumHeight(std::min(1200, room));
    // The two ranges are above 1.0 up to 1.25 and above 1.25 up to 1.5; a ratio of 1.0 or less, or
    // above 1.5, takes the last branch.
    const bool scaled125 = r > 1.0 && r <= 1.25;
    const bool scaled150 = r > 1.25 && r <= 1.5;
    if (scaled125) {
        setFixedHeightWithin(740);
        setMaximumWidth(700);
    } else if (scaled150) {
        setFixedHeightWithin(630);
        setMaximumWidth(560);
    } else {
        setMaximumWidth(800);
    }
    pageLayout->removeWidget(fieldsPage);
    fieldsPage->hide();
    putLast(pageLayout, photoPage);
    photoPage->show();
    if (!scaled125 && !scaled150) {
        const QMargins page = pageLayout->contentsMargins(), outer = outerLayout->contentsMargins();
        const int pad = page.top() + page.bottom() + outer.top() + outer.bottom();
        // The page gets the room less both layouts' vertical margins, at most 840. For example,
        // room 900 with a pad of 80 gives 820.
        photoPage->setFixedHeight(std::max(0, std::min(840, room - pad)));
    }
}

void ProfileEditorWidget::close() {
    // The chat list may be gone (a screen change under an open editor).
    if (chatsListObject) chatsList->closeEditUserDialogWidnow();
    // After the host hides the editor, the dialog is accepted when one is set.
    if (dialog) dialog->accept();
}

void ProfileEditorWidget::setTheme(Theme t) {
    theme = t;
    fieldsPage->setTheme(t);
    photoPage->setTheme(t);
    passwordPage->setTheme(t);
    update();
}

void ProfileEditorWidget::setAvatar(Avatar* avatar) {
    fieldsPage->setAvatar(avatar);
    if (chatsListObject) chatsList->setAvatar(avatar);
}

void ProfileEditorWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isLightTheme(theme) ? QColor(229, 228, 226) : QColor(36, 36, 36));
    // The rounded fill, coloured for the theme, gives the editor its corners, and the pages are
    // drawn over it.
    painter.drawRoundedRect(rect(), 20, 20);
}
