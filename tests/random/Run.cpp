#include "Run.h"

#include "Journal.h"
#include "Processes.h"
#include "TestServer.h"
#include "Timeouts.h"

#include "security/AesCrypto.h"

#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace randomrun {

namespace fs = std::filesystem;

namespace {

constexpr int kStepMs = 15000;    // one answer or one visible change, before scaling
constexpr int kKeysMs = 60000;    // a registration makes a key pair
constexpr int kHealMs = 120000;   // everything sent again and fetched
constexpr int kQuietMs = 5000;    // the save's quiet time and a margin
constexpr std::size_t kLiveForwardMax = 64u << 10;  // larger files are stored and announced

const std::vector<std::string> kUsers = {"ann_one", "ben_two", "cat_six"};

std::string readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Runner {
public:
    explicit Runner(const RunOptions& o) : options(o), rng(o.seed) {}

    Records run() {
        std::filesystem::create_directories(options.folder);
        testserver::ServerOptions so;
        so.dbPath = (options.folder / "server.db").string();
        so.liveForwardMaxBytes = kLiveForwardMax;
        // As the protocol allows: a stored file asked for carries the key line of the
        // asker's announcement, so a receiver holding an older one reads with its key.
        so.requestedFileCarriesRequestKey = true;
        // VESPERIN_RANDOM_SERVER_LOG=1: the server's protocol events go to the test's output too.
        const char* serverLog = std::getenv("VESPERIN_RANDOM_SERVER_LOG");
        so.verbose = serverLog && std::string(serverLog) == "1";
        server = std::make_unique<testserver::TestServer>(so);
        port = server->start();
        for (const std::string& u : kUsers) {
            records.users[u].login = u;
            records.users[u].hash = sha256Hex(u);
        }
        setUp();
        for (int step = 1; step <= options.steps; ++step) oneStep(step);
        heal();
        lastStart();
        collect();
        server->stop();
        return std::move(records);
    }

private:
    struct User {
        std::unique_ptr<apptest::Child> child;
        int life = 0;
        bool hidden = false;
        int pausedUntil = 0;  // the step that drops a connection no longer read; 0: none
        int downUntil = 0;    // the step that starts a program down; 0: up
        int unreadLife = 0;   // the life that started while its store was held: it read no history
    };

    void note(const std::string& line) {
        if (options.log) *options.log << wallMs() << " [seed " << options.seed << "] " << line << std::endl;
    }
    [[noreturn]] void stop(const std::string& why) {
        std::ostringstream out;
        out << "seed " << options.seed << ": " << why;
        for (auto& [name, u] : users)
            if (u.child) out << "\n--- " << name << "'s log (tail):\n" << tail(u.child->logText());
        throw std::runtime_error(out.str());
    }
    static std::string tail(const std::string& text) { return text.size() < 6000 ? text : "..." + text.substr(text.size() - 6000); }

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng); }

    void start(const std::string& name) {
        User& u = users[name];
        const fs::path folder = options.folder / name;
        for (const char* sub : {"home", "tmp", "run", "home/out"}) fs::create_directories(folder / sub);
        ::chmod((folder / "run").c_str(), 0700);
        apptest::Child::Options o;
        o.argv = {options.agentExe};
        o.env = {"PATH=/usr/bin:/bin",
                 "HOME=" + (folder / "home").string(),
                 "TMPDIR=" + (folder / "tmp").string(),
                 "XDG_RUNTIME_DIR=" + (folder / "run").string(),
                 "QT_QPA_PLATFORM=offscreen",
                 "VESPERIN_THEME=dark",
                 "VESPERIN_HOST=127.0.0.1",
                 "VESPERIN_PORT=" + std::to_string(port),
                 "VESPERIN_RANDOM_JOURNAL=" + (folder / "journal.log").string(),
                 "LANG=C.UTF-8",
                 // No session bus: the keyring is unavailable and the key file serves.
                 "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (folder / "run" / "no-bus").string()};
        o.cwd = folder;
        o.log = options.folder / (name + "." + std::to_string(u.life + 1) + ".log");
        o.control = true;
        u.child = std::make_unique<apptest::Child>(o);
        ++u.life;
        u.downUntil = 0;
        u.hidden = false;  // hidden mode is kept by a save only; the checker does not rely on it
        act(ActKind::Start, name);
    }

    void act(ActKind kind, const std::string& name) { records.acts.push_back({wallMs(), step, kind, name}); }

    bool up(const std::string& name) { return users[name].child && users[name].downUntil == 0; }

    std::string ask(const std::string& name, const std::string& line, int ms = kStepMs) {
        User& u = users[name];
        if (!u.child) return "";
        const std::string answer = u.child->command(line, ms);
        if (answer.empty() && !u.child->running()) ended(name, -1);
        return answer;
    }
    void must(const std::string& name, const std::string& line, int ms = kStepMs) {
        const std::string answer = ask(name, line, ms);
        if (answer.rfind("ok", 0) != 0) stop(name + ": " + line + " -> '" + answer + "'");
    }
    // Polls a command until it answers `want`; the ceiling is scaled.
    void until(const std::string& name, const std::string& line, const std::string& want, int ms = kStepMs) {
        const bool met = testutil::waitUntil([&] { return ask(name, line, ms) == want; }, std::chrono::milliseconds(ms),
                                             std::chrono::milliseconds(50));
        if (!met) stop(name + ": '" + line + "' never answered '" + want + "'");
    }
    // The program ended; expected is 0 for a close, 137 for a kill, -1 when the test did not end it.
    void ended(const std::string& name, int expected) {
        User& u = users[name];
        if (!u.child) return;
        if (!u.child->waitExit(kStepMs)) u.child->stop();
        records.exits.push_back({name, u.life, expected, u.child->exitCode()});
        u.child.reset();
        if (u.pausedUntil) {
            // A server that reads again sees the close; one that never does would keep the
            // session live and refuse the next sign-in, as the protocol has it.
            u.pausedUntil = 0;
            act(ActKind::Drop, name);
            server->dropUser(sha256Hex(name));
        }
        u.downUntil = step + 1 + pick(3);
    }

    void setUp() {
        for (const std::string& u : kUsers) start(u);
        for (const std::string& u : kUsers) until(u, "screen", "ok login");
        for (const std::string& u : kUsers) must(u, "register " + u + " Secret123 " + u);
        for (const std::string& u : kUsers) {
            until(u, "screen", "ok greet", kKeysMs);
            must(u, "skip");
            until(u, "screen", "ok chats");
        }
        for (std::size_t i = 0; i < kUsers.size(); ++i)
            for (std::size_t j = i + 1; j < kUsers.size(); ++j) {
                must(kUsers[i], "search " + kUsers[j]);
                until(kUsers[i], "result " + kUsers[j], "ok 1");
                must(kUsers[i], "pick " + kUsers[j]);
                until(kUsers[i], "entry " + kUsers[j], "ok 1");
                text(kUsers[i], kUsers[j], 1);
                until(kUsers[j], "entry " + kUsers[i], "ok 1", kStepMs * 2);
            }
        // Every profile saved once with its chats: a kill from now on finds the keys at the next start.
        std::this_thread::sleep_for(testutil::scaled(std::chrono::milliseconds(kQuietMs)));
        note("set up");
    }

    // At the chat screen: signed in by itself from the saved profile, or by hand
    // when the program ended before its first save.
    void signedIn(const std::string& name) {
        bool signedInByHand = false;
        const bool at = testutil::waitUntil(
            [&] {
                const std::string screen = ask(name, "screen");
                if (screen == "ok login" && !signedInByHand) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(500));
                    if (ask(name, "screen") != "ok login") return false;
                    signedInByHand = true;
                    ask(name, "signin " + name + " Secret123");
                }
                return screen == "ok chats";
            },
            std::chrono::milliseconds(kStepMs * 2), std::chrono::milliseconds(50));
        if (!at) stop(name + " did not reach the chat screen after its start");
        if (signedInByHand) note(name + " signed in by hand");
    }

    std::vector<std::string> upUsers() {
        std::vector<std::string> out;
        for (const std::string& u : kUsers)
            if (up(u)) out.push_back(u);
        return out;
    }
    std::string other(const std::string& name) {
        std::vector<std::string> rest;
        for (const std::string& u : kUsers)
            if (u != name) rest.push_back(u);
        return rest[pick(static_cast<int>(rest.size()))];
    }

    void text(const std::string& from, const std::string& to, int count) {
        std::string line = "send " + to;
        for (int i = 0; i < count; ++i) {
            const std::string t = "t" + std::to_string(step) + "." + from.substr(0, 1) + to.substr(0, 1) + "." +
                                  std::to_string(++serial);
            records.intents.push_back({wallMs(), step, from, to, t, {}, users[from].life});
            line += " " + t;
        }
        must(from, line);
    }

    // A group of 1 to 3 files of sizes from the table, or of the sizes given.
    void files(const std::string& from, const std::string& to, std::vector<std::size_t> given = {}) {
        static const std::size_t sizes[] = {700, 5000, 40000, 150000, 300000};
        const int k = given.empty() ? 1 + pick(3) : static_cast<int>(given.size());
        Intent in{wallMs(), step, from, to, "", {}, users[from].life};
        std::string line = "files " + to;
        for (int i = 0; i < k; ++i) {
            SentFile f;
            f.name = "f" + std::to_string(step) + "." + std::to_string(++serial) + ".bin";
            f.bytes.resize(given.empty() ? sizes[pick(5)] : given[i]);
            for (char& c : f.bytes) c = static_cast<char>(rng());
            const fs::path path = options.folder / from / "home" / "out" / f.name;
            std::ofstream(path, std::ios::binary) << f.bytes;
            line += " " + path.string();
            in.files.push_back(std::move(f));
        }
        records.intents.push_back(std::move(in));
        must(from, line);
    }

    void kill(const std::string& name, int sig) {
        User& u = users[name];
        if (!u.child) return;
        act(sig == SIGKILL ? ActKind::Kill : ActKind::Term, name);
        ::kill(u.child->pid(), sig);
        ended(name, sig == SIGKILL ? 128 + SIGKILL : 0);
    }

    // Something done to the sender or the receiver while a transfer is under way.
    void disturb(const std::string& a, const std::string& b) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pick(400)));
        const std::string who = chance(0.5) ? a : b;
        switch (pick(4)) {
            case 0: act(ActKind::Drop, who); server->dropUser(sha256Hex(who)); break;
            case 1: act(ActKind::Reset, who); server->resetUser(sha256Hex(who)); break;
            case 2: kill(who, SIGKILL); break;
            default: act(ActKind::Quit, who); ask(who, "quit"); ended(who, 0); break;
        }
    }

    // The save a change waits for, now; true once it is on disk.
    bool saveNow(const std::string& name) {
        const auto savedCount = [&] {
            const std::string log = users[name].child ? users[name].child->logText() : "";
            std::size_t n = 0;
            for (std::size_t at = log.find("profile saved"); at != std::string::npos; at = log.find("profile saved", at + 1)) ++n;
            return n;
        };
        const std::size_t before = savedCount();
        // The change may still be on its way to the window.
        const bool asked = testutil::waitUntil([&] { return ask(name, "save") == "ok 1"; }, std::chrono::milliseconds(2000),
                                               std::chrono::milliseconds(20));
        return asked && testutil::waitUntil([&] { return savedCount() > before; }, std::chrono::milliseconds(kStepMs),
                                            std::chrono::milliseconds(20));
    }

    // A group cut after all but its last file. The server holds the sender's files
    // connection from before the send until a save has kept every file as under
    // way (the first one is larger than a new socket takes, so none is acknowledged),
    // then reads all but the last (the first stored and announced, a middle one
    // live with its content) and holds again. Then the sender is killed and started
    // again, or loses its connections, and sends again: what the receiver holds
    // comes again beside the rest, under the keys it was announced with.
    // Returns false, with no cut, when the sender still has files under way or no
    // files connection, or the receiver is down.
    bool cutGroup(const std::string& a, const std::string& b, bool full) {
        const std::string sender = sha256Hex(a);
        const int how = full ? 0 : pick(5);  // 0-2: killed, 3: dropped, 4: reset
        // Nothing else of the sender's on the files connection, or the cut falls elsewhere.
        const bool idle = testutil::waitUntil([&] { return ask(a, "going") == "ok 0"; }, std::chrono::milliseconds(kStepMs),
                                              std::chrono::milliseconds(100));
        if (!idle || !up(b) || !server->holdFiles(sender, 0)) return false;
        // What the server's machine takes of a held connection is acknowledged and never
        // read: a socket that earlier uploads made large takes the whole group, the
        // sender counts it sent, and the close throws away what was not let through.
        act(ActKind::Pause, a);
        std::vector<std::size_t> sizes = {300000};
        if (full || chance(0.6)) sizes.push_back(5000 + pick(35000));
        // A live last file comes after the middle one's second copy on the same
        // connection, a stored one's notice may overtake it. A sender that is only
        // dropped sends again just what was not acknowledged: its last file is one
        // the socket does not take whole.
        const bool liveLast = how <= 2 && (full || chance(0.5));
        sizes.push_back(liveLast ? 5000 + pick(35000) : chance(0.5) ? 300000 : 150000);
        files(a, b, sizes);
        const std::string firstFile = records.intents.back().files.front().name;
        const bool saved = saveNow(a);
        const bool whole = ask(a, "going") == "ok 0";
        server->holdFiles(sender, sizes.size() - 1);
        const bool held = testutil::waitUntil([&] { return server->filesHeld(sender); },
                                              std::chrono::milliseconds(kStepMs), std::chrono::milliseconds(10));
        note(std::string("group cut") + (saved ? "" : " (no save seen)") + (held ? "" : " (not held again)") +
             (whole ? " (the socket took the whole group)" : ""));
        if (how <= 2) {
            kill(a, SIGKILL);
            act(ActKind::Drop, a);
            server->dropUser(sender);
            start(a);
            signedIn(a);
        } else {
            act(how == 3 ? ActKind::Drop : ActKind::Reset, a);
            if (how == 3) server->dropUser(sender);
            else server->resetUser(sender);
        }
        // "Send again" once the chat's row offers it.
        const bool again = testutil::waitUntil(
            [&] {
                const std::string answer = ask(a, "retry");
                return answer.rfind("ok ", 0) == 0 && answer.rfind("ok 0 ", 0) != 0;
            },
            std::chrono::milliseconds(5000), std::chrono::milliseconds(200));
        if (!again) note(a + " offered no \"Send again\" after the cut");
        if (full && again && up(b)) {
            // The receiver shows the group and saves it: a kill soon after must not take
            // what it holds from the check.
            const fs::path journal = options.folder / b / "journal.log";
            const bool shown = testutil::waitUntil([&] { return readWhole(journal).find(firstFile) != std::string::npos; },
                                                   std::chrono::milliseconds(kStepMs), std::chrono::milliseconds(100));
            const bool kept = shown && saveNow(b);
            note(b + (shown ? kept ? " showed and saved the cut group" : " showed the cut group, no save seen"
                            : " was not shown the cut group"));
        }
        return true;
    }

    // The one user who is neither a nor b.
    std::string third(const std::string& a, const std::string& b) {
        for (const std::string& u : kUsers)
            if (u != a && u != b) return u;
        return a;
    }

    // A user leaves a chat at its top for another one, the friend writes more
    // than the view holds, and the user comes back to the first chat.
    void leaveAtTop(const std::string& a, const std::string& b) {
        must(a, "open " + b);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        must(a, "scrolltop");
        must(a, "open " + third(a, b));
        if (up(b)) text(b, a, 10 + pick(31));
        std::this_thread::sleep_for(std::chrono::milliseconds(500 + pick(1500)));
        if (up(a)) must(a, "open " + b);
    }

    // Another connection takes the user's store with an exclusive lock as soon as
    // the starting program has opened it, before the sign-in reads the chats'
    // history rows, and lets go once the chat screen shows: every row is there
    // and none was read, so what the chats get in this run must not replace them.
    // Every other time it is held from before the start, so that it does not even
    // open: the next save must open it.
    void busyStart(const std::string& name) {
        if (users[name].child) {
            if (chance(0.5)) {
                act(ActKind::Quit, name);
                ask(name, "quit");
                ended(name, 0);
            } else {
                kill(name, SIGKILL);
            }
        }
        const fs::path store = options.folder / name / "your_database.db";
        sqlite3* holder = nullptr;
        if (sqlite3_open_v2(store.c_str(), &holder, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            sqlite3_close(holder);
            stop(name + "'s store did not open: " + store.string());
        }
        sqlite3_busy_timeout(holder, kStepMs);
        const bool beforeOpen = busyStarts++ % 2 == 1;
        bool locked = beforeOpen && sqlite3_exec(holder, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr) == SQLITE_OK;
        start(name);
        if (!beforeOpen) {
            // The store's open logs its last table; the chats are read after the profile is.
            const bool opened = testutil::waitUntil(
                [&] { return users[name].child && users[name].child->logText().find("REQUESTED_FILES") != std::string::npos; },
                std::chrono::milliseconds(kStepMs), std::chrono::milliseconds(1));
            locked = opened && sqlite3_exec(holder, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr) == SQLITE_OK;
        }
        if (locked) {
            act(ActKind::Busy, name);
            users[name].unreadLife = users[name].life;
        }
        const std::string how = beforeOpen ? "held from before its open" : "held";
        note(name + "'s store " + (locked ? how : "not held: " + std::string(sqlite3_errmsg(holder))));
        signedIn(name);
        if (locked) sqlite3_exec(holder, "ROLLBACK;", nullptr, nullptr, nullptr);
        sqlite3_close(holder);
    }

    void oneStep(int s) {
        step = s;
        for (const std::string& u : kUsers) {
            User& user = users[u];
            if (user.pausedUntil && user.pausedUntil <= step) {
                user.pausedUntil = 0;
                act(ActKind::Drop, u);
                server->dropUser(sha256Hex(u));
            }
            if (!user.child && user.downUntil <= step) {
                start(u);
                signedIn(u);
            }
        }
        const std::vector<std::string> live = upUsers();
        if (live.empty()) return;
        const std::string a = live[pick(static_cast<int>(live.size()))];
        const std::string b = other(a);
        static const std::vector<std::pair<const char*, int>> ops = {
            {"text", 20}, {"burst", 6}, {"files", 8}, {"open", 10}, {"top", 4}, {"hide", 3}, {"drop", 4},
            {"reset", 2}, {"pause", 2}, {"quit", 3}, {"term", 1}, {"kill", 4}, {"retry", 5}, {"wait", 6}, {"fetch", 3},
            {"filekill", 4}, {"quitunder", 4}, {"away", 4}, {"busy", 3}, {"cut", 2}};
        int total = 0;
        for (const auto& [name, w] : ops) total += w;
        int roll = pick(total);
        std::string op;
        for (const auto& [name, w] : ops)
            if ((roll -= w) < 0) {
                op = name;
                break;
            }
        // A run's first cut group comes at a quarter of its steps if chance has not brought one.
        if (cuts == 0 && step >= std::max(1, options.steps / 4)) op = "cut";
        static const std::set<std::string> withFriend = {"text",     "burst",     "files", "open",
                                                         "filekill", "quitunder", "away",  "cut"};
        note("step " + std::to_string(step) + ": " + op + " " + a + (withFriend.count(op) ? " -> " + b : ""));
        if (op == "text") {
            text(a, b, 1);
            if (chance(0.15)) kill(a, SIGKILL);
        } else if (op == "burst") {
            text(a, b, 5 + pick(36));
            if (chance(0.2)) disturb(a, b);
        } else if (op == "files") {
            files(a, b);
            if (chance(0.3)) disturb(a, b);
        } else if (op == "open") {
            must(a, "open " + b);
        } else if (op == "top") {
            must(a, "scrolltop");
        } else if (op == "hide") {
            act(ActKind::Hide, a);
            users[a].hidden = ask(a, "hide") == "ok 1";
        } else if (op == "drop") {
            act(ActKind::Drop, a);
            server->dropUser(sha256Hex(a));
        } else if (op == "reset") {
            act(ActKind::Reset, a);
            server->resetUser(sha256Hex(a));
        } else if (op == "pause") {
            act(ActKind::Pause, a);
            server->pauseReading(sha256Hex(a));
            users[a].pausedUntil = step + 1 + pick(3);
        } else if (op == "quit") {
            act(ActKind::Quit, a);
            ask(a, "quit");
            ended(a, 0);
        } else if (op == "term") {
            kill(a, SIGTERM);
        } else if (op == "kill") {
            std::this_thread::sleep_for(std::chrono::milliseconds(pick(3000)));
            kill(a, SIGKILL);
        } else if (op == "retry") {
            ask(a, "retry");
        } else if (op == "wait") {
            std::this_thread::sleep_for(std::chrono::milliseconds(500 + pick(3500)));
        } else if (op == "fetch") {
            ask(a, "fetch");
        } else if (op == "filekill") {
            // Killed while its files go or soon after, within the save's delay: they are sent again.
            files(a, b);
            std::this_thread::sleep_for(std::chrono::milliseconds(pick(2500)));
            kill(a, SIGKILL);
        } else if (op == "quitunder") {
            // The receiver closes in order while a burst or a file is on its way to it,
            // or it has begun to close when texts come, a few at a time over the tenth of
            // a second its close takes: what the server forwards then is read before
            // the close or kept for the next sign-in.
            // A run's first such road closes first: its loss shows only this way.
            const bool closeFirst = chance(0.5) || !closedFirst;
            if (closeFirst && up(b)) {
                closedFirst = true;
                note(b + " closes first");
                act(ActKind::Quit, b);
                ask(b, "quit");
                for (int k = 4 + pick(4); k > 0; --k) {
                    text(a, b, 1 + pick(6));
                    std::this_thread::sleep_for(std::chrono::milliseconds(10 + pick(30)));
                }
                ended(b, 0);
            } else {
                if (chance(0.5)) text(a, b, 5 + pick(30));
                else files(a, b);
                if (up(b)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(pick(300)));
                    act(ActKind::Quit, b);
                    ask(b, "quit");
                    ended(b, 0);
                }
            }
        } else if (op == "away") {
            leaveAtTop(a, b);
        } else if (op == "busy") {
            busyStart(a);
        } else if (op == "cut") {
            // A run's first is the whole road: three files, the sender killed.
            if (cutGroup(a, b, cuts == 0)) ++cuts;
            else note("no cut: " + a + " has files under way or no files connection, or " + b + " is down");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50 + pick(250)));
    }

    bool allOnline() {
        const testserver::Snapshot snap = server->snapshot();
        int n = 0;
        for (const auto& a : snap.accounts) n += a.online && a.filesOnline ? 1 : 0;
        return n == static_cast<int>(kUsers.size());
    }

    void heal() {
        records.healedAt = wallMs();
        step = options.steps + 1;
        note("heal");
        for (const std::string& u : kUsers) {
            if (users[u].pausedUntil) {
                users[u].pausedUntil = 0;
                server->dropUser(sha256Hex(u));
            }
            // A program that read no history cannot send again or fetch what only its
            // store holds: the user starts it again, as after any trouble at the start.
            if (users[u].child && users[u].unreadLife == users[u].life) {
                act(ActKind::Quit, u);
                ask(u, "quit");
                ended(u, 0);
            }
            if (!users[u].child) start(u);
        }
        for (const std::string& u : kUsers) signedIn(u);
        for (const std::string& u : kUsers)
            if (users[u].hidden) users[u].hidden = ask(u, "hide") == "ok 1";
        if (!testutil::waitUntil([&] { return allOnline(); }, std::chrono::milliseconds(kHealMs / 2),
                                 std::chrono::milliseconds(100)))
            stop("not everyone connected after the heal began:\n" + testserver::formatSnapshot(server->snapshot()));
        const bool done = testutil::waitUntil(
            [&] {
                bool quiet = true;
                for (const std::string& u : kUsers) {
                    ask(u, "retry");
                    ask(u, "fetch");
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1000));
                for (const std::string& u : kUsers) quiet = quiet && ask(u, "marked") == "ok 0 0";
                return quiet;
            },
            std::chrono::milliseconds(kHealMs), std::chrono::milliseconds(200));
        if (!done) {
            std::string left;
            for (const std::string& u : kUsers) left += " " + u + ": " + ask(u, "marked");
            note("heal left marked or unloaded:" + left);
        }
        std::this_thread::sleep_for(testutil::scaled(std::chrono::milliseconds(kQuietMs)));
    }

    void lastStart() {
        note("last start");
        for (const std::string& u : kUsers) {
            act(ActKind::Quit, u);
            ask(u, "quit");
            ended(u, 0);
        }
        for (const std::string& u : kUsers) start(u);
        for (const std::string& u : kUsers) {
            signedIn(u);
            for (const std::string& f : kUsers)
                if (f != u) until(u, "entry " + f, "ok 1");
        }
        std::size_t queued = 0;
        testutil::waitUntil([&] { return allOnline(); }, std::chrono::milliseconds(kStepMs * 2), std::chrono::milliseconds(100));
        for (const auto& a : server->snapshot().accounts) {
            queued += a.queued;
            records.sessions[a.login] = a.sessionsMs;
        }
        records.serverQueued = queued;
        for (const std::string& u : kUsers) must(u, "dump " + (options.folder / u / "dump.txt").string());
        for (const std::string& u : kUsers) {
            act(ActKind::Quit, u);
            ask(u, "quit");
            ended(u, 0);
        }
    }

    void collect() {
        for (const std::string& u : kUsers) {
            UserRecord& r = records.users[u];
            r.journal = parseJournal(readWhole(options.folder / u / "journal.log"));
            r.store = parseDump(readWhole(options.folder / u / "dump.txt"));
            const fs::path downloads = options.folder / u / "home" / "Downloads" / "Vesperin Messenger";
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(downloads, ec))
                if (entry.is_regular_file()) r.downloads[entry.path().filename().string()] = readWhole(entry.path());
        }
    }

    const RunOptions& options;
    std::mt19937_64 rng;
    std::unique_ptr<testserver::TestServer> server;
    uint16_t port = 0;
    std::map<std::string, User> users;
    Records records;
    int step = 0;
    int serial = 0;
    bool closedFirst = false;  // a receiver has closed before the texts to it came
    int busyStarts = 0;        // "busy" roads so far: every other one holds the store before its open
    int cuts = 0;              // groups cut so far
};

}  // namespace

Records runRandom(const RunOptions& options) { return Runner(options).run(); }

}  // namespace randomrun
