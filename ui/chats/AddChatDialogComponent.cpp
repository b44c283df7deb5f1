/*
 * Builds the add-chat panel: an edit field above a Create Chat button, styled for the theme and
 * starting hidden at a fixed height. The button emits createChatRequested with the typed text, and
 * the edit's closeRequested is passed straight on. animateClose slides the panel up to zero
 * height, then hides it and emits closed. The closing flag turns repeated calls into no-ops.
 * showPanel pins the height again.
 */
#include "ui/chats/AddChatDialogComponent.h"

#include "ui/chats/EditComponent.h"

#include <QEasingCurve>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QVBoxLayout>

AddChatDialogComponent::AddChatDialogComponent(QWidget* parent, ChatsListComponent* chatsListComponent,
                                               Theme theme)
    : QWidget(parent), theme(theme), chatsListComponent(chatsListComponent) {
    // %1 is the resting colour and %2 the hover and pressed colour; the dark and light sheets swap
    // the same two blues.
    const QString buttonBase =
        "QPushButton { background-color: %1; color: white; border: none; border-radius: 5px; "
        "padding: 5px 10px; font-family: 'Segoe UI'; font-size: 14px; }"
        "QPushButton:hover, QPushButton:pressed { background-color: %2; }";
    buttonDarkSheet = buttonBase.arg("rgb(21, 119, 232)", "rgb(26, 133, 255)");
    buttonLightSheet = buttonBase.arg("rgb(26, 133, 255)", "rgb(21, 119, 232)");

    // Must come before setTheme, which dereferences the button and the edit component it creates.
    buildLayout();
    setTheme(theme);
    hide();
    setFixedHeight(kPanelHeight);
}

void AddChatDialogComponent::buildLayout() {
    createChatButton = new QPushButton("Create Chat", this);
    createChatButton->setMinimumSize(80, 30);
    editComponent = new EditComponent(this, chatsListComponent, theme);
    layout = new QVBoxLayout(this);
    layout->addWidget(editComponent);
    layout->addWidget(createChatButton);
    connect(createChatButton, &QPushButton::clicked, this, &AddChatDialogComponent::slotToSendCreateChatData);
    connect(editComponent, &EditComponent::closeRequested, this, &AddChatDialogComponent::closeRequested);
}

void AddChatDialogComponent::slotToSendCreateChatData() {
    // Sent as typed: the chat screen decides what a login with spaces means.
    emit createChatRequested(editComponent->getLineEdit()->text());
}

void AddChatDialogComponent::showPanel() {
    show();
    // A close animation clears the minimum height and shrinks the geometry, so the height is
    // pinned back to kPanelHeight here.
    setFixedHeight(kPanelHeight);
}

void AddChatDialogComponent::animateClose() {
    if (closing) return;
    closing = true;
    // The fixed height would hold the geometry at full size while it animates.
    setMinimumHeight(0);
    // Parented to the panel, so the animation is deleted together with it.
    auto* animation = new QPropertyAnimation(this, "geometry", this);
    animation->setDuration(kCloseDurationMs);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    const QRect from = geometry();
    animation->setStartValue(from);
    // The end rect is 20 px higher and zero tall: for example, from (0, 100, 300, 100) to (0, 80,
    // 300, 0).
    animation->setEndValue(QRect(from.x(), from.y() - 20, from.width(), 0));
    // The panel hides and emits closed only after the slide ends, so the list shows its search
    // edit once the panel is gone.
    connect(animation, &QPropertyAnimation::finished, this, [this] {
        hide();
        emit closed();
    });
    animation->start();
}

void AddChatDialogComponent::setTheme(Theme t) {
    theme = t;
    createChatButton->setStyleSheet(isLightTheme(t) ? buttonLightSheet : buttonDarkSheet);
    editComponent->setTheme(t);
    update();
}
