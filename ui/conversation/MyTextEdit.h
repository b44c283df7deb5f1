#pragma once

#include <QString>
#include <QTextEdit>

class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QInputMethodEvent;
class QKeyEvent;
class QMimeData;

// The message input: Enter sends, Shift+Enter breaks the line, and no way of
// putting text in (keys, paste, drop, input method) grows the document past
// kMaxCharacterCount characters, the closing paragraph separator included.
class MyTextEdit : public QTextEdit {
    Q_OBJECT

public:
    static constexpr int kMaxCharacterCount = 8192;

    explicit MyTextEdit(QWidget* parent = nullptr);

    // True after Enter, Backspace, Delete or a Ctrl shortcut other than paste;
    // false after typing. Set before the key is handled, so textChanged sees it.
    bool lastKeyWasCommand;

signals:
    void enterPressed();
    void pasteExceeded(QString errorText);
    void textLengthChanged(int length);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // Whether replacing the selection with `added` characters stays in the limit.
    bool fitsAfterReplacing(int added, int alsoRemoved = 0) const;
    int lengthOnInsert(const QMimeData* source) const;

    bool handlingDrag = false;
};
