/*
 * Draws the add-chat login edit as one rounded panel: a fixed-height row holding the line edit and
 * a close icon, over a background that paintEvent fills itself. setTheme picks that background and
 * one of two style sheets made once in the constructor from a shared template. A refused login
 * turns on a red border, which stays until the edit's text becomes empty, and a click on the close
 * icon is passed on as closeRequested.
 */
#include "ui/chats/EditComponent.h"

#include "ui/common/ButtonIcon.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

EditComponent::EditComponent(QWidget* parent, ChatsListComponent* chatsListComponent, Theme theme)
    : QWidget(parent), theme(theme), chatsListComponent(chatsListComponent) {
    // One template serves both themes, with %1 as the background and %2 as the text colour, so
    // setTheme only swaps finished strings.
    const QString editBase =
        "QLineEdit { font-size: 12px; border: none; border-radius: 5px; padding: 5px; "
        "background-color: %1; color: %2; }"
        "QLineEdit:focus { border: none; }";
    editDarkSheet = editBase.arg("#333", "white");
    editLightSheet = editBase.arg("#ffffff", "black");

    lineEdit = new QLineEdit(this);
    lineEdit->setPlaceholderText("friend's login...");
    lineEdit->setMaximumSize(930, 30);

    closeButton = new ButtonIcon(this, 25, 25);
    closeButton->setAccessibleName("Close");
    closeButton->setDarkIcons(QIcon(":/resources/ChatsWidget/closeDark.png"),
                              QIcon(":/resources/ChatsWidget/closeHoverDark.png"));
    closeButton->setLightIcons(QIcon(":/resources/ChatsWidget/closeLight.png"),
                               QIcon(":/resources/ChatsWidget/closeHoverLight.png"));
    closeButton->setTheme(theme);

    auto* row = new QHBoxLayout(this);
    row->setSpacing(0);
    row->setContentsMargins(5, 5, 5, 5);
    auto* editColumn = new QVBoxLayout();
    editColumn->setAlignment(Qt::AlignTop);
    editColumn->addSpacing(-2);
    editColumn->addWidget(lineEdit);
    auto* closeColumn = new QVBoxLayout();
    closeColumn->setAlignment(Qt::AlignTop);
    closeColumn->addSpacing(0);
    closeColumn->addWidget(closeButton);
    row->addLayout(editColumn);
    row->addLayout(closeColumn);
    setFixedHeight(35);

    // This runs after lineEdit and closeButton exist, because setTheme styles both of them.
    setTheme(theme);

    connect(closeButton, &ButtonIcon::clicked, this, &EditComponent::closeRequested);
    connect(lineEdit, &QLineEdit::textChanged, this, &EditComponent::onTextChanged);
}

void EditComponent::setTheme(Theme t) {
    theme = t;
    backgroundColor = isLightTheme(t) ? QColor(Qt::white) : QColor(51, 51, 51);
    lineEdit->setStyleSheet(isLightTheme(t) ? editLightSheet : editDarkSheet);
    closeButton->setTheme(t);
    update();
}

void EditComponent::setRedBorderToChatAddDialog() {
    hasRedBorder = true;
    update();
}

void EditComponent::onTextChanged(QString text) {
    // Only an empty edit clears the border: typing over a refused login keeps it red until every
    // character is deleted.
    if (!text.isEmpty()) return;
    hasRedBorder = false;
    update();
}

void EditComponent::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QPainterPath path;
    path.addRoundedRect(rect(), 16, 16);
    painter.fillPath(path, backgroundColor);
    // With the clip set, only the inner half of the 3 px pen shows, so the border follows the
    // rounded corners and does not spill past them.
    painter.setClipPath(path);
    if (hasRedBorder) {
        // The light theme gets a paler red than the dark one.
        const QColor red = isLightTheme(theme) ? QColor(255, 189, 189) : QColor(255, 82, 82);
        painter.setPen(QPen(red, 3, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter.drawPath(path);
    }
    QWidget::paintEvent(event);
}
