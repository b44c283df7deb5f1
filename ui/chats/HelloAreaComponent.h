#pragma once

#include "ui/common/Theme.h"

#include <QPixmap>
#include <QString>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

// The right-hand pane while no chat is open: a tiled background and a rounded
// label with a lock and "select a chat to start".
class HelloAreaComponent : public QWidget {
public:
    explicit HelloAreaComponent(Theme theme);

    void setTheme(Theme theme);
    void loadBackground(Theme theme);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyTheme();

    QString labelStyleDark;
    QString labelStyleLight;
    Theme theme;
    QPixmap background;
    QLabel* label;
    QVBoxLayout* layout;
    QHBoxLayout* row;
};
