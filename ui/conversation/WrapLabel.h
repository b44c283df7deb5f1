#pragma once

#include "ui/conversation/SelectableText.h"

// A plain-text label that wraps at word boundaries and, inside a word longer
// than the line, anywhere, so that it never needs more width than it is given.
// Its height follows its width: layouts ask heightForWidth. Its text can be
// selected by mouse once Qt::TextSelectableByMouse is set.
class WrapLabel : public SelectableText {
    Q_OBJECT

public:
    explicit WrapLabel(const QString& text, QWidget* parent = nullptr);

    // At most this many lines (0: no limit); the last one shown ends elided.
    void setMaximumLines(int lines);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    int cursorAt(const QPoint& pos) const override;

private:
    QMargins margins() const;
    // Height of the text laid out in a line width of textWidth (without margins).
    int textHeight(int textWidth) const;

    // Its longest paragraph's width, kept while text and font stay.
    int widestLine() const;

    int maxLines = 0;
    mutable int cachedWidest = -1;
    mutable int cachedWidth = -1;
    mutable int cachedHeight = 0;
    mutable QString cachedText;
    mutable QFont cachedFont;
};
