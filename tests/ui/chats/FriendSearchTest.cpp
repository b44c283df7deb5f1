// The friend-search strip: cards and the not-found label, avatars arriving
// later, login hashes that must never name a file, and opening or creating a
// chat from a card.

#include "UiTestUtil.h"
#include "welcome/SignedInFixture.h"

#include "TestKeys.h"
#include "model/Chat.h"
#include "model/FriendInfo.h"
#include "ui/chats/FriendComponent.h"
#include "ui/chats/FriendSearchDialogComponent.h"
#include "ui/chats/FriendSearchHost.h"
#include "ui/common/AvatarIcon.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QLabel>
#include <QLineEdit>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testutil::testKey;

// Stands in for the chat list: it hands the strip the test's client and search edit, and records
// each request to open a known chat by login hash or to show a new one, so a test can tell which
// way a click went.
class RecordingSearchHost : public QObject, public FriendSearchHost {
public:
    explicit RecordingSearchHost(Client* client) : client(client) {}
    Client* getClient() override { return client; }
    QLineEdit* getSearchEdit() override { return &edit; }
    void openChatOf(const std::string& loginHash) override { opened.push_back(loginHash); }
    void showNewChat(Chat* chat) override { shown.push_back(chat); }

    Client* client;
    QLineEdit edit;
    std::vector<std::string> opened;
    // Chats passed to showNewChat; they also sit in client.chats(), which the fixture's destructor
    // frees.
    std::vector<Chat*> shown;
};

class FriendSearchTest : public uitest::SignedInTest {
protected:
    // host is declared before strip, so it is built first and the strip gets a live host; members
    // are destroyed in reverse, strip first.
    FriendSearchTest() : host(&client), strip(nullptr, &host, Theme::DARK) {
        strip.hide();  // as the chat list leaves it
        // The query the results answer; a click on a card must clear it.
        host.edit.setText("bo");
    }
    // Chats are raw pointers held in the client's map, so each is freed under the state lock and
    // the map is emptied.
    ~FriendSearchTest() override {
        auto lock = client.lockState();
        for (auto& [hash, chat] : client.chats()) delete chat;
        client.chats().clear();
    }

    // The login hash is sha256Hex of the login and the key is test key 1, which the new-chat test
    // later finds on the created chat.
    static FriendInfo* found(const std::string& login, const std::string& name, bool hasAvatar) {
        auto* info = new FriendInfo;
        info->setLogin(login);
        info->setLoginHash(sha256Hex(login));
        info->setName(name);
        info->setLastSeen("online");
        info->setHasAvatar(hasAvatar);
        info->setPublicKey(testKey(1).publicKey);
        return info;
    }

    // The picture file of a search result, as the files connection leaves it, and its Avatar.
    Avatar* arrivedAvatar(const std::string& hash, QColor colour = Qt::green) {
        // Writes a one-colour PNG, encrypted with the test account key and Base64-encoded, to
        // <avatars tmp folder>/<hash>.qmr; tests then check whether the strip moves that file or
        // deletes it.
        const std::string path = getAvatarsTmpFolder() + "/" + hash + ".qmr";
        testutil::writeFile(path, encryptAesGcmToBase64(uitest::testAccountKey(), uitest::pngBytes(colour)));
        return new Avatar(uitest::testAccountKey(), path);
    }

    // Cards still on screen; cards removed are hidden at once and freed soon after.
    std::vector<FriendComponent*> visibleCards() {
        // Flushing deferred deletes frees removed cards, so findChildren sees only live ones;
        // isVisibleTo(&strip) judges against the strip itself, which works though the strip is
        // never shown on a screen.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::vector<FriendComponent*> out;
        for (FriendComponent* c : strip.findChildren<FriendComponent*>())
            if (c->isVisibleTo(&strip)) out.push_back(c);
        return out;
    }

    // The profile save needs this key pair and database; ProfileSaveThatThrowsLeavesTheChat skips
    // it so the save throws.
    void withKeys() {
        client.setPublicKey(testKey(0).publicKey);
        client.setPrivateKey(testKey(0).privateKey);
        client.openDatabase(sha256Hex("alice"));
    }

    // Keyed by sha256Hex(login), like search results, so a card for the same login finds this
    // chat.
    Chat* addChat(const std::string& login, int layoutIndex) {
        auto* chat = new Chat;
        chat->friendLogin = login;
        chat->friendName = login;
        chat->friendPublicKey = testKey(2).publicKey;
        chat->layoutIndex = layoutIndex;
        auto lock = client.lockState();
        client.chats()[sha256Hex(login)] = chat;
        return chat;
    }

    // Sends only a release on the matching card's avatar icon; with no match it records a failure
    // without stopping, so the later checks still report what happened.
    void clickCard(const std::string& login) {
        for (FriendComponent* card : visibleCards())
            if (card->getLoginHash() == QString::fromStdString(sha256Hex(login))) {
                uitest::mouse(*card->getAvatarIcon(), QEvent::MouseButtonRelease, QPoint(5, 5));
                return;
            }
        ADD_FAILURE() << "no card for " << login;
    }

    // Whether this file exists tells if a click saved the profile.
    std::string profilePath() const { return getDataFolder() + "/" + sha256Hex("alice") + ".json"; }

    RecordingSearchHost host;
    FriendSearchDialogComponent strip;
};

// An empty reply leaves only the not-found label and clamps the strip to 35 px; the next reply
// with a result removes the label.
TEST_F(FriendSearchTest, NoUsersShowsOnlyTheLabelUntilTheNextReply) {
    strip.supplyNewFriendsList({});
    ASSERT_NE(strip.getNotFoundLabel(), nullptr);
    EXPECT_EQ(strip.getNotFoundLabel()->text(), "User not found. Try a different name or login.");
    EXPECT_TRUE(visibleCards().empty());
    // The strip was hidden and never shown, so the check accepts it merely being no longer
    // explicitly hidden.
    EXPECT_TRUE(strip.isVisible() || !strip.isHidden());
    EXPECT_EQ(strip.maximumHeight(), 35);

    strip.supplyNewFriendsList({found("bob", "Bob", false)});
    EXPECT_EQ(strip.getNotFoundLabel(), nullptr);
    ASSERT_EQ(visibleCards().size(), 1u);
    EXPECT_EQ(strip.maximumHeight(), 160);  // cards are not squeezed into the label's height
}

// A result with hasAvatar set gets no card until its picture arrives, though resultCount counts
// all three; once decoded, its card shows the name, the accessible name built from it and the
// green picture.
TEST_F(FriendSearchTest, CardsWithoutAvatarsAtOnceTheOtherWhenItsPictureArrives) {
    strip.supplyNewFriendsList({found("bob", "Bob", false), found("bobby", "Bobby", true), found("bo", "Bo", false)});
    auto cards = visibleCards();
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(strip.resultCount(), 3u);
    EXPECT_EQ(strip.getFriendComponents().count(sha256Hex("bobby")), 0u);

    strip.supplyAvatar(arrivedAvatar(sha256Hex("bobby")), sha256Hex("bobby"));
    ASSERT_TRUE(uitest::settleDecodes());  // decoded off the GUI thread
    cards = visibleCards();
    ASSERT_EQ(cards.size(), 3u);
    FriendComponent* bobby = strip.getFriendComponents().at(sha256Hex("bobby"));
    EXPECT_EQ(bobby->getName(), "Bobby");
    EXPECT_EQ(bobby->getAvatarIcon()->accessibleName(), "Open chat with Bobby");
    const QImage icon = bobby->getAvatarIcon()->icon().pixmap(50, 50).toImage();
    EXPECT_EQ(icon.pixelColor(25, 25), QColor(Qt::green));
}

// Carol is not among the results, so her picture is deleted from the tmp folder and adds no card.
TEST_F(FriendSearchTest, AvatarForAResultNoLongerShownIsDeleted) {
    strip.supplyNewFriendsList({found("bob", "Bob", false)});
    const std::string carol = sha256Hex("carol");
    strip.supplyAvatar(arrivedAvatar(carol), carol);
    EXPECT_FALSE(fs::exists(getAvatarsTmpFolder() + "/" + carol + ".qmr"));
    EXPECT_EQ(visibleCards().size(), 1u);
}

// Two results with bob's hash count as one, the later name winning; two pictures leave one card
// with the second, blue one.
TEST_F(FriendSearchTest, AHashTwiceOrASecondPictureReplacesTheCard) {
    strip.supplyNewFriendsList({found("bob", "First", true), found("bob", "Second", true)});
    EXPECT_EQ(strip.resultCount(), 1u);
    const std::string bob = sha256Hex("bob");
    strip.supplyAvatar(arrivedAvatar(bob, Qt::red), bob);
    strip.supplyAvatar(arrivedAvatar(bob, Qt::blue), bob);
    ASSERT_TRUE(uitest::settleDecodes());  // the replaced card's decode is dropped
    const auto cards = visibleCards();
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0]->getName(), "Second");
    EXPECT_EQ(cards[0]->getAvatarIcon()->icon().pixmap(50, 50).toImage().pixelColor(25, 25), QColor(Qt::blue));
    // visibleCards() has just flushed deferred deletes, so this counts every card still alive,
    // hidden or not.
    EXPECT_EQ(strip.findChildren<FriendComponent*>().size(), 1u);  // the replaced ones are gone
}

struct CraftedCase {
    const char* name;
    std::string hash;
    std::vector<std::string> sentinels;  // files that must survive, relative to the test folder
};

// gtest finds this overload by argument-dependent lookup and prints a parameter by its name.
void PrintTo(const CraftedCase& c, std::ostream* os) { *os << c.name; }

// Each sentinel is the file that folder + "/" + hash + ".qmr" would name: "../x" from the avatars
// folder lands on x.qmr, and "/victim" gives Avatars_Tmp//victim.qmr, that is
// Avatars_Tmp/victim.qmr. The last three hashes are one character short, one too long, and end in
// a non-hex letter.
std::vector<CraftedCase> craftedCases() {
    const std::string h64 = sha256Hex("victim");
    const std::string absolute = (fs::current_path().parent_path() / "victim").string();
    return {
        {"ParentFolder", "../x", {"x.qmr"}},
        {"ParentOfTheDataFolder", "../Data_Kel_Varn/" + h64, {"Data_Kel_Varn/" + h64 + ".qmr"}},
        {"AbsolutePath", "/victim", {"Avatars_Tmp/victim.qmr"}},
        {"Chars63", h64.substr(0, 63), {"Avatars_Tmp/" + h64.substr(0, 63) + ".qmr"}},
        {"Chars65", h64 + "A", {"Avatars_Tmp/" + h64 + "A.qmr"}},
        {"NotHex", std::string(63, 'A') + "G", {"Avatars_Tmp/" + std::string(63, 'A') + "G.qmr"}},
    };
}

class CraftedHashTest : public FriendSearchTest, public ::testing::WithParamInterface<CraftedCase> {};

TEST_P(CraftedHashTest, TouchesNoFileAndMakesNoCardOrChat) {
    const CraftedCase& c = GetParam();
    // Called for what they do, not what they return: the sentinels go into these folders next.
    getDataFolder();
    getAvatarsTmpFolder();
    for (const std::string& s : c.sentinels) testutil::writeFile(s, "keep me");

    // A result count of one shows the crafted result was dropped; no card shows because bob waits
    // for his picture.
    FriendInfo* crafted = found("mallory", "Mallory", false);
    crafted->setLoginHash(c.hash);
    strip.supplyNewFriendsList({crafted, found("bob", "Bob", true)});
    EXPECT_EQ(strip.resultCount(), 1u);
    EXPECT_TRUE(visibleCards().empty());

    // A picture with no path offered for the crafted hash, then a click as if a card carried it;
    // neither may touch a file or create anything.
    auto* avatar = new Avatar;
    avatar->data = uitest::pngBytes(Qt::red);
    strip.supplyAvatar(avatar, c.hash);                          // unknown and crafted
    strip.onFriendComponentClicked(QString::fromStdString(c.hash));  // as if a card carried it

    for (const std::string& s : c.sentinels) {
        ASSERT_TRUE(fs::exists(s)) << s;
        EXPECT_EQ(testutil::readFile(s), "keep me");
    }
    auto lock = client.lockState();
    EXPECT_TRUE(client.chats().empty());
    EXPECT_TRUE(host.shown.empty());
    EXPECT_TRUE(host.opened.empty());
}

// Names each instance after its case, e.g.
// Hashes/CraftedHashTest.TouchesNoFileAndMakesNoCardOrChat/ParentFolder.
INSTANTIATE_TEST_SUITE_P(Hashes, CraftedHashTest, ::testing::ValuesIn(craftedCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A known friend's chat is opened by hash without creating a chat or saving the profile; the query
// is cleared and the strip hidden.
TEST_F(FriendSearchTest, KnownChatOpensWithoutASave) {
    withKeys();
    addChat("bob", 0);
    strip.supplyNewFriendsList({found("bob", "Bob", false)});
    clickCard("bob");

    EXPECT_EQ(host.opened, std::vector<std::string>{sha256Hex("bob")});
    EXPECT_TRUE(host.shown.empty());
    EXPECT_EQ(host.edit.text(), "");
    EXPECT_TRUE(strip.isHidden());
    EXPECT_TRUE(visibleCards().empty());
    EXPECT_FALSE(fs::exists(profilePath()));
    auto lock = client.lockState();
    EXPECT_EQ(client.chats().size(), 1u);
}

// The new chat goes in at layoutIndex 0 and the others move down one (bob 0→1, dave 1→2); its
// picture moves from the tmp folder to the data folder, keeping the decrypted PNG bytes in memory.
TEST_F(FriendSearchTest, NewChatGoesToTheTopIsSavedAndKeepsItsPicture) {
    withKeys();
    Chat* bob = addChat("bob", 0);
    Chat* dave = addChat("dave", 1);
    const std::string carol = sha256Hex("carol");
    strip.supplyNewFriendsList({found("carol", "Carol", true)});
    strip.supplyAvatar(arrivedAvatar(carol), carol);
    clickCard("carol");

    ASSERT_EQ(host.shown.size(), 1u);
    Chat* chat = host.shown[0];
    {
        auto lock = client.lockState();
        ASSERT_EQ(client.chats().at(carol), chat);
        EXPECT_EQ(chat->layoutIndex, 0);
        EXPECT_EQ(bob->layoutIndex, 1);
        EXPECT_EQ(dave->layoutIndex, 2);
        EXPECT_EQ(chat->friendLogin, "carol");
        EXPECT_EQ(chat->friendName, "Carol");
        EXPECT_EQ(chat->friendLastSeen, "online");
        EXPECT_EQ(chat->lastMessage, "no messages yet");
        EXPECT_EQ(chat->friendPublicKey.GetModulus(), testKey(1).publicKey.GetModulus());
        ASSERT_TRUE(chat->hasAvatar);
        ASSERT_NE(chat->avatar, nullptr);
        // Built with fs::path here but by string joining below; both must name the same file.
        EXPECT_EQ(chat->avatar->path, (fs::path(getDataFolder()) / (carol + ".qmr")).string());
        EXPECT_EQ(chat->avatar->data, uitest::pngBytes(Qt::green));
    }
    EXPECT_FALSE(fs::exists(getAvatarsTmpFolder() + "/" + carol + ".qmr"));
    EXPECT_TRUE(fs::exists(getDataFolder() + "/" + carol + ".qmr"));
    EXPECT_TRUE(fs::exists(profilePath()));
    EXPECT_EQ(host.edit.text(), "");
    EXPECT_TRUE(strip.isHidden());
    EXPECT_EQ(client.frames().size(), 0u);  // the server learns of it from the first message
}

TEST_F(FriendSearchTest, ProfileSaveThatThrowsLeavesTheChat) {
    // No key pair yet: the save cannot encrypt and throws.
    strip.supplyNewFriendsList({found("carol", "Carol", false)});
    // The save's exception does not escape the click: the chat is still registered and shown, only
    // the profile file is missing.
    clickCard("carol");
    ASSERT_EQ(host.shown.size(), 1u);
    auto lock = client.lockState();
    EXPECT_EQ(client.chats().count(sha256Hex("carol")), 1u);
    EXPECT_FALSE(fs::exists(profilePath()));
}

// A theme set after the cards exist reaches them: the card's first label takes the light theme's
// grey.
TEST_F(FriendSearchTest, ThemeReachesCardsAndLabel) {
    strip.supplyNewFriendsList({found("bob", "Bob", false)});
    strip.setTheme(Theme::LIGHT);
    const auto cards = visibleCards();
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_TRUE(cards[0]->findChild<QLabel*>()->styleSheet().contains("rgb(125, 125, 125)"));
}

}  // namespace
