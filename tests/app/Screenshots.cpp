// Renders the screens of the real program into the folder given as the only
// argument, in both themes: the photographed user runs under a virtual X
// display with a compositing manager, so translucent overlays and pop-ups
// are captured from the root window as a user sees them; the friends run
// off screen. Every picture (photos, avatars) is painted here.
//
// usage: vesperin_screenshots OUTPUT_FOLDER [--scale 1.5]
// With --scale the program runs with QT_SCALE_FACTOR and only a few screens
// are rendered, named with an "-x1.5" suffix.

#include "Processes.h"

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using apptest::Child;

namespace {

fs::path work;
fs::path out;
int port = 0;
std::string scale;       // empty: natural size
std::string suffix;      // added to every picture name of this run
std::unique_ptr<Child> server;
std::map<std::string, std::unique_ptr<Child>> xservers;
std::map<std::string, std::unique_ptr<Child>> compositors;
std::map<std::string, std::string> displayOf;
std::map<std::string, std::unique_ptr<Child>> users;
int shots = 0;
int problems = 0;  // programs that did not end cleanly
std::set<std::string> checked;  // programs of this run already looked at

// Ends everything this run started in order: the programs first, then the compositors and X
// servers they draw on, then the server. Clearing checked lets the next theme's run look at its
// programs again.
void stopAll() {
    users.clear();
    checked.clear();
    compositors.clear();
    xservers.clear();
    server.reset();
}

// Any failed step ends the whole run with exit code 1; the processes are stopped before exiting,
// and pictures already written stay in the output folder.
[[noreturn]] void fail(const std::string& what) {
    std::cerr << "screenshots: " << what << std::endl;
    stopAll();
    std::exit(1);
}

void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Runs a helper tool to completion in the work folder, logging to work/NAME.log. It counts as done
// only if it ends within the ceiling and returns 0; a timeout and a nonzero exit both give false.
bool runTool(const std::vector<std::string>& argv, const std::string& name, int timeoutMs = 30000) {
    Child::Options o;
    o.argv = argv;
    o.env = {"PATH=/usr/bin:/bin"};
    o.cwd = work;
    o.log = work / (name + ".log");
    Child tool(o);
    return tool.waitExit(timeoutMs) && tool.exitCode() == 0;
}

// A virtual screen with a compositing manager on it.
std::string startDisplay(const std::string& user) {
    // The scaled run uses a larger screen so that a window enlarged by QT_SCALE_FACTOR still fits
    // on it.
    const std::string size = scale.empty() ? "1280x800x24" : "1920x1200x24";
    Child::Options o;
    o.argv = {"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", size, "-nolisten", "tcp"};
    o.env = {"PATH=/usr/bin:/bin"};
    o.cwd = work;
    o.log = work / ("xvfb-" + user + ".log");
    // With -displayfd 3, Xvfb picks a free display number and writes it to descriptor 3; readLine
    // returns that number, or an empty string if none came within 15 s.
    o.displayFd = true;
    xservers[user] = std::make_unique<Child>(o);
    const std::string number = xservers[user]->readLine(15000);
    if (number.empty()) fail("no display");
    const std::string display = ":" + number;

    Child::Options c;
    c.argv = {"/usr/bin/xcompmgr", "-d", display};
    c.env = {"PATH=/usr/bin:/bin", "DISPLAY=" + display};
    c.cwd = work;
    c.log = work / ("xcompmgr-" + user + ".log");
    compositors[user] = std::make_unique<Child>(c);
    // A compositor that cannot use the display exits at once, so after half a second one that is
    // still running is taken as started.
    pause(500);
    if (!compositors[user]->running()) fail("xcompmgr did not start:\n" + compositors[user]->logText());
    return display;
}

// A user of the program: on a display with a compositor when photographed, otherwise off screen.
void startUser(const std::string& name, const std::string& theme, bool onScreen) {
    const fs::path folder = work / name;
    for (const char* sub : {"home", "tmp", "run"}) fs::create_directories(folder / sub);
    // The runtime folder is kept private to its owner, as the XDG base directory rules expect of
    // XDG_RUNTIME_DIR.
    chmod((folder / "run").c_str(), 0700);
    Child::Options o;
    o.argv = {VESPERIN_UNDER_TEST_EXE};
    // Each user gets separate home, temporary and runtime folders, so the programs share nothing
    // but the server. The bus address points at a socket that is never created, so no session bus
    // is reached.
    o.env = {"PATH=/usr/bin:/bin", "HOME=" + (folder / "home").string(), "TMPDIR=" + (folder / "tmp").string(),
             "XDG_RUNTIME_DIR=" + (folder / "run").string(), "VESPERIN_THEME=" + theme,
             "VESPERIN_HOST=127.0.0.1", "VESPERIN_PORT=" + std::to_string(port), "LANG=C.UTF-8",
             "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (folder / "run" / "no-bus").string()};
    // A sanitized build reads its settings from these.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* value = std::getenv(name)) o.env.push_back(std::string(name) + "=" + value);
    // Only a photographed user gets a display (one per user, recorded in displayOf for shot); the
    // scale factor applies only there, since only those windows are captured.
    if (onScreen) {
        displayOf[name] = startDisplay(name);
        o.env.push_back("DISPLAY=" + displayOf[name]);
        o.env.push_back("QT_QPA_PLATFORM=xcb");
        if (!scale.empty()) o.env.push_back("QT_SCALE_FACTOR=" + scale);
    } else {
        o.env.push_back("QT_QPA_PLATFORM=offscreen");
    }
    o.cwd = folder;
    o.log = work / (name + ".log");
    o.control = true;
    users[name] = std::make_unique<Child>(o);
}

// The channel waits 2 s longer than the step's own ceiling, so a "wait" command can answer before
// the channel gives up: "wait 60000 screen greet" with 60000 gets 62000 ms. Any answer not
// starting with "ok" ends the run with the user's log.
std::string ask(const std::string& user, const std::string& line, int timeoutMs = 20000) {
    const std::string answer = users.at(user)->command(line, timeoutMs + 2000);
    if (answer.rfind("ok", 0) != 0) fail(user + ": " + line + " -> " + answer + "\n" + users.at(user)->logText());
    return answer;
}
// The same check with the answer thrown away.
void ok(const std::string& user, const std::string& line, int timeoutMs = 20000) { ask(user, line, timeoutMs); }

// The root window of the user's display as the compositor shows it; with
// window the capture is cut to the program's main window.
void shot(const std::string& user, const std::string& name, bool dismiss = true, bool window = false,
          int settleMs = 1200) {
    // Pop-ups are closed first unless the picture is meant to show one; the answer is not checked,
    // so a program with nothing to close does not stop the run.
    if (dismiss) users.at(user)->command("dismiss", 4000);
    pause(settleMs);
    const fs::path file = out / (name + suffix + ".png");
    const fs::path raw = work / "raw.png";
    std::vector<std::string> argv = {"/usr/bin/import", "-display", displayOf.at(user), "-window", "root"};
    if (window) {
        // The geometry answer is "ok X Y W H"; dropping the first three characters leaves the
        // numbers. For "ok 10 20 760 720" the crop is "760x720+10+20".
        std::istringstream g(ask(user, "geometry").substr(3));
        int x = 0, y = 0, w = 0, h = 0;
        g >> x >> y >> w >> h;
        argv.push_back("-crop");
        argv.push_back(std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" +
                       std::to_string(y));
    }
    // Every capture goes to the same raw.png in the work folder first; only the final file lands
    // in the output folder.
    argv.push_back("png:" + raw.string());
    if (!runTool(argv, "import")) fail("screen capture failed for " + name);
    // 256 colours keep the pictures small; without pngquant the capture is kept as it is.
    fs::remove(file);
    // The earlier picture is removed first so that the exists check sees only what pngquant wrote
    // now. The raw capture is copied when pngquant is missing, fails, or writes nothing (with
    // --quality it may decline a file outside the range).
    if (!fs::exists("/usr/bin/pngquant") ||
        !runTool({"/usr/bin/pngquant", "--quality", "70-95", "--speed", "3", "--output", file.string(), raw.string()},
                 "pngquant") ||
        !fs::exists(file))
        fs::copy_file(raw, file, fs::copy_options::overwrite_existing);
    // The count appears in the closing summary.
    ++shots;
    std::cout << "wrote " << file.string() << std::endl;
}

void save(const QImage& image, const fs::path& path) {
    // A picture that cannot be written is a failed step like any other.
    if (!image.save(QString::fromStdString(path.string()))) fail("cannot write " + path.string());
}

// A landscape photo: sky, a sun, hills and a label.
void photo(const fs::path& path, QColor sky, QColor ground, const QString& label, int w = 640, int h = 420) {
    // Painted at w by h; the defaults give 640x420, and the waterfall's 360x900 gives a tall
    // picture.
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, h);
    g.setColorAt(0, sky.lighter(140));
    g.setColorAt(1, sky.darker(130));
    p.fillRect(image.rect(), g);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 236, 170));
    // The sun sits at three quarters of the width and a quarter of the height, with a radius of 7%
    // of the width: 44.8 px at w = 640.
    p.drawEllipse(QPointF(w * 0.75, h * 0.25), w * 0.07, w * 0.07);
    for (int layer = 0; layer < 3; ++layer) {
        QPainterPath hills;
        // Each of the three layers starts 13% of the height lower and is drawn darker than the one
        // before. At h = 420 the bases are at 231, 285.6 and 340.2 px, and the hump heights cycle
        // through 0, 50.4 and 100.8 px, shifted by the layer so that the layers do not line up.
        const double base = h * (0.55 + 0.13 * layer);
        hills.moveTo(0, h);
        hills.lineTo(0, base);
        for (int i = 0; i <= 8; ++i)
            hills.quadTo(w * (i + 0.5) / 8.0, base - h * 0.12 * ((i + layer) % 3), w * (i + 1) / 8.0, base);
        hills.lineTo(w, h);
        p.setBrush(ground.darker(100 + 35 * layer));
        p.drawPath(hills);
    }
    p.setPen(Qt::white);
    QFont f = p.font();
    // The label scales with the width but never drops below 24 px: 53 px for w = 640, 30 px for w
    // = 360.
    f.setPixelSize(std::max(24, w / 12));
    f.setBold(true);
    p.setFont(f);
    // Bottom-centred, raised by a tenth of the height.
    p.drawText(image.rect().adjusted(0, 0, 0, -h / 10), Qt::AlignHCenter | Qt::AlignBottom, label);
    p.end();
    save(image, path);
}

// A portrait for an avatar: a coloured background with a face-like figure and an initial.
void portrait(const fs::path& path, QColor colour, const QString& initial) {
    // A fixed 512x512 square; the gradient's lit centre sits up and to the left.
    QImage image(512, 512, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient g(QPointF(180, 160), 420);
    g.setColorAt(0, colour.lighter(150));
    g.setColorAt(1, colour.darker(160));
    p.fillRect(image.rect(), g);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 70));
    // Translucent white shapes: a wide ellipse whose centre lies below the bottom edge, so only
    // its top shows, and a circle above it. The initial is drawn over the circle.
    p.drawEllipse(QPointF(256, 560), 220, 200);
    p.drawEllipse(QPointF(256, 220), 110, 110);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPixelSize(140);
    f.setBold(true);
    p.setFont(f);
    // The initial fills a 150 px band across the circle.
    p.drawText(QRect(0, 150, 512, 150), Qt::AlignCenter, initial);
    p.end();
    save(image, path);
}

// Writes a plain text file to attach; it is not checked for errors.
void text(const fs::path& path, const std::string& content) {
    std::ofstream f(path);
    f << content;
}

// Every account in a run uses this password.
const std::string kPassword = "Secret123";

struct Friend {
    std::string login, name;
    QColor colour;
};

// Registers a user and gives them an avatar through the welcome screen's crop editor.
void registerWithAvatar(const std::string& user, const std::string& name, QColor colour) {
    // The portrait is written into the user's own home folder, where their program reads it, and
    // its letter is the first byte of the display name.
    const fs::path face = work / user / "home" / "face.png";
    portrait(face, colour, QString::fromStdString(name.substr(0, 1)));
    ok(user, "wait 20000 screen login");
    ok(user, "register " + user + " " + kPassword + " " + name);
    // Registration makes a key pair, so this step gets a 60 s ceiling rather than the 20 s
    // default.
    ok(user, "wait 60000 screen greet", 60000);
    ok(user, "photo " + face.string());
    pause(300);
    ok(user, "continue");
    ok(user, "wait 20000 screen chats");
}

// Opens a conversation: search by login, wait for the result, pick it, then wait until the login
// is an entry in the chat list.
void chatWith(const std::string& me, const std::string& friendLogin) {
    ok(me, "search " + friendLogin);
    ok(me, "wait 10000 result " + friendLogin);
    ok(me, "pick " + friendLogin);
    ok(me, "wait 10000 entry " + friendLogin);
}

// Files must not be empty: only the last file's name is waited for, on the sender's side under the
// receiver's login and then on the receiver's side under the sender's.
void attachAndSend(const std::string& from, const std::string& to, const std::vector<fs::path>& files,
                   const std::string& caption = "") {
    std::string line = "attach " + to;
    for (const fs::path& f : files) line += " " + f.string();
    ok(from, line);
    if (!caption.empty()) ok(from, "caption " + to + " " + caption);
    ok(from, "press send");
    ok(from, "wait 20000 file " + to + " " + files.back().filename().string());
    // The friend's side has it once the message arrived there (the files follow it).
    ok(to, "wait 20000 file " + from + " " + files.back().filename().string());
}

// Port 0 lets the server choose a free port; the number is read after the last colon of its
// "listening on" line. The database and log are removed first so each run starts with an empty
// server and no stale line from the previous theme is matched.
void startServer() {
    Child::Options s;
    s.argv = {VESPERIN_TEST_SERVER_EXE, "--host", "127.0.0.1", "--port", "0", "--db", (work / "server.db").string()};
    s.env = {"PATH=/usr/bin:/bin"};
    s.cwd = work;
    s.log = work / "server.log";
    fs::remove(work / "server.db");
    fs::remove(s.log);
    server = std::make_unique<Child>(s);
    const std::string line = apptest::waitForLineIn(s.log, "listening on", 15000);
    if (line.empty()) fail("server did not start");
    port = std::stoi(line.substr(line.rfind(':') + 1));
}

// A program that did not end cleanly is reported with its sanitizer lines (the pictures are still kept).
void checkEnded(const std::string& name) {
    Child& user = *users.at(name);
    // A program is looked at only once per run: Dave, checked when he quits mid-run, is not
    // counted again at the end.
    if (!checked.insert(name).second) return;
    // 20 s to exit with code 0; anything else counts as a problem but does not stop the run.
    if (user.waitExit(20000) && user.exitCode() == 0) return;
    ++problems;
    std::cerr << "screenshots: " << name << " ended with " << user.exitCode() << std::endl;
    std::istringstream log(user.logText());
    // Only sanitizer reports, undefined-behaviour "runtime error" lines and stack frames (lines
    // starting with four spaces and "#") are echoed from the log.
    for (std::string line; std::getline(log, line);)
        if (line.find("Sanitizer") != std::string::npos || line.find("runtime error") != std::string::npos ||
            line.rfind("    #", 0) == 0)
            std::cerr << "  " << line << std::endl;
}

void endRun() {
    // Quit is sent only to programs still running; answers are not checked, because checkEnded
    // judges each program by how it exits.
    for (auto& [name, user] : users)
        if (user->running()) user->command("quit", 4000);
    for (auto& [name, user] : users) checkEnded(name);
    stopAll();
}

// The shorter run at a scale factor: sign-in and a conversation.
void scaledRun(const std::string& theme) {
    // Two users only: Mia on screen and Bob off screen, with three pictures.
    startServer();
    startUser("mia_stone", theme, true);
    startUser("bob_rivers", theme, false);
    const std::string me = "mia_stone", bob = "bob_rivers";
    // Bob registers first so that he exists to be found, and Mia's empty sign-in screen is shot
    // before she registers.
    registerWithAvatar(bob, "Bob Rivers", QColor(30, 110, 200));
    ok(me, "wait 20000 screen login");
    shot(me, "signin-" + theme);
    registerWithAvatar(me, "Mia Stone", QColor(200, 70, 120));
    chatWith(me, bob);
    ok(me, "send " + bob + " Hi Bob! Are we still on for the hike on Saturday?");
    ok(bob, "wait 15000 message " + me + " Hi Bob! Are we still on for the hike on Saturday?");
    ok(bob, "open " + me);
    const fs::path lake = work / bob / "home" / "lake.png";
    photo(lake, QColor(40, 120, 220), QColor(40, 140, 80), "Lake");
    attachAndSend(bob, me, {lake}, "The lake from the ridge last year.");
    ok(bob, "send " + me + " Absolutely. I will bring the maps and some snacks.");
    ok(me, "wait 15000 message " + bob + " Absolutely. I will bring the maps and some snacks.");
    ok(me, "open " + bob);
    shot(me, "conversation-" + theme);
    ok(me, "profile");
    shot(me, "profile-fields-" + theme);
    ok(me, "escape");
    endRun();
}

// Mia is the only user on a screen; four friends run off screen and exist only to fill her chat
// list and conversations.
void fullRun(const std::string& theme) {
    startServer();
    const std::string me = "mia_stone";
    const std::vector<Friend> friends = {{"bob_rivers", "Bob Rivers", QColor(30, 110, 200)},
                                         {"carol_hill", "Carol Hill", QColor(220, 130, 30)},
                                         {"dave_ocean", "Dave Ocean", QColor(40, 150, 120)},
                                         {"erin_woods", "Erin Woods", QColor(130, 80, 200)}};
    startUser(me, theme, true);
    for (const Friend& f : friends) startUser(f.login, theme, false);
    for (const Friend& f : friends) registerWithAvatar(f.login, f.name, f.colour);
    // Their windows count as looked at (active) again after the welcome screen, so they send receipts.
    for (const Friend& f : friends) ok(f.login, "dismiss");
    const std::string bob = friends[0].login, carol = friends[1].login, dave = friends[2].login,
                      erin = friends[3].login;

    // Sign-in: empty, with an error, the register tab.
    ok(me, "wait 20000 screen login");
    shot(me, "signin-" + theme);
    // A wrong password, so the error state can be shot after it has had time to show.
    ok(me, "signin mia_stone Wrong1234");
    pause(2500);
    shot(me, "signin-error-" + theme);
    ok(me, "tab register");
    shot(me, "register-" + theme);

    // Welcome screen, then with a photo in the crop editor.
    ok(me, "register " + me + " " + kPassword + " Mia Stone");
    ok(me, "wait 60000 screen greet", 60000);
    shot(me, "welcome-" + theme);
    const fs::path face = work / me / "home" / "face.png";
    portrait(face, QColor(200, 70, 120), "M");
    ok(me, "photo " + face.string());
    shot(me, "welcome-crop-" + theme);
    ok(me, "continue");
    ok(me, "wait 20000 screen chats");
    // The empty chat screen with the first-run hint over it.
    shot(me, "chats-empty-" + theme, false);
    ok(me, "dismiss");

    // Every friend's login contains "o", so this one search lists all four.
    ok(me, "search o");
    for (const Friend& f : friends) ok(me, "wait 10000 result " + f.login);
    shot(me, "search-" + theme);
    for (const Friend& f : friends) chatWith(me, f.login);

    // A conversation with Bob holding every kind of bubble.
    const fs::path home = work / me / "home";
    const fs::path bobHome = work / bob / "home";
    photo(home / "lake.png", QColor(40, 120, 220), QColor(40, 140, 80), "Lake");
    photo(home / "ridge.png", QColor(232, 140, 60), QColor(120, 60, 30), "Ridge");
    photo(home / "forest.png", QColor(90, 170, 120), QColor(20, 80, 40), "Forest");
    photo(home / "waterfall.png", QColor(80, 150, 200), QColor(30, 90, 120), "Falls", 360, 900);
    photo(home / "meadow.png", QColor(150, 200, 240), QColor(110, 170, 60), "Meadow");
    photo(home / "camp.png", QColor(40, 40, 90), QColor(60, 50, 40), "Camp");
    // Bob sends some of the same pictures, so they must be in his home folder too.
    for (const char* n : {"ridge", "forest", "waterfall"})
        fs::copy_file(home / (std::string(n) + ".png"), bobHome / (std::string(n) + ".png"));
    // Names of their own, so each group can be found by a file name.
    const std::vector<std::pair<const char*, const char*>> five = {
        {"lake", "shore"}, {"meadow", "field"}, {"camp", "tent"}, {"forest", "woods"}, {"ridge", "peak"}};
    for (const auto& [from, to] : five)
        fs::copy_file(home / (std::string(from) + ".png"), bobHome / (std::string(to) + ".png"));
    photo(bobHome / "summit.png", QColor(120, 160, 230), QColor(120, 120, 130), "Summit");
    photo(bobHome / "trail.png", QColor(200, 180, 120), QColor(110, 90, 50), "Trail");
    text(home / "route-plan.txt", "Start 8:00 at the north gate; lunch by the lake; back by 17:00.\n");
    text(home / "packing-list.txt", "Water, boots, rain jacket, first-aid kit.\n");
    // Filler content giving the file a size of 300000 bytes.
    text(home / "trail-map-north-ridge-and-lake-loop-2026.pdf", std::string(300000, 'x'));

    ok(me, "open " + bob);
    ok(me, "send " + bob + " Hi Bob! Are we still on for the hike on Saturday?");
    ok(bob, "wait 15000 message " + me + " Hi Bob! Are we still on for the hike on Saturday?");
    ok(bob, "open " + me);
    const std::string longText =
        "Absolutely. I checked the forecast this morning and it looks clear until late afternoon, with a light "
        "wind on the ridge. I will bring the maps, the small stove and some snacks; could you bring the water "
        "filter and the first-aid kit? If we start at eight we should reach the lake by noon, have lunch there, "
        "and still be back at the car park well before dark.";
    ok(bob, "send " + me + " " + longText);
    ok(me, "wait 15000 message " + bob + " " + longText);
    // Pictures from both sides: one, two, three with a tall one, five; then file rows.
    attachAndSend(me, bob, {home / "lake.png"});
    attachAndSend(bob, me, {bobHome / "summit.png", bobHome / "trail.png"}, "From my last trip up there.");
    attachAndSend(bob, me, {bobHome / "ridge.png", bobHome / "waterfall.png", bobHome / "forest.png"});
    attachAndSend(me, bob, {home / "meadow.png", home / "camp.png"}, "Camp by the meadow.");
    attachAndSend(bob, me,
                  {bobHome / "shore.png", bobHome / "field.png", bobHome / "tent.png", bobHome / "woods.png",
                   bobHome / "peak.png"},
                  "The five best from the spring.");
    attachAndSend(me, bob,
                  {home / "route-plan.txt", home / "packing-list.txt",
                   home / "trail-map-north-ridge-and-lake-loop-2026.pdf"},
                  "The plan, the list and the map.");
    // Waits separately for the big file, so Bob has it before he answers.
    ok(bob, "wait 20000 file " + me + " trail-map-north-ridge-and-lake-loop-2026.pdf");
    ok(bob, "send " + me + " Great photos! See you at the gate.");
    ok(me, "wait 15000 message " + bob + " Great photos! See you at the gate.");
    // A transfer under way, as the transport reports it.
    pause(500);
    ok(me, "progress " + bob + " trail-map-north-ridge-and-lake-loop-2026.pdf 45");

    // The other chats: Carol's unread messages, Dave gone offline, Erin online.
    ok(me, "send " + dave + " Are you coming too?");
    ok(dave, "wait 15000 message " + me + " Are you coming too?");
    ok(dave, "open " + me);
    ok(dave, "send " + me + " Not this time, have fun!");
    ok(me, "wait 15000 message " + dave + " Not this time, have fun!");
    // Dave quits and his exit is checked before the offline state is awaited, so the list shows
    // him offline.
    ok(dave, "quit");
    checkEnded(dave);
    ok(me, "wait 15000 offline " + dave);
    ok(me, "send " + erin + " The photos are in the group folder.");
    ok(erin, "wait 15000 message " + me + " The photos are in the group folder.");
    ok(erin, "open " + me);
    ok(erin, "send " + me + " Thanks, I love the waterfall one.");
    ok(me, "wait 15000 message " + erin + " Thanks, I love the waterfall one.");
    ok(me, "send " + carol + " Hello Carol!");
    ok(carol, "wait 15000 message " + me + " Hello Carol!");
    ok(carol, "open " + me);
    // Mia moves to Bob's chat before Carol writes, so Carol's messages arrive in a chat that is
    // not open and stay unread.
    ok(me, "open " + bob);
    pause(800);
    ok(carol, "send " + me + " Hi Mia! Did you get my postcard?");
    ok(me, "wait 15000 message " + carol + " Hi Mia! Did you get my postcard?");
    // The window counts as in the background without a window manager: the pop-up shows.
    shot(me, "notification-" + theme, false);
    ok(carol, "send " + me + " Call me when you are back.");
    ok(me, "wait 15000 message " + carol + " Call me when you are back.");
    ok(me, "dismiss");

    ok(bob, "type " + me + " Which trail");
    // Taken after a 500 ms settle instead of the usual 1200 ms.
    shot(me, "conversation-" + theme, true, false, 500);
    ok(me, "scroll " + bob + " 0");
    shot(me, "conversation-top-" + theme);
    ok(me, "reveal " + bob + " summit.png");
    shot(me, "conversation-two-pictures-" + theme);
    ok(me, "reveal " + bob + " ridge.png");
    shot(me, "conversation-tall-picture-" + theme);
    ok(me, "reveal " + bob + " camp.png");
    shot(me, "conversation-own-pictures-" + theme);
    ok(me, "reveal " + bob + " shore.png");
    shot(me, "conversation-five-pictures-" + theme);
    ok(me, "scroll " + bob + " 1");

    ok(me, "addchat");
    shot(me, "add-chat-" + theme);
    ok(me, "addchat close");

    ok(me, "properties " + bob);
    shot(me, "chat-properties-" + theme);
    ok(me, "deleteask " + bob);
    // The dialog is awaited by its title before the shot, so the picture never catches it half
    // drawn.
    ok(me, "wait 5000 dialog Delete Chat ?");
    shot(me, "delete-chat-" + theme);
    ok(me, "escape");
    ok(me, "properties " + bob + " close");

    ok(me, "friendprofile " + bob);
    shot(me, "friend-profile-" + theme);
    ok(me, "friendprofile " + bob + " close");

    ok(me, "profile");
    shot(me, "profile-fields-" + theme);
    ok(me, "page password");
    shot(me, "profile-password-" + theme);
    // Back to the fields page, then to the photo page, as the buttons lead.
    ok(me, "page fields");
    ok(me, "page photo");
    shot(me, "profile-photo-" + theme);
    ok(me, "escape");

    // Three attachments of different kinds with a caption open the files dialog; escape closes it
    // without sending.
    ok(me, "attach " + bob + " " + (home / "lake.png").string() + " " + (home / "route-plan.txt").string() + " " +
           (home / "trail-map-north-ridge-and-lake-loop-2026.pdf").string());
    ok(me, "caption " + bob + " Two more for the trip");
    shot(me, "files-dialog-" + theme);
    ok(me, "escape");

    // hide switches hidden mode on, and the second hide switches it off again.
    ok(me, "hide");
    shot(me, "hidden-" + theme);
    ok(me, "hide");

    ok(me, "update");
    shot(me, "update-" + theme);

    // A narrow window, shot cut to the window itself; the full size is restored before the outage
    // shot.
    ok(me, "resize 760 720");
    ok(me, "open " + bob);
    shot(me, "narrow-" + theme, true, true);

    // Last: the server goes away and the client reports the lost connection.
    ok(me, "resize 1280 800");
    // The server stops for good in this run; the client is only waited on to report the loss.
    server->stop();
    ok(me, "wait 20000 lost", 20000);
    shot(me, "connection-lost-" + theme);
    endRun();
}

}  // namespace

int main(int argc, char** argv) {
    // Accepts either just the output folder, or the folder followed by --scale and a factor; any
    // other form exits with 2.
    if (argc != 2 && !(argc == 4 && std::string(argv[2]) == "--scale")) {
        std::cerr << "usage: vesperin_screenshots OUTPUT_FOLDER [--scale FACTOR]" << std::endl;
        return 2;
    }
    if (argc == 4) {
        scale = argv[3];
        suffix = "-x" + scale;
    }
    // These tools are required; pngquant is optional, as shot falls back to the raw capture.
    for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/xcompmgr", "/usr/bin/import"})
        if (!fs::exists(tool)) {
            std::cerr << "screenshots: " << tool << " is missing (scripts/screenshots.sh installs it)" << std::endl;
            return 2;
        }
    // This process paints the photos and portraits itself with QPainter, including text, so it
    // needs a QGuiApplication, and the offscreen platform lets that run without a display.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    out = fs::absolute(argv[1]);
    fs::create_directories(out);
    // The process id in the name keeps simultaneous runs in separate work folders; anything left
    // from an earlier process with the same id is removed first.
    work = fs::temp_directory_path() / ("vesperin-shots-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work);

    // Both themes run in turn, each with its own server, users and displays, since fullRun and
    // scaledRun end with endRun.
    for (const std::string theme : {"light", "dark"}) {
        if (scale.empty()) fullRun(theme);
        else scaledRun(theme);
        // Each run starts from empty homes and an empty server.
        for (const auto& entry : fs::directory_iterator(work)) fs::remove_all(entry.path());
    }
    // The exit code is 1 if any program did not end cleanly, even though every picture was
    // written.
    std::cout << shots << " pictures in " << out.string() << std::endl;
    fs::remove_all(work);
    return problems == 0 ? 0 : 1;
}
