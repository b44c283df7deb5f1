// The desktop's message box runs an event loop of its own: its parent may go
// meanwhile, and the box must then be freed once, with it.

#include "ui/common/UiHooks.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

TEST(DesktopMessageBox, AnswersTheButtonPressed) {
    QWidget parent;
    QTimer::singleShot(0, &parent, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->button(QMessageBox::No)->click();
    });
    const auto answer = uihooks::desktopHooks().messageBox(&parent, QMessageBox::Warning, "Open file?", "Open it?",
                                                           QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(answer, QMessageBox::No);
    EXPECT_EQ(parent.findChild<QMessageBox*>(), nullptr);
}

TEST(DesktopMessageBox, ItsParentGoingWhileItRunsEndsItWithNoAnswer) {
    auto* parent = new QWidget;
    QPointer<QWidget> alive(parent);
    QTimer::singleShot(0, [alive] { delete alive.data(); });
    // Only if the box outlived its parent: it is closed, so the test ends.
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->reject();
    });
    safety.start(10000);
    const auto answer =
        uihooks::desktopHooks().messageBox(parent, QMessageBox::Warning, "Invalid file", "ignored", QMessageBox::Ok);
    EXPECT_TRUE(safety.isActive());
    EXPECT_TRUE(alive.isNull());
    EXPECT_EQ(answer, QMessageBox::NoButton);
}

}  // namespace
