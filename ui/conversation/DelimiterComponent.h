#pragma once

#include "ui/common/Theme.h"

#include <QColor>
#include <QString>
#include <QWidget>

class QLabel;

// A centred label row in the message list ("unread messages", files arriving).
class DelimiterComponent : public QWidget {
    Q_OBJECT

public:
    DelimiterComponent(QString text, QWidget* parent, Theme theme);

    void setTheme(Theme t);
    QString getText() const { return text; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Theme theme;
    QString text;
    QLabel* label;
    QColor backgroundColor;
};
