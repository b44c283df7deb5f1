#pragma once

#include "ui/common/Theme.h"
#include "ui/conversation/SelectableText.h"

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class ButtonIcon;
class QTextLayout;

// The text of a bubble: plain text that wraps at word boundaries, and inside a
// word that is wider than the bubble, with its height for every width. The
// text is bounded (ShownText) and shows at most kMaxShownLines lines; past
// them the shortened marker shows. Breaking lines at a new width shapes the
// text again, so the line breaks of the last few widths are kept and serve
// heights, and one layout is kept for painting and hit tests; a width measured
// in passing is laid out on a layout of its own rather than over the kept one.
// Either layout of a long text may hold only the start its 40 lines need (all
// shaping costs is its characters), and holds all of it unless its lines are
// seen to end well before that start does.
class BubbleText : public SelectableText {
public:
    static constexpr int kMaxShownLines = 40;

    BubbleText(const QString& text, QWidget* parent);
    BubbleText(ShownText text, QWidget* parent);
    ~BubbleText() override;

    // The widest the label is ever given, margins included: the width its size hint is measured at.
    void setWidestWidth(int width);
    // The font and colour the text is laid out and painted in; the label's own font and palette
    // are not used for it, so a bubble need not carry a font and a palette for its text.
    // Returns whether the font changed (and with it the text's size).
    bool setTextStyle(const QFont& font, const QColor& color);
    const QFont& getTextFont() const { return textFont; }
    const QColor& getTextColor() const { return textColor; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

    // How many times the text was laid out (shaped) since it was made, and how many characters
    // those layouts held in all.
    int layoutsMade() const { return layoutCount; }
    qsizetype charactersLaidOut() const { return laidCharacters; }

protected:
    void paintEvent(QPaintEvent* event) override;
    int cursorAt(const QPoint& pos) const override;
    int visibleEnd() const override;
    int lineStep(int at, bool down) const override;

private:
    // The lines of one width.
    struct Breaks {
        int width = -1;
        qreal height = 0;   // with the marker's lines
        int lines = 0;      // of the layout that show
        int visibleEnd = 0; // text() shows up to here; the marker follows when it is short of the end
        qreal markerTop = 0;
    };
    // The kept breaks of textWidth, or null.
    const Breaks* keptFor(int textWidth) const;
    // The breaks for textWidth, kept among the last few widths.
    const Breaks& breaksFor(int textWidth) const;
    // The kept layout, holding the lines of textWidth.
    const Breaks& laidOut(int textWidth) const;
    const Breaks& laidOutHere() const;
    // A layout of text()'s first length characters (all of them when length is negative).
    std::unique_ptr<QTextLayout> newLayout(qsizetype length = -1) const;
    // Lays layout out at textWidth and keeps its breaks.
    const Breaks& breakLines(QTextLayout& layout, int textWidth) const;
    // Lays layout out at textWidth into breaks; false when it holds only a start of the text that
    // ends too near the last line shown for its lines to be those of the whole text.
    bool fillBreaks(QTextLayout& layout, int textWidth, Breaks& breaks) const;
    // The breaks of textWidth measured in passing, on a layout of their own.
    const Breaks& measured(int textWidth) const;
    // How much of the text holds the lines that show at textWidth, checked by fillBreaks; 0 when
    // there is no good guess, or the whole text is hardly more.
    qsizetype headFor(int textWidth) const;
    // A layout of the start headFor gives, its lines at textWidth in breaks; null when there is
    // no such start or its lines are not known to be those of the whole text.
    std::unique_ptr<QTextLayout> startLayout(int textWidth, Breaks& breaks) const;
    // The most characters the lines that show at textWidth hold, from the text's narrowest
    // character; 0 when the text has characters without width or too many different ones.
    qsizetype advanceBound(int textWidth) const;
    const Breaks& keep(const Breaks& breaks) const;
    qreal topOf(const Breaks& breaks) const;
    void forgetLayouts();
    int fromLayout(const Breaks& breaks, int at) const;

    QString shown;  // text() with line breaks the layout understands
    bool wrapAnywhere = false;
    QFont textFont;
    QColor textColor;
    mutable std::unique_ptr<QTextLayout> layout;  // its lines are those of layoutWidth
    mutable int layoutWidth = -1;
    mutable int naturalWidth = -1;
    // The probe (at unwrappedWidth) wrapped no line: every width from naturalWidth on has its lines.
    mutable bool unwrapped = false;
    mutable int unwrappedWidth = -1;
    mutable int layoutCount = 0;
    mutable qsizetype laidCharacters = 0;
    int widest = -1;
    mutable std::vector<Breaks> kept;  // most recent first
};

// The bubble of a text message: text, time and, for own messages, the read
// tick, all inside the rounded shape; its height follows its width.
class InnerComponent : public QWidget {
public:
    InnerComponent(QWidget* parent, QString time, QString text, Theme theme, bool isOutgoing);
    // text shaped already, as a message component reads it from the model.
    InnerComponent(QWidget* parent, QString time, ShownText text, Theme theme, bool isOutgoing);

    void setIsRead(bool read);
    void setRetry(bool retry);
    void setTheme(Theme t);

    QColor getFillColor() const { return fillColor; }
    ButtonIcon* getReadTick() const { return readTick; }  // null for a friend's message
    QLabel* getTextLabel() const { return textLabel; }
    // Where copying reads the whole message (SelectableText::setWholeText).
    void setWholeText(std::function<QString()> source) { textLabel->setWholeText(std::move(source)); }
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
    ButtonIcon* readTick = nullptr;  // an own message's only
};
