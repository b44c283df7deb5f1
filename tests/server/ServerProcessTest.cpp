// What survives a restart, and the executable with its command line and commands.

#include "ServerFixture.h"

#include "Protocol.h"
#include "security/Crypto.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace servertest {
namespace {

namespace id = testserver::id;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The server runs twice on one database file. The first run fixes the keys and stores alice with
// an avatar. The second starts from options with no key, so every value checked afterwards must
// have been read back from that file.
TEST_F(ServerTest, AccountsKeysAndAvatarsSurviveARestart) {
    const std::string db = (tmp() / "server.db").string();
    testserver::ServerOptions first = testOptions();
    first.dbPath = db;
    startServer(first);
    auto alice = registered("alice", 0);
    alice->uploadAvatar("picture", {});
    // Waits until the server has counted the avatar; 7 is the length of "picture".
    waitFor([&] { return account(alice->hash).avatarBytes == 7; });
    server->stop();
    // The mask keeps only group and others bits, so the result is none only when the stopped
    // server left the file readable and writable by its owner alone.
    EXPECT_EQ(fs::status(db).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);

    // No key is injected now: every one comes from the file.
    testserver::ServerOptions second;
    second.dbPath = db;
    second.verbose = false;
    startServer(second);
    EXPECT_EQ(server->serverPublicKeyText(), serializeKeyToBase64(testutil::testKey(2).publicKey));
    EXPECT_EQ(server->publisherPublicKeyText(), serializeKeyToBase64(testutil::testKey(testutil::kKey2048).publicKey));

    // The client still holds the old server key: its re-login and sealed requests work.
    alice->peer.setPort(port);
    alice->reconnect();
    // The avatar info's second line is the size, which must still be 7 after the restart.
    EXPECT_EQ(lines(alice->peer.expectFile(id::AvatarFileInfo).text).at(1), "7");
    alice->findUser("nobody");
    const auto r = lines(alice->peer.expect(id::FindUserResults).text);
    // The reply is sealed under the key on its first line and opened with the key alice already
    // held, so the server key did not change across runs.
    EXPECT_EQ(alice->open(r.at(0))(r.at(1)), "0");

    // Saved so that a fresh sign-in after a full disconnect can be compared with them.
    const std::string accountKey = alice->accountKey;
    const std::string keyString = alice->serverKeyString;
    alice->peer.closeAll();
    // Waiting until alice is offline makes signIn start a new session rather than race the old
    // one.
    waitFor([&] { return !account(alice->hash).online; });
    alice->signIn();
    EXPECT_EQ(alice->accountKey, accountKey);
    EXPECT_EQ(alice->serverKeyString, keyString);
    const auto mine = lines(alice->peer.expect(id::MyInfo).text);
    EXPECT_EQ(alice->open(mine.at(0))(mine.at(2)), "Name of alice");
}

// The executable, driven through its standard input and output.
class ServerProcess {
public:
    // The in pipe carries the parent's writes to the child's standard input, and the out pipe
    // carries the child's standard output back. The child puts them on descriptors 0 and 1 and
    // closes the ends it does not use.
    explicit ServerProcess(const std::vector<std::string>& args) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            std::vector<char*> argv{const_cast<char*>(VESPERIN_TEST_SERVER_EXE)};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            // execv returns only on failure; _exit(127) then ends the child without running
            // anything it inherited from the parent.
            execv(argv[0], argv.data());
            _exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        // The parent keeps only the write end of in and the read end of out, so a read sees
        // end-of-file once the child has exited.
        toChild_ = in[1];
        fromChild_ = out[0];
    }

    // A child that waitExit has not reaped is killed and reaped here, so none outlives the test;
    // the pipe ends are closed in every case.
    ~ServerProcess() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        ::close(toChild_);
        ::close(fromChild_);
    }

    void write(const std::string& line) {
        const std::string text = line + "\n";
        ASSERT_EQ(::write(toChild_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    // The next output line that starts with `prefix`; others are skipped.
    std::string lineStarting(const std::string& prefix) {
        // One 60-second deadline covers the whole search, not each read.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        for (;;) {
            std::size_t eol;
            // Whole lines in the buffer are consumed first. A partial line stays until a later
            // read completes it.
            while ((eol = buffer_.find('\n')) != std::string::npos) {
                std::string line = buffer_.substr(0, eol);
                buffer_.erase(0, eol + 1);
                if (line.rfind(prefix, 0) == 0) return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fromChild_, POLLIN, 0};
            // A timeout, a poll error or nothing readable in time all yield an empty string.
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
            char chunk[4096];
            const ssize_t n = read(fromChild_, chunk, sizeof chunk);
            // Zero means the child closed its output; like a read error, it ends the search with
            // an empty string.
            if (n <= 0) return "";
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // The exit code, or -1 when the process did not end in time.
    int waitExit() {
        // Polls without blocking every 10 ms for up to 6000 rounds, about 60 seconds.
        for (int i = 0; i < 6000; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                // A child ended by a signal also counts as -1.
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::string buffer_;
};

uint16_t portOf(const std::string& listening) {
    const std::string prefix = "listening on 127.0.0.1:";
    if (listening.rfind(prefix, 0) != 0) return 0;
    return static_cast<uint16_t>(std::stoi(listening.substr(prefix.size())));
}

class ServerExecutableTest : public testutil::TempDirTest {
protected:
    std::vector<std::string> args() {
        // The key files are rewritten on every call, so a second process in the same test gets the
        // same keys and database path.
        testutil::writeFile(tmp() / "server.key", testutil::testKey(2).privateText + "\n");
        testutil::writeFile(tmp() / "publisher.key", testutil::testKey(testutil::kKey2048).privateText);
        // Port 0 lets the system choose a free port, which is then read back from the "listening
        // on" line.
        return {"--port", "0", "--db", (tmp() / "accounts.db").string(), "--publisher-key-out",
                (tmp() / "publisher.pub").string(), "--server-key", (tmp() / "server.key").string(),
                "--publisher-key", (tmp() / "publisher.key").string(), "--quiet"};
    }
};

TEST_F(ServerExecutableTest, ServesAndObeysItsCommands) {
    ServerProcess process(args());
    const uint16_t port = portOf(process.lineStarting("listening on "));
    ASSERT_NE(port, 0);
    EXPECT_EQ(testutil::readFile(tmp() / "publisher.pub"), testutil::testKey(testutil::kKey2048).publicText + "\n");

    ScriptedUser alice(port, "alice", 0);
    alice.registerAccount();
    alice.requestStatuses({});
    alice.peer.expect(id::Statuses);  // 17 is handled by now
    EXPECT_EQ(serializeKeyToBase64(alice.serverKey), testutil::testKey(2).publicText);

    process.write("list");
    // The list command prints each account on a line that starts with two spaces and its hash.
    EXPECT_NE(process.lineStarting("  " + alice.hash).find("login=alice"), std::string::npos);

    testutil::writeFile(tmp() / "setup.exe", "an update");
    process.write("update 3.0 " + (tmp() / "setup.exe").string());
    EXPECT_EQ(process.lineStarting("update 3.0"), "update 3.0 set");
    process.write("announce alice 3.0");
    EXPECT_EQ(process.lineStarting("announce:"), "announce: sent");
    alice.peer.expect(id::NewVersion);
    alice.requestUpdate("3.0");
    EXPECT_EQ(lines(alice.peer.expectFile(id::FileInfo).text).at(6), "setup");

    // The last argument is hex; the frame alice receives must carry the body "abc".
    process.write("inject alice 26 616263");
    EXPECT_EQ(process.lineStarting("injected"), "injected");
    const Frame injected = alice.peer.next();
    EXPECT_EQ(injected.id, id::AuthorizationFail);
    EXPECT_EQ(injected.body, "abc");

    process.write("drop alice");
    // The two connections closed are alice's messages and files connections.
    EXPECT_EQ(process.lineStarting("closed "), "closed 2 connection(s)");
    EXPECT_TRUE(alice.peer.messagesClosed());

    process.write("no-such-command");
    EXPECT_EQ(process.lineStarting("unknown command"), "unknown command; try help");
    process.write("quit");
    EXPECT_EQ(process.waitExit(), 0);

    // The accounts are in the file for the next run.
    ServerProcess again(args());
    const uint16_t port2 = portOf(again.lineStarting("listening on "));
    ASSERT_NE(port2, 0);
    ScriptedUser back(port2, "alice", 0);
    // A new client signs in without registering, so alice's account must have come from the
    // database file.
    back.signIn(false);
    again.write("quit");
    EXPECT_EQ(again.waitExit(), 0);
}

TEST_F(ServerExecutableTest, RefusesUnknownOptions) {
    // An option the executable does not know makes it exit with code 2.
    ServerProcess process({"--no-such-option"});
    EXPECT_EQ(process.waitExit(), 2);
}

}  // namespace
}  // namespace servertest
