#pragma once

#include "ui/common/Theme.h"

#include <QColor>
#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

// The text, time and read tick under a message's files.
class CaptionItem : public QWidget {
    Q_OBJECT

public:
    CaptionItem(QWidget* parent, bool isOutgoing, Theme theme);

    void setText(const QString& text);
    void setTime(const QString& time);
    void setIsRead(bool read);
    void setTheme(Theme t);

    bool getIsRead() const { return isRead; }
    QColor getFillColor() const { return fillColor; }
    QLabel* getTextLabel() const { return textLabel; }
    QPushButton* getTickButton() const { return tickButton; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void buildLayout();
    void applyTheme();

    QLabel* textLabel;
    QLabel* timeLabel;
    QPushButton* tickButton;
    bool isRead = false;
    bool isOutgoing;
    Theme theme;
    QColor fillColor;
};
