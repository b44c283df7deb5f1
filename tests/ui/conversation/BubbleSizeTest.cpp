// Text bubbles take the height their wrapped text needs at every width and
// scale: nothing of a bubble is cut, at first show, after the list grows past
// its view and after a resize; the view after a send shows the message's end.

#include "ConversationTestSupport.h"
#include "Timeouts.h"

#include "ui/common/ButtonIcon.h"
#include "ui/conversation/InnerComponent.h"
#include "ui/conversation/MessageComponent.h"
#include "ui/conversation/MyTextEdit.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPainterPath>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScrollArea>
#include <QScrollBar>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using convtest::ConversationTest;

// Pane widths of the chat screen beside its chat list: the narrowest window, 820, 1280, 1920 px.
struct PaneWidth {
    const char* window;
    int width;
};
// Each entry pairs the name used in SCOPED_TRACE with the pane width that runTable builds a fresh
// pane at.
const PaneWidth kWidths[] = {{"narrowest", 300}, {"820", 420}, {"1280", 880}, {"1920", 1520}};

struct TextKind {
    const char* name;
    std::string text;
};

// Five kinds of text; runTable stores each one twice, once as mine and once as received, so every
// pane opens with ten bubbles.
std::vector<TextKind> textKinds() {
    std::string longText;
    for (int i = 0; i < 60; ++i) longText += "words that wrap over several lines ";
    std::string emoji;
    for (int i = 0; i < 40; ++i) emoji += "\xF0\x9F\x98\x80 \xF0\x9F\x8E\x89\xF0\x9F\x91\x8D ";
    return {{"short", "hi"},
            {"long", longText},
            {"unbroken", std::string(400, 'x') + "\nhttps://example.org/" + std::string(300, 'a')},
            {"emoji", emoji},
            {"lines", "one\ntwo\nthree\nfour\nfive\nsix"}};
}

// Returns the first direct child label that is not the text label; nullptr if the bubble has no
// other label, which expectNothingClipped asserts against.
QLabel* timeLabelOf(InnerComponent* bubble) {
    for (QLabel* label : bubble->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        if (label != bubble->getTextLabel()) return label;
    return nullptr;
}

class BubbleSize : public ConversationTest {
protected:
    // Five passes, so that queued layout and geometry changes have landed before anything is
    // measured.
    void settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    // Every text bubble shown fits its text and holds its time and tick inside its shape. Rows far
    // from the view are hidden, and lay themselves out when they are shown again.
    void expectNothingClipped(const std::string& when) {
        QWidget* list = pane->getMessagesWidget();
        int shown = 0;
        for (MessageComponent* row : pane->getMessageComponents()) {
            InnerComponent* bubble = row->getInnerComponent();
            if (!bubble || !row->isVisible()) continue;
            ++shown;
            const std::string what = when + ", message " + row->getMessageId().toStdString();
            // The row's rectangle, moved into the list's coordinates, must lie wholly inside the
            // list.
            const QRect rowInList(row->mapTo(list, QPoint(0, 0)), row->size());
            EXPECT_TRUE(list->rect().contains(rowInList)) << what;
            EXPECT_TRUE(row->rect().contains(bubble->geometry())) << what;
            // A bubble shorter than the height its own width needs would cut its last lines.
            EXPECT_GE(bubble->height(), bubble->heightForWidth(bubble->width())) << what;
            EXPECT_LE(bubble->width(), 600) << what;

            QLabel* text = bubble->getTextLabel();
            EXPECT_TRUE(bubble->rect().contains(text->geometry())) << what;
            EXPECT_GE(text->height(), text->heightForWidth(text->width())) << what;
            // The text takes the bubble's width, less its time and tick.
            QLabel* time = timeLabelOf(bubble);
            ASSERT_NE(time, nullptr);
            // Allows 40 px besides the time label: with a bubble 300 wide and a time 50 wide, the
            // text must be at least 210 wide.
            EXPECT_GE(text->width(), bubble->width() - time->width() - 40) << what;
            EXPECT_TRUE(bubble->rect().contains(time->geometry())) << what;
            EXPECT_GE(time->width(), time->sizeHint().width()) << what;
            if (row->getIsMine()) {
                QPainterPath shape;
                // The tick is tested against a rounded shape of radius 20, shrunk by half a pixel
                // on each side, so its edge pixels on the curve do not count as outside.
                shape.addRoundedRect(QRectF(bubble->rect()), 20, 20);
                const QRectF tick = QRectF(bubble->getReadTick()->geometry()).adjusted(0.5, 0.5, -0.5, -0.5);
                EXPECT_TRUE(shape.contains(tick)) << what;
            }
            if (HasFailure()) return;  // one bubble tells enough
        }
        // Guards against passing with nothing checked, for example when every row is hidden.
        EXPECT_GT(shown, 0) << when;
    }

    void runTable() {
        const std::vector<TextKind> all = textKinds();
        for (const PaneWidth& w : kWidths) {
            SCOPED_TRACE(std::string("window ") + w.window);
            // The pane goes first; then the messages are deleted and cleared, so each width starts
            // from the same ten messages with fresh ids.
            pane.reset();
            for (Message* m : chat->messages) delete m;
            chat->messages.clear();
            int id = 0;
            for (const TextKind& k : all)
                for (bool mine : {true, false})
                    chat->messages.push_back(newMessage(k.text, mine, std::string(k.name) + std::to_string(id++)));
            makePane(Theme::DARK, QSize(w.width, 700));
            settle();
            expectNothingClipped("first show");

            // The list grows past its view.
            for (int i = 0; i < 30; ++i) {
                for (const TextKind& k : all) {
                    // Thirty rounds of five kinds add 150 rows, alternating mine and received by
                    // round.
                    Message* m = newMessage(k.text, i % 2 == 0, "more" + std::to_string(id++));
                    chat->messages.push_back(m);
                    pane->addMessage(m, false);
                }
            }
            settle();
            // Without overflow, the checks after this point would say nothing about a list that
            // outgrew its view.
            ASSERT_GT(pane->getScrollArea()->verticalScrollBar()->maximum(), 0);
            expectNothingClipped("after the list grew");

            pane->getScrollArea()->verticalScrollBar()->setValue(0);
            settle();
            expectNothingClipped("scrolled to the top");

            // Wider by 170 px and shorter by 100 px than at first show.
            pane->resize(w.width + 170, 600);
            settle();
            expectNothingClipped("wider");
            // Every width ends at the narrowest pane, whatever width it started from.
            pane->resize(300, 700);
            settle();
            expectNothingClipped("narrowest");
            pane->getScrollArea()->verticalScrollBar()->setValue(pane->getScrollArea()->verticalScrollBar()->maximum());
            settle();
            expectNothingClipped("narrowest, back at the end");
        }
    }
};

TEST_F(BubbleSize, EveryKindFitsAtEveryWidth) { runTable(); }

// Run by the test below in a process of its own with QT_SCALE_FACTOR set.
TEST_F(BubbleSize, DISABLED_EveryKindFitsAtThisScale) { runTable(); }

// The scale factor must be in the environment before the application starts, so each scale runs
// the disabled table test in a child copy of this binary.
TEST(BubbleSizeScaled, EveryKindFitsAtOneAndAHalfAndTwice) {
    for (const char* scale : {"1.5", "2"}) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_SCALE_FACTOR", scale);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        child.setProcessEnvironment(env);
        // Merged channels put the child's failure messages into output, which the assertions below
        // print.
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_also_run_disabled_tests", "--gtest_filter=BubbleSize.DISABLED_EveryKindFitsAtThisScale"});
        ASSERT_TRUE(child.waitForStarted(testutil::scaledMs(10000)));
        ASSERT_TRUE(child.waitForFinished(testutil::scaledMs(120000))) << "scale " << scale;
        const QByteArray output = child.readAll();
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << "scale " << scale;
        EXPECT_EQ(child.exitCode(), 0) << "scale " << scale << "\n" << output.toStdString();
        // An exit code of 0 alone would also follow a filter that matched no test; this line shows
        // the one test really ran and passed.
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    }
}

TEST_F(BubbleSize, AfterSendingATallMessageTheViewShowsItsEnd) {
    // Thirty earlier messages, alternating mine by parity, so the list already scrolls before the
    // send.
    for (int i = 0; i < 30; ++i) chat->messages.push_back(newMessage("earlier " + std::to_string(i), i % 2, std::to_string(i)));
    makePane(Theme::LIGHT, QSize(420, 600));
    settle();
    std::string tall;
    // Eighty lines make a bubble taller than the 600 px view.
    for (int i = 0; i < 80; ++i) tall += "line " + std::to_string(i) + "\n";
    pane->getTextEdit()->setPlainText(QString::fromStdString(tall));
    pane->onSendMessageClicked();
    ASSERT_TRUE(testutil::waitUntil(
        [&] {
            QCoreApplication::processEvents();
            QScrollBar* bar = pane->getScrollArea()->verticalScrollBar();
            // Waits until the list scrolls and sits at its end after the send is processed.
            return bar->maximum() > 0 && bar->value() == bar->maximum();
        },
        std::chrono::milliseconds(5000)));
    MessageComponent* sent = pane->getMessageComponents().back();
    InnerComponent* bubble = sent->getInnerComponent();
    ASSERT_NE(bubble, nullptr);
    QWidget* viewport = pane->getScrollArea()->viewport();
    // Only for a bubble taller than the view does the check show that the bottom edge, not just
    // the top, is in view.
    ASSERT_GT(bubble->height(), viewport->height());  // taller than the view
    const int bottom = bubble->mapTo(viewport, QPoint(0, bubble->height())).y();
    EXPECT_GE(bottom, 0);
    EXPECT_LE(bottom, viewport->height());
    // The read tick at the bubble's end must also lie inside the viewport.
    const QRect tick(bubble->getReadTick()->mapTo(viewport, QPoint(0, 0)), bubble->getReadTick()->size());
    EXPECT_TRUE(viewport->rect().contains(tick));
}

}  // namespace
