#include "ui/conversation/SelectableText.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cstdlib>
#include <utility>

SelectableText::SelectableText(QWidget* parent) : QLabel(parent) {}

bool SelectableText::event(QEvent* event) {
    // Polished, a label that takes focus makes itself a text document (some 19 KB), which this
    // label never uses: it lays out, paints and selects its text itself. Until it is selectable,
    // then, it is polished as any widget is.
    if (event->type() == QEvent::Polish && !selectable()) return QFrame::event(event);
    return QLabel::event(event);
}

void SelectableText::setMessageText(const QString& whole) { setMessageText(ShownText(whole)); }

void SelectableText::setMessageText(ShownText text) {
    shown = std::move(text);
    shaped = true;
    anchor = cursor = -1;
    setText(shown.text());
    // Tab reaches a message's text even before the pointer made it selectable.
    setFocusPolicy(Qt::StrongFocus);
}

void SelectableText::makeSelectable() {
    if (selectable()) return;
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    // QLabel gives a label selectable by mouse click focus only; a message's text keeps Tab.
    if (shaped) setFocusPolicy(Qt::StrongFocus);
}

int SelectableText::selectionStart() const {
    if (anchor < 0 || cursor < 0) return 0;
    return std::min(anchor, cursor);
}

int SelectableText::selectionLength() const {
    if (anchor < 0 || cursor < 0) return 0;
    return std::abs(anchor - cursor);
}

QString SelectableText::selectedText() const {
    if (selectionLength() == 0) return {};
    const int from = selectionStart(), to = from + selectionLength();
    if (!shaped) return text().mid(from, to - from);
    const int end = std::min<int>(visibleEnd(), static_cast<int>(shown.cutAt()));
    const bool leftOut = shown.isCut() || end < shown.cutAt();
    // The message as it came, when the shown text differs from it or leaves part of it out.
    if (wholeText && (leftOut || shown.storedSize() != shown.text().size())) {
        const QString whole = wholeText();
        if (shown.standsFor(whole)) return shown.storedSlice(whole, from, to, end);
    }
    return text().mid(from, std::min(to, end) - from);
}

void SelectableText::copySelection() const {
    const QString selected = selectedText();
    if (!selected.isEmpty()) QGuiApplication::clipboard()->setText(selected);
}

void SelectableText::selectAll() {
    anchor = 0;
    cursor = static_cast<int>(text().size());
    update();
}

int SelectableText::lineStep(int, bool down) const { return down ? static_cast<int>(text().size()) : 0; }

int SelectableText::step(int at, bool forward, bool byWord) const {
    const QString& t = text();
    QTextBoundaryFinder finder(byWord ? QTextBoundaryFinder::Word : QTextBoundaryFinder::Grapheme, t);
    finder.setPosition(std::clamp<int>(at, 0, static_cast<int>(t.size())));
    const qsizetype next = forward ? finder.toNextBoundary() : finder.toPreviousBoundary();
    if (next < 0) return forward ? static_cast<int>(t.size()) : 0;
    return static_cast<int>(next);
}

void SelectableText::mousePressEvent(QMouseEvent* event) {
    if (!selectable() || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    setFocus(Qt::MouseFocusReason);
    anchor = cursor = cursorAt(event->position().toPoint());
    update();
}

void SelectableText::mouseMoveEvent(QMouseEvent* event) {
    if (!selectable() || !(event->buttons() & Qt::LeftButton) || anchor < 0) {
        event->ignore();
        return;
    }
    cursor = cursorAt(event->position().toPoint());
    update();
}

void SelectableText::mouseReleaseEvent(QMouseEvent* event) {
    if (!selectable()) {
        event->ignore();
        return;
    }
    const QString selected = selectedText();
    if (!selected.isEmpty() && QGuiApplication::clipboard()->supportsSelection())
        QGuiApplication::clipboard()->setText(selected, QClipboard::Selection);
}

void SelectableText::mouseDoubleClickEvent(QMouseEvent* event) {
    if (!selectable()) {
        event->ignore();
        return;
    }
    selectAll();
}

void SelectableText::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        return;
    }
    if (!selectable()) {
        event->ignore();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    const int size = static_cast<int>(text().size());
    const bool extend = event->modifiers() & Qt::ShiftModifier;
    const bool byWord = event->modifiers() & Qt::ControlModifier;
    int at = cursor < 0 ? 0 : cursor;
    switch (event->key()) {
    case Qt::Key_Left:
        at = step(at, false, byWord);
        break;
    case Qt::Key_Right:
        at = step(at, true, byWord);
        break;
    case Qt::Key_Up:
    case Qt::Key_Down:
        at = std::clamp(lineStep(at, event->key() == Qt::Key_Down), 0, size);
        break;
    case Qt::Key_Home:
        at = 0;
        break;
    case Qt::Key_End:
        at = size;
        break;
    default:
        event->ignore();
        return;
    }
    if (!extend || anchor < 0) anchor = extend ? (cursor < 0 ? 0 : cursor) : at;
    cursor = at;
    update();
}

void SelectableText::focusInEvent(QFocusEvent* event) {
    // Focus from the keyboard brings selection as the pointer does.
    if (shaped) makeSelectable();
    QLabel::focusInEvent(event);
    update();
}

void SelectableText::focusOutEvent(QFocusEvent* event) {
    QLabel::focusOutEvent(event);
    update();
}

void SelectableText::contextMenuEvent(QContextMenuEvent* event) {
    if (!selectable()) {
        event->ignore();
        return;
    }
    // On the heap and the label's child: a burst that retires the bubble, or the pane
    // going, while the menu runs takes the menu with it, and exec then answers null.
    QPointer<SelectableText> self(this);
    QPointer<QMenu> menu = new QMenu(this);
    QAction* copy = menu->addAction(tr("Copy"));
    copy->setEnabled(!selectedText().isEmpty());
    QAction* all = menu->addAction(tr("Select All"));
    QAction* chosen = menu->exec(event->globalPos());
    if (!self) return;
    const bool copyChosen = chosen && chosen == copy;
    const bool allChosen = chosen && chosen == all;
    delete menu.data();
    if (copyChosen)
        copySelection();
    else if (allChosen)
        selectAll();
}
