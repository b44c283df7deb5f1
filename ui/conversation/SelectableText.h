#pragma once

#include "ui/conversation/ShownText.h"

#include <QLabel>

#include <functional>

// A plain-text label whose text can be selected by mouse while its interaction
// flags include Qt::TextSelectableByMouse, and from the keyboard (Shift with the
// arrows, Home and End) once it has focus, which Tab gives it; Ctrl+C or its
// context menu copy. The label's own selection would follow a layout of its
// own, so the derived label, which lays out and paints the text, finds the
// offset under a point and paints selectionStart()/selectionLength().
//
// A message's text is shown as setMessageText shapes it (ShownText); copying a
// selection that reaches the part left out gives the message itself, read from
// setWholeText's source when there is one.
class SelectableText : public QLabel {
    Q_OBJECT

public:
    // Hides QLabel's, which knows nothing of this selection.
    QString selectedText() const;

    // Shows whole as a bubble shows a message: bounded (ShownText).
    void setMessageText(const QString& whole);
    // The same, shaped already (from the model's text, of which it read only the start).
    void setMessageText(ShownText text);
    // Where copying reads the whole message when the shown text leaves part of it out.
    void setWholeText(std::function<QString()> source) { wholeText = std::move(source); }
    // Mouse selection now, keyboard selection with focus (which Tab gives a message's text).
    void makeSelectable();

protected:
    explicit SelectableText(QWidget* parent);

    bool selectable() const { return textInteractionFlags() & Qt::TextSelectableByMouse; }
    // The offset in text() nearest to pos.
    virtual int cursorAt(const QPoint& pos) const = 0;
    // Where the characters shown at the label's current width stop (a layout that
    // ends early shows the marker there); text().size() when all of text() shows.
    virtual int visibleEnd() const { return static_cast<int>(text().size()); }
    // The offset a line below (down) or above at, as the text is laid out; by default the end or the start.
    virtual int lineStep(int at, bool down) const;
    int selectionStart() const;
    int selectionLength() const;
    const ShownText& shownText() const { return shown; }
    bool event(QEvent* event) override;

    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void copySelection() const;
    void selectAll();
    // The next (forward) or previous cursor position from at, by character or by word.
    int step(int at, bool forward, bool byWord) const;

    int anchor = -1, cursor = -1;
    bool shaped = false;  // text() came from setMessageText
    ShownText shown;
    std::function<QString()> wholeText;
};
