// The secret store's keyring home against a real Secret Service: Debian's
// gnome-keyring on a private session bus (dbus-run-session), unlocked by the
// script below, with HOME and the XDG folders inside the test's own folder.
#include "platform/SecretKeyring.h"

#include "ScopedEnv.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testutil::ScopedEnv;

// $1 probe, $2 output folder, $3 secret. Every wait is a bounded poll; the
// keyring daemon is ended by its id before the bus session closes.
constexpr const char* kScript = R"sh(
set -u
probe=$1 out=$2 secret=$3
bus() { dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "$@"; }
printf pw | gnome-keyring-daemon --unlock --components=secrets >"$out/daemon.env" || exit 10
i=0
until bus org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; do
  i=$((i + 1)); [ "$i" -le 400 ] || { echo "no keyring on the bus" >&2; exit 11; }
  sleep 0.05
done
pid=$(bus org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets | awk '/uint32/ {print $2}')
status=0
"$probe" seal "$secret" "$out/sealed" || status=20
[ "$status" -ne 0 ] || "$probe" unseal "$out/sealed" >"$out/unsealed" || status=21
[ "$status" -ne 0 ] || dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
  org.freedesktop.Secret.Service.SearchItems "dict:string:string:user,$KEYRING_ENTRY,server,$KEYRING_SERVICE" \
  >"$out/search" || status=22
if [ -n "$pid" ]; then
  kill "$pid" 2>/dev/null
  i=0
  while kill -0 "$pid" 2>/dev/null && [ "$i" -lt 200 ]; do i=$((i + 1)); sleep 0.05; done
fi
exit "$status"
)sh";

int runScript(const fs::path& out, const std::string& secret) {
    std::string probe = KEYRING_PROBE_PATH, folder = out.string(), script = kScript, arg = secret;
    std::string timeoutCmd = "timeout", kill = "-k", grace = "10", limit = "120", session = "dbus-run-session",
                sep = "--", sh = "sh", dashC = "-c", name = "keyring-test";
    char* argv[] = {timeoutCmd.data(), kill.data(), grace.data(), limit.data(), session.data(),
                    sep.data(),        sh.data(),   dashC.data(), script.data(), name.data(),
                    probe.data(),      folder.data(), arg.data(),  nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class KeyringTest : public testutil::TempDirTest {
protected:
    fs::path dir(const char* name, fs::perms perms = fs::perms::owner_all) {
        const fs::path p = tmp() / name;
        fs::create_directories(p);
        fs::permissions(p, perms);
        return p;
    }

    const fs::path config = dir("config");
    ScopedEnv home_{"HOME", dir("home").c_str()};
    ScopedEnv config_{"XDG_CONFIG_HOME", config.c_str()};
    ScopedEnv data_{"XDG_DATA_HOME", dir("data").c_str()};
    ScopedEnv cache_{"XDG_CACHE_HOME", dir("cache").c_str()};
    ScopedEnv runtime_{"XDG_RUNTIME_DIR", dir("run").c_str()};
    ScopedEnv bus_{"DBUS_SESSION_BUS_ADDRESS", nullptr};
    ScopedEnv desktop_{"XDG_CURRENT_DESKTOP", "GNOME"};
    ScopedEnv backend_{"VESPERIN_SECRET_BACKEND", "keyring"};
    // A first answer can take long under a sanitizer on a busy machine; the
    // wait stays bounded by the script's own limit.
    ScopedEnv timeout_{"VESPERIN_KEYRING_TIMEOUT_MS", "60000"};
    ScopedEnv service_{"KEYRING_SERVICE", platform::secret::kKeyringService};
    ScopedEnv entry_{"KEYRING_ENTRY", platform::secret::kKeyringEntry};
};

TEST_F(KeyringTest, SealsAndUnsealsThroughTheKeyringWithoutAKeyFile) {
    if (!platform::secret::keyringSupported()) GTEST_SKIP() << "built without the keychain library";
    const fs::path out = dir("out");
    const std::string secret(64, 'C');

    const int status = runScript(out, secret);
    ASSERT_EQ(status, 0) << "stderr above; 1x = keyring start, 2x = probe step";

    const std::string sealed = testutil::readFile(out / "sealed");
    EXPECT_EQ(sealed.rfind("sealed:v1:", 0), 0u) << sealed;
    EXPECT_EQ(sealed.find(secret), std::string::npos);
    // Opened by a second process, which can only have found the key in the keyring.
    EXPECT_EQ(testutil::readFile(out / "unsealed"), secret);
    // The daemon holds the item, unlocked.
    const std::string search = testutil::readFile(out / "search");
    EXPECT_NE(search.find("/org/freedesktop/secrets/collection/"), std::string::npos) << search;
    EXPECT_FALSE(fs::exists(config / "vesperin" / "sealing.key"));
    EXPECT_FALSE(fs::exists(config / "vesperin"));
}

}  // namespace
