#pragma once

#include "ui/common/Theme.h"

#include <QColor>
#include <QSize>
#include <QString>
#include <QWidget>

class ButtonIcon;
class ChatsListComponent;
class QLineEdit;

// The rounded login edit of the add-chat panel, with a close icon and a red
// border while a refused login is still in it. The chat list connects
// closeRequested to its closeAddChatDialog.
class EditComponent : public QWidget {
    Q_OBJECT

public:
    EditComponent(QWidget* parent, ChatsListComponent* chatsListComponent, Theme theme);

    void setTheme(Theme theme);
    QSize sizeHint() const override { return {200, 40}; }

    QLineEdit* getLineEdit() const { return lineEdit; }
    ButtonIcon* getCloseButton() const { return closeButton; }
    bool redBorder() const { return hasRedBorder; }

signals:
    void closeRequested();

public slots:
    void setRedBorderToChatAddDialog();
    void onTextChanged(QString text);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString editDarkSheet, editLightSheet;
    Theme theme;
    bool hasRedBorder = false;
    QLineEdit* lineEdit = nullptr;
    ButtonIcon* closeButton = nullptr;
    ChatsListComponent* chatsListComponent;
    QColor backgroundColor;
};
