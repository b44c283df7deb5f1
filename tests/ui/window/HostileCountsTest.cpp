// Counts a friend or the server chooses: a profile with thousands of chats, a
// search reply with thousands of users. What one turn of the GUI thread does
// stays bounded: the chat list builds its entries a slice a turn after
// sign-in, the search strip its cards as it is scrolled to them; every entry
// and every result is still there to reach, and whatever arrives for an entry
// not built yet shows on it.

#include "Timeouts.h"
#include "UiTestUtil.h"
#include "WindowFixture.h"

#include "model/Avatar.h"
#include "model/FriendInfo.h"
#include "ui/chats/FriendComponent.h"
#include "ui/chats/FriendSearchDialogComponent.h"
#include "ui/common/AvatarIcon.h"

#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace windowtest {
namespace {

constexpr int kCount = 3000;

// A ceiling, not a speed target (the benchmarks measure speed): a turn that
// builds a bounded slice takes 20 to 30 ms, up to 60 on a machine loaded past
// its processors; building thousands of entries or cards at once took 0.4 to
// 11 s. Twice a 50 ms turn, stretched by the tests' wait factor, keeps both far
// from it.
double turnCeilingMs() { return 2 * 50.0 * testutil::timeoutScale(); }

class HostileCountsTest : public WindowTest {
protected:
    // One turn of the GUI thread: step, then one pass of the event loop. Keeps the longest.
    void turn(const std::function<void()>& step = {}) {
        const double start = uitest::threadCpuMs();
        if (step) step();
        QCoreApplication::processEvents();
        longest = std::max(longest, uitest::threadCpuMs() - start);
        ++turns;
    }
    // Turns until done holds; false when the scaled ceiling passed first.
    bool turnsUntil(const std::function<bool()>& done, const std::function<void()>& step = {}) {
        const auto deadline = std::chrono::steady_clock::now() + testutil::scaled(std::chrono::seconds(60));
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            turn(step);
        }
        return true;
    }
    void expectTurnsBounded(const char* what) {
        std::cout << what << ": the longest of " << turns << " turns took " << longest << " ms of GUI-thread CPU\n";
        EXPECT_LE(longest, turnCeilingMs()) << what << ": a turn took " << longest << " ms of GUI-thread CPU ("
                                            << turns << " turns)";
    }

    double longest = 0;
    int turns = 0;
};

std::string user(int i) { return "user" + std::to_string(i); }

QColor avatarCentre(QWidget* widget) {
    auto* icon = widget->findChild<AvatarIcon*>();
    return icon ? icon->icon().pixmap(50).toImage().pixelColor(25, 25) : QColor();
}

TEST_F(HostileCountsTest, ThousandsOfChatsAtSignInComeASliceATurnWithWhatArrivedMeanwhile) {
    // The screen's own making is the same for one chat: the reference, in this run.
    auto signIn = [&] {
        const double start = uitest::threadCpuMs();
        window->setupChatsWidget();
        window->show();
        QCoreApplication::processEvents();
        return uitest::threadCpuMs() - start;
    };
    addChat(user(0), 0, 1);
    window->resize(1200, 700);
    const double oneChat = signIn();
    for (int i = 1; i < kCount; ++i) addChat(user(i), i, 1, /*read*/ i % 2 == 0);
    const double manyChats = signIn();
    EXPECT_LE(manyChats, oneChat + turnCeilingMs())
        << "signing in with 3000 chats took " << manyChats << " ms of GUI-thread CPU, with one " << oneChat;
    ChatsWidget* screen = window->getChatsWidget();
    ASSERT_NE(screen, nullptr);
    ASSERT_GT(screen->entriesWaiting(), 0u) << "every entry was built in the first turn";

    // What the client reports for chats whose entries are not built yet: a status, a
    // picture, a message (which moves its chat to the top) and files on their way.
    Chat* online = nullptr;
    Chat* pictured = nullptr;
    Chat* messaged = nullptr;
    Message* message = new Message;
    message->text = "late news";
    message->time = "11:00";
    message->id = "{55555555-0000-0000-0000-000000000005}";
    Avatar* picture = new Avatar;
    picture->data = uitest::pngBytes(Qt::red, 40);
    picture->size = picture->data.size();
    {
        auto lock = client->lockState();
        online = client->chats().at(sha256Hex(user(2999)));
        online->friendLastSeen = "online";
        pictured = client->chats().at(sha256Hex(user(2500)));
        pictured->hasAvatar = true;
        pictured->avatar = picture;
        messaged = client->chats().at(sha256Hex(user(2000)));
        messaged->messages.push_back(message);
    }
    std::thread([&] {
        worker->setFriendStatus(sha256Hex(user(2999)), "online");
        worker->setFriendAvatar(picture, user(2500));
        worker->onMessageReceived(sha256Hex(user(2000)), message);
        worker->showIncomingFilesIndicator(sha256Hex(user(1500)));
    }).join();

    ASSERT_TRUE(turnsUntil([&] { return screen->entriesWaiting() == 0; }));
    ASSERT_TRUE(uitest::settleDecodes());
    QCoreApplication::processEvents();
    expectTurnsBounded("3000 chats at sign-in");

    ASSERT_EQ(list()->getChatComponents().size(), static_cast<std::size_t>(kCount));
    std::vector<std::string> expected{user(2000)};
    for (int i = 0; i < kCount; ++i)
        if (i != 2000) expected.push_back(user(i));
    EXPECT_EQ(namesInListOrder(), expected);
    EXPECT_TRUE(entryOf(user(2999))->online());
    EXPECT_FALSE(entryOf(user(2998))->online());
    EXPECT_EQ(entryOf(user(2000))->previewText(), ChatComponent::previewOf("late news"));
    EXPECT_TRUE(entryOf(user(2000))->isUnreadDotShown());
    EXPECT_EQ(entryOf(user(1500))->previewText(), "Files arriving securely... ");
    EXPECT_EQ(avatarCentre(entryOf(user(2500))), QColor(Qt::red));
    EXPECT_NE(avatarCentre(entryOf(user(2501))), QColor(Qt::red));
    // Built from its chat as it was then: the history's unread message shows.
    EXPECT_TRUE(entryOf(user(2777))->isUnreadDotShown());
    EXPECT_FALSE(entryOf(user(2778))->isUnreadDotShown());
}

TEST_F(HostileCountsTest, ThousandsOfSearchResultsAreBuiltAsTheStripReachesThemAndAllCanBeReached) {
    openChatScreen();
    drain();
    list()->getSearchEdit()->setText("user");
    drain();
    FriendSearchDialogComponent* search = list()->getFriendSearchDialogComponent();
    ASSERT_NE(search, nullptr);

    // Every tenth user has a picture, which arrives after the reply.
    std::vector<FriendInfo*> found;
    std::vector<std::string> hashes, pictured;
    for (int i = 0; i < kCount; ++i) {
        auto* info = new FriendInfo;
        info->setLogin(user(i));
        info->setLoginHash(sha256Hex(user(i)));
        info->setName("Found " + std::to_string(i));
        info->setHasAvatar(i % 10 == 0);
        found.push_back(info);
        (i % 10 == 0 ? pictured : hashes).push_back(sha256Hex(user(i)));
    }
    turn([&] { std::thread([&] { worker->supplyNewFriendsList(found); }).join(); });
    std::thread([&] {
        for (const std::string& hash : pictured) {
            auto* avatar = new Avatar;
            avatar->data = uitest::pngBytes(Qt::blue, 8);
            avatar->size = avatar->data.size();
            worker->supplyAvatar(avatar, hash);
        }
    }).join();
    // Without scrolling, the strip builds what its view reaches and stops there.
    for (int i = 0; i < 20; ++i) turn();
    EXPECT_EQ(search->resultCount(), static_cast<std::size_t>(kCount));
    EXPECT_EQ(search->dueCount(), static_cast<std::size_t>(kCount));
    EXPECT_GT(search->getFriendComponents().size(), 0u);
    EXPECT_LT(search->getFriendComponents().size(), 100u) << "cards built far past the view";

    // The user scrolls to the end again and again: every result gets its card.
    QScrollBar* bar = search->getScrollArea()->horizontalScrollBar();
    ASSERT_TRUE(turnsUntil([&] { return search->getFriendComponents().size() == static_cast<std::size_t>(kCount); },
                           [&] { bar->setValue(bar->maximum()); }));
    ASSERT_TRUE(uitest::settleDecodes());
    expectTurnsBounded("3000 search results");

    // Left to right: the results without a picture in the reply's order, then those whose picture came.
    std::vector<std::string> expected = hashes;
    expected.insert(expected.end(), pictured.begin(), pictured.end());
    std::vector<std::pair<int, std::string>> byPlace;
    QWidget* strip = search->getScrollArea()->widget();
    for (const auto& [hash, card] : search->getFriendComponents())
        byPlace.emplace_back(card->mapTo(strip, QPoint(0, 0)).x(), hash);
    std::sort(byPlace.begin(), byPlace.end());
    std::vector<std::string> shown;
    for (const auto& [x, hash] : byPlace) shown.push_back(hash);
    EXPECT_EQ(shown, expected);
}

}  // namespace
}  // namespace windowtest
