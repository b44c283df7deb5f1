/*
 * Widget tests for the add-chat panel. Each builds an AddChatDialogComponent on a bare host at
 * fixed geometry, shows host and panel, then drives it. The tests check the edit's red border by
 * reading painted pixels, the createChatRequested payload, and the single slide-up close with its
 * closed signal. They also cover the close icon's closeRequested, the starting texts and sizes,
 * and slots reachable by name.
 */
#include "UiTestUtil.h"

#include "ui/chats/AddChatDialogComponent.h"
#include "ui/chats/EditComponent.h"
#include "ui/common/ButtonIcon.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <vector>

namespace {

class AddChatDialogTest : public ::testing::Test {
protected:
    std::unique_ptr<AddChatDialogComponent> make(Theme theme) {
        auto panel = std::make_unique<AddChatDialogComponent>(&host, nullptr, theme);
        // Fixed geometry gives the pixel and slide checks known numbers: x 10, y 60, width 380,
        // height kPanelHeight.
        panel->setGeometry(10, 60, 380, AddChatDialogComponent::kPanelHeight);
        return panel;
    }
    // A point on the painted border, away from the edit and the icon.
    static QColor borderPixel(EditComponent& edit) { return uitest::pixel(edit, edit.width() / 2, 0); }

    QWidget host;  // the chat list stands here; no layout, so the panel keeps the geometry it is given
};

TEST_F(AddChatDialogTest, RedBorderFromARefusalUntilTheEditIsEmptied) {
    struct Case {
        Theme theme;
        QColor plain, red;
    };
    // Each case holds one theme's border colour before a refusal (plain) and after it (red).
    for (const Case& c : {Case{Theme::DARK, QColor(51, 51, 51), QColor(255, 82, 82)},
                          Case{Theme::LIGHT, QColor(255, 255, 255), QColor(255, 189, 189)}}) {
        SCOPED_TRACE(isLightTheme(c.theme) ? "light" : "dark");
        auto panel = make(c.theme);
        host.show();
        panel->showPanel();
        EditComponent& edit = *panel->getEditComponent();
        QLineEdit* line = edit.getLineEdit();
        // The plain border is allowed 2 per channel and the red one 3, as these calls pass.
        EXPECT_COLOR_NEAR(borderPixel(edit), c.plain, 2);

        QTest::keyClicks(line, "bob");
        // The slot is called directly, as a refusal arriving for the typed login would.
        edit.setRedBorderToChatAddDialog();
        EXPECT_TRUE(edit.redBorder());
        EXPECT_COLOR_NEAR(borderPixel(edit), c.red, 3);
        QTest::keyClicks(line, "by");  // typing more keeps it
        EXPECT_TRUE(edit.redBorder());
        QTest::keyClick(line, Qt::Key_Backspace);
        EXPECT_TRUE(edit.redBorder());
        // Only emptying the edit drops the border. Adding text and deleting one character both
        // keep it.
        line->clear();
        EXPECT_FALSE(edit.redBorder());
        EXPECT_COLOR_NEAR(borderPixel(edit), c.plain, 2);
    }
}

TEST_F(AddChatDialogTest, TheLoginIsSentAsTyped) {
    auto panel = make(Theme::DARK);
    host.show();
    panel->showPanel();
    QSignalSpy sent(panel.get(), &AddChatDialogComponent::createChatRequested);
    // Leading and trailing spaces are kept on purpose; the signal must carry them untrimmed.
    panel->getEditComponent()->getLineEdit()->setText("  bob  ");
    QTest::mouseClick(panel->getCreateChatButton(), Qt::LeftButton);
    ASSERT_EQ(sent.count(), 1);
    EXPECT_EQ(sent.at(0).at(0).toString(), "  bob  ");
    EXPECT_TRUE(panel->isVisible());  // stays until the server answers
}

TEST_F(AddChatDialogTest, ClosingSlidesUpToNothingOnceHoweverOftenAsked) {
    auto panel = make(Theme::LIGHT);
    host.show();
    panel->showPanel();
    EXPECT_EQ(panel->height(), AddChatDialogComponent::kPanelHeight);
    const QRect start = panel->geometry();
    QSignalSpy closed(panel.get(), &AddChatDialogComponent::closed);

    panel->animateClose();
    panel->animateClose();  // the server's confirmation and the close icon together
    const auto animations = panel->findChildren<QPropertyAnimation*>();
    // Two close requests still leave exactly one animation child, so the second request starts
    // nothing new.
    ASSERT_EQ(animations.size(), 1);
    EXPECT_EQ(animations[0]->duration(), 200);
    EXPECT_EQ(animations[0]->easingCurve().type(), QEasingCurve::OutCubic);
    // The target keeps x and width, rises 20 px and shrinks to zero height: from (10,60,380,h) it
    // ends at (10,40,380,0).
    EXPECT_EQ(animations[0]->endValue().toRect(), QRect(start.x(), start.y() - 20, start.width(), 0));

    // The 200 ms slide gets up to 5000 ms for closed to fire once.
    QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 5000);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(panel->height(), 0);
    EXPECT_EQ(panel->y(), start.y() - 20);
    // A request after the panel has closed emits no second closed and creates no further
    // animation.
    panel->animateClose();
    QCoreApplication::processEvents();
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(panel->findChildren<QPropertyAnimation*>().size(), 1);
}

TEST_F(AddChatDialogTest, CloseIconAsksTheListToClose) {
    auto panel = make(Theme::DARK);
    host.show();
    panel->showPanel();
    QSignalSpy asked(panel.get(), &AddChatDialogComponent::closeRequested);
    ButtonIcon* close = panel->getEditComponent()->getCloseButton();
    EXPECT_FALSE(close->accessibleName().isEmpty());
    // A release alone, with no press before it, is enough for one closeRequested.
    uitest::mouse(*close, QEvent::MouseButtonRelease, QPoint(5, 5));
    EXPECT_EQ(asked.count(), 1);
}

TEST_F(AddChatDialogTest, StartsHiddenAndOffersItsSlotsByName) {
    auto panel = make(Theme::DARK);
    // The panel is hidden until showPanel, even though it was given geometry.
    EXPECT_TRUE(panel->isHidden());
    EXPECT_EQ(panel->getEditComponent()->getLineEdit()->placeholderText(), "friend's login...");
    EXPECT_EQ(panel->getCreateChatButton()->text(), "Create Chat");
    EXPECT_EQ(panel->getEditComponent()->sizeHint(), QSize(200, 40));
    const QMetaObject* edit = panel->getEditComponent()->metaObject();
    EXPECT_GE(edit->indexOfSlot("setRedBorderToChatAddDialog()"), 0);
    EXPECT_GE(edit->indexOfSlot("onTextChanged(QString)"), 0);
    EXPECT_GE(panel->metaObject()->indexOfSlot("slotToSendCreateChatData()"), 0);
    // A queued call by name runs only at the next event pass, which proves the slot is reachable
    // through the meta-object.
    ASSERT_TRUE(QMetaObject::invokeMethod(panel->getEditComponent(), "setRedBorderToChatAddDialog",
                                          Qt::QueuedConnection));
    QCoreApplication::processEvents();
    EXPECT_TRUE(panel->getEditComponent()->redBorder());
}

}  // namespace
