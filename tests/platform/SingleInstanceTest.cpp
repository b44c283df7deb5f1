#include "platform/SingleInstance.h"
#include "platform/Guid.h"

#include "ScopedEnv.h"
#include "TempDir.h"

#include <gtest/gtest.h>


#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <filesystem>
#include <functional>
#include <cstdio>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// A key of its own per test, so parallel runs never meet.
QString uniqueKey() {
    platform::Guid g;
    int err = 0;
    EXPECT_TRUE(platform::createGuid(g, err));
    return QString("VesperinGuardTest_%1_%2").arg(g.data1, 8, 16, QChar('0')).arg(g.data2);
}

// A child process that runs GuardHolder for one key; killed with SIGKILL.
class Holder {
public:
    explicit Holder(const QString& key) {
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::string k = key.toStdString();
        char* argv[] = {const_cast<char*>(GUARD_HOLDER_PATH), k.data(), nullptr};
        if (posix_spawn(&pid_, GUARD_HOLDER_PATH, &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out_ = fdopen(fds[0], "r");
    }
    ~Holder() {
        kill();
        if (out_) fclose(out_);
    }

    // The holder's first line: "held" or "running"; empty when it died.
    std::string report() {
        char line[64] = {};
        if (!out_ || !fgets(line, sizeof line, out_)) return {};
        std::string s(line);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }

    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
};

// Qt's key files and the lock file go to the test's own folder (inherited by
// the holder processes), so nothing is left behind.
class SingleInstanceTest : public testutil::TempDirTest {
protected:
    testutil::ScopedEnv tmpDir{"TMPDIR", tmp().c_str()};
    testutil::ScopedEnv runtimeDir{"XDG_RUNTIME_DIR", tmp().c_str()};
    QString key = uniqueKey();

    // Holders are gone by now; taking the guard once more removes a segment
    // that a failed test may have left behind.
    ~SingleInstanceTest() override {
        platform::SingleInstanceGuard sweep(key);
        sweep.anotherInstanceRunning();
    }

    bool hasQtKeyFile() const {
        for (const auto& e : std::filesystem::directory_iterator(tmp()))
            if (e.path().filename().string().rfind("qipc_sharedmemory_", 0) == 0) return true;
        return false;
    }
};

TEST_F(SingleInstanceTest, FirstTakesTheGuardAndASecondSeesIt) {
    {
        platform::SingleInstanceGuard first(key);
        EXPECT_FALSE(first.anotherInstanceRunning());
        EXPECT_FALSE(first.anotherInstanceRunning()) << "asking again must not report itself";

        Holder second(key);
        ASSERT_TRUE(second.started());
        EXPECT_EQ(second.report(), "running");
    }
    // Released on destruction: the next one takes it.
    platform::SingleInstanceGuard next(key);
    EXPECT_FALSE(next.anotherInstanceRunning());
}

TEST_F(SingleInstanceTest, LockFileIsPerUser) {
    EXPECT_EQ(platform::SingleInstanceGuard(key).lockPath(), QString::fromStdString(tmp().string()) + "/" + key + ".lock");
    testutil::ScopedEnv noRuntime("XDG_RUNTIME_DIR", nullptr);
    EXPECT_EQ(platform::SingleInstanceGuard("a/b").lockPath(),
              QString::fromStdString(tmp().string()) + "/a_b-" + QString::number(getuid()) + ".lock");
}

TEST_F(SingleInstanceTest, LiveHolderInAnotherProcessMeansRunning) {
    Holder holder(key);
    ASSERT_TRUE(holder.started());
    ASSERT_EQ(holder.report(), "held");

    platform::SingleInstanceGuard guard(key);
    EXPECT_TRUE(guard.anotherInstanceRunning());

    // Once the holder is gone its segment is taken over (and removed with this
    // guard, since the test folder takes Qt's key file with it).
    holder.kill();
    platform::SingleInstanceGuard next(key);
    EXPECT_FALSE(next.anotherInstanceRunning());
}

TEST_F(SingleInstanceTest, SegmentOfAKilledHolderIsTakenOver) {
    Holder holder(key);
    ASSERT_TRUE(holder.started());
    ASSERT_EQ(holder.report(), "held");
    holder.kill();

    // The killed holder's segment is still there (Qt's key file with it): the
    // stale case. Probing by attaching would clean it up, so look at the file.
    EXPECT_TRUE(hasQtKeyFile());

    platform::SingleInstanceGuard guard(key);
    EXPECT_FALSE(guard.anotherInstanceRunning());

    EXPECT_TRUE(hasQtKeyFile());
    // And the new holder really holds it now.
    Holder later(key);
    ASSERT_TRUE(later.started());
    EXPECT_EQ(later.report(), "running");
}

// In a shared temp folder another user can make the lock file first and hold
// its lock. Such a file, or anything that is not a plain file, is not trusted:
// the guard is taken on the segment alone, and still seen by a second instance.
TEST_F(SingleInstanceTest, LockFileThatIsNotTheUsersOwnIsNotTrusted) {
    testutil::ScopedEnv noRuntime("XDG_RUNTIME_DIR", nullptr);
    const std::string lock = platform::SingleInstanceGuard(key).lockPath().toStdString();
    const struct {
        const char* what;
        bool needsRoot;
        std::function<int()> plant;  // an fd held open (and locked) for the case, or -1
    } cases[] = {
        {"another user's file, locked", true,
         [&] {
             int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
             EXPECT_GE(fd, 0);
             EXPECT_EQ(::fchown(fd, 65534, 65534), 0);
             EXPECT_EQ(::fchmod(fd, 0666), 0);
             EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
             return fd;
         }},
        {"symbolic link", false,
         [&] {
             const std::string target = (tmp() / "elsewhere.lock").string();
             testutil::writeFile(target, "");
             EXPECT_EQ(::symlink(target.c_str(), lock.c_str()), 0);
             return -1;
         }},
        {"folder", false,
         [&] {
             EXPECT_EQ(::mkdir(lock.c_str(), 0777), 0);
             return -1;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && ::geteuid() != 0) continue;  // a file of another user needs root to make
        std::error_code ec;
        std::filesystem::remove_all(lock, ec);
        const int held = c.plant();
        {
            platform::SingleInstanceGuard guard(key);
            EXPECT_FALSE(guard.anotherInstanceRunning());
            Holder second(key);
            ASSERT_TRUE(second.started());
            EXPECT_EQ(second.report(), "running");
        }
        if (held >= 0) ::close(held);
    }
}

}  // namespace
