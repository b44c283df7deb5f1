/*
 * Exercises the platform helpers through their public functions: random GUIDs and byte fills, the
 * home and downloads folders under a temporary home, and how the dark-theme preference is chosen.
 * Every environment change goes through ScopedEnv, which undoes it when the object leaves scope.
 * Nested scopes let one test stack several settings and drop them again in turn.
 */
#include "platform/Guid.h"
#include "platform/SystemTheme.h"
#include "platform/UserFolders.h"

#include "ScopedEnv.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using testutil::ScopedEnv;

TEST(GuidTest, RandomVersion4AndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        platform::Guid g;
        int err = -1;
        ASSERT_TRUE(platform::createGuid(g, err));
        // The top four bits of data3 must be 4, and the top two bits of data4[0] must be binary
        // 10. Storing the raw bytes of all 64 GUIDs in a set then shows that none repeated.
        EXPECT_EQ(g.data3 >> 12, 4);
        EXPECT_EQ(g.data4[0] & 0xC0, 0x80);
        seen.insert(std::string(reinterpret_cast<const char*>(&g), sizeof g));
    }
    EXPECT_EQ(seen.size(), 64u);
}

TEST(GuidTest, RandomBytesFillsLargeBuffers) {
    std::string buf(1 << 20, '\0');
    int err = 0;
    ASSERT_TRUE(platform::randomBytes(buf.data(), buf.size(), err));
    // Only the last 64 bytes of the 1 MiB buffer are checked, so a fill that stopped short of the
    // end would leave them all zero and fail here.
    EXPECT_NE(buf.find_first_not_of('\0', buf.size() - 64), std::string::npos) << "tail left unfilled";
}

class UserFoldersTest : public testutil::TempDirTest {};

TEST_F(UserFoldersTest, HomeAndDownloadsFromHome) {
    EXPECT_EQ(platform::homeFolder(), home().string());
    EXPECT_EQ(platform::downloadsFolder(), home().string() + "/Downloads");

    // HOME with a trailing "//" must come back without it, and a HOME of "/" must give
    // "/Downloads" rather than "//Downloads".
    ScopedEnv slash("HOME", (home().string() + "//").c_str());
    EXPECT_EQ(platform::homeFolder(), home().string());
    ScopedEnv root("HOME", "/");
    EXPECT_EQ(platform::downloadsFolder(), "/Downloads");
}

TEST_F(UserFoldersTest, WithoutHomeTheAccountEntryAnswers) {
    // Both an unset and an empty HOME must still produce a non-empty folder from another source.
    ScopedEnv none("HOME", nullptr);
    EXPECT_FALSE(platform::homeFolder().empty());
    ScopedEnv empty("HOME", "");
    EXPECT_FALSE(platform::homeFolder().empty());
}

TEST(SystemThemeTest, ColorSchemeText) {
    struct Case {
        const char* text;
        std::optional<bool> dark;
    } cases[] = {
        {"'prefer-dark'\n", true}, {"'prefer-light'\n", false}, {"'default'\n", std::nullopt},
        {"", std::nullopt},        {"prefer-dark", true},       {"No such key \"color-scheme\"\n", std::nullopt},
    };
    // The gsettings answer may be quoted or bare, and any text other than the two prefer values,
    // including empty text, yields nullopt.
    for (const auto& c : cases) EXPECT_EQ(platform::parseColorScheme(c.text), c.dark) << c.text;
}

TEST(SystemThemeTest, OverrideAndGtkTheme) {
    // GTK_THEME is cleared first, so in the first block only the override can decide.
    ScopedEnv gtk("GTK_THEME", nullptr);
    {
        ScopedEnv v("VESPERIN_THEME", "dark");
        EXPECT_TRUE(platform::systemPrefersDark());
    }
    {
        ScopedEnv v("VESPERIN_THEME", "LIGHT");
        ScopedEnv g("GTK_THEME", "Adwaita:dark");
        EXPECT_FALSE(platform::systemPrefersDark()) << "the override wins";
    }
    // An unrecognised override value counts as no override, so GTK_THEME's ":dark" suffix decides
    // in the next block, and a name without a suffix gives nullopt.
    ScopedEnv v("VESPERIN_THEME", "purple");
    EXPECT_EQ(platform::themeOverride(), std::nullopt);
    {
        ScopedEnv g("GTK_THEME", "Adwaita:dark");
        EXPECT_EQ(platform::gtkThemeVariant(), true);
        EXPECT_TRUE(platform::systemPrefersDark());
    }
    ScopedEnv g("GTK_THEME", "Adwaita");
    EXPECT_EQ(platform::gtkThemeVariant(), std::nullopt);
}

TEST(SystemThemeTest, LightWhenNothingAnswers) {
    ScopedEnv v("VESPERIN_THEME", nullptr);
    ScopedEnv g("GTK_THEME", nullptr);
    // With PATH pointing nowhere, no gsettings program can be found, so every source answers
    // nothing and the result falls to light.
    ScopedEnv path("PATH", "/nonexistent");  // no gsettings to ask
    EXPECT_EQ(platform::gnomeColorScheme(), std::nullopt);
    EXPECT_EQ(platform::paletteIsDark(), std::nullopt) << "no QGuiApplication in this test binary";
    EXPECT_FALSE(platform::systemPrefersDark());
}

}  // namespace
