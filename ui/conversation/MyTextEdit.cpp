#include "ui/conversation/MyTextEdit.h"

#include <QClipboard>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>

namespace {

const char* const kExceededText = "Maximum length exceeded (8192 characters limit).";

bool insertsText(const QKeyEvent* event) {
    if (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) return false;
    const QString text = event->text();
    return !text.isEmpty() && (text.at(0).isPrint() || text.at(0) == u'\t');
}

}  // namespace

MyTextEdit::MyTextEdit(QWidget* parent) : QTextEdit(parent), lastKeyWasCommand(false) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

bool MyTextEdit::fitsAfterReplacing(int added, int alsoRemoved) const {
    const int selected = static_cast<int>(textCursor().selectedText().size());
    const qsizetype after = qsizetype(document()->characterCount()) - selected - alsoRemoved + added;
    return after <= kMaxCharacterCount;
}

// Counts what QTextEdit would insert for this data: rich text when accepted,
// otherwise the plain text.
int MyTextEdit::lengthOnInsert(const QMimeData* source) const {
    if (source == nullptr) return 0;
    QTextDocument scratch;
    QTextCursor cursor(&scratch);
    if (acceptRichText() && source->hasHtml())
        cursor.insertFragment(QTextDocumentFragment::fromHtml(source->html()));
    else if (source->hasText())
        cursor.insertText(source->text());
    return scratch.characterCount() - 1;
}

void MyTextEdit::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const bool ctrl = event->modifiers() & Qt::ControlModifier;

    if (key == Qt::Key_V && ctrl) {
        const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
        if (fitsAfterReplacing(lengthOnInsert(clip))) {
            lastKeyWasCommand = false;
            paste();  // reports the new length from insertFromMimeData
        } else {
            emit pasteExceeded(QString::fromLatin1(kExceededText));
        }
        event->accept();
        return;
    }

    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (event->modifiers() & Qt::ShiftModifier) {
            if (!fitsAfterReplacing(1)) {
                event->accept();
                return;
            }
            QTextEdit::keyPressEvent(event);
            lastKeyWasCommand = false;
            return;
        }
        lastKeyWasCommand = true;
        emit enterPressed();
        event->accept();
        return;
    }

    if (key == Qt::Key_Backspace || key == Qt::Key_Delete || ctrl) {
        lastKeyWasCommand = true;
    } else {
        // Only a key that would add characters is refused at the limit;
        // moving the cursor and shortcuts keep working.
        if (insertsText(event) && !fitsAfterReplacing(static_cast<int>(event->text().size()))) {
            event->accept();
            return;
        }
        lastKeyWasCommand = false;
    }
    QTextEdit::keyPressEvent(event);
    emit textLengthChanged(document()->characterCount());
}

void MyTextEdit::inputMethodEvent(QInputMethodEvent* event) {
    const QString commit = event->commitString();
    if (!commit.isEmpty()) {
        if (!fitsAfterReplacing(static_cast<int>(commit.size()), event->replacementLength())) {
            // Keep the composition going but drop the text that would not fit.
            event->setCommitString(QString());
        } else {
            lastKeyWasCommand = false;
            QTextEdit::inputMethodEvent(event);
            emit textLengthChanged(document()->characterCount());
            return;
        }
    }
    QTextEdit::inputMethodEvent(event);
}

// A drop that would not fit is refused while it is dragged, so a move from
// another program keeps its text there.
// A paste stays offered and explains itself when refused.
bool MyTextEdit::canInsertFromMimeData(const QMimeData* source) const {
    if (!QTextEdit::canInsertFromMimeData(source)) return false;
    return !handlingDrag || fitsAfterReplacing(lengthOnInsert(source));
}

void MyTextEdit::dragEnterEvent(QDragEnterEvent* event) {
    handlingDrag = true;
    QTextEdit::dragEnterEvent(event);
    handlingDrag = false;
}

void MyTextEdit::dragMoveEvent(QDragMoveEvent* event) {
    handlingDrag = true;
    QTextEdit::dragMoveEvent(event);
    handlingDrag = false;
}

void MyTextEdit::dropEvent(QDropEvent* event) {
    handlingDrag = true;
    QTextEdit::dropEvent(event);
    handlingDrag = false;
}

// Every paste (keys, context menu) and every drop arrives here.
void MyTextEdit::insertFromMimeData(const QMimeData* source) {
    if (!fitsAfterReplacing(lengthOnInsert(source))) {
        emit pasteExceeded(QString::fromLatin1(kExceededText));
        return;
    }
    QTextEdit::insertFromMimeData(source);
    emit textLengthChanged(document()->characterCount());
}
