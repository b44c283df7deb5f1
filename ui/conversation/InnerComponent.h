#pragma once

#include "ui/common/Theme.h"

#include <QColor>
#include <QString>
#include <QWidget>

class ButtonIcon;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;

// The bubble of a text message: text, time and, for own messages, the read tick.
class InnerComponent : public QWidget {
public:
    InnerComponent(QWidget* parent, QString time, QString text, Theme theme, bool isOutgoing);

    void setIsRead(bool read);
    void setRetry(bool retry);
    void setTheme(Theme t);

    QColor getFillColor() const { return fillColor; }
    ButtonIcon* getReadTick() const { return readTick; }
    QLabel* getTextLabel() const { return textLabel; }
    // The row aligns the bubble, so it gets its size hint's width: its height
    // must come from that hint too, not from the width the row could give.
    bool hasHeightForWidth() const override { return false; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool isRead = false;
    bool isOutgoing;
    bool isRetry = false;
    Theme theme;
    QColor fillColor;
    QLabel* textLabel;
    QLabel* timeLabel;
    ButtonIcon* readTick;
    QHBoxLayout* mainLayout;
    QVBoxLayout* textColumn;
    QVBoxLayout* timeColumn;
    QVBoxLayout* tickColumn = nullptr;
};
