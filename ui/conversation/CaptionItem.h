#pragma once

#include "ui/common/Theme.h"
#include "ui/conversation/ShownText.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class WrapLabel;

// The text, time and read tick under a message's files.
class CaptionItem : public QWidget {
    Q_OBJECT

public:
    CaptionItem(QWidget* parent, bool isOutgoing, Theme theme);

    void setText(const QString& text);
    // The same, shaped already (from the model's text, of which it read only the start).
    void setText(ShownText text);
    void setTime(const QString& time);
    void setIsRead(bool read);
    void setTheme(Theme t);

    bool getIsRead() const { return isRead; }
    QColor getFillColor() const { return fillColor; }
    QLabel* getTextLabel() const;
    // Where copying reads the whole message (SelectableText::setWholeText).
    void setWholeText(std::function<QString()> source);
    QPushButton* getTickButton() const { return tickButton; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void buildLayout();
    void applyTheme();

    WrapLabel* textLabel;
    QLabel* timeLabel;
    QPushButton* tickButton;
    bool isRead = false;
    bool isOutgoing;
    Theme theme;
    QColor fillColor;
};
