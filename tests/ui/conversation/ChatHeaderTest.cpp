/*
 * Drives a ChatHeaderComponent through its public slots and simulated clicks, then checks what it
 * shows: the status text and its colour, the name, the background, the avatar, and the swap
 * between the status label and a typing indicator. Each test builds a fresh header with the
 * fixture's make helper. It then finds child widgets by object name or type and reads their
 * palette, visibility, layout position and text. Text colours are compared exactly after
 * polishing, while the background is sampled from a rendered pixel within a tolerance of 1. Some
 * checks show the header first, because visibility, geometry and the animation's state depend on
 * it being on screen.
 */
#include "UiTestUtil.h"

#include "model/Utils.h"
#include "ui/common/AvatarIcon.h"
#include "ui/common/ButtonIcon.h"
#include "ui/conversation/ChatHeaderComponent.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLayout>
#include <QMovie>
#include <QSignalSpy>
#include <QVBoxLayout>

#include <memory>
#include <vector>

namespace {

class ChatHeaderTest : public ::testing::Test {
protected:
    // Every header is named Alice and sized 600 by 60, so pixel (300, 30) lies at its centre. By
    // default it gets the status "online" and an empty pixmap, which the header replaces with its
    // default picture.
    std::unique_ptr<ChatHeaderComponent> make(Theme theme, const QString& lastSeen = "online",
                                              const QPixmap& avatar = QPixmap()) {
        auto header =
            std::make_unique<ChatHeaderComponent>(nullptr, nullptr, theme, "Alice", lastSeen, avatar);
        header->resize(600, 60);
        return header;
    }
    // Children are looked up by object name, so renaming them in the component breaks these
    // helpers. movie takes whichever QMovie child findChild returns, which assumes the header owns
    // only one.
    static QLabel* status(ChatHeaderComponent& h) { return h.findChild<QLabel*>("lastSeenLabel"); }
    static QLabel* name(ChatHeaderComponent& h) { return h.findChild<QLabel*>("nameLabel"); }
    static QWidget* typing(ChatHeaderComponent& h) { return h.findChild<QWidget*>("typingWidget"); }
    static QMovie* movie(ChatHeaderComponent& h) { return h.findChild<QMovie*>(); }
    static QColor textColour(QLabel* label) {
        // Polishing applies the style sheet first, so the palette read below holds the colour the
        // label is painted with rather than a default.
        label->ensurePolished();
        return label->palette().color(label->foregroundRole());
    }
    // How often a widget sits in the name-and-status column.
    static int timesInColumn(ChatHeaderComponent& h, QWidget* w) {
        // Item 1 of the layout around the name label's parent is expected to be the vertical
        // name-and-status column. Counting matches there catches a label inserted twice, or one
        // left in after a swap.
        auto* column = qobject_cast<QVBoxLayout*>(name(h)->parentWidget()->layout()->itemAt(1)->layout());
        int n = 0;
        for (int i = 0; i < column->count(); ++i) n += column->itemAt(i)->widget() == w ? 1 : 0;
        return n;
    }
};

// Grey is the same in both themes; only the exact text online gets a theme-specific colour.
const QColor kGrey(120, 120, 120);
const QColor kOnlineDark(64, 140, 255);
const QColor kOnlineLight(104, 163, 252);

TEST_F(ChatHeaderTest, OnlyTheExactWordOnlineIsShownAsOnline) {
    struct Case {
        QString text;
        Theme theme;
        QColor colour;
    };
    const std::vector<Case> cases = {
        {"online", Theme::DARK, kOnlineDark},
        {"online", Theme::LIGHT, kOnlineLight},
        {"Online", Theme::DARK, kGrey},
        {"online ", Theme::LIGHT, kGrey},
        {" online", Theme::DARK, kGrey},
        {"last seen: 2026-01-02 10:11:12", Theme::LIGHT, kGrey},
        {"", Theme::DARK, kGrey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // Each header starts with a grey, non-online status, so the online cases prove that
        // setLastSeen itself restyles the label, not only the constructor.
        auto header = make(c.theme, "last seen: 2026-01-02 10:11:12");
        header->setLastSeen(c.text);
        EXPECT_EQ(status(*header)->text(), c.text);  // shown as given, not formatted again
        EXPECT_EQ(textColour(status(*header)), c.colour);
    }
}

TEST_F(ChatHeaderTest, ThemeChangeRestylesByTheCurrentText) {
    auto header = make(Theme::DARK);
    EXPECT_EQ(textColour(status(*header)), kOnlineDark);
    EXPECT_EQ(textColour(name(*header)), QColor(219, 219, 219));
    header->setTheme(Theme::LIGHT);
    EXPECT_EQ(textColour(status(*header)), kOnlineLight);
    EXPECT_EQ(textColour(name(*header)), QColor(47, 47, 48));
    // Once the text is no longer online, a later theme change must keep it grey rather than
    // reapplying the online colour.
    header->setLastSeen("last seen: yesterday");
    header->setTheme(Theme::DARK);
    EXPECT_EQ(textColour(status(*header)), kGrey);
}

TEST_F(ChatHeaderTest, BackgroundFollowsTheTheme) {
    for (auto [theme, colour] :
         {std::pair{Theme::DARK, QColor(36, 36, 36)}, std::pair{Theme::LIGHT, QColor(229, 228, 226)}}) {
        auto header = make(theme);
        // The rendered centre pixel is compared within a tolerance of 1.
        EXPECT_COLOR_NEAR(uitest::pixel(*header, 300, 30), colour, 1);
    }
}

TEST_F(ChatHeaderTest, TypingTwiceThenStoppedShowsTheStatusOnceWithItsLastText) {
    auto header = make(Theme::DARK, "online");
    // Shown first because isVisible is false for every child of a hidden widget, which would hide
    // the labels' own state.
    header->show();
    header->swapLastSeenLabel(true);
    header->setLastSeen("last seen: 2026-03-04 05:06:07");  // arrives while typing is shown
    // A second swap in must not add the typing widget to the column again; timesInColumn below
    // expects it exactly once.
    header->swapLastSeenLabel(true);
    EXPECT_TRUE(typing(*header)->isVisible());
    EXPECT_FALSE(status(*header)->isVisible());
    EXPECT_EQ(timesInColumn(*header, typing(*header)), 1);
    EXPECT_EQ(timesInColumn(*header, status(*header)), 0);

    // Swapping back shows the status once, holding the text that arrived while it was hidden.
    header->swapLastSeenLabel(false);
    EXPECT_FALSE(typing(*header)->isVisible());
    EXPECT_TRUE(status(*header)->isVisible());
    EXPECT_EQ(timesInColumn(*header, status(*header)), 1);
    EXPECT_EQ(timesInColumn(*header, typing(*header)), 0);
    EXPECT_EQ(status(*header)->text(), "last seen: 2026-03-04 05:06:07");
    EXPECT_GT(status(*header)->geometry().top(), name(*header)->geometry().top());  // under the name
}

TEST_F(ChatHeaderTest, TypingAnimationRunsOnlyWhileShown) {
    auto header = make(Theme::LIGHT);
    ASSERT_NE(movie(*header), nullptr);
    ASSERT_TRUE(movie(*header)->isValid());
    EXPECT_EQ(movie(*header)->state(), QMovie::NotRunning);

    // The animation needs both the typing widget swapped in and the header visible. Swapping while
    // hidden leaves it stopped, and showing, hiding and showing again start and stop it along with
    // the header.
    header->swapLastSeenLabel(true);  // the header itself is not on screen yet
    EXPECT_EQ(movie(*header)->state(), QMovie::NotRunning);
    header->show();
    EXPECT_EQ(movie(*header)->state(), QMovie::Running);
    header->hide();  // another chat was opened
    EXPECT_EQ(movie(*header)->state(), QMovie::NotRunning);
    header->show();
    EXPECT_EQ(movie(*header)->state(), QMovie::Running);
    header->swapLastSeenLabel(false);
    EXPECT_EQ(movie(*header)->state(), QMovie::NotRunning);
}

TEST_F(ChatHeaderTest, StartsWithTheFormattedStatusAndTheGivenOrDefaultPicture) {
    const QString raw = "last seen: 2020-05-06 07:08:09";
    auto header = make(Theme::DARK, raw);
    // Unlike setLastSeen, the constructor passes its text through formatLastSeen, so the expected
    // value is computed with that same function.
    EXPECT_EQ(status(*header)->text(), QString::fromStdString(formatLastSeen(raw.toStdString())));
    EXPECT_EQ(name(*header)->text(), "Alice");

    auto* avatar = header->findChild<AvatarIcon*>();
    // With an empty pixmap the avatar should match the bundled resource icon, compared as 32-pixel
    // images. The null check keeps a missing resource from passing as two equal null images.
    const QImage fallback = QIcon(QPixmap(":/resources/ChatsWidget/userFriend.png")).pixmap(32).toImage();
    ASSERT_FALSE(fallback.isNull());
    EXPECT_EQ(avatar->icon().pixmap(32).toImage(), fallback);

    QPixmap red(64, 64);
    red.fill(Qt::red);
    auto withPicture = make(Theme::DARK, "online", red);
    // Pixel (16, 16) is the centre of the 32-pixel image, so a solid fill reveals which picture
    // the header holds.
    EXPECT_EQ(withPicture->findChild<AvatarIcon*>()->icon().pixmap(32).toImage().pixelColor(16, 16),
              QColor(Qt::red));

    QPixmap blue(64, 64);
    blue.fill(Qt::blue);
    withPicture->setAvatar(blue);
    withPicture->setName("Bob");
    EXPECT_EQ(withPicture->findChild<AvatarIcon*>()->icon().pixmap(32).toImage().pixelColor(16, 16),
              QColor(Qt::blue));
    EXPECT_EQ(name(*withPicture)->text(), "Bob");
}

TEST_F(ChatHeaderTest, ClicksAskForTheProfileAndTheChatProperties) {
    auto header = make(Theme::DARK);
    header->show();
    // Each spy counts one signal, so the checks below prove that a click on the avatar or on the
    // menu button emits only its own request.
    QSignalSpy profile(header.get(), &ChatHeaderComponent::friendProfileRequested);
    QSignalSpy properties(header.get(), &ChatHeaderComponent::chatPropertiesRequested);
    auto* avatar = header->findChild<AvatarIcon*>();
    auto* menu = header->findChild<ButtonIcon*>();
    EXPECT_FALSE(avatar->accessibleName().isEmpty());
    EXPECT_FALSE(menu->accessibleName().isEmpty());

    // A release event alone, at (25, 25) inside each control, is enough to count as the click.
    uitest::mouse(*avatar, QEvent::MouseButtonRelease, QPoint(25, 25));
    EXPECT_EQ(profile.count(), 1);
    EXPECT_EQ(properties.count(), 0);
    uitest::mouse(*menu, QEvent::MouseButtonRelease, QPoint(25, 25));
    EXPECT_EQ(properties.count(), 1);
    EXPECT_EQ(profile.count(), 1);
}

TEST_F(ChatHeaderTest, QueuedCallsByNameReachTheSlots) {
    auto header = make(Theme::DARK);
    header->show();
    // indexOfSlot is non-negative only for members declared as slots, and the by-name queued calls
    // below depend on that.
    for (const char* signature :
         {"swapLastSeenLabel(bool)", "setLastSeen(QString)", "setAvatar(QPixmap)", "setName(QString)"})
        EXPECT_GE(header->metaObject()->indexOfSlot(signature), 0) << signature;

    ASSERT_TRUE(QMetaObject::invokeMethod(header.get(), "swapLastSeenLabel", Qt::QueuedConnection,
                                          Q_ARG(bool, true)));
    ASSERT_TRUE(QMetaObject::invokeMethod(header.get(), "setLastSeen", Qt::QueuedConnection,
                                          Q_ARG(QString, "last seen: now")));
    EXPECT_FALSE(header->isTypingShown());  // nothing before the event loop runs
    // Processing events runs both queued calls in the order they were posted.
    QCoreApplication::processEvents();
    EXPECT_TRUE(header->isTypingShown());
    EXPECT_EQ(status(*header)->text(), "last seen: now");
}

}  // namespace
