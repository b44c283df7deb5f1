/*
 * Widget tests for a chat list row. The fixture owns a Chat and a RecordingClient and builds
 * ChatComponent rows over them. The tests check how the preview is cut and what state a row takes
 * from the Chat when built. They cover avatar decoding off the GUI thread, with its fallback
 * picture and warnings, and which clicks open the chat. They also cover the online and unread
 * markers, background and label colours and fonts across theme, selection and hover, and slots
 * reached by queued calls by name. Warnings are caught by a global message handler installed only
 * around the decodes.
 */
#include "PictureFiles.h"
#include "RecordingClient.h"
#include "UiTestUtil.h"

#include "model/Avatar.h"
#include "model/Chat.h"
#include "model/Message.h"
#include "ui/chats/ChatComponent.h"
#include "ui/common/AvatarIcon.h"
#include "ui/common/ButtonIcon.h"
#include "ui/common/MetaTypes.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QLabel>
#include <QSignalSpy>

#include <memory>
#include <vector>

namespace {

// This list is filled by keepWarnings and cleared before each avatar case.
QStringList warnings;
// Only warnings are kept. Other message types are dropped and not passed on to the previous
// handler.
void keepWarnings(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtWarningMsg) warnings << text;
}

std::string pngOf(const QColor& colour) {
    QPixmap pm(64, 64);
    pm.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    pm.save(&buffer, "PNG");
    return bytes.toStdString();
}

// The icon is rendered at 50 px. This assumes every row has an AvatarIcon child.
QImage iconImage(ChatComponent& row) {
    return row.findChild<AvatarIcon*>()->icon().pixmap(50).toImage();
}
QImage defaultPicture() {
    // The default is rendered at the same 50 px, so it can be compared with a row's icon image for
    // equality.
    return QIcon(QPixmap(":/resources/ChatsWidget/userFriend.png")).pixmap(50).toImage();
}

class ChatComponentTest : public ::testing::Test {
protected:
    ChatComponentTest() {
        // Meta-types are registered before any row exists. The last test relies on this to queue
        // signals carrying a ChatComponent*.
        registerMetaTypes();
        chat.friendName = "Alice";
        chat.friendLogin = "alice";
        chat.lastMessage = "hello";
    }
    ~ChatComponentTest() override {
        // The Chat holds raw Message pointers that tests push with new, so they are deleted here.
        for (Message* m : chat.messages) delete m;
        chat.messages.clear();
    }
    std::unique_ptr<ChatComponent> make(Theme theme = Theme::DARK) {
        auto row = std::make_unique<ChatComponent>(nullptr, nullptr, &chat, &client);
        row->setTheme(theme);
        row->setSelected(false);
        row->resize(400, 70);
        return row;
    }
    // The background is sampled at mid-width, 4 px from the top, away from the labels and the
    // avatar.
    static QColor background(ChatComponent& row) { return uitest::pixel(row, row.width() / 2, 4); }
    static QColor labelColour(ChatComponent& row, const char* name) {
        auto* label = row.findChild<QLabel*>(name);
        // Pending style changes are applied before the palette is read, so the colour matches the
        // current theme and selection.
        label->ensurePolished();
        return label->palette().color(label->foregroundRole());
    }

    testutil::RecordingClient client;
    Chat chat;
};

TEST_F(ChatComponentTest, PreviewIsCutAtTenUnitsWithoutSplittingACharacter) {
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");  // one character, two UTF-16 units
    struct Case {
        QString message, shown;
    };
    // The preview keeps ten UTF-16 units and appends "..." only when text was cut. Line and
    // paragraph separators become spaces. "01234\n67890" is eleven units, so it becomes "01234
    // 6789...". Nine units plus a two-unit pair would need eleven, so the whole pair is dropped.
    // Six pairs make twelve units and keep five.
    const std::vector<Case> cases = {
        {"", ""},
        {"0123456789", "0123456789"},
        {"01234567890", "0123456789..."},
        {"01234\n67890", "01234 6789..."},
        {"a\nb\n", "a b "},
        // Every line and paragraph separator, not only the line feed, would start a second line.
        {QString::fromUtf8("a\u2028b\u2029c\rd\u0085e\vf\fg"), "a b c d e ..."},
        {QString::fromUtf8("\u2028\u2028\u2028"), "   "},
        {"012345678" + smile + "x", "012345678..."},             // the pair would straddle the cut
        {"01234567" + smile + "x", "01234567" + smile + "..."},  // the pair ends at the cut
        {"01234567" + smile, "01234567" + smile},                // ten units: shown whole
        {smile + smile + smile + smile + smile + smile, smile + smile + smile + smile + smile + "..."},
    };
    auto row = make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        row->setLastMessage(c.message);
        EXPECT_EQ(row->previewText(), c.shown);
    }
    row->setLastMessageAsIncomingFilesIndicator();
    // This fixed text is longer than ten units yet is shown whole; the cut applies only to
    // setLastMessage.
    EXPECT_EQ(row->previewText(), "Files arriving securely... ");
}

TEST_F(ChatComponentTest, StartsFromTheChat) {
    // An incoming unread message in the Chat makes a new row show the dot from the start.
    auto* unread = new Message();
    unread->isMine = false;
    unread->isRead = false;
    chat.messages.push_back(unread);
    auto row = make();
    EXPECT_EQ(row->nameText(), "Alice");
    EXPECT_EQ(row->previewText(), "hello");
    EXPECT_TRUE(row->isUnreadDotShown());
    EXPECT_EQ(row->getChat(), &chat);
    EXPECT_FALSE(row->online());

    unread->isRead = true;
    // The dot is read from the Chat when the row is built, so marking the message read shows on
    // the next row only.
    EXPECT_FALSE(make()->isUnreadDotShown());
}

TEST_F(ChatComponentTest, PictureFallsBackToTheDefault) {
    Avatar good;
    good.data = pngOf(Qt::red);
    Avatar broken;
    broken.data = "not a picture";
    // 25 megapixels: more than any avatar the client makes.
    Avatar huge;
    huge.data = picfiles::headerOnlyPng(5000, 5000);
    struct Case {
        const char* name;
        bool hasAvatar;
        Avatar* avatar;
        bool expectDefault, expectWarning, expectTooLarge;
    };
    // In the last case the avatar is present but hasAvatar is false, and the default still shows:
    // the flag governs.
    const std::vector<Case> cases = {
        {"own picture", true, &good, false, false, false},
        {"picture not yet received", true, nullptr, true, false, false},
        {"undecodable picture", true, &broken, true, true, false},
        {"picture above the avatar limit", true, &huge, true, true, true},
        {"no picture", false, &good, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chat.hasAvatar = c.hasAvatar;
        chat.avatar = c.avatar;
        warnings.clear();
        // The handler is installed before the row is made so decode warnings are caught, and the
        // previous handler is put back after settling.
        QtMessageHandler previous = qInstallMessageHandler(keepWarnings);
        auto row = make();
        // The default shows until the decode, off the GUI thread, has ended.
        EXPECT_EQ(iconImage(*row), defaultPicture());
        ASSERT_TRUE(uitest::settleDecodes());
        qInstallMessageHandler(previous);
        if (c.expectDefault)
            EXPECT_EQ(iconImage(*row), defaultPicture());
        else
            EXPECT_EQ(iconImage(*row).pixelColor(25, 25), QColor(Qt::red));
        const QString told = warnings.join("\n");
        // An undecodable picture and an oversized one both warn; only the oversized one also
        // reports that it is too large.
        EXPECT_EQ(told.contains("Avatar load error:"), c.expectWarning) << told.toStdString();
        EXPECT_EQ(told.contains("Picture too large to show"), c.expectTooLarge) << told.toStdString();
    }

    // A row gone before its avatar is decoded gets nothing (ASan sees any use).
    chat.hasAvatar = true;
    chat.avatar = &good;
    // Each row is destroyed before its decode is delivered. The decodes must still all end.
    for (int i = 0; i < 8; ++i) make().reset();
    ASSERT_TRUE(uitest::settleDecodes());

    // A picture set while the first is still decoding is not overwritten by it.
    {
        auto row = make();
        QPixmap blue(50, 50);
        blue.fill(Qt::blue);
        // This picture is set while the Chat's avatar is still decoding; after settling it must
        // still be blue.
        row->setAvatar(blue);
        ASSERT_TRUE(uitest::settleDecodes());
        EXPECT_EQ(iconImage(*row).pixelColor(25, 25), QColor(Qt::blue));
    }
    chat.avatar = nullptr;  // not owned by the test's Chat

    auto row = make();
    QPixmap wide(200, 100);
    wide.fill(Qt::blue);
    row->setAvatar(wide);
    const QImage scaled = iconImage(*row);
    // A 200×100 picture fits into 50 px as 50×25, and its centre pixel at (25,12) is blue.
    EXPECT_EQ(scaled.size(), QSize(50, 25));  // keeps its shape
    EXPECT_EQ(scaled.pixelColor(25, 12), QColor(Qt::blue));
}

TEST_F(ChatComponentTest, LeftClickOnAnUnselectedRowOpensTheChatOnce) {
    auto* unread = new Message();
    chat.messages.push_back(unread);
    auto row = make();
    row->show();
    ASSERT_TRUE(row->isUnreadDotShown());
    bool dotHiddenWhenOpened = false;
    QSignalSpy opened(row.get(), &ChatComponent::sendChatData);
    // The lambda records the dot at the moment of emission, proving the dot is hidden before the
    // signal goes out.
    QObject::connect(row.get(), &ChatComponent::sendChatData,
                     [&](Chat*, ChatComponent* r) { dotHiddenWhenOpened = !r->isUnreadDotShown(); });

    // A right-button release is ignored: no signal is emitted and the row stays unselected.
    uitest::mouse(*row, QEvent::MouseButtonRelease, QPoint(100, 30), Qt::RightButton);
    EXPECT_EQ(opened.count(), 0);
    EXPECT_FALSE(row->selected());

    uitest::mouse(*row, QEvent::MouseButtonRelease, QPoint(100, 30));
    ASSERT_EQ(opened.count(), 1);
    EXPECT_EQ(opened.at(0).at(0).value<Chat*>(), &chat);
    EXPECT_EQ(opened.at(0).at(1).value<ChatComponent*>(), row.get());
    EXPECT_TRUE(dotHiddenWhenOpened);
    EXPECT_TRUE(row->selected());

    // A release on a row already selected emits nothing more.
    uitest::mouse(*row, QEvent::MouseButtonRelease, QPoint(100, 30));  // already open
    EXPECT_EQ(opened.count(), 1);
}

TEST_F(ChatComponentTest, UnreadAndOnlineMarkersFollowTheirSlots) {
    auto row = make();
    row->show();
    auto* avatar = row->findChild<AvatarIcon*>();
    row->setOnlineIndicator(true);
    EXPECT_TRUE(row->online());
    EXPECT_TRUE(avatar->isOnline());
    uitest::hover(*row, true);
    uitest::hover(*row, false);
    // Hovering in and out leaves the online marker as it was.
    EXPECT_TRUE(avatar->isOnline());
    row->setOnlineIndicator(false);
    EXPECT_FALSE(avatar->isOnline());

    row->setUnreadMessageDot(true);
    EXPECT_TRUE(row->isUnreadDotShown());
    row->setUnreadMessageDot(false);
    EXPECT_FALSE(row->isUnreadDotShown());
}

TEST_F(ChatComponentTest, ColoursByThemeSelectionAndHover) {
    struct Case {
        Theme theme;
        bool selected, hovered;
        QColor expected;
    };
    // Each hovered case directly follows the same theme and selection without hover, which the
    // check after leaving relies on.
    const std::vector<Case> cases = {
        {Theme::DARK, false, false, QColor(25, 25, 25)},
        {Theme::DARK, false, true, QColor(56, 56, 56)},
        {Theme::DARK, true, false, QColor(135, 135, 135)},
        {Theme::DARK, true, true, QColor(135, 135, 135)},
        {Theme::LIGHT, false, false, QColor(229, 228, 226)},
        {Theme::LIGHT, false, true, QColor(214, 214, 214)},
        {Theme::LIGHT, true, false, QColor(26, 133, 255)},
        {Theme::LIGHT, true, true, QColor(26, 133, 255)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(isLightTheme(c.theme) ? "light" : "dark") + (c.selected ? " selected" : "") +
                     (c.hovered ? " hovered" : ""));
        auto row = make(c.theme);
        row->setSelected(c.selected);
        if (c.hovered) uitest::hover(*row, true);
        EXPECT_COLOR_NEAR(background(*row), c.expected, 1);
        if (c.hovered) {
            uitest::hover(*row, false);  // leaving restores the base colour
            // The pointer difference gives the previous case's index. Dark, unselected and hovered
            // at index 1 must return to index 0's colour (25,25,25).
            EXPECT_COLOR_NEAR(background(*row), cases[&c - &cases[0] - 1].expected, 1);
        }
    }
}

TEST_F(ChatComponentTest, LabelColoursAfterThemeChangeAndDeselection) {
    auto row = make(Theme::LIGHT);
    EXPECT_EQ(labelColour(*row, "previewLabel"), QColor(122, 122, 122));
    EXPECT_EQ(labelColour(*row, "nameLabel"), QColor(20, 20, 20));
    row->setTheme(Theme::DARK);
    EXPECT_EQ(labelColour(*row, "previewLabel"), QColor(161, 161, 161));
    EXPECT_EQ(labelColour(*row, "nameLabel"), QColor(201, 201, 201));
    row->setSelected(true);
    EXPECT_EQ(labelColour(*row, "previewLabel"), QColor(240, 240, 240));
    EXPECT_EQ(labelColour(*row, "nameLabel"), QColor(250, 250, 250));
    row->setSelected(false);
    EXPECT_EQ(labelColour(*row, "previewLabel"), QColor(122, 122, 122));
}

TEST_F(ChatComponentTest, LabelFontsHoldThroughThemesAndSelection) {
    struct Case {
        const char* label;
        int pixelSize;
        bool bold;
        const char* family;  // null: the row's own
    };
    const std::vector<Case> cases = {
        {"nameLabel", 14, true, nullptr},
        {"previewLabel", 12, false, "Segoe UI"},
    };
    auto row = make(Theme::LIGHT);
    // Step 0 is the light theme, step 1 switches to dark, and step 2 selects the row. The fonts
    // are checked after each step.
    for (int step = 0; step < 3; ++step) {
        if (step == 1) row->setTheme(Theme::DARK);
        if (step == 2) row->setSelected(true);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.label) + " after step " + std::to_string(step));
            auto* label = row->findChild<QLabel*>(c.label);
            label->ensurePolished();
            EXPECT_EQ(label->font().pixelSize(), c.pixelSize);
            EXPECT_EQ(label->font().bold(), c.bold);
            if (c.family) {
                // The first family listed is compared, so an explicitly set family is checked
                // exactly.
                EXPECT_EQ(label->font().families().value(0), QString(c.family));
            } else {
                EXPECT_EQ(label->font().family(), row->font().family());
            }
        }
    }
}

TEST_F(ChatComponentTest, QueuedCallsByNameReachTheSlots) {
    EXPECT_TRUE(QMetaType::fromName("ChatComponent*").isValid());
    auto row = make();
    for (const char* signature :
         {"setOnlineIndicator(bool)", "setName(QString)", "setAvatar(QPixmap)", "setUnreadMessageDot(bool)",
          "setLastMessage(QString)", "setLastMessageAsIncomingFilesIndicator()", "slotToSendChatData()"})
        EXPECT_GE(row->metaObject()->indexOfSlot(signature), 0) << signature;

    // Queued calls do nothing until the event pass below, which runs all three in order.
    ASSERT_TRUE(QMetaObject::invokeMethod(row.get(), "setLastMessage", Qt::QueuedConnection,
                                          Q_ARG(QString, "a much longer text")));
    ASSERT_TRUE(QMetaObject::invokeMethod(row.get(), "setName", Qt::QueuedConnection, Q_ARG(QString, "Bob")));
    ASSERT_TRUE(
        QMetaObject::invokeMethod(row.get(), "setOnlineIndicator", Qt::QueuedConnection, Q_ARG(bool, true)));
    QCoreApplication::processEvents();
    // "a much longer text" is cut to its first ten units plus "...".
    EXPECT_EQ(row->previewText(), "a much lon...");
    EXPECT_EQ(row->nameText(), "Bob");
    EXPECT_TRUE(row->online());

    // A queued signal carrying the row itself, as the chat list receives it.
    ChatComponent* received = nullptr;
    // A queued connection carrying the row pointer needs ChatComponent* to be registered, as the
    // chat list's would.
    QObject::connect(
        row.get(), &ChatComponent::sendChatData, row.get(), [&](Chat*, ChatComponent* r) { received = r; },
        Qt::QueuedConnection);
    // The slot emits sendChatData, and the queued lambda only sees it after processEvents.
    row->slotToSendChatData();
    QCoreApplication::processEvents();
    EXPECT_EQ(received, row.get());
}

}  // namespace
