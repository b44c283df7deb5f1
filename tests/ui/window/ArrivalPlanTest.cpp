// The plan for the messages of one queued call of the bridge: which chats get
// them, in which order, and what each chat's entry and pane are told.

#include "model/Chat.h"
#include "model/Message.h"
#include "model/Utils.h"
#include "ui/window/ArrivalPlan.h"

#include <gtest/gtest.h>

#include <QString>

#include <algorithm>
#include <deque>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace arrivalplantest {
namespace {

using arrivalplan::Candidate;
using arrivalplan::Plan;

// Prefixes "#" so a hash never equals its login; a plan that used one in place of the other would
// look under the wrong key.
std::string hashOf(const std::string& login) {
    return "#" + login;
}

// A scene as the bridge gathers it: a chat's arrivals are in its history unless taken out.
struct Scene {
    // The input handed to arrivalplan::plan.
    arrivalplan::Scene scene;
    // A deque keeps each Message at its address as more are added, so the pointers held in
    // arrivals, inHistory and mine stay valid.
    std::deque<Message> store;

    // Adds one candidate keyed by the hash of login, at layout index 0 and without a pane unless
    // told otherwise.
    Candidate& chat(const std::string& login, int layoutIndex = 0, bool hasPane = false) {
        Candidate& c = scene.candidates.emplace_back();
        c.loginHash = hashOf(login);
        c.login = login;
        c.layoutIndex = layoutIndex;
        c.hasPane = hasPane;
        return c;
    }
    // Answers the first candidate with the login, so for twins the first one. It throws so that a
    // misspelt login fails the test at once.
    Candidate& candidate(const std::string& login) {
        for (Candidate& c : scene.candidates)
            if (c.login == login) return c;
        throw std::logic_error("no chat " + login);
    }
    // Each text is the login plus the store size at that moment, so the third message stored, one
    // for "a", reads "a 3", and no two texts are equal. The message enters inHistory, and mine if
    // it is the user's, of every candidate with that login, twins included. A login without a
    // candidate gets only the arrival.
    Message* arrive(const std::string& login, bool mine = false, bool file = false) {
        Message& m = store.emplace_back();
        m.text = login + " " + std::to_string(store.size());
        m.isMine = mine;
        if (file) m.files.emplace_back();
        scene.arrivals.push_back({hashOf(login), &m});
        for (Candidate& c : scene.candidates)
            if (c.login == login) {
                c.inHistory.insert(&m);
                if (mine) c.mine.insert(&m);
            }
        return &m;
    }
    // One arrival per letter, each for the chat of that letter.
    std::vector<Message*> arriveAll(const std::string& letters) {
        std::vector<Message*> made;
        for (char letter : letters) made.push_back(arrive(std::string(1, letter)));
        return made;
    }
    Plan plan() const { return arrivalplan::plan(scene); }
    std::string loginOf(const arrivalplan::ChatSteps& steps) const {
        return scene.candidates[steps.candidate].login;
    }
    // Joins the logins in plan order; with one-letter logins this reads like "acb".
    std::string order(const Plan& plan) const {
        std::string logins;
        for (const auto& steps : plan) logins += loginOf(steps);
        return logins;
    }
};

TEST(ArrivalPlan, ChatsComeInTheOrderOfTheirLastArrivalEachWithItsMessagesInOrder) {
    struct Row {
        const char* arrivals;
        const char* order;  // the last one ends on top
    };
    // For "abcacb" the last arrivals are a at 3, c at 4 and b at 5, giving "acb". In "bbbbab", a's
    // only arrival at 4 precedes b's last at 5, giving "ab". No arrivals give an empty plan.
    const Row rows[] = {
        {"abcacb", "acb"}, {"abcabca", "bca"}, {"aaabbbccc", "abc"}, {"cba", "cba"},
        {"a", "a"},        {"", ""},           {"bbbbab", "ab"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arrivals);
        Scene s;
        for (const char* login : {"a", "b", "c"}) s.chat(login);
        const std::vector<Message*> made = s.arriveAll(row.arrivals);
        const Plan plan = s.plan();
        EXPECT_EQ(s.order(plan), row.order);
        for (const auto& steps : plan) {
            std::vector<Message*> own;
            // Collects this chat's own messages in arrival order to compare with its steps.
            for (std::size_t i = 0; i < made.size(); ++i)
                if (std::string(1, row.arrivals[i]) == s.loginOf(steps)) own.push_back(made[i]);
            EXPECT_EQ(steps.messages, own) << s.loginOf(steps);
            EXPECT_EQ(steps.preview, QString::fromStdString(own.back()->text)) << "the newest one's";
        }
    }
}

TEST(ArrivalPlan, ThePreviewIsTheNewestMessagesTextOrFileForOneWithFiles) {
    struct Row {
        const char* name;
        std::vector<bool> files;  // per message, oldest first
        bool showsFile;
    };
    const Row rows[] = {
        {"text", {false}, false},
        {"a file", {true}, true},
        {"a text after a file", {true, false}, false},
        {"a file after a text", {false, true}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Scene s;
        s.chat("a");
        s.chat("b");
        Message* newest = nullptr;
        // Each message for a is followed by one for b, so b's arrival comes last and the plan is
        // always a then b.
        for (bool file : row.files) {
            newest = s.arrive("a", false, file);
            newest->text = file ? "caption" : "said";
            s.arrive("b");
        }
        const Plan plan = s.plan();
        ASSERT_EQ(s.order(plan), "ab");
        EXPECT_EQ(plan[0].preview, row.showsFile ? QStringLiteral("file") : QStringLiteral("said"));
        EXPECT_EQ(plan[0].preview, preview::ofArrival(*newest));
    }
}

TEST(ArrivalPlan, EveryChatButTheOpenOneGetsTheUnreadDot) {
    // "" opens no chat and "z" opens one without arrivals, so in both cases a and b both get the
    // dot, and z never appears in the plan.
    for (const std::string open : {"", "a", "b", "z"}) {
        SCOPED_TRACE("open: " + open);
        Scene s;
        s.chat("a");
        s.chat("b");
        s.chat("z");
        s.scene.openLogin = open;
        s.arriveAll("abab");
        for (const auto& steps : s.plan())
            EXPECT_EQ(steps.unreadDot, s.loginOf(steps) != open) << s.loginOf(steps);
    }
}

// Carries out the plan's moves on real chats, as the bridge does, and checks each
// pop-up against the index the chat has at its turn.
void expectPopUpsMatchTheLiveIndexes(const Scene& s, const Plan& plan) {
    std::vector<std::unique_ptr<Chat>> owned;
    // chats holds only the listed candidates, by hash: the set whose indexes get shifted. byLogin
    // finds every candidate's chat.
    std::unordered_map<std::string, Chat*> chats, byLogin;
    for (const Candidate& c : s.scene.candidates) {
        Chat* chat = owned.emplace_back(std::make_unique<Chat>()).get();
        chat->friendLogin = c.login;
        chat->layoutIndex = c.layoutIndex;
        byLogin[c.login] = chat;
        if (c.listed) chats[c.loginHash] = chat;
    }
    // Listed chats with no arrival are shifted too, and change nothing.
    for (int i = 0; i < 3; ++i) {
        Chat* chat = owned.emplace_back(std::make_unique<Chat>()).get();
        chat->friendLogin = "idle" + std::to_string(i);
        chat->layoutIndex = 50 + i;
        chats[hashOf(chat->friendLogin)] = chat;
    }
    for (const auto& steps : plan) {
        Chat* chat = byLogin[s.loginOf(steps)];
        // A pop-up is right exactly when the chat is not at index 0 at its turn, counting the
        // shifts made by the chats before it.
        EXPECT_EQ(steps.popUp, chat->layoutIndex != 0) << s.loginOf(steps) << " at " << chat->layoutIndex;
        if (steps.popUp) shiftLayoutIndexesForMoveToTop(chats, chat);
        // A chat that did not pop up was already at 0.
        chat->layoutIndex = 0;
    }
}

TEST(ArrivalPlan, AChatPopsUpWhenItIsNotOnTopAtItsTurn) {
    struct Row {
        const char* name;
        std::vector<int> indexes;  // of a, b, c; -1: not among the client's chats, at 0
        const char* arrivals;
        const char* popUps;  // in the plan's order, 1 for a pop-up
    };
    const int unplaced = Chat::kUnplaced;
    // In "ca", c at 2 pops up and shifts a from 0 to 1, so a pops up too: "11". In "ac", a is
    // still on top at its turn: "01". In the last row a is unlisted, so b's pop-up does not shift
    // it and a stays at 0: "10".
    const Row rows[] = {
        {"already on top", {0, 1, 2}, "a", "0"},
        {"further down", {0, 1, 2}, "c", "1"},
        {"the top one pushed down by an earlier one", {0, 1, 2}, "ca", "11"},
        {"the top one first", {0, 1, 2}, "ac", "01"},
        {"each pushes the next", {2, 0, 1}, "abc", "111"},
        {"one on top moves none", {1, 0, 2}, "ba", "01"},
        {"an unplaced chat pushes every placed one", {0, unplaced, 1}, "ba", "11"},
        {"a chat gone from the client is not pushed", {-1, 2, 1}, "ba", "10"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Scene s;
        for (int i = 0; i < 3; ++i) {
            // A -1 places the chat at 0 and leaves it unlisted.
            Candidate& c = s.chat(std::string(1, static_cast<char>('a' + i)), std::max(row.indexes[i], 0));
            c.listed = row.indexes[i] >= 0;
        }
        s.arriveAll(row.arrivals);
        const Plan plan = s.plan();
        std::string popUps;
        for (const auto& steps : plan) popUps += steps.popUp ? '1' : '0';
        EXPECT_EQ(popUps, row.popUps);
        expectPopUpsMatchTheLiveIndexes(s, plan);
    }
}

TEST(ArrivalPlan, PopUpsMatchTheLiveIndexesForAnyLayoutAndArrivals) {
    // Each seed fixes the layout and the arrivals, and SCOPED_TRACE names it, so a failing case
    // can be found again.
    for (unsigned seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        Scene s;
        std::vector<int> indexes = {0, 1, 2, 3, 4, 5};
        std::shuffle(indexes.begin(), indexes.end(), rng);
        for (int i = 0; i < 6; ++i) {
            Candidate& c = s.chat(std::string(1, static_cast<char>('a' + i)),
                                  rng() % 5 == 0 ? Chat::kUnplaced : indexes[i]);
            c.listed = rng() % 6 != 0;
        }
        std::string arrivals;
        for (std::size_t n = 1 + rng() % 12; n > 0; --n) arrivals += static_cast<char>('a' + rng() % 6);
        s.arriveAll(arrivals);
        expectPopUpsMatchTheLiveIndexes(s, s.plan());
    }
}

TEST(ArrivalPlan, MessagesGoneFromTheHistoryAndArrivalsWithoutAnEntryAreDropped) {
    Scene s;
    s.chat("a");
    s.chat("b");
    Message* a1 = s.arrive("a");
    Message* b1 = s.arrive("b");
    Message* a2 = s.arrive("a");
    Message* c1 = s.arrive("c");  // no entry
    Message* b2 = s.arrive("b");
    Message* a3 = s.arrive("a");
    // Without a3, a's last counted arrival is a2, the third one, which comes before b2, the fifth,
    // so the order is "ab" rather than "ba".
    s.candidate("a").inHistory.erase(a3);  // gone: it no longer counts for the order
    s.candidate("b").inHistory.erase(b1);
    (void)c1;
    Plan plan = s.plan();
    ASSERT_EQ(s.order(plan), "ab");
    EXPECT_EQ(plan[0].messages, (std::vector<Message*>{a1, a2}));
    EXPECT_EQ(plan[0].preview, QString::fromStdString(a2->text));
    EXPECT_EQ(plan[1].messages, (std::vector<Message*>{b2}));

    // A chat whose messages all went has nothing to do.
    s.candidate("b").inHistory.clear();
    // With nothing left in its history, b drops out of the plan altogether.
    plan = s.plan();
    EXPECT_EQ(s.order(plan), "a");
}

TEST(ArrivalPlan, TheFirstEntryOfAHashGetsItsArrivals) {
    Scene s;
    s.chat("a", 3);
    s.chat("b");
    // A second candidate for "a", at index 0 while the first is at 3.
    Candidate& twin = s.chat("a", 0);
    Message* m = s.arrive("a");
    twin.inHistory.clear();  // as the bridge describes it: the plan must not look at it
    const Plan plan = s.plan();
    ASSERT_EQ(plan.size(), 1u);
    // Candidate 0 is the first one, and its index 3 makes it pop up, which the twin at 0 would
    // not.
    EXPECT_EQ(plan[0].candidate, 0u);
    EXPECT_EQ(plan[0].messages, std::vector<Message*>{m});
    EXPECT_TRUE(plan[0].popUp);
}

TEST(ArrivalPlan, ThePaneGetsWhatItDoesNotHoldYet) {
    struct Row {
        const char* name;
        bool hasPane;
        std::vector<bool> held;  // per message
        std::vector<int> added;  // indexes of the messages added, in order
    };
    const Row rows[] = {
        {"no pane", false, {false, false, false}, {}},
        {"holds none", true, {false, false, false}, {0, 1, 2}},
        {"holds some", true, {true, false, true}, {1}},
        {"holds the first", true, {true, false, false}, {1, 2}},
        {"holds all", true, {true, true, true}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Scene s;
        s.chat("a", 0, row.hasPane);
        const std::vector<Message*> made = s.arriveAll("aaa");
        // heldByPane marks the messages the pane already shows.
        for (std::size_t i = 0; i < made.size(); ++i)
            if (row.held[i]) s.candidate("a").heldByPane.insert(made[i]);
        const Plan plan = s.plan();
        ASSERT_EQ(plan.size(), 1u);
        // Every message is still notified; only addToPane leaves out the held ones, keeping
        // arrival order.
        EXPECT_EQ(plan[0].messages, made) << "each notified";
        std::vector<Message*> expected;
        for (int i : row.added) expected.push_back(made[static_cast<std::size_t>(i)]);
        EXPECT_EQ(plan[0].addToPane, expected);
    }
}

TEST(ArrivalPlan, TheOpenPaneScrollsDownOnlyForAFriendsMessageAddedNearItsEnd) {
    struct Row {
        const char* name;
        std::string open;
        bool nearEnd;
        bool hasPane;
        std::vector<bool> mine;  // per message
        std::vector<bool> held;
        bool scrollsDown;
    };
    // In "the friend's already held", the friend's message is held and only the user's own is
    // added, so nothing scrolls.
    const Row rows[] = {
        {"open, near the end, a friend's", "a", true, true, {false}, {false}, true},
        {"another chat open", "b", true, true, {false}, {false}, false},
        {"none open", "", true, true, {false}, {false}, false},
        {"not near the end", "a", false, true, {false}, {false}, false},
        {"only mine", "a", true, true, {true, true}, {false, false}, false},
        {"mine and a friend's", "a", true, true, {true, false}, {false, false}, true},
        {"the friend's already held", "a", true, true, {false, true}, {true, false}, false},
        {"no pane", "a", true, false, {false}, {false}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Scene s;
        s.chat("a", 0, row.hasPane);
        s.chat("b", 1, true);
        s.scene.openLogin = row.open;
        s.scene.openNearEnd = row.nearEnd;
        // Each message for a is followed by one for b, so the plan is a then b.
        for (std::size_t i = 0; i < row.mine.size(); ++i) {
            Message* m = s.arrive("a", row.mine[i]);
            if (row.held[i]) s.candidate("a").heldByPane.insert(m);
            s.arrive("b");
        }
        const Plan plan = s.plan();
        ASSERT_EQ(s.order(plan), "ab");
        EXPECT_EQ(plan[0].scrollDown, row.scrollsDown);
        // Every message for b is a friend's, is not held, and b has a pane, so b scrolls down
        // exactly when it is open and near the end.
        EXPECT_EQ(plan[1].scrollDown, row.open == "b" && row.nearEnd) << "a friend's message for b";
    }
}

}  // namespace
}  // namespace arrivalplantest
