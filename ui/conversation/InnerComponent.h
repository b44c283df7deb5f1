#pragma once

#include "ui/common/Theme.h"
#include "ui/conversation/SelectableText.h"

#include <QColor>
#include <QLabel>
#include <QString>
#include <QWidget>

class ButtonIcon;
class QTextLayout;

// The text of a bubble: plain text that wraps at word boundaries, and inside a
// word that is wider than the bubble, with its height for every width.
class BubbleText : public SelectableText {
public:
    BubbleText(const QString& text, QWidget* parent);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    int cursorAt(const QPoint& pos) const override;

private:
    // Lays the text out in lines of textWidth; returns the height of the lines.
    qreal layOut(QTextLayout& layout, qreal textWidth) const;

    QString shown;  // text() with line breaks the layout understands
    mutable int naturalWidth = -1;
    mutable int cachedWidth = -1;
    mutable int cachedHeight = 0;
};

// The bubble of a text message: text, time and, for own messages, the read
// tick, all inside the rounded shape; its height follows its width.
class InnerComponent : public QWidget {
public:
    InnerComponent(QWidget* parent, QString time, QString text, Theme theme, bool isOutgoing);

    void setIsRead(bool read);
    void setRetry(bool retry);
    void setTheme(Theme t);

    QColor getFillColor() const { return fillColor; }
    ButtonIcon* getReadTick() const { return readTick; }
    QLabel* getTextLabel() const { return textLabel; }
    QLabel* getTimeLabel() const { return timeLabel; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void enterEvent(QEnterEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Room beside the text: margins, the time and the tick.
    int besideText() const;
    void placeChildren();

    bool isRead = false;
    bool isOutgoing;
    bool isRetry = false;
    Theme theme;
    QColor fillColor;
    BubbleText* textLabel;
    QLabel* timeLabel;
    ButtonIcon* readTick;
};
