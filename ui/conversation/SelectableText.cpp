#include "ui/conversation/SelectableText.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>

#include <algorithm>
#include <cstdlib>

SelectableText::SelectableText(QWidget* parent) : QLabel(parent) {}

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
    return text().mid(selectionStart(), selectionLength());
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
    if (event->matches(QKeySequence::SelectAll) && selectable()) {
        selectAll();
        return;
    }
    event->ignore();
}

void SelectableText::contextMenuEvent(QContextMenuEvent* event) {
    if (!selectable()) {
        event->ignore();
        return;
    }
    QMenu menu(this);
    QAction* copy = menu.addAction(tr("Copy"));
    copy->setEnabled(!selectedText().isEmpty());
    QAction* all = menu.addAction(tr("Select All"));
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen == copy)
        copySelection();
    else if (chosen == all)
        selectAll();
}
