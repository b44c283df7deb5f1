/*
 * Tests three custom widgets by rendering them and reading single pixels, by sending synthetic
 * mouse events through the uitest helpers, and by counting signals with QSignalSpy. For
 * ButtonIcon, a fixture installs four solid-colour icons, one distinct colour per theme and hover
 * state, so one centre pixel shows which icon is drawn. AvatarIcon is checked for its hover ring,
 * its centred icon, its online dot and its clicks. ToggleSwitch is checked for its size, for the
 * knob position it animates through the indicatorX property, and for the track and knob colours of
 * each theme.
 */
#include "UiTestUtil.h"

#include "ui/common/AvatarIcon.h"
#include "ui/common/ButtonIcon.h"
#include "ui/common/ToggleSwitch.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

namespace {

using uitest::hover;
using uitest::mouse;
using uitest::pixel;
using uitest::solidIcon;

// Each theme and hover pair gets its own colour, and so does the override pair below, so that a
// pixel names the icon without doubt.
const QColor kDarkNormal(0, 0, 200), kDarkHover(0, 200, 0), kLightNormal(200, 0, 0), kLightHover(200, 200, 0);
const QColor kOverrideNormal(200, 0, 200), kOverrideHover(0, 200, 200);

class ButtonIconTest : public ::testing::Test {
protected:
    // Both icon sets are installed before any theme is set, so each later check only switches
    // between icons already known.
    ButtonIconTest() : button(nullptr, 40, 40) {
        button.setDarkIcons(solidIcon(kDarkNormal), solidIcon(kDarkHover));
        button.setLightIcons(solidIcon(kLightNormal), solidIcon(kLightHover));
    }
    // With the default 32 px icon centred in 40 px, the icon covers 4..35, so the point (20, 20)
    // always lies on it.
    QColor centre() { return pixel(button, 20, 20); }

    ButtonIcon button;
};

TEST_F(ButtonIconTest, ShowsTheIconOfThemeAndHover) {
    struct Case {
        Theme theme;
        bool hovered;
        QColor shown;
    };
    // Each theme and hover pair is checked; the theme is then flipped while the hover stays, and
    // the other theme's icon for the same hover state must show.
    for (const Case& c : {Case{Theme::DARK, false, kDarkNormal}, Case{Theme::DARK, true, kDarkHover},
                          Case{Theme::LIGHT, false, kLightNormal}, Case{Theme::LIGHT, true, kLightHover}}) {
        button.setTheme(c.theme);
        hover(button, c.hovered);
        EXPECT_EQ(centre(), c.shown) << int(c.theme) << " hovered " << c.hovered;
        // The theme can change under a hovering pointer.
        button.setTheme(c.theme == Theme::DARK ? Theme::LIGHT : Theme::DARK);
        EXPECT_EQ(centre(), c.theme == Theme::DARK ? (c.hovered ? kLightHover : kLightNormal)
                                                   : (c.hovered ? kDarkHover : kDarkNormal));
        // Leaving the hover resets the state, so the next case starts from an unhovered button.
        hover(button, false);
    }
}

TEST_F(ButtonIconTest, ThemeValuesOtherThanDarkCountAsLight) {
    // An enum value that is neither DARK nor LIGHT is forced in here, and the light normal icon
    // must show.
    button.setTheme(static_cast<Theme>(7));
    EXPECT_EQ(centre(), kLightNormal);
}

TEST_F(ButtonIconTest, OverrideIconsSurviveHoverUntilSetTheme) {
    button.setTheme(Theme::LIGHT);
    button.setOverrideIcons(solidIcon(kOverrideNormal), solidIcon(kOverrideHover));
    EXPECT_EQ(centre(), kOverrideNormal);
    hover(button, true);
    EXPECT_EQ(centre(), kOverrideHover);
    hover(button, false);
    EXPECT_EQ(centre(), kOverrideNormal);
    // New theme icons do not replace the override either.
    button.setDarkIcons(solidIcon(kDarkNormal), solidIcon(kDarkHover));
    EXPECT_EQ(centre(), kOverrideNormal);

    // Setting a theme, even the same LIGHT theme, drops the override; the theme's icons then
    // follow the hover again.
    button.setTheme(Theme::LIGHT);
    EXPECT_EQ(centre(), kLightNormal);
    hover(button, true);
    EXPECT_EQ(centre(), kLightHover);
}

TEST_F(ButtonIconTest, EmitsClickedOnlyForALeftReleaseInside) {
    QSignalSpy clicked(&button, &ButtonIcon::clicked);
    mouse(button, QEvent::MouseButtonPress, QPoint(10, 10));
    EXPECT_EQ(clicked.count(), 0);  // the press alone does nothing
    mouse(button, QEvent::MouseButtonRelease, QPoint(10, 10));
    EXPECT_EQ(clicked.count(), 1);

    mouse(button, QEvent::MouseButtonPress, QPoint(10, 10));
    // The release at x = 45 falls right of the 40 px button, the next one falls above it, and the
    // last one uses the wrong button; none of the three adds a click.
    mouse(button, QEvent::MouseButtonRelease, QPoint(45, 10));  // dragged out
    mouse(button, QEvent::MouseButtonRelease, QPoint(10, -1));
    mouse(button, QEvent::MouseButtonRelease, QPoint(10, 10), Qt::RightButton);
    EXPECT_EQ(clicked.count(), 1);
}

// With no icon set, the grab must match a plain widget of the same size.
TEST(ButtonIcon, WithoutIconPaintsNothingAndStillClicks) {
    ButtonIcon button(nullptr, 30, 30);
    QWidget plain;
    plain.resize(30, 30);
    EXPECT_EQ(uitest::grabImage(button), uitest::grabImage(plain));
    QSignalSpy clicked(&button, &ButtonIcon::clicked);
    // A release alone, with no press before it, still counts as a click.
    mouse(button, QEvent::MouseButtonRelease, QPoint(15, 15));
    EXPECT_EQ(clicked.count(), 1);
}

TEST(ButtonIcon, DrawsTheIconCentredAtItsSize) {
    ButtonIcon button(nullptr, 50, 50);
    // The 64 px icon is scaled to the default 32 px and centred in 50 px: (50 - 32) / 2 = 9, so it
    // covers 9..40.
    button.setDarkIcons(solidIcon(kDarkNormal, 64), solidIcon(kDarkHover, 64));
    button.setTheme(Theme::DARK);
    const QColor background = pixel(button, 0, 0);
    // 32 x 32 by default: 9..40.
    EXPECT_EQ(pixel(button, 9, 9), kDarkNormal);
    EXPECT_EQ(pixel(button, 40, 40), kDarkNormal);
    EXPECT_EQ(pixel(button, 8, 8), background);
    button.setIconSize(QSize(20, 20));  // 15..34
    EXPECT_EQ(pixel(button, 15, 34), kDarkNormal);
    EXPECT_EQ(pixel(button, 14, 14), background);
    EXPECT_EQ(pixel(button, 35, 35), background);
}

// A mid-grey backing, so that both a white and a blue glow show against it.
class Backing : public QWidget {
public:
    Backing() {
        resize(50, 50);
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, QColor(110, 110, 110));
        setPalette(p);
    }
};

TEST(AvatarIcon, HoverRingOnlyWhenEnabled) {
    for (Theme theme : {Theme::DARK, Theme::LIGHT}) {
        Backing backing;
        // The two avatars differ only in their fourth argument; each sits on its own backing, so
        // the ring of one cannot tint the other's pixel.
        AvatarIcon withRing(&backing, 20, 50, true, theme);
        Backing otherBacking;
        AvatarIcon withoutRing(&otherBacking, 20, 50, false, theme);
        const QColor background(110, 110, 110);
        EXPECT_EQ(pixel(backing, 8, 25), background);
        hover(withoutRing, true);
        EXPECT_EQ(pixel(otherBacking, 8, 25), background);

        hover(withRing, true);
        // The glow is read from the backing at (8, 25), a point beside the avatar but still inside
        // its ring.
        const QColor glow = pixel(backing, 8, 25);
        if (theme == Theme::DARK) {
            // White glow: brighter, still grey.
            EXPECT_GT(glow.red(), background.red() + 20);
            EXPECT_NEAR(glow.blue(), glow.red(), 2);
        } else {
            // Blue glow.
            EXPECT_GT(glow.blue(), glow.red() + 20);
        }
        EXPECT_EQ(pixel(backing, 1, 1), background);  // outside the ring
        hover(withRing, false);
        EXPECT_EQ(pixel(backing, 8, 25), background);
    }
}

TEST(AvatarIcon, DrawsIconCentredAndOnlineDotWhateverTheHover) {
    AvatarIcon avatar(nullptr, 20, 50, true, Theme::LIGHT);
    // The 64 px icon is drawn at 20 px and centred in 50: (50 - 20) / 2 = 15, so it covers 15..34.
    avatar.setIcon(solidIcon(kDarkNormal, 64));
    EXPECT_EQ(pixel(avatar, 15, 15), kDarkNormal);
    EXPECT_EQ(pixel(avatar, 34, 34), kDarkNormal);
    EXPECT_NE(pixel(avatar, 14, 14), kDarkNormal);

    // Dot: 10 x 10 from (40, 35).
    EXPECT_NE(pixel(avatar, 45, 40), QColor(Qt::white));
    avatar.setOnline(true);
    EXPECT_EQ(pixel(avatar, 45, 40), QColor(Qt::white));
    // Hovering does not hide the online dot.
    hover(avatar, true);
    EXPECT_EQ(pixel(avatar, 45, 40), QColor(Qt::white));
}

TEST(AvatarIcon, AnyLeftReleaseClicks) {
    AvatarIcon avatar(nullptr, 32, 50, true, Theme::DARK);
    QSignalSpy clicked(&avatar, &AvatarIcon::clicked);
    mouse(avatar, QEvent::MouseButtonRelease, QPoint(25, 25));
    // A release outside the avatar still clicks, while the right button does not, so two clicks
    // are counted out of three releases.
    mouse(avatar, QEvent::MouseButtonRelease, QPoint(80, -20));  // outside counts too
    mouse(avatar, QEvent::MouseButtonRelease, QPoint(25, 25), Qt::RightButton);
    EXPECT_EQ(clicked.count(), 2);
}

// The expected track colours, and the colours at the knob's centre for the moon and sun drawings.
const QColor kTrackDark(30, 30, 30), kTrackLight(240, 238, 237);
const QColor kMoonDisc(56, 58, 66), kSunCore(245, 166, 35);

// The knob starts at x = 5, a press moves it to 58 - 30 = 28, and the second press brings it back
// to 6 rather than 5.
TEST(ToggleSwitch, TwoPressesFlipThemeAndKnobAndEndAtSix) {
    ToggleSwitch sw(nullptr, Theme::DARK);
    sw.setTheme(Theme::DARK);
    QSignalSpy toggled(&sw, &ToggleSwitch::toggled);
    QSignalSpy moved(&sw, &ToggleSwitch::indicatorXChanged);
    EXPECT_EQ(sw.size(), QSize(58, 31));
    EXPECT_EQ(sw.indicatorX(), 5);
    EXPECT_EQ(pixel(sw, 45, 15), kTrackDark);
    // The knob's centre is taken at indicatorX + 12 and compared with a tolerance of 6.
    EXPECT_COLOR_NEAR(pixel(sw, 5 + 12, 15), kMoonDisc, 6);

    // A press, with no release, is enough to toggle the switch.
    mouse(sw, QEvent::MouseButtonPress, QPoint(10, 10));
    ASSERT_EQ(toggled.count(), 1);
    EXPECT_TRUE(toggled.at(0).at(0).toBool());
    EXPECT_TRUE(sw.isChecked());
    // QTRY_COMPARE keeps the event loop running until the animation reaches its end value.
    QTRY_COMPARE(sw.indicatorX(), 58 - 30);
    EXPECT_EQ(pixel(sw, 10, 15), kTrackLight);
    EXPECT_COLOR_NEAR(pixel(sw, 28 + 12, 15), kSunCore, 6);

    mouse(sw, QEvent::MouseButtonPress, QPoint(10, 10));
    ASSERT_EQ(toggled.count(), 2);
    EXPECT_FALSE(toggled.at(1).at(0).toBool());
    QTRY_COMPARE(sw.indicatorX(), 6);
    EXPECT_EQ(pixel(sw, 45, 15), kTrackDark);
    EXPECT_COLOR_NEAR(pixel(sw, 6 + 12, 15), kMoonDisc, 6);
    // The animation wrote every step through the property.
    EXPECT_GT(moved.count(), 2);
    EXPECT_EQ(moved.last().at(0).toInt(), 6);
}

TEST(ToggleSwitch, StartingLightTheFirstPressShowsTheMoon) {
    ToggleSwitch sw(nullptr, Theme::LIGHT);
    sw.setTheme(Theme::LIGHT);
    EXPECT_COLOR_NEAR(pixel(sw, 5 + 12, 15), kSunCore, 6);
    mouse(sw, QEvent::MouseButtonPress, QPoint(10, 10));
    QTRY_COMPARE(sw.indicatorX(), 28);
    EXPECT_EQ(pixel(sw, 10, 15), kTrackDark);
    EXPECT_COLOR_NEAR(pixel(sw, 28 + 12, 15), kMoonDisc, 6);
}

// A right press must not toggle. Writing the current value, 5, must emit nothing, while a write by
// property name goes through the same setter and emits the new value once.
TEST(ToggleSwitch, IgnoresOtherButtonsAndSameValueWrites) {
    ToggleSwitch sw(nullptr, Theme::DARK);
    QSignalSpy toggled(&sw, &ToggleSwitch::toggled);
    QSignalSpy moved(&sw, &ToggleSwitch::indicatorXChanged);
    mouse(sw, QEvent::MouseButtonPress, QPoint(10, 10), Qt::RightButton);
    EXPECT_EQ(toggled.count(), 0);
    EXPECT_FALSE(sw.isChecked());
    sw.setIndicatorX(5);
    EXPECT_EQ(moved.count(), 0);
    sw.setProperty("indicatorX", 12);
    ASSERT_EQ(moved.count(), 1);
    EXPECT_EQ(moved.at(0).at(0).toInt(), 12);
}

}  // namespace
