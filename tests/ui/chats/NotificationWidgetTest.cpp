/*
 * Tests the pop-up that announces a chat's new message. Each fixture test builds one widget for a
 * chat named Alice and finds its timer, "Show hidden" button, close button and avatar by type, and
 * its labels by text. A body press emits openChatRequested with the chat, "Show hidden" emits
 * openChatHiddenRequested, and the close button or the timer only slides it away. It then deletes
 * itself, so the fixture holds it in a QPointer and tests wait for that to turn null.
 */
#include "RecordingClient.h"
#include "UiTestUtil.h"

#include "model/Avatar.h"
#include "model/Chat.h"
#include "ui/common/AvatarIcon.h"
#include "ui/common/ButtonIcon.h"
#include "ui/common/MetaTypes.h"
#include "ui/chats/NotificationWidget.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <malloc.h>

#include <atomic>
#include <thread>

namespace {

using uitest::mouse;

// Global, since a Qt message handler is a plain function pointer that can capture nothing; the
// handler keeps only warnings and passes nothing on to the output.
QStringList capturedWarnings;

void captureWarnings(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtWarningMsg) capturedWarnings << text;
}

class NotificationTest : public ::testing::Test {
protected:
    NotificationTest() {
        registerMetaTypes();  // for the spies on the Chat* signals
        chat.friendName = "Alice";
        note = new NotificationWidget(&chat, Theme::DARK, nullptr);
        note->setTheme(Theme::DARK);
    }
    // If the widget has already deleted itself, the QPointer yields null and the delete does
    // nothing.
    ~NotificationTest() override { delete note.data(); }

    // findChild returns the first match; the helpers rely on the widget having one timer, one
    // QPushButton, one ButtonIcon and one AvatarIcon.
    QTimer* timer() { return note->findChild<QTimer*>(); }
    QPushButton* showHidden() { return note->findChild<QPushButton*>(); }
    ButtonIcon* closeButton() { return note->findChild<ButtonIcon*>(); }
    AvatarIcon* avatar() { return note->findChild<AvatarIcon*>(); }
    QLabel* label(const QString& text) {
        for (QLabel* l : note->findChildren<QLabel*>())
            if (l->text() == text) return l;
        return nullptr;
    }

    Chat chat;
    QPointer<NotificationWidget> note;
};

TEST_F(NotificationTest, ClosesByItselfUnlessThePointerRestsOnIt) {
    ASSERT_NE(timer(), nullptr);
    EXPECT_TRUE(timer()->isActive());
    EXPECT_TRUE(timer()->isSingleShot());
    EXPECT_EQ(timer()->interval(), 5000);

    // Hovering stops the single-shot timer; leaving restarts it at the full 5000 ms.
    uitest::enter(*note);
    EXPECT_FALSE(timer()->isActive());
    uitest::leave(*note);
    EXPECT_TRUE(timer()->isActive());
    EXPECT_EQ(timer()->interval(), 5000);

    // Let the timer run out quickly: the notification slides away and deletes itself.
    note->show();
    QSignalSpy opened(note.data(), &NotificationWidget::openChatRequested);
    timer()->start(1);
    QTRY_VERIFY(note.isNull());
    EXPECT_EQ(opened.count(), 0);
}

// One body press asks once to open the chat, passing the chat itself, and never asks for the
// hidden opening.
TEST_F(NotificationTest, ClickOnTheBodyOpensTheChat) {
    note->show();
    QSignalSpy opened(note.data(), &NotificationWidget::openChatRequested);
    QSignalSpy openedHidden(note.data(), &NotificationWidget::openChatHiddenRequested);
    mouse(*note, QEvent::MouseButtonPress, QPoint(300, 90));
    ASSERT_EQ(opened.count(), 1);
    EXPECT_EQ(opened.at(0).at(0).value<Chat*>(), &chat);
    EXPECT_EQ(openedHidden.count(), 0);
    EXPECT_FALSE(note->isVisible());  // hidden at once, deleted after the animation
    QTRY_VERIFY(note.isNull());
}

// Presses on the child labels and the avatar come out as the widget's clicked signal: three
// presses, three signals.
TEST_F(NotificationTest, PressesOnTheTextAndAvatarCountAsTheBody) {
    QSignalSpy clicked(note.data(), &NotificationWidget::clicked);
    QLabel* message = label("New message");
    QLabel* name = label("Alice");
    ASSERT_NE(message, nullptr);
    ASSERT_NE(name, nullptr);
    mouse(*message, QEvent::MouseButtonPress, QPoint(2, 2));
    mouse(*name, QEvent::MouseButtonPress, QPoint(2, 2));
    mouse(*avatar(), QEvent::MouseButtonPress, QPoint(30, 30));
    EXPECT_EQ(clicked.count(), 3);
}

TEST_F(NotificationTest, ShowHiddenAsksForHiddenOpening) {
    QSignalSpy opened(note.data(), &NotificationWidget::openChatRequested);
    QSignalSpy openedHidden(note.data(), &NotificationWidget::openChatHiddenRequested);
    QSignalSpy clicked(note.data(), &NotificationWidget::clicked);
    ASSERT_NE(showHidden(), nullptr);
    EXPECT_EQ(showHidden()->text(), "Show hidden");
    mouse(*showHidden(), QEvent::MouseButtonPress, QPoint(5, 5));
    mouse(*showHidden(), QEvent::MouseButtonRelease, QPoint(5, 5));
    ASSERT_EQ(openedHidden.count(), 1);
    EXPECT_EQ(openedHidden.at(0).at(0).value<Chat*>(), &chat);
    EXPECT_EQ(opened.count(), 0);
    EXPECT_EQ(clicked.count(), 0);  // the press did not reach the body
}

// Closing stops the timer, and nothing opens while the widget slides away, not even a programmatic
// click on "Show hidden".
TEST_F(NotificationTest, CloseButtonOpensNothing) {
    note->show();
    QSignalSpy opened(note.data(), &NotificationWidget::openChatRequested);
    QSignalSpy openedHidden(note.data(), &NotificationWidget::openChatHiddenRequested);
    ASSERT_NE(closeButton(), nullptr);
    mouse(*closeButton(), QEvent::MouseButtonPress, QPoint(5, 5));
    mouse(*closeButton(), QEvent::MouseButtonRelease, QPoint(5, 5));
    EXPECT_FALSE(timer()->isActive());
    // A click while it slides away opens nothing either.
    mouse(*note, QEvent::MouseButtonPress, QPoint(300, 90));
    showHidden()->click();
    EXPECT_EQ(opened.count(), 0);
    EXPECT_EQ(openedHidden.count(), 0);
    QTRY_VERIFY(note.isNull());
}

TEST_F(NotificationTest, AppearsAtTheBottomRightOfThePrimaryScreen) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    note->show();
    // 330 px wide unless its buttons need more in the font it got.
    EXPECT_GE(note->width(), 330);
    EXPECT_EQ(note->height(), 100);
    // The widget sits 20 px in from the right and bottom of the available area: for an area of
    // 1920×1040 at 0,0, right() is 1919 and bottom() 1039, so a 330 px wide widget lands at (1569,
    // 919). QTRY_COMPARE allows for the position being reached only after a while.
    QTRY_COMPARE(note->pos(), QPoint(area.right() - note->width() - 20, area.bottom() - 100 - 20));
}

TEST_F(NotificationTest, PaintsThePanelOfItsTheme) {
    // The bottom margin holds no child.
    EXPECT_COLOR_NEAR(uitest::pixel(*note, 165, 95), QColor(31, 31, 31), 2);
    note->setTheme(Theme::LIGHT);
    EXPECT_COLOR_NEAR(uitest::pixel(*note, 165, 95), QColor(255, 255, 255), 2);
}

// Until a decode finishes every case shows the default picture; afterwards only the real PNG
// replaces it. Broken or empty bytes with hasAvatar set log exactly one warning; no avatar or a
// good picture log none.
TEST(NotificationAvatar, FallsBackToTheDefaultPicture) {
    const QImage fallback = QIcon(":/resources/ChatsWidget/userFriend.png").pixmap(48).toImage();
    ASSERT_FALSE(fallback.isNull());

    QPixmap red(48, 48);
    red.fill(QColor(200, 10, 10));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    red.save(&buffer, "PNG");

    struct Case {
        const char* name;
        bool hasAvatar;
        std::string bytes;
        bool warns;
    };
    for (const Case& c : {Case{"no avatar", false, "", false}, Case{"not a picture", true, "garbage bytes", true},
                          Case{"empty", true, "", true}, Case{"picture", true, png.toStdString(), false}}) {
        Chat chat;
        chat.friendName = "Bob";
        if (c.hasAvatar) {
            chat.hasAvatar = true;
            chat.avatar = new Avatar();
            chat.avatar->data = c.bytes;
            chat.avatar->size = c.bytes.size();
        }
        capturedWarnings.clear();
        // The handler stays until decodes settle, so warnings from the decode off the GUI thread
        // are caught too.
        const QtMessageHandler previous = qInstallMessageHandler(captureWarnings);
        NotificationWidget note(&chat, Theme::LIGHT, nullptr);
        // The default until the decode off the GUI thread has ended.
        EXPECT_EQ(note.findChild<AvatarIcon*>()->icon().pixmap(48).toImage(), fallback) << c.name;
        ASSERT_TRUE(uitest::settleDecodes()) << c.name;
        qInstallMessageHandler(previous);

        const QImage shown = note.findChild<AvatarIcon*>()->icon().pixmap(48).toImage();
        // Comparing bytes picks out the one case that holds the PNG.
        if (c.bytes == png.toStdString()) {
            EXPECT_EQ(shown.pixelColor(24, 24), QColor(200, 10, 10)) << c.name;
        } else {
            EXPECT_EQ(shown, fallback) << c.name;
        }
        if (c.warns) {
            ASSERT_EQ(capturedWarnings.size(), 1) << c.name;
            EXPECT_EQ(capturedWarnings.at(0), "Avatar load error: Failed to load avatar from binary data") << c.name;
        } else {
            EXPECT_TRUE(capturedWarnings.isEmpty()) << c.name << ": " << capturedWarnings.join("; ").toStdString();
        }
    }
}

// The delivery thread replaces a friend's avatar under the client's lock while
// a notification for that friend is being built: it copies the bytes under the
// same lock. Without it the copy reads a buffer being freed: here every
// picture lives in a mapping of its own, unmapped as it is freed.
TEST(NotificationAvatar, ReadsTheAvatarUnderTheClientsLock) {
    // At a 1 MiB threshold each 2 MiB string gets a mapping of its own, so a read after free
    // faults instead of reading stale bytes; the last line restores glibc's default of 128 KiB.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    testutil::RecordingClient client;
    Chat chat;
    chat.friendName = "Bob";
    chat.hasAvatar = true;
    chat.avatar = new Avatar();
    constexpr std::size_t kLarge = 2u << 20;
    chat.avatar->data = std::string(kLarge, 'a');
    std::atomic<bool> done{false};
    std::thread delivery([&] {
        for (int i = 0; !done.load(); ++i) {
            // Sizes alternate between 2 MiB and 2 MiB + 4096, the fill between 'a' and 'b'.
            std::string next(kLarge + (i % 2) * 4096, static_cast<char>('a' + i % 2));
            {
                auto lock = client.lockState();
                chat.avatar->data.swap(next);
            }
            std::this_thread::yield();  // lets the GUI thread take the lock now and then
        }  // the old picture is freed here, outside the lock
    });
    // Neither is a picture: every decode fails, and says so.
    capturedWarnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureWarnings);
    for (int i = 0; i < 3; ++i) {
        // Given the client, the widget can take its lock while copying; sixty setAvatar calls
        // across three widgets race the swaps.
        NotificationWidget note(&chat, Theme::DARK, nullptr, &client);
        for (int j = 0; j < 20; ++j) note.setAvatar(chat.avatar);
    }
    done = true;
    delivery.join();
    // The captured warnings are not checked; every decode must end.
    EXPECT_TRUE(uitest::settleDecodes());
    qInstallMessageHandler(previous);
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

}  // namespace
