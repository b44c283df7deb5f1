/*
 * Tests sealing and unsealing of a 64-character secret through the key-file backend, which the
 * fixture selects through the environment. Each test runs in a fresh home with XDG_CONFIG_HOME
 * cleared, so the key file lands in home()/.config/vesperin. The tests check the key file's size
 * and permissions, the round trip, and that each seal produces a different text. Others move the
 * key file with XDG_CONFIG_HOME, feed unseal texts it must refuse, loosen or break the key file,
 * and unset the forced backend to see the automatic choice fall back to the file.
 */
#include "platform/SecretStore.h"

#include "TempDir.h"
#include "ScopedEnv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

using testutil::ScopedEnv;

// Keeps only the permission bits, so 0600 compares without the file-type bits; a failed stat is
// reported and leaves a zeroed mode.
mode_t secretFileModeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

// Tells the plain input from its sealed form, since kHash is itself valid hex.
bool isHex64(const std::string& s) {
    return s.size() == 64 && s.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// Sixty-four 'A' characters: the size and alphabet of a hex SHA-256 digest.
const std::string kHash(64, 'A');

class SecretStoreTest : public testutil::TempDirTest {
protected:
    ScopedEnv backend_{"VESPERIN_SECRET_BACKEND", "file"};
    // Cleared, so the key file falls under home()/.config, as keyFile() expects and the first test
    // asserts.
    ScopedEnv xdg_{"XDG_CONFIG_HOME", nullptr};
    fs::path keyFile() const { return home() / ".config" / "vesperin" / "sealing.key"; }
};

TEST_F(SecretStoreTest, SealsToAPrivateKeyFileAndOpensAgain) {
    std::optional<std::string> sealed = SecretStore::seal(kHash);
    ASSERT_TRUE(sealed);
    EXPECT_TRUE(SecretStore::isSealedForm(*sealed));
    EXPECT_FALSE(isHex64(*sealed));
    EXPECT_EQ(sealed->find(kHash), std::string::npos);
    EXPECT_EQ(SecretStore::keyFilePath(), keyFile().string());
    ASSERT_TRUE(fs::exists(keyFile()));
    EXPECT_EQ(fs::file_size(keyFile()), 32u);
    EXPECT_EQ(secretFileModeOf(keyFile()), 0600u);
    EXPECT_EQ(secretFileModeOf(keyFile().parent_path()), 0700u);

    EXPECT_EQ(SecretStore::unseal(*sealed), kHash);

    // A fresh IV every time; the same key opens both.
    std::optional<std::string> again = SecretStore::seal(kHash);
    ASSERT_TRUE(again);
    EXPECT_NE(*again, *sealed);
    EXPECT_EQ(SecretStore::unseal(*again), kHash);
    EXPECT_EQ(SecretStore::unseal(*SecretStore::seal("")), "");
}

TEST_F(SecretStoreTest, FollowsXdgConfigHome) {
    const fs::path xdg = tmp() / "xdg";
    ScopedEnv env("XDG_CONFIG_HOME", xdg.c_str());
    ASSERT_TRUE(SecretStore::seal(kHash));
    EXPECT_TRUE(fs::exists(xdg / "vesperin" / "sealing.key"));
    EXPECT_FALSE(fs::exists(keyFile()));
}

TEST_F(SecretStoreTest, RefusesWhatItCannotOpen) {
    std::optional<std::string> sealed = SecretStore::seal(kHash);
    ASSERT_TRUE(sealed);

    std::string tampered = *sealed;
    // Flips one character near the end, 'A' to 'B' and anything else to 'A', so the text always
    // differs from the sealed one.
    tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
    const std::string prefix = SecretStore::kSealedPrefix;
    // In order: the tampered text, the plain input, an empty text, the bare prefix, a body that is
    // not base64, a short base64 body, and the real body under another version prefix.
    for (const std::string& text : {tampered, kHash, std::string(), prefix, prefix + "!!!notbase64",
                                    prefix + "QUJD", std::string("sealed:v2:") + sealed->substr(prefix.size())}) {
        EXPECT_FALSE(SecretStore::unseal(text)) << text;
    }

    // Another user's key file (another home) does not open it, and no key file is made for a read.
    const fs::path other = tmp() / "other";
    ScopedEnv env("XDG_CONFIG_HOME", other.c_str());
    EXPECT_FALSE(SecretStore::unseal(*sealed));
    EXPECT_FALSE(fs::exists(other / "vesperin" / "sealing.key"));
}

TEST_F(SecretStoreTest, LooseKeyFilePermissionsAreTightened) {
    std::optional<std::string> sealed = SecretStore::seal(kHash);
    ASSERT_TRUE(sealed);
    // Adds group and other read bits; unseal must still open the text and set the mode back to
    // 0600.
    fs::permissions(keyFile(), fs::perms::others_read | fs::perms::group_read, fs::perm_options::add);
    EXPECT_EQ(SecretStore::unseal(*sealed), kHash);
    EXPECT_EQ(secretFileModeOf(keyFile()), 0600u);
}

TEST_F(SecretStoreTest, ABrokenKeyFileIsNeitherUsedNorReplaced) {
    // Five bytes instead of the 32 that seal writes; seal must fail and leave the file as it was.
    testutil::writeFile(keyFile(), "short");
    EXPECT_FALSE(SecretStore::seal(kHash));
    EXPECT_EQ(testutil::readFile(keyFile()), "short");
}

// Without a reachable session bus the keyring is skipped or gives up, and the key file serves.
TEST_F(SecretStoreTest, AutomaticBackendFallsBackToTheKeyFile) {
    ScopedEnv backend("VESPERIN_SECRET_BACKEND", nullptr);
    ScopedEnv runtime("XDG_RUNTIME_DIR", tmp().c_str());
    // Once with no bus address and once with one whose socket path does not exist; either way the
    // key file must serve.
    for (const char* bus : {static_cast<const char*>(nullptr), "unix:path=/nonexistent/vesperin-bus"}) {
        ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus);
        std::optional<std::string> sealed = SecretStore::seal(kHash);
        ASSERT_TRUE(sealed) << (bus ? bus : "no bus");
        EXPECT_TRUE(fs::exists(keyFile()));
        EXPECT_EQ(SecretStore::unseal(*sealed), kHash);
    }
}

TEST_F(SecretStoreTest, KeyringOnlyBackendWithoutAKeyringSealsNothing) {
    ScopedEnv backend("VESPERIN_SECRET_BACKEND", "keyring");
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", nullptr);
    ScopedEnv runtime("XDG_RUNTIME_DIR", tmp().c_str());
    EXPECT_FALSE(SecretStore::seal(kHash));
    EXPECT_FALSE(fs::exists(keyFile()));
}

}  // namespace
