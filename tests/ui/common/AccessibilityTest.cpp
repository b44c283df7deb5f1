/*
 * Checks that the custom-painted ButtonIcon, AvatarIcon and ToggleSwitch present themselves to
 * Qt's accessibility layer as buttons whose press action emits the same signal a mouse click does.
 * The switch's action must also flip it and move its indicator as a mouse press does. A disabled
 * control must list no press action and ignore one anyway.
 */
#include "UiTestUtil.h"

#include "ui/common/AvatarIcon.h"
#include "ui/common/ButtonIcon.h"
#include "ui/common/ToggleSwitch.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QCoreApplication>
#include <QSignalSpy>

#include <chrono>

#include <functional>
#include <memory>

namespace {

using uitest::mouse;

// Null when Qt has no accessible interface for the widget; callers assert before use.
QAccessibleActionInterface* actionsOf(QWidget& w) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&w);
    return iface ? iface->actionInterface() : nullptr;
}

// Each painted control answers assistive tools as a button whose press action
// does what a click does.
TEST(PaintedControls, ExposeAPressActionThatDoesWhatAClickDoes) {
    struct Case {
        const char* name;
        // A factory, so each case gets a fresh widget with no parent.
        std::function<std::unique_ptr<QWidget>()> make;
        const char* signal;  // the signal a click gives
        std::function<void(QWidget&)> click;
    };
    const auto leftClick = [](QWidget& w) {
        mouse(w, QEvent::MouseButtonPress, QPoint(5, 5));
        mouse(w, QEvent::MouseButtonRelease, QPoint(5, 5));
    };
    const Case cases[] = {
        {"ButtonIcon", [] { return std::make_unique<ButtonIcon>(nullptr, 40, 40); }, SIGNAL(clicked()), leftClick},
        {"AvatarIcon", [] { return std::make_unique<AvatarIcon>(nullptr, 32, 50, true, Theme::DARK); },
         SIGNAL(clicked()), leftClick},
        {"ToggleSwitch", [] { return std::make_unique<ToggleSwitch>(nullptr, Theme::DARK); },
         SIGNAL(toggled(bool)), leftClick},
    };
    // A mouse click takes the spy to one and the press action to two, so both reach the same
    // signal.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QWidget> widget = c.make();
        widget->setAccessibleName(QStringLiteral("Do it"));
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget.get());
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->role(), QAccessible::Button);
        EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Do it"));
        QAccessibleActionInterface* actions = actionsOf(*widget);
        ASSERT_NE(actions, nullptr);
        EXPECT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));

        QSignalSpy spy(widget.get(), c.signal);
        c.click(*widget);
        EXPECT_EQ(spy.count(), 1);
        actions->doAction(QAccessibleActionInterface::pressAction());
        EXPECT_EQ(spy.count(), 2);
    }
}

TEST(PaintedControls, ThePressActionOfTheSwitchFlipsItLikeAPress) {
    // A press alone flips the switch, so both are checked with no release sent.
    ToggleSwitch viaMouse(nullptr, Theme::DARK), viaAction(nullptr, Theme::DARK);
    mouse(viaMouse, QEvent::MouseButtonPress, QPoint(5, 5));
    actionsOf(viaAction)->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(viaAction.isChecked(), viaMouse.isChecked());
    EXPECT_TRUE(viaAction.isChecked());
    // The knob animates: both must end 30 px from the right edge within five seconds, events
    // processed on each poll.
    const auto bothRight = [&] {
        QCoreApplication::processEvents();
        return viaAction.indicatorX() == viaAction.width() - 30 && viaMouse.indicatorX() == viaMouse.width() - 30;
    };
    EXPECT_TRUE(testutil::waitUntil(bothRight, std::chrono::seconds(5)));
}

TEST(PaintedControls, ADisabledControlOffersNoPress) {
    ButtonIcon button(nullptr, 40, 40);
    button.setEnabled(false);
    QSignalSpy clicked(&button, &ButtonIcon::clicked);
    QAccessibleActionInterface* actions = actionsOf(button);
    ASSERT_NE(actions, nullptr);
    EXPECT_FALSE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(clicked.count(), 0);
}

}  // namespace
