// Texts longer than their boxes and screens smaller than the program's sizes:
// every label shows its longest text whole or ending in "…", no window, page
// or dialog asks for more than the screen, and the header's widgets never
// overlap. Fonts wider than the intended one (the fallback on a desktop
// without it) are what makes the boxes too small.

#include "WindowFixture.h"
#include "Timeouts.h"

#include "model/FriendInfo.h"
#include "ui/chats/FriendComponent.h"
#include "ui/chats/FriendSearchDialogComponent.h"
#include "ui/chats/HelloAreaComponent.h"
#include "ui/chats/NotificationWidget.h"
#include "ui/common/AvatarIcon.h"
#include "ui/common/ButtonIcon.h"
#include "ui/common/PlainText.h"
#include "ui/common/ToggleSwitch.h"
#include "ui/conversation/ChatHeaderComponent.h"
#include "ui/conversation/FriendProfileComponent.h"
#include "ui/conversation/MessagingAreaComponent.h"
#include "ui/profile/PhotoEditComponent.h"
#include "ui/profile/ProfileEditorWidget.h"
#include "ui/welcome/GreetWidget.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTimer>

#include <functional>
#include <iostream>
#include <optional>

namespace windowtest {
namespace {

const std::string kLongName = "Maximilian Alexander Fitzgerald-Worthington III";  // 47 characters

// The screen the sizes are checked against: the one the test runs on, which
// the parent test sets for its child processes.
QSize targetScreen() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry().size() : QSize(820, 600);
}

// What a label shows of text: the whole of it inside its box, or a beginning
// ending in "…" inside its box with the whole in the tool tip.
void expectWholeOrElided(QLabel* label, const QString& text, const char* where) {
    SCOPED_TRACE(where);
    ASSERT_NE(label, nullptr);
    ASSERT_TRUE(label->isVisible());
    const QFontMetrics metrics(label->font());
    const int room = label->contentsRect().width();
    for (const QString& line : label->text().split(u'\n'))
        EXPECT_LE(metrics.horizontalAdvance(line), room) << line.toStdString() << " in " << room << " px";
    const QString shown = QString(label->text()).replace(u'\n', u' ');
    if (shown == text) return;
    EXPECT_TRUE(shown.endsWith(u'\u2026')) << "cut without an ellipsis: " << shown.toStdString();
    const QString kept = shown.chopped(1).trimmed();
    EXPECT_TRUE(text.startsWith(kept)) << shown.toStdString();
    EXPECT_FALSE(label->toolTip().isEmpty());
    EXPECT_EQ(label->accessibleName().toStdString(), text.toStdString());
}

// A button that cannot cut its text shows it whole.
void expectWhole(QPushButton* button, const char* where) {
    SCOPED_TRACE(where);
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isVisible());
    EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
}

QRect inParent(QWidget* w, QWidget* root) { return QRect(w->mapTo(root, QPoint(0, 0)), w->size()); }

// The visible widgets of the header row never share a pixel.
void expectNoOverlap(ChatsListComponent* list, const char* where) {
    SCOPED_TRACE(where);
    std::vector<QWidget*> row = {list->getAvatarIcon(), list->getStartChatButton(), list->getHideButton(),
                                 list->getUpdateButton(), list->getStatusLabel(), list->getThemeSwitch()};
    std::vector<QWidget*> shown;
    for (QWidget* w : row)
        if (w->isVisible()) shown.push_back(w);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const QRect a = inParent(shown[i], list);
        EXPECT_TRUE(list->rect().contains(a)) << shown[i]->metaObject()->className() << " leaves the panel";
        for (std::size_t j = i + 1; j < shown.size(); ++j)
            EXPECT_FALSE(a.intersects(inParent(shown[j], list)))
                << shown[i]->metaObject()->className() << " over " << shown[j]->metaObject()->className();
    }
}

// What a top-level widget demands of its screen.
QSize demanded(QWidget* w) { return w->minimumSize().expandedTo(w->minimumSizeHint()); }

void expectFits(QWidget* w, QSize screen, const char* where) {
    SCOPED_TRACE(where);
    ASSERT_NE(w, nullptr);
    const QSize need = demanded(w);
    EXPECT_LE(need.width(), screen.width()) << "needs " << need.width() << " px wide";
    EXPECT_LE(need.height(), screen.height()) << "needs " << need.height() << " px high";
}

TEST_F(WindowTest, HeaderTextsShowWholeOrEndInAnEllipsis) {
    struct Row {
        const char* name;
        std::function<void(ChatsListComponent*)> enter;
        std::function<QWidget*(ChatsListComponent*)> widget;
        QString text;
    };
    const std::vector<Row> rows = {
        {"connection lost", [](ChatsListComponent* l) { l->showConnectionDownLabel(); },
         [](ChatsListComponent* l) { return l->getStatusLabel(); }, "Galactic Silence (Connection Lost)"},
        {"update needed", [](ChatsListComponent* l) { l->showUpdateButton(); },
         [](ChatsListComponent* l) { return l->getUpdateButton(); }, "Cosmic Pause (Update Needed)"},
        {"update loading",
         [](ChatsListComponent* l) {
             l->showUpdateButton();
             l->getUpdateButton()->click();
         },
         [](ChatsListComponent* l) { return l->getUpdateButton(); }, "Quantum Core Loading..."},
        {"hidden", [](ChatsListComponent* l) { l->getHideButton()->click(); },
         [](ChatsListComponent* l) { return l->getHideButton(); }, "  Hidden"},
        {"visible", [](ChatsListComponent*) {}, [](ChatsListComponent* l) { return l->getHideButton(); },
         "  Visible"},
        {"connection lost, then an update",
         [](ChatsListComponent* l) {
             l->showConnectionDownLabel();
             l->showUpdateButton();
         },
         [](ChatsListComponent* l) { return l->getUpdateButton(); }, "Cosmic Pause (Update Needed)"},
    };
    // The narrowest the window allows, 820 and a wide window.
    for (int width : {0, 820, 1280}) {
        for (const Row& row : rows) {
            const std::string where = std::string(row.name) + " at " + std::to_string(width);
            SCOPED_TRACE(where);
            TearDown();
            SetUp();
            addChat("ann_user", 0, 1);
            ChatsWidget* screen = openChatScreen(QSize(1280, 700));
            window->resize(std::max(width, window->minimumSizeHint().width()), 600);
            drain();
            // The state comes while the window keeps its size.
            row.enter(list());
            drain();
            QWidget* w = row.widget(list());
            if (auto* button = qobject_cast<QPushButton*>(w)) {
                EXPECT_EQ(button->text(), row.text);
                expectWhole(button, where.c_str());
            } else {
                expectWholeOrElided(qobject_cast<QLabel*>(w), row.text, where.c_str());
            }
            expectNoOverlap(list(), where.c_str());
            (void)screen;
        }
    }
}

TEST_F(WindowTest, LongNamesEndInAnEllipsisWhereTheyAreShown) {
    Chat* chat = addChat("ann_user", 0, 1);
    chat->friendName = kLongName;
    ChatsWidget* screen = openChatScreen(QSize(820, 600));
    screen->onSetChatMessagingArea(chat, entryOf("ann_user"));
    drain();
    const QString name = QString::fromStdString(kLongName);
    // The split at 820 leaves each half too little for the whole name in bold 14 px.
    expectWholeOrElided(entryOf("ann_user")->findChild<QLabel*>("nameLabel"), name, "chat list entry");
    MessagingAreaComponent* pane = screen->getCurrentMessagingAreaComponent();
    ASSERT_NE(pane, nullptr);
    expectWholeOrElided(pane->getChatHeaderComponent()->findChild<QLabel*>("nameLabel"), name, "conversation header");

    FriendProfileComponent* profile = pane->getFriendProfileComponent();
    profile->show();
    drain();
    expectWholeOrElided(profile->getNameLabel(), "name: " + name, "friend profile");
    EXPECT_FALSE(inParent(profile->getNameLabel(), profile).intersects(inParent(profile->getCloseButton(), profile)))
        << "the name runs under the close button";
    profile->hide();

    NotificationWidget toast(chat, Theme::DARK, screen);
    toast.setTheme(Theme::DARK);
    toast.show();
    drain();
    QLabel* toastName = nullptr;
    for (QLabel* l : toast.findChildren<QLabel*>())
        if (l->accessibleName() == name) toastName = l;
    expectWholeOrElided(toastName, name, "notification name");
    QPushButton* showHidden = nullptr;
    for (QPushButton* b : toast.findChildren<QPushButton*>())
        if (b->text() == "Show hidden") showHidden = b;
    expectWhole(showHidden, "notification's Show hidden");
    toast.hide();
}

TEST_F(WindowTest, SearchCardsHoldTwoLinesOfANameAtOneHeight) {
    openChatScreen(QSize(1280, 700));
    list()->getSearchEdit()->setText("ma");
    std::vector<FriendInfo*> found;
    const std::vector<std::pair<std::string, std::string>> people = {
        {"short_user", "Ann"},
        {"two_user", "Annabelle Margaret Clementine"},
        {"long_user", "Annabelle Margaret Clementine Josephine Wilhelmina Bartholomew-Smythe"},
    };
    for (const auto& [login, name] : people) {
        auto* info = new FriendInfo;
        info->setLogin(login);
        info->setLoginHash(sha256Hex(login));
        info->setName(name);
        found.push_back(info);
    }
    list()->getFriendSearchDialogComponent()->supplyNewFriendsList(found);
    drain();
    const auto& cards = list()->getFriendSearchDialogComponent()->getFriendComponents();
    ASSERT_EQ(cards.size(), 3u);
    std::optional<int> avatarTop, labelTop;
    for (const auto& [login, name] : people) {
        SCOPED_TRACE(login);
        FriendComponent* card = cards.at(sha256Hex(login));
        QLabel* label = card->findChild<QLabel*>("nameLabel");
        ASSERT_NE(label, nullptr);
        expectWholeOrElided(label, QString::fromStdString(name), "search card");
        EXPECT_LE(label->text().count(u'\n') + 1, 2);
        // Descenders included: the label's lines fit inside it, and it inside the card.
        const QFontMetrics metrics(label->font());
        EXPECT_GE(label->contentsRect().height(),
                  label->text().count(u'\n') * metrics.lineSpacing() + std::max(metrics.height(), metrics.lineSpacing()));
        EXPECT_TRUE(card->rect().contains(inParent(label, card)));
        auto* avatar = card->findChild<AvatarIcon*>();
        ASSERT_NE(avatar, nullptr);
        const int top = inParent(avatar, card).top();
        const int textTop = inParent(label, card).top();
        if (!avatarTop) avatarTop = top, labelTop = textTop;
        EXPECT_EQ(top, *avatarTop) << "cards of different name lengths at different heights";
        EXPECT_EQ(textTop, *labelTop);
    }
}

TEST_F(WindowTest, TheEmptyPaneLabelIsHighEnoughForItsRoundCorners) {
    ChatsWidget* screen = openChatScreen(QSize(1280, 700));
    // The empty pane has no meta-object of its own: found by its place, not by findChild.
    auto* hello = dynamic_cast<HelloAreaComponent*>(screen->getSplitter()->widget(1));
    ASSERT_NE(hello, nullptr);
    QLabel* label = hello->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    // Its style sheet rounds the corners by 20 px: above half the height they are cut flat.
    EXPECT_GE(label->height(), 40);
}

TEST_F(WindowTest, OpeningAChatOnANarrowWindowShowsItAtOnce) {
    Chat* ann = addChat("ann_user", 0, 3);
    Chat* bob = addChat("bob_user", 1, 3);
    ChatsWidget* screen = openChatScreen(QSize(1280, 700));
    window->resize(std::max(window->minimumSizeHint().width(), 600), 600);
    drain();
    ASSERT_LT(screen->width(), 800);
    for (Chat* chat : {ann, bob}) {
        SCOPED_TRACE(chat->friendLogin);
        const std::string login = chat->friendLogin;
        // A click on the entry, as the user makes it; no resize follows.
        QTest::mouseClick(entryOf(login), Qt::LeftButton);
        if (chat == bob) {
            // From an open chat back to the list is not possible here; a notification opens the next.
            screen->onNotificationClicked(bob);
            window->showNormal();
            window->resize(std::max(window->minimumSizeHint().width(), 600), 600);
        }
        QCoreApplication::processEvents();
        MessagingAreaComponent* pane = screen->getCurrentMessagingAreaComponent();
        ASSERT_NE(pane, nullptr);
        EXPECT_EQ(pane->getChat(), chat);
        EXPECT_TRUE(pane->isVisible());
        EXPECT_GT(pane->width(), 0);
        EXPECT_GT(pane->height(), 0);
        EXPECT_EQ(screen->getSplitter()->sizes().value(0), 0) << "the list still takes the width";
    }
}

TEST_F(WindowTest, EveryScreenFitsTheScreen) {
    const QSize screen = targetScreen();
    std::cout << "screen " << screen.width() << "x" << screen.height() << std::endl;
    SCOPED_TRACE(std::to_string(screen.width()) + "x" + std::to_string(screen.height()));

    // The welcome screen with a long name, then the chat screen after it.
    client->getConfigManager()->name = kLongName;
    window->setupGreetWidget();
    window->show();
    drain();
    expectFits(window, screen, "welcome screen");
    window->resize(screen);
    drain();
    // Where what it holds fits, the welcome screen shows no scroll bar: on the whole screen and
    // in the narrowest window, in both themes (grabbed, so that the layout has settled).
    for (Theme theme : {Theme::LIGHT, Theme::DARK}) {
        window->setCurrentTheme(theme);
        window->setupGreetWidget();
        for (int width : {screen.width(), 0}) {
            SCOPED_TRACE(std::string(isLightTheme(theme) ? "light" : "dark") + (width ? ", whole screen" : ", narrowest"));
            window->resize(width ? width : demanded(window).width(), screen.height());
            drain();
            (void)window->grab();
            drain();
            ASSERT_NE(window->getGreetWidget(), nullptr);
            auto* area = window->getGreetWidget()->findChild<QScrollArea*>("welcomeScroll");
            auto* buttons = window->getGreetWidget()->findChild<QWidget*>("welcomeButtons");
            ASSERT_TRUE(area && area->widget() && buttons);
            ASSERT_TRUE(area->isVisible());
            const QSize content = area->widget()->sizeHint();
            if (content.height() + buttons->sizeHint().height() <= window->height()) {
                EXPECT_FALSE(area->verticalScrollBar()->isVisible()) << content.height() << " px in " << area->height();
                EXPECT_EQ(area->verticalScrollBar()->maximum(), 0);
            }
            if (area->widget()->minimumSizeHint().width() <= screen.width()) {
                EXPECT_FALSE(area->horizontalScrollBar()->isVisible()) << window->width() << " px wide";
                EXPECT_EQ(area->horizontalScrollBar()->maximum(), 0);
            }
        }
    }
    window->setCurrentTheme(Theme::DARK);
    window->setupGreetWidget();
    window->resize(screen);
    drain();
    for (const char* text : {"Choose a photo", "Continue", "skip"}) {
        QPushButton* found = nullptr;
        for (QPushButton* b : window->findChildren<QPushButton*>())
            if (b->text() == text) found = b;
        ASSERT_NE(found, nullptr) << text;
        EXPECT_TRUE(window->rect().contains(inParent(found, window))) << text << " is off the window";
    }

    addChat("ann_user", 0, 1)->friendName = kLongName;
    window->setupChatsWidget();
    drain();
    expectFits(window, screen, "chat screen");
    list()->showConnectionDownLabel();
    drain();
    expectFits(window, screen, "chat screen, connection lost");
    list()->showUpdateButton();
    drain();
    expectFits(window, screen, "chat screen, update needed");

    // The profile editor's dialog on each of its pages.
    ProfileEditorWidget* editor = list()->getProfileEditorWidget();
    ASSERT_NE(editor, nullptr);
    const QRect area = window->screen()->availableGeometry();
    for (const char* page : {"fields", "photo", "password"}) {
        SCOPED_TRACE(page);
        QTimer::singleShot(0, window, [&, page] {
            if (std::string(page) == "photo") editor->setPhotoEditor();
            if (std::string(page) == "password") editor->setPasswordEditor();
            drain();
            QDialog* dialog = list()->getProfileEditorDialog();
            ASSERT_NE(dialog, nullptr);
            EXPECT_TRUE(area.contains(dialog->frameGeometry())) << "the dialog leaves the screen";
            const QSize need = demanded(editor) + QSize(ProfileEditorWidget::kDialogFrame,
                                                        ProfileEditorWidget::kDialogFrame);
            EXPECT_LE(need.height(), area.height());
            EXPECT_LE(editor->height() + ProfileEditorWidget::kDialogFrame, area.height());
            QWidget* shown = std::string(page) == "photo" ? static_cast<QWidget*>(editor->getPhotoEditComponent())
                                                          : nullptr;
            if (shown) {
                for (const char* text : {"Choose a photo", "Save", "cancel"}) {
                    QPushButton* found = nullptr;
                    for (QPushButton* b : shown->findChildren<QPushButton*>())
                        if (b->text() == text) found = b;
                    ASSERT_NE(found, nullptr) << text;
                    EXPECT_TRUE(editor->rect().contains(inParent(found, editor))) << text << " is cut off";
                }
            }
            editor->setFieldsEditor();
            dialog->reject();
        });
        list()->openEditUserDialogWidnow();
        drain();
    }
}

// A suite of its own, so that it runs in a process of its own: after a
// QProcess child, GCC 12's ThreadSanitizer takes its parent for a forked
// child (its clone interceptor runs the child's after-fork step in the shared
// address space) and stops the process at its next new thread.
class ScreensInChildren : public WindowTest {};

TEST_F(ScreensInChildren, EveryScreenFitsSmallScreensAndScaledOnes) {
    if (qEnvironmentVariableIsSet("VESPERIN_FIT_CHILD")) GTEST_SKIP() << "run by the parent only";
    // The checks above again, each in a process of its own on a screen of the given size and scale.
    struct Row {
        int width, height;
        const char* scale;
    };
    for (const Row& row : {Row{820, 600, "1"}, Row{1280, 800, "1.5"}}) {
        const std::string where = std::to_string(row.width) + "x" + std::to_string(row.height) + " at " + row.scale;
        SCOPED_TRACE(where);
        const QString config = QDir::current().absoluteFilePath(QString("screen-%1x%2.json").arg(row.width).arg(row.height));
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QString(R"({"screens": [{"name": "fit", "x": 0, "y": 0, "width": %1, "height": %2,)"
                           R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                       .arg(row.width)
                       .arg(row.height)
                       .toUtf8());
        file.close();
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen:configfile=" + config);
        env.insert("QT_SCALE_FACTOR", row.scale);
        env.insert("VESPERIN_FIT_CHILD", "1");
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_filter=WindowTest.EveryScreenFitsTheScreen:WindowTest.HeaderTextsShowWholeOrEndInAnEllipsis"});
        ASSERT_TRUE(child.waitForStarted());
        ASSERT_TRUE(child.waitForFinished(testutil::scaledMs(240000)));
        const QByteArray output = child.readAll();
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains("[  PASSED  ] 2 tests")) << output.toStdString();
        // The child saw the screen meant, in its own units.
        const double scale = QString(row.scale).toDouble();
        const QString seen = QString("screen %1x%2").arg(qRound(row.width / scale)).arg(qRound(row.height / scale));
        EXPECT_TRUE(output.contains(seen.toUtf8())) << seen.toStdString() << "\n" << output.toStdString();
    }
}

}  // namespace
}  // namespace windowtest
