/*
 * A menu pop-up parented to the messaging area, with a delete button and a close button. The close
 * button calls the area's closeChatPropertiesDialog directly. Delete first opens a modal
 * confirmation dialog. Only after "yes" does the pop-up close the area's pop-ups and emit
 * deleteRequested, which is wired to the area's onChatDelete. setTheme restyles both buttons and
 * stores the background colour, which paintEvent fills into a rounded rectangle.
 */
#include "ui/conversation/ChatPropertiesComponent.h"

#include "ui/common/ButtonIcon.h"
#include "ui/common/IconCache.h"
#include "ui/conversation/ConversationHost.h"
#include "ui/conversation/MessagingAreaComponent.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// %1, %2 and %3 are the text colours for the normal, hover and pressed states. Pressed also adds
// one pixel of top padding, so the text shifts down. The disabled colour is fixed and ignores the
// theme.
QString textButtonSheet(const char* color, const char* hover, const char* pressed) {
    return QString("QPushButton { background: transparent; font-family: 'Segoe UI', 'Helvetica Neue', sans-serif; "
                   "font-size: 16px; font-weight: 400; letter-spacing: 0.2px; padding: 2px 6px; margin-top: 4px; "
                   "border: 1px solid transparent; border-radius: 6px; min-width: 60px; color: %1; }"
                   "QPushButton:hover { color: %2; }"
                   "QPushButton:pressed { color: %3; padding-top: 3px; }"
                   "QPushButton:focus { outline: none; }"
                   "QPushButton:disabled { color: rgba(150, 150, 150, 0.5); }")
        .arg(color, hover, pressed);
}

}  // namespace

// The messaging area is both the Qt parent and the target of both connections, so this widget is
// deleted along with it.
ChatPropertiesComponent::ChatPropertiesComponent(MessagingAreaComponent* messagingArea, Theme theme)
    : QWidget(messagingArea), messagingArea(messagingArea), theme(theme) {
    // The order matters: setTheme dereferences closeButton and deleteButton, which stay null until
    // buildContent has run.
    buildContent();
    setTheme(theme);
}

void ChatPropertiesComponent::buildContent() {
    layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignVCenter);
    deleteButton = new QPushButton(tr(" delete chat"), this);
    deleteButton->setCursor(Qt::PointingHandCursor);
    deleteButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    deleteButton->setFixedHeight(40);
    // A click only asks for confirmation; nothing is deleted until the dialog is accepted.
    connect(deleteButton, &QPushButton::clicked, this, &ChatPropertiesComponent::showDeleteChatDialog);

    closeButton = new ButtonIcon(this, 30, 30);
    closeButton->setDarkIcons(icons::icon(":/resources/ChatsWidget/closeDark.png"),
                              icons::icon(":/resources/ChatsWidget/closeHoverDark.png"));
    closeButton->setLightIcons(icons::icon(":/resources/ChatsWidget/closeLight.png"),
                               icons::icon(":/resources/ChatsWidget/closeHoverLight.png"));
    closeButton->setAccessibleName(tr("Close menu"));
    // Closing is left to the area, which owns this pop-up's lifetime.
    connect(closeButton, &ButtonIcon::clicked, messagingArea, &MessagingAreaComponent::closeChatPropertiesDialog);

    auto* column = new QVBoxLayout;
    column->setSpacing(8);
    column->addWidget(closeButton, 0, Qt::AlignVCenter);
    auto* row = new QHBoxLayout;
    row->addWidget(deleteButton);
    row->addLayout(column);
    row->setSpacing(5);
    // deleteRequested is emitted in just one place, after "yes" in showDeleteChatDialog.
    connect(this, &ChatPropertiesComponent::deleteRequested, messagingArea, &MessagingAreaComponent::onChatDelete);
    layout->addLayout(row);
    layout->setContentsMargins(0, 0, 0, 5);
}

// The two branches differ in background colour, trash icon and delete text colours. update() is
// needed because paintEvent reads backgroundColor.
void ChatPropertiesComponent::setTheme(Theme t) {
    theme = t;
    closeButton->setTheme(t);
    if (isLightTheme(t)) {
        backgroundColor = QColor(225, 225, 225);
        deleteButton->setIcon(icons::icon(":/resources/ChatsWidget/trashBinLight.png"));
        deleteButton->setStyleSheet(textButtonSheet("rgba(255, 60, 60, 0.9)", "rgba(255, 48, 48, 0.95)",
                                                    "rgba(255, 48, 48, 1.0)"));
    } else {
        backgroundColor = QColor(51, 51, 51);
        deleteButton->setIcon(icons::icon(":/resources/ChatsWidget/trashBinDark.png"));
        deleteButton->setStyleSheet(textButtonSheet("rgba(255, 117, 117, 0.9)", "rgba(255, 130, 130, 0.95)",
                                                    "rgba(255, 130, 130, 1.0)"));
    }
    update();
}

// Only delete is disabled; the close button stays usable, so the menu can still be dismissed.
void ChatPropertiesComponent::setControlsDisabled(bool disabled) { deleteButton->setDisabled(disabled); }

// exec() runs a nested event loop, and while it does, this widget or the area may be deleted. The
// two QPointers record whether each one still exists once exec returns.
void ChatPropertiesComponent::showDeleteChatDialog() {
    QPointer<ChatPropertiesComponent> self(this);
    QPointer<MessagingAreaComponent> area(messagingArea);
    // A new dialog is created for every request and parented to this widget, so deleting the
    // pop-up also deletes an open dialog.
    auto* dialog = new QDialog(this);
    dialog->setWindowTitle(tr("Delete Chat ?"));
    dialog->setMinimumSize(300, 70);
    const bool light = isLightTheme(theme);
    dialog->setStyleSheet(
        light ? "QDialog { background-color: #ffffff; color: #333333; font-family: 'Segoe UI'; font-size: 14px; "
                "border: 1px solid #dddddd; border-radius: 8px; } QLabel { color: #333333; }"
                "QPushButton { background-color: #f0f0f0; color: #333333; border: 1px solid #cccccc; "
                "border-radius: 4px; padding: 6px 12px; min-width: 80px; }"
                "QPushButton:hover { background-color: #e5e5e5; } QPushButton:pressed { background-color: #d9d9d9; }"
              : "QDialog { background-color: #333333; color: #f0f0f0; font-family: 'Segoe UI'; font-size: 14px; "
                "border: 1px solid #444444; border-radius: 8px; } QLabel { color: #f0f0f0; }"
                "QPushButton { background-color: #444444; color: #f0f0f0; border: 1px solid #555555; "
                "border-radius: 4px; padding: 6px 12px; min-width: 80px; }"
                "QPushButton:hover { background-color: #555555; } QPushButton:pressed { background-color: #3a3a3a; }");
    auto* column = new QVBoxLayout(dialog);
    auto* label = new QLabel(tr("Are you sure you want to delete this chat?\n All history will be deleted."), dialog);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet("font-size: 16px; padding: 20px;");
    column->addWidget(label);
    auto* row = new QHBoxLayout;
    auto* yes = new QPushButton(tr("yes"), dialog);
    auto* cancel = new QPushButton(tr("cancel"), dialog);
    row->addStretch();
    row->addWidget(yes);
    row->addWidget(cancel);
    row->addStretch();
    column->addLayout(row);
    connect(yes, &QPushButton::clicked, dialog, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    dialog->adjustSize();
    // The dialog is centred on the host's main window only when the area and its host are still
    // present; otherwise Qt places it.
    if (QWidget* window = area && area->getHost() ? area->getHost()->getMainWindow() : nullptr) {
        QRect r = dialog->frameGeometry();
        r.moveCenter(window->frameGeometry().center());
        dialog->move(r.topLeft());
    }
    const int result = dialog->exec();
    if (!self) return;  // the pane went while the dialog was open
    // This point is reached only while the pop-up still exists. The dialog is deleted here so that
    // repeated requests do not pile up children.
    delete dialog;
    if (result != QDialog::Accepted) return;
    // Pop-ups close before the chat goes; the pane may be deleted by the signal.
    if (area) area->closeChatPropertiesDialog();
    emit deleteRequested();
}

void ChatPropertiesComponent::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The clip path leaves the corners outside the 5-pixel radius unpainted.
    path.addRoundedRect(rect(), 5, 5);
    painter.setClipPath(path);
    painter.fillPath(path, backgroundColor);
}
