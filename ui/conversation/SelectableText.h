#pragma once

#include <QLabel>

// A plain-text label whose text can be selected by mouse while its interaction
// flags include Qt::TextSelectableByMouse, and copied with Ctrl+C or from its
// context menu. The label's own selection would follow a layout of its own,
// so the derived label, which lays out and paints the text, finds the offset
// under a point and paints selectionStart()/selectionLength().
class SelectableText : public QLabel {
    Q_OBJECT

public:
    // Hides QLabel's, which knows nothing of this selection.
    QString selectedText() const;

protected:
    explicit SelectableText(QWidget* parent);

    bool selectable() const { return textInteractionFlags() & Qt::TextSelectableByMouse; }
    // The offset in text() nearest to pos.
    virtual int cursorAt(const QPoint& pos) const = 0;
    int selectionStart() const;
    int selectionLength() const;

    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void copySelection() const;
    void selectAll();

    int anchor = -1, cursor = -1;
};
