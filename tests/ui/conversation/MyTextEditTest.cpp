/*
 * Drives MyTextEdit through each way text can reach it and checks that its document never passes
 * kMaxCharacterCount, counted by QTextDocument::characterCount, which includes the closing
 * paragraph separator. The fixture owns one editor, and fill sets a known count with the cursor at
 * the end. Each entry in kPaths inserts a string the way a user would. Further tests cover the
 * pasteExceeded and textLengthChanged signals, Enter versus Shift+Enter, and when
 * lastKeyWasCommand is set, including on refused input.
 */
#include "ui/conversation/MyTextEdit.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QInputMethodEvent>
#include <QMenu>
#include <QMimeData>
#include <QScopedPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>

#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kLimit = MyTextEdit::kMaxCharacterCount;
// Compared word for word with the signal's argument, so a change to the editor's message must be
// made here too.
const QString kExceeded = "Maximum length exceeded (8192 characters limit).";

class MyTextEditTest : public ::testing::Test {
protected:
    // Plain text only, so pasted or dropped text adds exactly its own length to the count.
    MyTextEditTest() { edit.setAcceptRichText(false); }

    // characterCount is one more than the text, so fill(n) leaves a count of n + 1; the cursor
    // goes to the end so each insertion appends.
    void fill(int characters) {
        edit.setPlainText(QString(characters, u'x'));
        edit.moveCursor(QTextCursor::End);
    }
    int count() const { return edit.document()->characterCount(); }

    MyTextEdit edit;
};

// Each way text can come in, given the text to put in.
struct InputPath {
    const char* name;
    std::function<void(MyTextEdit&, const QString&)> insert;
};

// One key press with its modifiers held, without the separate presses of the
// modifier keys themselves that QTest::keyClick sends first.
void press(MyTextEdit& e, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // Only unmodified letters carry text; with Ctrl held the text stays empty, so Ctrl+V is
    // handled as a shortcut rather than typed as a 'v'.
    QString text;
    if (key >= Qt::Key_A && key <= Qt::Key_Z && !(modifiers & Qt::ControlModifier))
        text = QChar(u'a' + (key - Qt::Key_A));
    else if (key == Qt::Key_Return)
        text = "\r";
    QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(&e, &event);
}

void pasteByKeys(MyTextEdit& e, const QString& text) {
    // Both paste paths go through the system clipboard, overwriting whatever an earlier test left
    // there.
    QApplication::clipboard()->setText(text);
    press(e, Qt::Key_V, Qt::ControlModifier);
}

void pasteFromContextMenu(MyTextEdit& e, const QString& text) {
    QApplication::clipboard()->setText(text);
    // The scoped pointer deletes the menu on return; if no action has the paste object name, the
    // test fails and nothing is inserted.
    QScopedPointer<QMenu> menu(e.createStandardContextMenu());
    for (QAction* a : menu->actions()) {
        if (a->objectName() == "edit-paste") {
            a->trigger();
            return;
        }
    }
    ADD_FAILURE() << "no paste action in the context menu";
}

// Whether the drop was taken; a refused one lets a moving source keep its text.
bool drop(MyTextEdit& e, const QString& text, Qt::DropAction action = Qt::CopyAction) {
    QMimeData data;
    data.setText(text);
    const QPoint at = e.viewport()->rect().center();
    QDragEnterEvent enter(at, action, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(e.viewport(), &enter);
    QDragMoveEvent move(at, action, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(e.viewport(), &move);
    // A refused move stops here without a drop, as a real drag would; only a move accepted for
    // this text goes on to the QDropEvent.
    if (!move.isAccepted()) return false;
    QDropEvent dropped(QPointF(at), action, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(e.viewport(), &dropped);
    return dropped.isAccepted();
}

void dropText(MyTextEdit& e, const QString& text) {
    // The result is discarded; the limit test reads the count instead.
    drop(e, text);
}

void commitFromInputMethod(MyTextEdit& e, const QString& text) {
    QInputMethodEvent event;
    // Only a commit string, with no preedit, so the whole text arrives in one event.
    event.setCommitString(text);
    QApplication::sendEvent(&e, &event);
}

void typeKeys(MyTextEdit& e, const QString& text) {
    QTest::keyClicks(&e, text);
}

// Inserts one line break whatever the text, so for this path the 'z' check holds trivially and
// only the count tests it.
void shiftEnter(MyTextEdit& e, const QString&) {
    QTest::keyClick(&e, Qt::Key_Return, Qt::ShiftModifier);
}

const std::vector<InputPath> kPaths = {
    {"Ctrl+V", pasteByKeys},     {"context-menu paste", pasteFromContextMenu},
    {"drag and drop", dropText}, {"input method", commitFromInputMethod},
    {"typed keys", typeKeys},    {"Shift+Enter", shiftEnter},
};

TEST_F(MyTextEditTest, NoInputPathGrowsTheTextPastTheLimit) {
    for (const InputPath& path : kPaths) {
        SCOPED_TRACE(path.name);
        // One character of room: one more fits, then nothing does.
        fill(kLimit - 2);
        // fill(kLimit - 2) gives a count of kLimit - 1, and "y" brings it to exactly kLimit.
        path.insert(edit, "y");
        EXPECT_EQ(count(), kLimit);
        path.insert(edit, "z");
        EXPECT_EQ(count(), kLimit);
        EXPECT_FALSE(edit.toPlainText().contains(u'z'));
    }
}

TEST_F(MyTextEditTest, RefusedPastesSayWhy) {
    for (const InputPath& path : kPaths) {
        const std::string name = path.name;
        // The other paths refuse without the signal, so only the two pastes are expected to emit
        // pasteExceeded.
        if (name != "Ctrl+V" && name != "context-menu paste") continue;
        SCOPED_TRACE(name);
        edit.clear();
        QSignalSpy exceeded(&edit, &MyTextEdit::pasteExceeded);
        path.insert(edit, QString(kLimit, u'a'));  // 8192 characters of text need a count of 8193
        // A count of 1 is an empty document: the refused paste inserted nothing, not even a
        // cut-down part.
        EXPECT_EQ(count(), 1);
        ASSERT_EQ(exceeded.count(), 1);
        EXPECT_EQ(exceeded.at(0).at(0).toString(), kExceeded);

        // kLimit - 1 characters give a count of exactly kLimit, so this paste fits and the spy
        // stays at one.
        path.insert(edit, QString(kLimit - 1, u'a'));
        EXPECT_EQ(count(), kLimit);
        EXPECT_EQ(exceeded.count(), 1);
    }
}

TEST_F(MyTextEditTest, ADropThatWouldNotFitIsRefusedWhileDragged) {
    // Count kLimit - 2: "abc" would reach kLimit + 1, "ab" exactly kLimit.
    fill(kLimit - 3);
    EXPECT_FALSE(drop(edit, "abc", Qt::MoveAction));
    EXPECT_EQ(count(), kLimit - 2);
    EXPECT_TRUE(drop(edit, "ab", Qt::MoveAction));
    EXPECT_EQ(count(), kLimit);
}

TEST_F(MyTextEditTest, PasteOverASelectionCountsTheSelectionAsFreed) {
    fill(kLimit - 1);
    // With everything selected, the paste is judged by the count after replacement: kLimit - 1
    // characters give kLimit.
    edit.selectAll();
    QSignalSpy length(&edit, &MyTextEdit::textLengthChanged);
    pasteByKeys(edit, QString(kLimit - 1, u'b'));
    EXPECT_EQ(count(), kLimit);
    EXPECT_TRUE(edit.toPlainText().startsWith(u'b'));
    ASSERT_EQ(length.count(), 1);
    // One emission with the final count, so the replacement is reported once rather than as a
    // removal and then an insertion.
    EXPECT_EQ(length.at(0).at(0).toInt(), kLimit);
}

TEST_F(MyTextEditTest, AtTheLimitEditingAndMovingKeysStillWork) {
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int expectedCount;
        int expectedPosition;  // cursor starts in the middle, at 100
    };
    // End lands on kLimit - 1, the text length, one less than the count; Ctrl+Left reaches 0
    // because the filled text is a single word of x's.
    const std::vector<Case> cases = {
        {"Left", Qt::Key_Left, Qt::NoModifier, kLimit, 99},
        {"Right", Qt::Key_Right, Qt::NoModifier, kLimit, 101},
        {"Home", Qt::Key_Home, Qt::NoModifier, kLimit, 0},
        {"End", Qt::Key_End, Qt::NoModifier, kLimit, kLimit - 1},
        {"Ctrl+Left", Qt::Key_Left, Qt::ControlModifier, kLimit, 0},
        {"Backspace", Qt::Key_Backspace, Qt::NoModifier, kLimit - 1, 99},
        {"Delete", Qt::Key_Delete, Qt::NoModifier, kLimit - 1, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A full document at count kLimit, so only keys that insert would be refused.
        fill(kLimit - 1);
        QTextCursor cursor = edit.textCursor();
        cursor.setPosition(100);
        edit.setTextCursor(cursor);
        QTest::keyClick(&edit, c.key, c.modifiers);
        EXPECT_EQ(count(), c.expectedCount);
        EXPECT_EQ(edit.textCursor().position(), c.expectedPosition);
    }

    // Typing over the whole selection must not be refused, since the result is shorter than what
    // it replaces.
    fill(kLimit - 1);
    QTest::keyClick(&edit, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(edit.textCursor().selectedText().size(), kLimit - 1);
    // Typing over the whole selection replaces it.
    QTest::keyClick(&edit, Qt::Key_Q);
    EXPECT_EQ(edit.toPlainText(), "q");
}

TEST_F(MyTextEditTest, EnterSendsAndShiftEnterBreaksTheLine) {
    QSignalSpy sent(&edit, &MyTextEdit::enterPressed);
    QTest::keyClicks(&edit, "hi");
    // Return and the keypad Enter both emit enterPressed and set the flag without inserting
    // anything.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        QTest::keyClick(&edit, key);
        EXPECT_EQ(edit.toPlainText(), "hi");
        EXPECT_TRUE(edit.lastKeyWasCommand);
    }
    EXPECT_EQ(sent.count(), 2);

    QTest::keyClick(&edit, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(sent.count(), 2);
    EXPECT_EQ(count(), 4);  // "hi", the break and the closing separator
    EXPECT_FALSE(edit.lastKeyWasCommand);
}

TEST_F(MyTextEditTest, TextChangedSeesTheFlagOfTheKeyBeingHandled) {
    std::vector<bool> seen;
    // Records the flag while the document changes, inside the key's handling, not after it.
    QObject::connect(&edit, &QTextEdit::textChanged, [&] { seen.push_back(edit.lastKeyWasCommand); });
    auto pressed = [&](Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        seen.clear();
        // press sends one event, so the recorded flag belongs to that key alone.
        press(edit, key, mods);
        return seen.empty()  ? std::string("no change")
               : seen.back() ? std::string("command")
                             : std::string("typing");
    };
    QApplication::clipboard()->setText("pasted");

    EXPECT_EQ(pressed(Qt::Key_A), "typing");
    EXPECT_EQ(pressed(Qt::Key_Backspace), "command");
    EXPECT_EQ(pressed(Qt::Key_V, Qt::ControlModifier), "typing");
    EXPECT_EQ(pressed(Qt::Key_Delete), "no change");  // nothing after the cursor
    // Delete sets the flag even though the text did not change.
    EXPECT_TRUE(edit.lastKeyWasCommand);
    // Shift+Enter clears the flag only after the break, so its change still reads the previous key.
    EXPECT_EQ(pressed(Qt::Key_Return, Qt::ShiftModifier), "command");
    EXPECT_FALSE(edit.lastKeyWasCommand);
    EXPECT_EQ(pressed(Qt::Key_Return, Qt::ShiftModifier), "typing");
    // Return changes no text, yet sets the flag again.
    EXPECT_EQ(pressed(Qt::Key_Return), "no change");
    EXPECT_TRUE(edit.lastKeyWasCommand);
}

TEST_F(MyTextEditTest, RefusedInputLeavesTheFlagAsItWas) {
    // Backspace then 'a' returns the count to kLimit; the later 'b' is refused and must keep the
    // false flag that 'a' left.
    fill(kLimit - 1);
    QTest::keyClick(&edit, Qt::Key_Backspace);
    QTest::keyClick(&edit, Qt::Key_A);  // back at the limit
    ASSERT_FALSE(edit.lastKeyWasCommand);
    QTest::keyClick(&edit, Qt::Key_Backspace);
    ASSERT_TRUE(edit.lastKeyWasCommand);
    QTest::keyClick(&edit, Qt::Key_A);
    QTest::keyClick(&edit, Qt::Key_B);  // refused
    EXPECT_FALSE(edit.lastKeyWasCommand);
    QTest::keyClick(&edit, Qt::Key_Backspace);
    QTest::keyClick(&edit, Qt::Key_A);
    // Ctrl+Left changes no text but sets the flag, so the refused paste after it can be seen to
    // leave the flag true.
    QTest::keyClick(&edit, Qt::Key_Left, Qt::ControlModifier);
    ASSERT_TRUE(edit.lastKeyWasCommand);
    pasteByKeys(edit, "too much");
    EXPECT_TRUE(edit.lastKeyWasCommand);
}

TEST_F(MyTextEditTest, ScrollBarsAreOff) {
    EXPECT_EQ(edit.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(edit.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // A new editor starts with the flag false.
    EXPECT_FALSE(edit.lastKeyWasCommand);
}

}  // namespace
