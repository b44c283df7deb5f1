/*
 * Tests for single conversation bubbles: the retry mark and its button, icon sharing between
 * panes, progress display, the read tick, label fonts and palettes, text selection and copying,
 * file rows, and the unread delimiter's colour. Each test stores its messages in the fixture's
 * chat before makePane builds a pane from them, then reaches a message's bubble through rowOf.
 * Retry tests point host.client at a ConnectedClient, whose connected flag decides whether a click
 * goes through, and they record calls instead of sending them. Tests reset the pane before
 * deleting the chat's messages or clearing the client's chats, so no bubble is left holding a
 * freed message.
 */
#include "ConversationTestSupport.h"

#include "ui/common/ButtonIcon.h"
#include "ui/conversation/CaptionItem.h"
#include "ui/conversation/DelimiterComponent.h"
#include "ui/conversation/FileItem.h"
#include "ui/conversation/FilesComponent.h"
#include "ui/conversation/InnerComponent.h"
#include "ui/conversation/MessageComponent.h"

#include "TestKeys.h"
#include "model/SendOutcome.h"
#include "storage/Database.h"

#include <QClipboard>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <array>
#include <functional>
#include <vector>

namespace {

using convtest::ConversationTest;

// The transport reports itself connected without a server.
class ConnectedClient : public testutil::RecordingClient {
public:
    // Calls stopThreads in the derived destructor, while the object is still a whole
    // ConnectedClient and before the base destructor runs.
    ~ConnectedClient() override { stopThreads(); }
    // Written with an atomic store, so a thread reading the flag sees either the old value or the
    // new one.
    void setConnected(bool value) { connected.store(value); }
};

// Adds helpers for finding a message's bubble and for putting messages into the chat before
// makePane builds the pane from them.
class Bubbles : public ConversationTest {
protected:
    // Searches the pane's built components and compares message pointers. It returns nullptr when
    // the message has no bubble in this pane.
    MessageComponent* rowOf(Message* m) {
        for (MessageComponent* c : pane->getMessageComponents())
            if (c->getMessage() == m) return c;
        return nullptr;
    }
    // Appends the message to the chat's list, which holds it from then on; the resets in this file
    // delete what that list holds. The message is returned so that a call can be nested.
    Message* stored(Message* m) {
        chat->messages.push_back(m);
        return m;
    }
    // Builds an own message with no text and `files` entries. For example, filesMessage("{G}", 3)
    // gives ids "{G}-f0" to "{G}-f2", each of size "10", addressed to the hash of "alice", and
    // each marked isLoading, so every file counts as under way.
    Message* filesMessage(const std::string& id, int files) {
        Message* m = newMessage("", true, id);
        for (int i = 0; i < files; ++i) {
            net::File f;
            f.fileId = id + "-f" + std::to_string(i);
            f.fileName = "f" + std::to_string(i) + ".bin";
            f.fileSize = "10";
            f.receiverLoginHash = sha256Hex("alice");
            fileWrapper w(true, f);
            w.isLoading = true;
            m->files.push_back(w);
        }
        return m;
    }
};

TEST_F(Bubbles, SetRetryOnceAndOnlyForOwnMessages) {
    Message* mine = stored(newMessage("mine", true, "{1}"));
    Message* theirs = stored(newMessage("theirs", false, "{2}"));
    makePane();
    MessageComponent* own = rowOf(mine);
    MessageComponent* other = rowOf(theirs);
    // A second setRetry must reuse the first button. The checks below also require it to stay the
    // bubble's only QPushButton.
    own->setRetry();
    QPushButton* first = own->getRetryButton();
    ASSERT_NE(first, nullptr);
    own->setRetry();
    EXPECT_EQ(own->getRetryButton(), first);
    EXPECT_EQ(own->findChildren<QPushButton*>().size(), 1);
    // The friend's message gets no button even when asked.
    other->setRetry();
    EXPECT_FALSE(other->hasRetryButton());
    // A tolerance of 0 means the marked own bubble and the friend's bubble must match these fills
    // exactly.
    EXPECT_COLOR_NEAR(own->getInnerComponent()->getFillColor(), QColor(189, 170, 170), 0);
    EXPECT_COLOR_NEAR(other->getInnerComponent()->getFillColor(), QColor(85, 85, 85), 0);
}

// An icon read from its file is decoded for every widget that reads it, some 37 KB apiece, and
// a chat screen holds a pane for every chat it opened: the buttons of two panes and of their
// bubbles show the same decoded icons.
TEST_F(Bubbles, TwoPanesAndTheirBubblesShareEveryIcon) {
    Message* mine = stored(newMessage("mine", true, "{1}"));
    stored(newMessage("theirs", false, "{2}"));
    for (Theme theme : {Theme::DARK, Theme::LIGHT}) {
        SCOPED_TRACE(isLightTheme(theme) ? "light" : "dark");
        // Drops the previous theme's pane before building a new one from the same chat.
        pane.reset();
        makePane(theme);
        // A second pane over the same chat and host, so that both panes build the same buttons in
        // the same order.
        MessagingAreaComponent other(&host.window, "Alice", theme, chat, &host);
        other.setTheme(theme);
        // Icons are collected side by side and compared by index, which relies on findChildren
        // returning the buttons of both panes in the same order.
        std::vector<QIcon> icons[2];
        int side = 0;
        for (MessagingAreaComponent* each : {pane.get(), &other}) {
            for (MessageComponent* row : each->getMessageComponents())
                if (row->getMessage() == mine) row->setRetry();
            for (ButtonIcon* button : each->findChildren<ButtonIcon*>()) icons[side].push_back(button->currentIcon());
            for (QPushButton* button : each->findChildren<QPushButton*>())
                if (!button->icon().isNull()) icons[side].push_back(button->icon());
            ++side;
        }
        ASSERT_EQ(icons[0].size(), icons[1].size());
        EXPECT_GE(icons[0].size(), 5u) << "the header's, the profile's, the composer's, the tick's, the retry's";
        for (std::size_t i = 0; i < icons[0].size(); ++i) {
            // A null icon has nothing to share, so it is skipped.
            if (icons[0][i].isNull()) continue;
            // Equal QIcon cache keys mean that both icons use the same icon data rather than two
            // separately decoded copies.
            EXPECT_EQ(icons[0][i].cacheKey(), icons[1][i].cacheKey()) << "icon " << i;
        }
    }
}

// A bubble only shows a transfer: the message's flags are the client's.
TEST_F(Bubbles, ProgressLeavesTheMessagesFlagsToTheClient) {
    Message* text = stored(newMessage("t", true, "{1}"));
    makePane();
    MessageComponent* row = rowOf(text);
    // The values include a drop from 100 back to 50 and 250, which is out of range. No value may
    // set the message's retry or sending flag.
    for (int percent : {0, 99, 100, 50, 250}) {
        row->setProgress(net::File{}, percent);
        EXPECT_FALSE(text->needsRetry) << percent;
        EXPECT_FALSE(text->isSending) << percent;
    }
}

// Built again mid-upload (a scroll, a burst), a bubble shows the files under
// way and no "Send again", and nothing is offered once the upload ends.
TEST_F(Bubbles, ABubbleBuiltAgainMidUploadShowsItUnderWayAndNothingToRetry) {
    Message* m = stored(filesMessage("{U}", 2));
    // Set as it would be for a message whose upload has been handed over.
    m->isSending = true;
    makePane();
    rowOf(m)->setProgress(m->files[0].file, 40);
    rowOf(m)->setProgress(m->files[1].file, 70);
    // Rebuilds the bubble from the message alone. The shown state must therefore come from the
    // message, not from the old row.
    pane.reset();
    makePane();
    MessageComponent* row = rowOf(m);
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(row->hasRetryButton());
    for (FileItem* item : row->getFilesComponent()->getFileItems()) EXPECT_TRUE(item->getIsAnimationShown());
    // Iterates over a copy of the files, so the loop does not depend on m->files staying unchanged
    // while noteProgress and setProgress run.
    for (const fileWrapper& w : std::vector<fileWrapper>(m->files)) {
        sendOutcome::noteProgress(*m, w.file.fileId, 100);  // as the client notes the end
        row->setProgress(w.file, 100);
    }
    EXPECT_FALSE(row->hasRetryButton());
    EXPECT_FALSE(m->needsRetry || m->isSending);
    for (FileItem* item : row->getFilesComponent()->getFileItems()) EXPECT_FALSE(item->getIsAnimationShown());
}

TEST_F(Bubbles, ReadTickFollowsTheReadFlagAndIsAbsentForTheFriend) {
    Message* mine = stored(newMessage("m", true, "{1}"));
    Message* theirs = stored(newMessage("t", false, "{2}"));
    for (Theme theme : {Theme::DARK, Theme::LIGHT}) {
        pane.reset();
        makePane(theme);
        ButtonIcon* tick = rowOf(mine)->getInnerComponent()->getReadTick();
        // Icons are compared by their rendered 30x30 images against the resource icons, because
        // the icon objects themselves may differ.
        const QImage unread = tick->currentIcon().pixmap(30, 30).toImage();
        EXPECT_EQ(unread, QIcon(":/resources/ChatsWidget/notCheck.png").pixmap(30, 30).toImage());
        rowOf(mine)->setIsRead(true);
        EXPECT_EQ(tick->currentIcon().pixmap(30, 30).toImage(),
                  QIcon(":/resources/ChatsWidget/check.png").pixmap(30, 30).toImage());
        // A theme change keeps the read mark.
        pane->setTheme(theme == Theme::DARK ? Theme::LIGHT : Theme::DARK);
        EXPECT_EQ(tick->currentIcon().pixmap(30, 30).toImage(),
                  QIcon(":/resources/ChatsWidget/check.png").pixmap(30, 30).toImage());
        // The friend's bubble has no read tick at all.
        EXPECT_EQ(rowOf(theirs)->getInnerComponent()->getReadTick(), nullptr);
    }
}

// A font and a palette of a widget's own cost some 1.3 KB, and a chat screen holds thousands of
// bubbles: their labels carry none. The time label inherits the bubble's; the text is laid out and
// painted in a font all bubbles share and its theme's colour. Both follow the theme.
TEST_F(Bubbles, ABubblesLabelsCarryNoFontOrPaletteOfTheirOwnAndFollowTheTheme) {
    stored(newMessage("mine", true, "{1}"));
    stored(newMessage("theirs", false, "{2}"));
    struct Look {
        Theme theme;
        QColor text, time;
    };
    // The sequence dark, light, dark also checks the return to dark after a light pass.
    const Look looks[] = {{Theme::DARK, QColor(240, 240, 240), QColor(219, 219, 219)},
                          {Theme::LIGHT, QColor(52, 52, 52), QColor(153, 153, 153)},
                          {Theme::DARK, QColor(240, 240, 240), QColor(219, 219, 219)}};
    // The pane starts light, so the first DARK entry is a real theme change.
    makePane(Theme::LIGHT);
    for (const Look& look : looks) {
        SCOPED_TRACE(isLightTheme(look.theme) ? "light" : "dark");
        pane->setTheme(look.theme);
        int bubbles = 0;
        for (MessageComponent* row : pane->getMessageComponents()) {
            InnerComponent* bubble = row->getInnerComponent();
            auto* text = dynamic_cast<BubbleText*>(bubble->getTextLabel());
            ASSERT_NE(text, nullptr);
            QLabel* time = nullptr;
            // The time label is taken to be the bubble's other direct QLabel child; if there were
            // several, the last one found would win.
            for (QLabel* label : bubble->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
                if (label != text) time = label;
            ASSERT_NE(time, nullptr);
            for (QLabel* label : {static_cast<QLabel*>(text), time}) {
                // Qt sets WA_SetFont and WA_SetPalette only when setFont or setPalette is called
                // on the widget itself, so both must be clear.
                EXPECT_FALSE(label->testAttribute(Qt::WA_SetFont)) << label->text().toStdString();
                EXPECT_FALSE(label->testAttribute(Qt::WA_SetPalette)) << label->text().toStdString();
            }
            EXPECT_EQ(text->getTextFont().pixelSize(), 14);
            EXPECT_EQ(text->getTextFont().family(), "Segoe UI");
            EXPECT_EQ(text->getTextColor(), look.text);
            EXPECT_EQ(time->font().pixelSize(), 13);
            EXPECT_EQ(time->palette().color(QPalette::WindowText), look.time);
            ++bubbles;
        }
        EXPECT_EQ(bubbles, 2);
    }
}

TEST_F(Bubbles, TextBecomesSelectableOnceThePointerIsOverTheBubble) {
    Message* m = stored(newMessage("copy me", false, "{S}"));
    makePane();
    InnerComponent* bubble = rowOf(m)->getInnerComponent();
    // Sends an enter event at (5, 5) to the bubble, which simulates the pointer arriving over it.
    QEnterEvent pointer(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(bubble, &pointer);
    EXPECT_TRUE(bubble->getTextLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(bubble->getTextLabel()->text(), "copy me");
}

// Drags the pointer over the whole of a label and copies with Ctrl+C.
void dragAcrossAndCopy(QLabel* label) {
    QTest::mousePress(label, Qt::LeftButton, {}, QPoint(1, 1));
    QTest::mouseMove(label, QPoint(label->width() / 2, label->height() / 2));
    QTest::mouseMove(label, QPoint(label->width() - 1, label->height() - 1));
    QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(label->width() - 1, label->height() - 1));
    QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
}

TEST_F(Bubbles, DraggingAcrossATextOrCaptionSelectsItAndCtrlCCopiesIt) {
    struct Case {
        const char* name;
        std::string text;
        bool files;
    };
    const Case cases[] = {
        {"text bubble", "copy me,\nall of me", false},
        {"caption under files", "a caption in two paragraphs,\nthe second one long enough to wrap in a narrow bubble",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pane.reset();
        // The pane is reset first, so no bubble still points at a message when it is deleted.
        for (Message* old : chat->messages) delete old;
        chat->messages.clear();
        Message* m = newMessage(c.text, true, "{S}");
        if (c.files) {
            net::File f;
            f.fileId = "{S}-f";
            f.fileName = "notes.txt";
            f.fileSize = "10";
            m->files.emplace_back(true, f);
        }
        stored(m);
        // A 360-pixel-wide pane makes the long caption wrap, so the drag has to cover several
        // lines.
        makePane(Theme::LIGHT, QSize(360, 700));
        MessageComponent* row = rowOf(m);
        ASSERT_NE(row, nullptr);
        QLabel* label = nullptr;
        if (c.files) {
            // A caption label is taken directly. A text bubble first gets the pointer-enter event,
            // since its text becomes selectable only then.
            label = row->getFilesComponent()->getCaptionItem()->getTextLabel();
        } else {
            InnerComponent* bubble = row->getInnerComponent();
            QEnterEvent pointer(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
            QCoreApplication::sendEvent(bubble, &pointer);
            label = bubble->getTextLabel();
        }
        ASSERT_TRUE(label->isVisible());
        // The clipboard is seeded with "before", so a copy that does nothing fails the comparison.
        QGuiApplication::clipboard()->setText("before");
        dragAcrossAndCopy(label);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdString(c.text));
    }
}

TEST_F(Bubbles, FileRowNameIsNotSelectableAndItsPressOpensTheFile) {
    Message* m = stored(filesMessage("{F}", 1));
    makePane();
    FileItem* item = rowOf(m)->getFilesComponent()->getFileItems().at(0);
    QLabel* name = item->getNameLabel();
    ASSERT_TRUE(name->isVisible());
    EXPECT_FALSE(name->textInteractionFlags() & Qt::TextSelectableByMouse);
    // Counts clicks: one full press-and-release over the name must open the file exactly once.
    QSignalSpy clicks(item, &FileItem::clicked);
    QGuiApplication::clipboard()->setText("before");
    dragAcrossAndCopy(name);
    EXPECT_EQ(clicks.count(), 1);
    // The clipboard still reads "before", so the drag selected and copied nothing.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
}

TEST_F(Bubbles, RetryClickNeedsAConnectionAndClearsTheMarkOnceSent) {
    ConnectedClient connected;
    host.client = &connected;
    // The client maps the hash of "alice" to this chat; these tests need that entry for a retry
    // click to find the chat.
    connected.chats()[sha256Hex("alice")] = chat;
    Message* text = stored(newMessage("again", true, "{1}"));
    text->needsRetry = true;
    makePane(Theme::DARK);
    MessageComponent* row = rowOf(text);
    ASSERT_TRUE(row->hasRetryButton());

    // With no connection, the click leaves the mark in place and sends nothing.
    connected.setConnected(false);
    row->getRetryButton()->click();
    EXPECT_TRUE(row->hasRetryButton());
    EXPECT_EQ(connected.count("sendChatMessage"), 0u);

    connected.setConnected(true);
    row->getRetryButton()->click();
    EXPECT_FALSE(row->hasRetryButton());
    ASSERT_EQ(connected.count("sendChatMessage"), 1u);
    // The recorded call carries the message's own pointer, not a copy of it.
    EXPECT_EQ(connected.calls().back().pointer, text);
    // Sent again: in flight until the transport has it acknowledged, so a kill
    // before that still offers it after a restart.
    EXPECT_FALSE(text->needsRetry);
    EXPECT_TRUE(text->isSending);
    // A round trip through serialize reads a still-sending message back as needing a retry.
    Message* back = Message::deserialize(text->serialize());
    EXPECT_TRUE(back->needsRetry);
    delete back;
    EXPECT_COLOR_NEAR(row->getInnerComponent()->getFillColor(), QColor(102, 102, 102), 0);
    pane->setTheme(Theme::DARK);
    EXPECT_COLOR_NEAR(row->getInnerComponent()->getFillColor(), QColor(132, 132, 130), 0);
    // The pane and the chat map are cleared while the local client still exists.
    pane.reset();
    connected.chats().clear();
}

TEST_F(Bubbles, FilesRetryResendsExactlyTheUnfinishedFiles) {
    ConnectedClient connected;
    host.client = &connected;
    connected.chats()[sha256Hex("alice")] = chat;
    Message* m = stored(filesMessage("{G}", 3));
    makePane();
    MessageComponent* row = rowOf(m);
    // File 0 is marked finished in the model before its bubble shows 100. File 1 stops at 60, and
    // file 2 gets no report.
    sendOutcome::noteProgress(*m, m->files[0].file.fileId, 100);  // finished, as the client notes it
    row->setProgress(m->files[0].file, 100);
    row->setProgress(m->files[1].file, 60);  // cut off
    // the third never started; the client notes the failure and the bridge shows it
    sendOutcome::noteFailed(*m);
    row->setRetry();
    EXPECT_TRUE(m->needsRetry);
    // Only the file that reached 100 is left out of the resend set.
    EXPECT_FALSE(m->files[0].isNeedToResend);
    EXPECT_TRUE(m->files[1].isNeedToResend);
    EXPECT_TRUE(m->files[2].isNeedToResend);
    for (FileItem* item : row->getFilesComponent()->getFileItems()) EXPECT_FALSE(item->getIsAnimationShown());

    // The mark survives a restart: the stored text reads back with the same retry set.
    std::unique_ptr<Message> restored(Message::deserialize(m->serialize()));
    ASSERT_TRUE(restored);
    EXPECT_TRUE(restored->needsRetry);
    EXPECT_FALSE(restored->files[0].isNeedToResend);
    EXPECT_TRUE(restored->files[1].isNeedToResend);
    EXPECT_TRUE(restored->files[2].isNeedToResend);

    connected.setConnected(true);
    row->getRetryButton()->click();
    ASSERT_EQ(connected.count("resendFiles"), 1u);
    EXPECT_FALSE(row->hasRetryButton());
    EXPECT_TRUE(m->isSending);
    // After the click, the finished file stays not loading, and the unfinished ones are loading
    // again.
    EXPECT_FALSE(m->files[0].isLoading);
    EXPECT_TRUE(m->files[1].isLoading);
    pane.reset();
    connected.chats().clear();
}

TEST_F(Bubbles, FilesMessageKeepsItsRetryMarkUntilItsLastFileInEveryOrderAndAcrossARestart) {
    ConnectedClient connected;
    host.client = &connected;
    connected.chats()[sha256Hex("alice")] = chat;
    connected.setConnected(true);
    const testutil::TestKeyPair& keys = testutil::testKey(0);
    // A store opened for the hash of "me", used below to save and reload the history as a
    // restarted program would.
    Database store("--8d45f2a1-3c7b-4e9d-a2f6-1b0c9e3d5a7f--");
    store.open(sha256Hex("me"));
    ASSERT_TRUE(store.isOpen());
    // Resets the pane before deleting the old messages, so no bubble outlives its message.
    auto replaceHistory = [this](std::vector<Message*> next) {
        pane.reset();
        for (Message* old : chat->messages) delete old;
        chat->messages = std::move(next);
    };
    // Also when an assertion ends the test early: nothing may reach the client after it goes.
    struct Cleanup {
        std::function<void()> run;
        ~Cleanup() { run(); }
    } cleanup{[&] {
        replaceHistory({});
        connected.chats().clear();
    }};

    // Starts sorted, so next_permutation visits all six orders. With four restart points each, the
    // test makes 24 runs.
    std::array<int, 3> order = {0, 1, 2};
    int run = 0;
    do {
        for (int restartAfter = 0; restartAfter <= 3; ++restartAfter) {
            const std::string trace = std::to_string(order[0]) + std::to_string(order[1]) +
                                      std::to_string(order[2]) + " restart after " + std::to_string(restartAfter);
            SCOPED_TRACE(trace);
            replaceHistory({});
            // run++ gives each run its own message id, for example "{O0}", then "{O1}".
            Message* m = stored(filesMessage("{O" + std::to_string(run++) + "}", 3));
            m->isSending = true;  // as the pane hands a files message over
            makePane();
            // Reports 40, then 100 for one file, noting each in the model before the bubble shows
            // it. isSending must stay true until the third file finishes.
            auto finish = [&](int k) {
                MessageComponent* row = rowOf(m);
                ASSERT_NE(row, nullptr);
                const net::File& f = m->files[order[k]].file;
                // As the client notes the reports before the bridge shows them.
                sendOutcome::noteProgress(*m, f.fileId, 40);
                row->setProgress(f, 40);
                sendOutcome::noteProgress(*m, f.fileId, 100);
                row->setProgress(f, 100);
                const bool last = k == 2;
                EXPECT_FALSE(m->needsRetry) << "after file " << order[k] << ": under way is not failed";
                EXPECT_FALSE(row->hasRetryButton()) << "after file " << order[k];
                EXPECT_EQ(m->isSending, !last) << "after file " << order[k];
            };
            for (int k = 0; k < restartAfter; ++k) finish(k);

            // The program ends here; the next run reads the history back from the store.
            store.saveMessages(keys.publicKey, "me", "alice", chat->messages);
            std::vector<Message*> loaded;
            store.loadMessages(keys.privateKey, "me", "alice", loaded);
            replaceHistory(std::move(loaded));
            ASSERT_EQ(chat->messages.size(), 1u);
            m = chat->messages[0];
            makePane();
            MessageComponent* row = rowOf(m);
            ASSERT_NE(row, nullptr);
            // A retry button is expected exactly when some file was unfinished at the restart.
            ASSERT_EQ(row->hasRetryButton(), restartAfter < 3);
            if (restartAfter == 3) {
                EXPECT_FALSE(m->needsRetry || m->isSending);
                continue;
            }
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(m->files[order[k]].isNeedToResend, k >= restartAfter) << "file " << order[k];
            // Clears the recorded calls, so the count below covers only this click.
            connected.clear();
            row->getRetryButton()->click();
            ASSERT_EQ(connected.count("resendFiles"), 1u);
            EXPECT_TRUE(m->isSending);
            for (int k = restartAfter; k < 3; ++k) finish(k);
        }
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(Bubbles, RestoredFilesMessageComesBackWithItsRetryMark) {
    ConnectedClient connected;
    host.client = &connected;
    connected.chats()[sha256Hex("alice")] = chat;
    Message* original = filesMessage("{R}", 2);
    original->needsRetry = true;
    // File 0 is marked as arrived, so after deserialize it must not be in the resend set.
    original->files[0].isLoading = false;  // it had arrived
    Message* m = stored(Message::deserialize(original->serialize()));
    delete original;
    makePane();
    MessageComponent* row = rowOf(m);
    ASSERT_TRUE(row->hasRetryButton());
    EXPECT_FALSE(m->files[0].isNeedToResend);
    EXPECT_TRUE(m->files[1].isNeedToResend);
    connected.setConnected(true);
    row->getRetryButton()->click();
    EXPECT_EQ(connected.count("resendFiles"), 1u);
    pane.reset();
    connected.chats().clear();
}

TEST(DelimiterComponent, ColoursByTheme) {
    // Each case pairs a theme with the colour expected at a pixel inside the row.
    for (auto [theme, colour] : {std::pair{Theme::DARK, QColor(27, 27, 27)}, std::pair{Theme::LIGHT, QColor(255, 255, 255)}}) {
        QWidget host;
        host.resize(500, 60);
        // The row sits in a 500x60 host and is resized to 500x40. Its height must stay 40, and the
        // pixel at (30, 20) must match within a tolerance of 2.
        DelimiterComponent row("unread messages", &host, theme);
        row.resize(500, 40);
        EXPECT_EQ(row.height(), 40);
        EXPECT_COLOR_NEAR(uitest::pixel(row, 30, 20), colour, 2);
    }
}

}  // namespace
