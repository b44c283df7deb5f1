/*
 * Checks the model's helper functions through their results. They make GUID text and owner-only
 * data folders, turn untrusted names into single file names within a length limit, and pick a free
 * download path with numbered names. They also format "last seen" text, scale by the device pixel
 * ratio, read the theme from the environment and shift chat layout indexes. Tests that touch the
 * filesystem run in a temporary directory from TempDirTest.
 */
#include "FileModes.h"
#include "model/Chat.h"
#include "model/Utils.h"

#include "ScopedEnv.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <regex>

namespace fs = std::filesystem;
using testutil::ScopedEnv;

namespace {

TEST(GuidTextTest, BracedUpperCaseFormAndDistinct) {
    // The expected size is 38: 32 hex digits, four hyphens and two braces.
    const std::regex form(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\})");
    std::string a = generateGuid();
    std::string b = generateGuid();
    EXPECT_EQ(a.size(), 38u);
    EXPECT_TRUE(std::regex_match(a, form)) << a;
    EXPECT_TRUE(std::regex_match(b, form)) << b;
    EXPECT_NE(a, b);
}

using testutil::ScopedUmask;

using testutil::permsOf;

class FoldersTest : public testutil::TempDirTest {};

TEST_F(FoldersTest, DataAndTemporaryFoldersAreOwnerOnlyWhateverTheUmask) {
    // Each pass deletes the folders first so they are made fresh under that mask. 0277 would strip
    // even the owner's write bit, yet the result must still be exactly owner_all.
    for (mode_t mask : {mode_t{022}, mode_t{0}, mode_t{077}, mode_t{0277}}) {
        SCOPED_TRACE(mask);
        fs::remove_all("Data_Kel_Varn");
        fs::remove_all("Avatars_Tmp");
        ScopedUmask scoped(mask);
        getDataFolder();
        getAvatarsTmpFolder();
        EXPECT_EQ(permsOf("Data_Kel_Varn"), fs::perms::owner_all);
        EXPECT_EQ(permsOf("Avatars_Tmp"), fs::perms::owner_all);
    }
}

TEST_F(FoldersTest, DataAndTemporaryFoldersAreMadeWhenMissing) {
    EXPECT_EQ(getDataFolder(), "./Data_Kel_Varn");
    EXPECT_EQ(getAvatarsTmpFolder(), "./Avatars_Tmp");
    EXPECT_TRUE(fs::is_directory("Data_Kel_Varn"));
    EXPECT_TRUE(fs::is_directory("Avatars_Tmp"));
    EXPECT_EQ(getDataFolder(), "./Data_Kel_Varn") << "second call on an existing folder";
}

// A file or a symlink already at the folder's path is reported as the folder and is neither
// replaced nor followed.
TEST_F(FoldersTest, SomethingElseAtTheFolderPathIsLeftAlone) {
    testutil::writeFile("Avatars_Tmp", "a file");
    fs::create_symlink("nowhere", "Data_Kel_Varn");
    EXPECT_EQ(getAvatarsTmpFolder(), "./Avatars_Tmp");
    EXPECT_EQ(getDataFolder(), "./Data_Kel_Varn");
    EXPECT_EQ(testutil::readFile("Avatars_Tmp"), "a file");
    EXPECT_TRUE(fs::is_symlink("Data_Kel_Varn"));
}

// Only the last component counts, with both slash and backslash as separators, and ".exe" is
// appended. ".." leaves no usable name, so it becomes "file".
TEST_F(FoldersTest, UpdaterPathKeepsOnlyTheFinalComponent) {
    EXPECT_EQ(getUpdaterPath("setup"), "./updaterTemporary/setup.exe");
    EXPECT_TRUE(fs::is_directory("updaterTemporary"));
    EXPECT_EQ(getUpdaterPath("../../evil"), "./updaterTemporary/evil.exe");
    EXPECT_EQ(getUpdaterPath("a\\b"), "./updaterTemporary/b.exe");
    EXPECT_EQ(getUpdaterPath(".."), "./updaterTemporary/file.exe");
}

TEST(SafeFileNameTest, StripsDirectoriesAndReplacesDotNames) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a.txt", "a.txt"},     {"sub/x.txt", "x.txt"}, {"C:\\dir\\y.txt", "y.txt"}, {"a/b\\c", "c"},
        {"", "file"},           {".", "file"},          {"..", "file"},              {"../..", "file"},
        {"dir/", "file"},       {"...", "..."},         {".profile", ".profile"},    {"/", "file"},
    };
    // Only empty, "." and ".." results become "file". "..." and ".profile" are kept as they are.
    for (const auto& c : cases) EXPECT_EQ(safeFileName(c.in), c.out) << c.in;
}

TEST(SafeFileNameTest, DropsNulAndOtherControlCharacters) {
    using namespace std::string_literals;
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"\0report.txt"s, "report.txt"},
        {"a\0b.txt"s, "ab.txt"},
        {"tab\there\nnew\r.txt", "tabherenew.txt"},
        {"\x01\x1f\x7f.pdf", ".pdf"},
        {"\0"s, "file"},
        {".\0."s, "file"},
        {"dir/\0"s, "file"},
        {"\0/x.txt"s, "x.txt"},
        {"caf\xc3\xa9 \xe2\x82\xac.txt", "caf\xc3\xa9 \xe2\x82\xac.txt"},  // UTF-8 stays
    };
    for (const auto& c : cases) {
        const std::string out = safeFileName(c.in);
        EXPECT_EQ(out, c.out) << testing::PrintToString(c.in);
        // Besides the exact result, this checks that no output byte is below 0x20 or equal to
        // 0x7F.
        for (char ch : out) EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F);
    }
}

// A name must read as what it is: "invoice<RLO>txt.sh" shows as "invoicehs.txt".
TEST(SafeFileNameTest, DropsInvisibleCharactersThatDisguiseANameAndKeepsOtherText) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"invoice\u202Etxt.sh", "invoicetxt.sh"},                       // right-to-left override
        {"\u202Aa\u202Bb\u202Cc\u202Dd.txt", "abcd.txt"},               // embeddings, pop, left-to-right override
        {"\u2066x\u2067y\u2068z\u2069.pdf", "xyz.pdf"},                  // isolates
        {"a\u200Eb\u200Fc\u061C.doc", "abc.doc"},                        // direction marks
        {"pay\u200Bpal\u200C\u200D.exe", "paypal.exe"},                  // zero-width space, non-joiner, joiner
        {"\uFEFFword\u2060.txt", "word.txt"},                              // byte order mark, word joiner
        {"soft\u00ADhyphen\U000E0041.txt", "softhyphen.txt"},             // soft hyphen, tag
        {"line\u2028para\u2029.txt", "linepara.txt"},                     // separators
        {"c1\u0085\u009B.txt", "c1.txt"},                                 // C1 controls
        {"\u202E", "file"},                                                 // nothing left
        {".\u200B.", "file"},
        {"caf\u00E9.txt", "caf\u00E9.txt"},                                // Latin
        {"\u65E5\u672C\u8A9E\u6587\u66F8.pdf", "\u65E5\u672C\u8A9E\u6587\u66F8.pdf"},  // CJK
        {"\U0001F600 party \U0001F389.png", "\U0001F600 party \U0001F389.png"},            // emoji
        {"\u05E9\u05DC\u05D5\u05DD.txt", "\u05E9\u05DC\u05D5\u05DD.txt"},              // right-to-left letters
        {"a\xff\xc3.txt", "a\xff\xc3.txt"},                             // not UTF-8: bytes kept
        {"\xe2\x80.txt", "\xe2\x80.txt"},                               // cut sequence kept
    };
    for (const auto& c : cases) EXPECT_EQ(safeFileName(c.in), c.out) << testing::PrintToString(c.in);
}

// Left out between bytes that are no UTF-8, a character must not leave the
// bytes around it to spell one of those it drops.
TEST(SafeFileNameTest, BytesAroundADroppedCharacterDoNotJoinIntoAHiddenOne) {
    using namespace std::string_literals;
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"a\xE2\x80\0\xAEtxt.sh"s, "a\xE2\x80txt.sh"},                  // would join to U+202E
        {"a\xE2\0\x80\xAEtxt.sh"s, "a\xE2txt.sh"},
        {"\xD8\0\x81x.txt"s, "\xD8x.txt"},                                // would join to U+0601
        {"\xE2\x80\u200B\x8B.txt", "\xE2\x80.txt"},                     // a hidden one between
        {"\xF3\xA0\x80\x01\x81.txt", "\xF3\xA0\x80.txt"},              // a tag character U+E0001
        {"\xC3\x01\xA9.txt", "\xC3.txt"},                                 // even a visible one
        {"a\x80\0\x80.txt"s, "a\x80\x80.txt"},                            // nothing to join: kept
        {"\xE2\x80\x41\0\x80.txt"s, "\xE2\x80\x41\x80.txt"},
    };
    // Each case removes a character that sits between bytes that are not valid UTF-8.
    for (const auto& c : cases) {
        const std::string out = safeFileName(c.in);
        EXPECT_EQ(out, c.out) << testing::PrintToString(c.in);
        // Running the hidden-character filter over the output must change nothing, so no dropped
        // character has left its neighbours forming a new hidden one.
        EXPECT_EQ(withoutHiddenCharacters(out), out) << testing::PrintToString(c.in);
    }
}

// Another system allows names this one cannot store: they are shortened,
// between characters, keeping their type.
TEST(SafeFileNameTest, ShortensNamesTooLongForTheFileSystem) {
    const std::string cjk = "\u65E5";  // three bytes
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {std::string(200, 'a'), std::string(200, 'a')},
        {std::string(201, 'a'), std::string(200, 'a')},
        {std::string(300, 'a') + ".txt", std::string(196, 'a') + ".txt"},
        {[&] { std::string s; for (int i = 0; i < 150; ++i) s += cjk; return s + ".pdf"; }(),
         [&] { std::string s; for (int i = 0; i < 65; ++i) s += cjk; return s + ".pdf"; }()},
        {std::string(300, 'a') + "." + std::string(40, 'e'), std::string(200, 'a')},  // no such extension
        {"dir/" + std::string(250, 'b') + ".c", std::string(198, 'b') + ".c"},
        {std::string(300, '\xA0'), std::string(200, '\xA0')},  // no character boundary to cut at
    };
    // The limit is 200 bytes, and the extension is kept. For 300 'a' plus ".txt", 196 + 4 = 200.
    // For 150 three-byte characters plus ".pdf", 65 × 3 + 4 = 199, while 66 would reach 202. A
    // 41-byte extension is dropped, leaving 200 'a'. "dir/" is stripped first, giving 198 + 2.
    // With no boundary to cut at, the name is cut at 200 bytes.
    for (const auto& c : cases) {
        const std::string out = safeFileName(c.in);
        EXPECT_EQ(out, c.out) << c.in.size();
        EXPECT_LE(out.size(), kMaxSafeFileNameBytes);
        // Shortening must be stable: passing an output through again leaves it unchanged.
        EXPECT_EQ(safeFileName(out), out);
    }
}

// Downloads go to "Downloads/Vesperin Messenger" under the fixture's home folder.
class DownloadPathTest : public testutil::TempDirTest {
protected:
    std::string folder() const { return home().string() + "/Downloads/Vesperin Messenger"; }
    void present(const std::string& name) { testutil::writeFile(folder() + "/" + name, "x"); }
};

TEST_F(DownloadPathTest, MakesDownloadsAndTheSubfolder) {
    ASSERT_FALSE(fs::exists(home() / "Downloads"));
    EXPECT_EQ(makeDownloadPath("a.txt"), folder() + "/a.txt");
    EXPECT_TRUE(fs::is_directory(folder()));
    EXPECT_FALSE(fs::exists(folder() + "/a.txt")) << "only the path is made, not the file";
}

TEST_F(DownloadPathTest, FreshNameForTakenOnes) {
    struct Case {
        const char* name;
        std::vector<const char*> present;
        const char* result;
    } cases[] = {
        {"a.txt", {}, "a.txt"},
        {"a.txt", {"a.txt"}, "a (1).txt"},
        {"a.txt", {"a.txt", "a (1).txt"}, "a (2).txt"},
        {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar (1).gz"},
        {"README", {"README"}, "README (1)"},
        {".profile", {".profile"}, " (1).profile"},
        {"sub/x.txt", {}, "x.txt"},
        {"..", {"file"}, "file (1)"},
        {"", {}, "file"},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty folder, so only its own present files are taken.
        fs::remove_all(folder());
        fs::create_directories(folder());
        for (const char* p : c.present) present(p);
        EXPECT_EQ(makeDownloadPath(c.name), folder() + "/" + c.result) << c.name;
    }
}

TEST_F(DownloadPathTest, NamesWithANulGetAFreshPathInTheFolder) {
    using namespace std::string_literals;
    fs::create_directories(folder());
    present("a.txt");
    // The NUL is dropped, giving "a.txt". That name is taken, so it gets a number.
    EXPECT_EQ(makeDownloadPath("\0a.txt"s), folder() + "/a (1).txt");
    EXPECT_EQ(makeDownloadPath("\0"s), folder() + "/file");
}

TEST_F(DownloadPathTest, NumberingStopsAtItsBoundWithAnError) {
    fs::create_directories(folder());
    for (const char* name : {"a.txt", "a (1).txt", "a (2).txt"}) present(name);
    // The second argument bounds the numbering. With 3, "a (3).txt" is still reachable.
    EXPECT_EQ(makeDownloadPath("a.txt", 3), folder() + "/a (3).txt");
    try {
        // With a bound of 2, both "a (1).txt" and "a (2).txt" are taken, so the call must throw
        // filesystem_error with file_exists.
        makeDownloadPath("a.txt", 2);
        ADD_FAILURE() << "every numbered name is taken";
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.code(), std::make_error_code(std::errc::file_exists));
    }
    EXPECT_EQ(makeDownloadPath("a.txt"), folder() + "/a (3).txt");  // the usual bound is far off
}

// Each path must be a usable file. The shortened name stays within the file system's limit, and
// the second and third copies get numbered names.
TEST_F(DownloadPathTest, NamesLongerThanTheFileSystemTakesStillGetFiles) {
    const std::string name = std::string(300, 'n') + ".txt";
    for (int copy = 0; copy < 3; ++copy) {
        const std::string path = makeDownloadPath(name);
        EXPECT_EQ(fs::path(path).parent_path(), fs::path(folder()));
        testutil::writeFile(path, "x");
        EXPECT_TRUE(fs::is_regular_file(path)) << path;
    }
}

TEST_F(DownloadPathTest, DanglingLinkCountsAsTaken) {
    fs::create_directories(folder());
    // fs::exists follows links and would report false for this one. The expected result shows the
    // name still counts as taken.
    fs::create_symlink("/nonexistent/target", folder() + "/a.txt");
    EXPECT_EQ(makeDownloadPath("a.txt"), folder() + "/a (1).txt");
}

TEST(LastSeenTest, MakeLastSeenZeroFills) {
    std::tm t{};
    // tm_year counts from 1900 and tm_mon from zero, so 1 here means February.
    t.tm_year = 2001 - 1900;
    t.tm_mon = 1;
    t.tm_mday = 3;
    t.tm_hour = 9;
    t.tm_min = 8;
    t.tm_sec = 5;
    EXPECT_EQ(makeLastSeen(t), "last seen: 2001-02-03 09:08:05");
    t.tm_year = 999 - 1900;
    // A three-digit year is zero-padded to four digits.
    EXPECT_EQ(makeLastSeen(t), "last seen: 0999-02-03 09:08:05");

    const std::regex now(R"(last seen: \d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");
    EXPECT_TRUE(std::regex_match(makeLastSeenNow(), now)) << makeLastSeenNow();
    EXPECT_TRUE(std::regex_match(currentTimeHHMM(), std::regex(R"(\d{2}:\d{2})"))) << currentTimeHHMM();
}

TEST(LastSeenTest, FormatLastSeen) {
    // With 2024 as the current year, a date in that year shows only its time, and any other year
    // shows only its date. The literal words "online", "recently" and "last seen: N/A" pass
    // through. The unknown-user reply shows as "online". The time may lack seconds but not be
    // missing. The year keeps only its leading digits, so "20x1" shows as 20.
    const int year = 2024;
    struct Case {
        const char* text;
        const char* shown;
    } cases[] = {
        {"online", "online"},
        {"recently", "recently"},
        {"last seen: N/A", "last seen: N/A"},
        {"requested status of unknown user", "online"},
        {"Online", "Invalid date format"},
        {"", "Invalid date format"},
        {"last seen:", "Invalid date format"},
        {"last seen:    ", "Invalid date format"},
        {"last seen: 2001-02-03 04:05:06", "last seen: 2001-02-03"},
        {"last seen: 2001-2-3 04:05", "last seen: 2001-02-03"},
        {"last seen: 2001-02 04:05:06", "Invalid date format"},
        {"last seen: abc-02-03 04:05:06", "Invalid date format"},
        {"last seen: 20x1-02-03 04:05:06", "last seen: 20-02-03"},
        {"last seen: 2001-02-03", "Invalid date format"},
        {"last seen: 2001--03 04:05", "Invalid date format"},
        {"last seen: 99999999999-02-03 04:05", "Invalid date format"},
        {"last seen: 2024-11-30 09:08:07", "last seen: 09:08:07"},
        {"last seen:2024-01-01 09:08:07  ", "last seen: 09:08:07"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatLastSeen(c.text, year), c.shown) << '"' << c.text << '"';
}

TEST(LastSeenTest, FormatLastSeenUsesTheCurrentYear) {
    std::string now = makeLastSeenNow();
    // Without a year argument the current year is used, so a stamp made now shows only its time,
    // the last eight characters HH:MM:SS.
    EXPECT_EQ(formatLastSeen(now), "last seen: " + now.substr(now.size() - 8));
}

TEST(ScaleTest, DividesAndCutsTowardsZero) {
    // 15 / 1.25 = 12. 15 / 2 = 7.5 is cut to 7, and -7.5 to -7. A ratio of 0 leaves the value
    // unchanged.
    EXPECT_EQ(scaleForDpi(15, 1.25), 12);
    EXPECT_EQ(scaleForDpi(15, 2.0), 7);
    EXPECT_EQ(scaleForDpi(-15, 2.0), -7);
    EXPECT_EQ(scaleForDpi(15, 0.0), 15);
    // This binary has a QCoreApplication only.
    EXPECT_EQ(getDevicePixelRatio(), 1.0);
    EXPECT_EQ(scaleForDpi(15), 15);
}

TEST(ThemeTest, ForcedByTheEnvironment) {
    {
        ScopedEnv v("VESPERIN_THEME", "dark");
        EXPECT_TRUE(isSystemDarkTheme());
    }
    ScopedEnv v("VESPERIN_THEME", "light");
    EXPECT_FALSE(isSystemDarkTheme());
}

// owned keeps the Chat objects alive, and chats maps each login to its raw pointer, which is the
// form the layout functions take.
class LayoutIndexTest : public ::testing::Test {
protected:
    Chat* add(const std::string& login, int index) {
        auto chat = std::make_unique<Chat>();
        chat->friendLogin = login;
        chat->layoutIndex = index;
        Chat* raw = chat.get();
        owned.push_back(std::move(chat));
        chats[login] = raw;
        return raw;
    }
    std::vector<std::unique_ptr<Chat>> owned;
    std::unordered_map<std::string, Chat*> chats;
};

TEST_F(LayoutIndexTest, MoveToTop) {
    Chat* a = add("a", 0);
    Chat* b = add("b", 1);
    Chat* c = add("c", 2);
    Chat* d = add("d", 3);
    // Chats above the moved one (a at 0, b at 1) move down by one, and d at 3 stays. The caller
    // sets the moved chat's own index, as the next line does.
    shiftLayoutIndexesForMoveToTop(chats, c);
    c->layoutIndex = 0;
    EXPECT_EQ(c->layoutIndex, 0);
    EXPECT_EQ(a->layoutIndex, 1);
    EXPECT_EQ(b->layoutIndex, 2);
    EXPECT_EQ(d->layoutIndex, 3) << "below the moved chat: unchanged";
}

TEST_F(LayoutIndexTest, RemovalClosesTheGap) {
    Chat* a = add("a", 0);
    Chat* b = add("b", 1);
    Chat* c = add("c", 2);
    // Every chat with a higher index than the removed one moves up by one. The removed chat's own
    // index is left at 0.
    shiftLayoutIndexesAfterRemoval(chats, a);
    EXPECT_EQ(a->layoutIndex, 0);
    EXPECT_EQ(b->layoutIndex, 0);
    EXPECT_EQ(c->layoutIndex, 1);

    // A chat in the middle: only those below it move up.
    chats.erase("a");
    // b is at 0 and c at 1, so only c moves, to 0.
    shiftLayoutIndexesAfterRemoval(chats, b);
    EXPECT_EQ(b->layoutIndex, 0);
    EXPECT_EQ(c->layoutIndex, 0);
}

TEST_F(LayoutIndexTest, IncrementAllAndSameLoginIsNotAnother) {
    Chat* a = add("a", 0);
    Chat* b = add("b", 1);
    incrementAllLayoutIndexes(chats);
    EXPECT_EQ(a->layoutIndex, 1);
    EXPECT_EQ(b->layoutIndex, 2);

    // A different object with b's login counts as b itself.
    Chat twin;
    twin.friendLogin = "b";
    twin.layoutIndex = 2;
    // The twin has b's login and index 2. b is skipped as the moved chat, and a at 1 moves down to
    // 2.
    shiftLayoutIndexesForMoveToTop(chats, &twin);
    EXPECT_EQ(a->layoutIndex, 2);
    EXPECT_EQ(b->layoutIndex, 2);
    // Nothing is below index 2 except b, which is skipped by its login, so no index changes.
    shiftLayoutIndexesAfterRemoval(chats, &twin);
    EXPECT_EQ(a->layoutIndex, 2);
    EXPECT_EQ(b->layoutIndex, 2);
}

TEST_F(LayoutIndexTest, UnplacedChatMovesToTop) {
    Chat* a = add("a", 0);
    Chat* b = add("b", 1);
    Chat* n = add("n", Chat::kUnplaced);
    // An unplaced chat is above no placed chat, so every placed chat moves down by one.
    shiftLayoutIndexesForMoveToTop(chats, n);
    n->layoutIndex = 0;
    EXPECT_EQ(a->layoutIndex, 1);
    EXPECT_EQ(b->layoutIndex, 2);
}

}  // namespace
