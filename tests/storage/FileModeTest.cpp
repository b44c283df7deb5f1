// Profile files and the message store hold keys and histories: they are the
// user's alone (0600) whatever the umask, also when an older file was looser.

#include "FileModes.h"
#include "ProfileTestUtil.h"
#include "StoreTestUtil.h"

#include "ScopedEnv.h"
#include "TempDir.h"
#include "TestKeys.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using testutil::ScopedEnv;
using testutil::testKey;

using testutil::ScopedUmask;

mode_t modeOf(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) {
        ADD_FAILURE() << "no file " << p;
        return 07777;
    }
    return st.st_mode & 07777;
}

class FileModeTest : public testutil::TempDirTest, public ::testing::WithParamInterface<mode_t> {
protected:
    ScopedEnv backend_{"VESPERIN_SECRET_BACKEND", "file"};
    ScopedEnv xdg_{"XDG_CONFIG_HOME", nullptr};
    ScopedUmask umask_{GetParam()};
    CryptoPP::SecByteBlock account_ = [] {
        CryptoPP::SecByteBlock k;
        generateAesKey(k);
        return k;
    }();

    std::unique_ptr<proftest::ProfileRun> run() {
        return std::make_unique<proftest::ProfileRun>("alice", testKey(0).publicKey, testKey(0).privateKey, account_);
    }
    fs::path profile(const proftest::ProfileRun& r) const {
        return proftest::profilePath(r.cm.loginHash).toStdString();
    }
};

TEST_P(FileModeTest, ProfileIsPrivateWhenWrittenAndRewritten) {
    auto r = run();
    r->addChat("bob", 0, 2, testKey(1).publicKey);
    r->save();
    EXPECT_EQ(modeOf(profile(*r)), 0600u);

    // Every in-place edit replaces the file; a looser old file comes back private.
    const struct {
        const char* what;
        std::function<void()> edit;
    } edits[] = {
        {"save", [&] { r->save(); }},
        {"removePasswordHash", [&] { r->cm.removePasswordHash(); }},
        {"updateFriendLogin", [&] { r->cm.updateFriendLogin("bob", "bob"); }},
        {"removeChatFromConfig", [&] { r->cm.removeChatFromConfig("bob"); }},
    };
    for (const auto& e : edits) {
        fs::permissions(profile(*r), fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
        e.edit();
        r->cm.waitForSaves();  // the edits run on the save thread
        EXPECT_EQ(modeOf(profile(*r)), 0600u) << e.what;
    }
}

TEST_P(FileModeTest, StoreAndItsJournalArePrivate) {
    auto r = run();
    EXPECT_EQ(modeOf(Database::kFileName), 0600u);

    // A looser store file is made private again when it is opened.
    fs::permissions(Database::kFileName, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
    r->db.open(r->cm.loginHash);
    ASSERT_TRUE(r->db.isOpen());
    EXPECT_EQ(modeOf(Database::kFileName), 0600u);

    // The rollback journal of a write under way takes the store's mode.
    storetest::RawDb raw;
    ASSERT_EQ(raw.exec("BEGIN IMMEDIATE; CREATE TABLE probe (a); INSERT INTO probe VALUES (1);"), "");
    const fs::path journal = std::string(Database::kFileName) + "-journal";
    ASSERT_TRUE(fs::exists(journal));
    EXPECT_EQ(modeOf(journal), 0600u);
    ASSERT_EQ(raw.exec("ROLLBACK;"), "");
}

INSTANTIATE_TEST_SUITE_P(Umasks, FileModeTest, ::testing::Values(mode_t{022}, mode_t{002}, mode_t{0}),
                         [](const ::testing::TestParamInfo<mode_t>& info) {
                             return "umask0" + std::to_string(info.param >> 6 & 7) +
                                    std::to_string(info.param >> 3 & 7) + std::to_string(info.param & 7);
                         });

}  // namespace
