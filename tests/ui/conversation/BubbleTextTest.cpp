// A bubble's text as a friend can make it: built, painted and hovered within a
// frame whatever it holds; copied whole; reached and selected by keyboard; read
// by a screen reader.

#include "ConversationTestSupport.h"
#include "Timeouts.h"

#include "ui/common/PlainText.h"
#include "ui/conversation/CaptionItem.h"
#include "ui/conversation/FilesComponent.h"
#include "ui/conversation/InnerComponent.h"
#include "ui/conversation/MessageComponent.h"
#include "ui/conversation/WrapLabel.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTimer>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QTest>
#include <QTextDocument>
#include <QTextLayout>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

double bubbleCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

std::string repeatedUnit(const std::string& unit, int times) {
    std::string out;
    out.reserve(unit.size() * static_cast<std::size_t>(times));
    for (int i = 0; i < times; ++i) out += unit;
    return out;
}

class BubbleTexts : public convtest::ConversationTest {
protected:
    MessageComponent* rowOf(Message* m) {
        for (MessageComponent* c : pane->getMessageComponents())
            if (c->getMessage() == m) return c;
        return nullptr;
    }
    // The text label of m's bubble (its caption under files), selectable as under the pointer.
    QLabel* textOf(Message* m) {
        MessageComponent* row = rowOf(m);
        if (!row) return nullptr;
        if (row->getFilesComponent()) return row->getFilesComponent()->getCaptionItem()->getTextLabel();
        InnerComponent* bubble = row->getInnerComponent();
        QEnterEvent pointer(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(bubble, &pointer);
        return bubble->getTextLabel();
    }
    Message* stored(const std::string& text, bool mine, const std::string& id, bool withFile = false) {
        Message* m = newMessage(text, mine, id);
        if (withFile) {
            net::File f;
            f.fileId = id + "-f";
            f.fileName = "notes.txt";
            f.fileSize = "10";
            m->files.emplace_back(true, f);
        }
        chat->messages.push_back(m);
        return m;
    }
};

TEST_F(BubbleTexts, HostileTextBuildsPaintsAndFollowsThePointerWithinAFrame) {
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"a letter under 100,000 combining accents", "a" + repeatedUnit("\u0301", 100000)},
        {"100,000 x U+FDFD", repeatedUnit("\uFDFD", 100000)},
        {"a word of 100,000 letters", repeatedUnit("x", 100000)},
        {"100,000 line feeds", repeatedUnit("\n", 100000)},
        {"100,000 crlf pairs", repeatedUnit("\r\n", 100000)},
    };
    // A ceiling of four frames: a bounded bubble takes about 6 ms a step alone and was seen at 18 ms
    // among a full parallel test run; one left unclipped takes hundreds of ms to seconds.
    const double frameMs = 4 * 16 * testutil::timeoutScale();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = QString::fromStdString(c.text);
        // Processor time still grows with what other processes do to the caches:
        // each step counts at its best of five tries.
        double buildMs = 1e9, paintMs = 1e9, pointerMs = 1e9, selectionPaintMs = 1e9;
        int height = 0;
        for (int attempt = 0; attempt < 5; ++attempt) {
            makePane(Theme::DARK, QSize(600, 700));
            for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();

            // Building: the bubble, its size for the widths a layout asks, its first placing.
            double start = bubbleCpuMs();
            auto* bubble = new InnerComponent(pane->getMessagesWidget(), "10:00", text, Theme::DARK, false);
            const QSize hint = bubble->sizeHint();
            for (int width : {hint.width(), 300, 450, hint.width()}) bubble->heightForWidth(width);
            bubble->setGeometry(0, 0, hint.width(), bubble->heightForWidth(hint.width()));
            bubble->show();
            buildMs = std::min(buildMs, bubbleCpuMs() - start);
            height = bubble->height();

            // Painting.
            start = bubbleCpuMs();
            const QPixmap painted = bubble->grab();
            paintMs = std::min(paintMs, bubbleCpuMs() - start);
            EXPECT_FALSE(painted.isNull());

            // The pointer: in, a press, a drag; then the repaint with the selection, a frame of its own.
            QLabel* label = bubble->getTextLabel();
            QEnterEvent pointer(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
            QCoreApplication::sendEvent(bubble, &pointer);
            start = bubbleCpuMs();
            QTest::mousePress(label, Qt::LeftButton, {}, QPoint(12, 12));
            QTest::mouseMove(label, QPoint(label->width() / 2, label->height() / 2));
            pointerMs = std::min(pointerMs, bubbleCpuMs() - start);
            start = bubbleCpuMs();
            label->grab();
            selectionPaintMs = std::min(selectionPaintMs, bubbleCpuMs() - start);
            QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(label->width() / 2, label->height() / 2));
            delete bubble;
            pane.reset();
        }
        EXPECT_LE(buildMs, frameMs) << "building";
        EXPECT_LE(height, 5000) << "a bubble of a few screens at most";
        EXPECT_LE(paintMs, frameMs) << "painting";
        EXPECT_LE(pointerMs, frameMs) << "press and move";
        EXPECT_LE(selectionPaintMs, frameMs) << "painting the selection";
        std::printf("%s: built in %.1f ms, painted in %.1f ms, press and move %.1f ms, the selection painted in %.1f ms "
                    "of GUI-thread CPU; %d px tall\n",
                    c.name, buildMs, paintMs, pointerMs, selectionPaintMs, height);
    }
}

// Laying a text out shapes all of it again, and a hostile one costs milliseconds a time. Opening a
// pane, each bubble is laid out at most twice (to find its width, then at the width it shows at)
// however many widths its row and the list are measured at on the way (its size hint, its minimum
// size, the list's hint before the list has a width); a text that wraps at the bubble's widest is
// laid out once, but for the first few rows the list's hint measures. Resized, it is laid out
// once more.
TEST_F(BubbleTexts, OpeningAPaneLaysEachTextOutAtMostTwice) {
    constexpr int kBubbles = 12;
    struct Case {
        const char* name;
        std::string text;
        int paneLayouts;  // at most, for all of its bubbles
    };
    const Case cases[] = {
        {"ordinary, wrapping", "A somewhat longer message that wraps over more than one line in the bubble", kBubbles + 8},
        {"short", "hi", 2 * kBubbles},
        {"100,000 x U+FDFD", repeatedUnit("\uFDFD", 100000), kBubbles + 8},
        {"a word of 100,000 letters", repeatedUnit("x", 100000), kBubbles + 8},
        {"100,000 line feeds", repeatedUnit("\n", 100000), kBubbles + 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pane.reset();
        for (Message* old : chat->messages) delete old;
        chat->messages.clear();
        for (int i = 0; i < kBubbles; ++i) stored(c.text, i % 2 == 0, "{" + std::to_string(i) + "}");
        makePane(Theme::DARK, QSize(880, 700));
        // Tall texts open with the few rows that fill the view; the rest of the first batch
        // follows the first paint.
        pane->getMessagesWidget()->grab();
        ASSERT_TRUE(testutil::waitUntil(
            [&] {
                QCoreApplication::processEvents();
                return pane->getTimeline().batchWanted() == 0;
            },
            std::chrono::milliseconds(20000)));
        pane->getMessagesWidget()->grab();
        int bubbles = 0, layouts = 0;
        for (MessageComponent* row : pane->getMessageComponents()) {
            auto* text = dynamic_cast<BubbleText*>(row->getInnerComponent()->getTextLabel());
            ASSERT_NE(text, nullptr);
            EXPECT_LE(text->layoutsMade(), 2) << "message " << row->getMessageId().toStdString();
            layouts += text->layoutsMade();
            ++bubbles;
        }
        EXPECT_EQ(bubbles, kBubbles);
        EXPECT_LE(layouts, c.paneLayouts);

        // Resized while shown, a bubble is laid out once more at most: its measuring and its
        // painting at the new width share the layout.
        std::vector<int> before;
        for (MessageComponent* row : pane->getMessageComponents())
            before.push_back(static_cast<BubbleText*>(row->getInnerComponent()->getTextLabel())->layoutsMade());
        pane->setGeometry(QRect(0, 0, 520, 700));
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        pane->getMessagesWidget()->grab();
        std::size_t i = 0;
        for (MessageComponent* row : pane->getMessageComponents()) {
            const int now = static_cast<BubbleText*>(row->getInnerComponent()->getTextLabel())->layoutsMade();
            EXPECT_LE(now - before[i++], 1) << "resized, message " << row->getMessageId().toStdString();
        }
    }
}

TEST_F(BubbleTexts, CopyingAShortenedMessageGivesAllOfIt) {
    std::string whole;
    for (int i = 0; whole.size() < 20000; ++i) whole += (i % 9 == 8) ? "line\n" : "word ";
    whole.resize(20000);
    for (bool files : {false, true}) {
        SCOPED_TRACE(files ? "caption under files" : "text bubble");
        pane.reset();
        for (Message* old : chat->messages) delete old;
        chat->messages.clear();
        Message* m = stored(whole, false, "{W}", files);
        makePane(Theme::LIGHT, QSize(600, 700));
        QLabel* label = textOf(m);
        ASSERT_NE(label, nullptr);
        EXPECT_TRUE(label->text().endsWith(QString::fromUtf8(plaintext::kShortenedMarker))) << "shown shortened";

        QGuiApplication::clipboard()->setText("before");
        QTest::keyClick(label, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
        const QString copied = QGuiApplication::clipboard()->text();
        EXPECT_EQ(copied.size(), static_cast<qsizetype>(whole.size()));
        EXPECT_TRUE(copied == QString::fromStdString(whole)) << "Ctrl+C gives the message";

        // The menu's Copy of the same selection.
        QGuiApplication::clipboard()->setText("before");
        bool returned = false;
        QTimer::singleShot(0, label, [label, &returned] {
            const QPoint at(label->width() / 2, label->height() / 2);
            QContextMenuEvent event(QContextMenuEvent::Mouse, at, label->mapToGlobal(at));
            QCoreApplication::sendEvent(label, &event);
            returned = true;
        });
        // Inside the menu's own loop: choose Copy.
        QTimer choose;
        choose.setInterval(5);
        QObject::connect(&choose, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu || menu->actions().isEmpty()) return;
            choose.stop();
            menu->setActiveAction(menu->actions().front());
            QTest::keyClick(menu, Qt::Key_Return);
        });
        choose.start();
        ASSERT_TRUE(testutil::waitUntil(
            [&] {
                QCoreApplication::processEvents();
                return returned;
            },
            std::chrono::milliseconds(10000)));
        EXPECT_TRUE(QGuiApplication::clipboard()->text() == QString::fromStdString(whole)) << "the menu's Copy";
    }
}

// Rows are made newest first, at the opening and in each batch above the list; Tab still goes
// through their texts from the oldest built to the newest.
TEST_F(BubbleTexts, TabGoesThroughTheTextsInTheListsOrder) {
    for (int i = 0; i < 130; ++i) stored("message " + std::to_string(i), i % 3 == 0, "{" + std::to_string(i) + "}");
    makePane(Theme::DARK, QSize(600, 700));
    pane->showOlderMessages(40);
    pane->showOlderMessages(pane->getTimeline().aboveCount());
    std::vector<QWidget*> texts;
    for (MessageComponent* row : pane->getMessageComponents()) texts.push_back(row->getInnerComponent()->getTextLabel());
    ASSERT_EQ(texts.size(), 130u);
    std::unordered_map<const QWidget*, std::size_t> place;
    for (std::size_t i = 0; i < texts.size(); ++i) place[texts[i]] = i;
    std::vector<std::size_t> reached;
    QWidget* w = texts.front();
    do {
        if (const auto it = place.find(w); it != place.end()) reached.push_back(it->second);
        w = w->nextInFocusChain();
    } while (w != texts.front());
    std::vector<std::size_t> inOrder(texts.size());
    for (std::size_t i = 0; i < inOrder.size(); ++i) inOrder[i] = i;
    EXPECT_EQ(reached, inOrder);
}

TEST_F(BubbleTexts, TabReachesTheTextAndShiftArrowsSelectWhatIsCopied) {
    Message* first = stored("first message", false, "{1}");
    Message* second = stored("hello keyboard world", false, "{2}");
    makePane(Theme::DARK, QSize(600, 700));
    host.window.activateWindow();
    QApplication::setActiveWindow(&host.window);
    // Not hovered: the keyboard alone.
    QLabel* one = rowOf(first)->getInnerComponent()->getTextLabel();
    QLabel* two = rowOf(second)->getInnerComponent()->getTextLabel();
    EXPECT_TRUE(one->focusPolicy() & Qt::TabFocus);
    one->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(one->hasFocus());
    for (int i = 0; i < 10 && !two->hasFocus(); ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(two->hasFocus()) << "Tab moves on to the next message's text";

    QTest::keyClick(two, Qt::Key_Home);
    for (int i = 0; i < 5; ++i) QTest::keyClick(two, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(two, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "hello");
    // A word further, and back by one character.
    QTest::keyClick(two, Qt::Key_Right, Qt::ShiftModifier | Qt::ControlModifier);
    QTest::keyClick(two, Qt::Key_Right, Qt::ShiftModifier | Qt::ControlModifier);
    QTest::keyClick(two, Qt::Key_Left, Qt::ShiftModifier);
    QTest::keyClick(two, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "hello keyboar");
    // An arrow without Shift drops the selection; Shift+End selects to the end.
    QTest::keyClick(two, Qt::Key_Right);
    QTest::keyClick(two, Qt::Key_End, Qt::ShiftModifier);
    QTest::keyClick(two, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), " world");

    // A screen reader reads the message.
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(two);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->role(), QAccessible::StaticText);
    EXPECT_EQ(read->text(QAccessible::Name), "hello keyboard world");
    EXPECT_TRUE(read->state().focusable);
}

// Tab reaches an idle message's text, yet it keeps no text document: Qt gives a label
// that takes focus one when it is polished, some 19 KB for every bubble of a chat.
TEST_F(BubbleTexts, IdleTextsKeepNoTextDocumentThoughTabReachesThem) {
    Message* m = stored("an idle message", false, "{1}");
    makePane(Theme::DARK, QSize(600, 700));
    WrapLabel caption(QString(), &host.window);
    caption.setMessageText(QStringLiteral("an idle caption"));
    caption.show();
    for (QLabel* text : {static_cast<QLabel*>(rowOf(m)->getInnerComponent()->getTextLabel()),
                         static_cast<QLabel*>(&caption)}) {
        text->ensurePolished();
        text->grab();
        QCoreApplication::processEvents();
        EXPECT_TRUE(text->focusPolicy() & Qt::TabFocus);
        EXPECT_TRUE(text->findChildren<QTextDocument*>().isEmpty()) << text->text().toStdString();
    }
}

// A width measured in passing (a row squeezed before the list has its width) is laid out on a
// layout of its own; when 40 lines there hold a small start of a long text, only that start is
// shaped, and the height is the one the whole text gives. Where the start is not known to hold
// those lines (text of right-to-left scripts, lines of characters without width) all of it is.
TEST(BubbleTextMeasure, ANarrowWidthInPassingShapesOnlyTheStartItsLinesHold) {
    struct Case {
        const char* name;
        QString text;
        bool shortStart;  // the measure shapes at most half of the text
    };
    const QString zeroWidthLine = QStringLiteral("a") + QString(90, QChar(0x200B)) + u'\n';
    const Case cases[] = {
        {"a word of 100,000 letters", QString(100000, u'x'), true},
        {"100,000 x U+FDFD", QString(100000, QChar(0xFDFD)), true},
        {"words", QStringLiteral("word ").repeated(20000), true},
        {"a letter under marks", QStringLiteral("a") + QString(100000, QChar(0x301)), false},
        {"100,000 line feeds", QString(100000, u'\n'), false},
        {"mixed scripts", QStringLiteral("abc \u05D0\u05D1\u05D2 \u0627\u0644\u0639 \u6F22\u5B57 ").repeated(2000), false},
        {"neutrals, then Hebrew", QStringLiteral(". ").repeated(300) + QStringLiteral("\u05D0\u05D1 ").repeated(1200),
         false},
        {"lines of characters without width", zeroWidthLine.repeated(50), false},
    };
    QFont font("Segoe UI");
    font.setPixelSize(14);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const int narrow : {40, 120}) {
            SCOPED_TRACE(narrow);
            // Measured as a bubble is: at its widest first, then in passing.
            BubbleText measured(c.text, nullptr);
            measured.setMargin(10);
            measured.setTextStyle(font, Qt::black);
            measured.setWidestWidth(532);
            measured.sizeHint();
            const qsizetype before = measured.charactersLaidOut();
            const int height = measured.heightForWidth(narrow);
            const qsizetype shaped = measured.charactersLaidOut() - before;

            BubbleText whole(c.text, nullptr);
            whole.setMargin(10);
            whole.setTextStyle(font, Qt::black);
            EXPECT_EQ(height, whole.heightForWidth(narrow));
            const qsizetype size = measured.text().size();
            if (c.shortStart) {
                EXPECT_LE(2 * shaped, size) << shaped << " of " << size;
            }
        }
    }
}

// The kept layout of a long text of a few different characters holds only the start its lines
// show: it measures and paints as a layout of all of the text does. A space far past the lines
// shown keeps the other bubble from guessing how much of its text they hold.
TEST(BubbleTextMeasure, ALongTextLaidOutFromItsStartShowsAsAllOfIt) {
    struct Case {
        const char* name;
        QString text;
    };
    const Case cases[] = {
        {"a word of 100,000 letters", QString(100000, u'x')},
        {"100,000 x U+FDFD", QString(100000, QChar(0xFDFD))},
        {"kerned pairs", QStringLiteral("AV").repeated(50000)},
        {"two letters", QStringLiteral("xo").repeated(50000)},
    };
    QFont font("Segoe UI");
    font.setPixelSize(14);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString spoiled = c.text;
        spoiled[ShownText::kMaxCharacters - 10] = u' ';
        BubbleText head(c.text, nullptr), whole(spoiled, nullptr);
        for (BubbleText* text : {&head, &whole}) {
            text->setMargin(10);
            text->setTextStyle(font, Qt::black);
            text->setWidestWidth(532);
            text->resize(text->sizeHint());
        }
        EXPECT_LT(head.charactersLaidOut(), whole.charactersLaidOut()) << "laid out from its start";
        EXPECT_EQ(head.sizeHint(), whole.sizeHint());
        EXPECT_EQ(head.heightForWidth(300), whole.heightForWidth(300));
        EXPECT_TRUE(head.grab().toImage() == whole.grab().toImage());
    }
}

// Text of both directions: the selection is painted where its glyphs are, not as
// one box from its first to its last offset.
TEST(WrapLabelSelection, MixedDirectionSelectionCoversItsOwnGlyphsOnly) {
    const QString text = QStringLiteral("abc \u05D0\u05D1\u05D2\u05D3 def");
    WrapLabel label(QString(), nullptr);
    label.setMessageText(text);
    label.makeSelectable();
    QFont font("DejaVu Sans");
    font.setPixelSize(20);
    label.setFont(font);
    QPalette palette = label.palette();
    palette.setColor(QPalette::Highlight, QColor(255, 0, 0));
    palette.setColor(QPalette::HighlightedText, QColor(255, 255, 255));
    palette.setColor(QPalette::WindowText, QColor(0, 0, 0));
    palette.setColor(QPalette::Window, QColor(255, 255, 255));
    label.setPalette(palette);
    label.setAutoFillBackground(true);
    label.resize(400, 40);
    label.show();
    // Select "c" and the first two Hebrew letters, logical offsets 2 to 7.
    QTextLayout reference(text, font);
    reference.beginLayout();
    QTextLine line = reference.createLine();
    line.setLineWidth(400);
    reference.endLayout();
    const int y = label.height() / 2;
    QTest::mouseClick(&label, Qt::LeftButton, {}, QPoint(static_cast<int>(line.cursorToX(2)) + 1, y));
    QTest::keyClick(&label, Qt::Key_Right, Qt::ShiftModifier);  // c
    QTest::keyClick(&label, Qt::Key_Right, Qt::ShiftModifier);  // the space
    QTest::keyClick(&label, Qt::Key_Right, Qt::ShiftModifier);  // alef
    QTest::keyClick(&label, Qt::Key_Right, Qt::ShiftModifier);  // bet
    QTest::keyClick(&label, Qt::Key_C, Qt::ControlModifier);
    ASSERT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("c \u05D0\u05D1"));
    const QImage shot = label.grab().toImage();
    // The middle of a letter, from its two edges.
    auto middleOf = [&](int at) {
        int pos = at;
        const qreal lead = line.cursorToX(&pos, QTextLine::Leading);
        pos = at;
        const qreal trail = line.cursorToX(&pos, QTextLine::Trailing);
        return static_cast<int>((lead + trail) / 2);
    };
    auto highlighted = [&](int x) {
        // Any red in the column of the line: the highlight.
        for (int row = 2; row < shot.height() - 2; ++row) {
            const QColor c = shot.pixelColor(x, row);
            if (c.red() > 200 && c.green() < 80 && c.blue() < 80) return true;
        }
        return false;
    };
    EXPECT_TRUE(highlighted(middleOf(2))) << "c";
    EXPECT_TRUE(highlighted(middleOf(4))) << "alef";
    EXPECT_TRUE(highlighted(middleOf(5))) << "bet";
    EXPECT_FALSE(highlighted(middleOf(6))) << "gimel is not selected";
    EXPECT_FALSE(highlighted(middleOf(7))) << "dalet is not selected";
    EXPECT_FALSE(highlighted(middleOf(1))) << "b is not selected";
}

}  // namespace
