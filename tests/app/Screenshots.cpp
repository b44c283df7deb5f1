// Renders the screens of the real program under virtual X displays, in both
// themes, into the folder given as the only argument: the sign-in screen,
// the welcome screen, the chat screen with a conversation of text, a picture
// grid and file rows, and the profile editor.

#include "Processes.h"

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>

namespace fs = std::filesystem;
using apptest::Child;

namespace {

fs::path work;
fs::path out;
int port = 0;
std::map<std::string, std::unique_ptr<Child>> displays;
std::map<std::string, std::string> displayNames;
std::map<std::string, std::unique_ptr<Child>> users;

[[noreturn]] void fail(const std::string& what) {
    std::cerr << "screenshots: " << what << std::endl;
    users.clear();
    displays.clear();
    std::exit(1);
}

std::string startDisplay(const std::string& name) {
    Child::Options o;
    o.argv = {"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
    o.env = {"PATH=/usr/bin:/bin"};
    o.cwd = work;
    o.log = work / ("xvfb-" + name + ".log");
    o.displayFd = true;
    displays[name] = std::make_unique<Child>(o);
    const std::string number = displays[name]->readLine(15000);
    if (number.empty()) fail("no display");
    return ":" + number;
}

void startUser(const std::string& name, const std::string& theme) {
    const fs::path folder = work / name;
    for (const char* sub : {"home", "tmp", "run"}) fs::create_directories(folder / sub);
    chmod((folder / "run").c_str(), 0700);
    displayNames[name] = startDisplay(name);
    Child::Options o;
    o.argv = {VESPERIN_UNDER_TEST_EXE};
    o.env = {"PATH=/usr/bin:/bin", "DISPLAY=" + displayNames[name], "HOME=" + (folder / "home").string(),
             "TMPDIR=" + (folder / "tmp").string(), "XDG_RUNTIME_DIR=" + (folder / "run").string(),
             "QT_QPA_PLATFORM=xcb", "VESPERIN_THEME=" + theme, "VESPERIN_HOST=127.0.0.1",
             "VESPERIN_PORT=" + std::to_string(port), "LANG=C.UTF-8"};
    o.cwd = folder;
    o.log = work / (name + ".log");
    o.control = true;
    users[name] = std::make_unique<Child>(o);
}

void ok(const std::string& user, const std::string& line, int timeoutMs = 20000) {
    const std::string answer = users.at(user)->command(line, timeoutMs + 2000);
    if (answer.rfind("ok", 0) != 0) fail(user + ": " + line + " -> " + answer + "\n" + users.at(user)->logText());
}

void shot(const std::string& user, const std::string& name) {
    // A wait that never holds lets animations and pending paints finish first.
    users.at(user)->command("dismiss", 4000);
    users.at(user)->command("wait 1200 screen settling", 4000);
    ok(user, "grab " + (out / (name + ".png")).string());
    std::cout << "wrote " << (out / (name + ".png")).string() << std::endl;
}

void picture(const fs::path& path, QColor a, QColor b, const QString& label) {
    QImage image(640, 420, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 640, 420);
    g.setColorAt(0, a);
    g.setColorAt(1, b);
    p.fillRect(image.rect(), g);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPixelSize(48);
    f.setBold(true);
    p.setFont(f);
    p.drawText(image.rect(), Qt::AlignCenter, label);
    p.end();
    image.save(QString::fromStdString(path.string()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: vesperin_screenshots OUTPUT_FOLDER" << std::endl;
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    out = fs::absolute(argv[1]);
    fs::create_directories(out);
    work = fs::temp_directory_path() / ("vesperin-shots-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work);

    Child::Options s;
    s.argv = {VESPERIN_TEST_SERVER_EXE, "--host", "127.0.0.1", "--port", "0", "--db", (work / "server.db").string()};
    s.env = {"PATH=/usr/bin:/bin"};
    s.cwd = work;
    s.log = work / "server.log";
    auto server = std::make_unique<Child>(s);
    const std::string line = apptest::waitForLineIn(s.log, "listening on", 15000);
    if (line.empty()) fail("server did not start");
    port = std::stoi(line.substr(line.rfind(':') + 1));

    // Light sign-in and welcome screens from a user who goes no further.
    startUser("lena", "light");
    ok("lena", "wait 20000 screen login");
    shot("lena", "signin-light");
    ok("lena", "register lena_light Secret789 Lena");
    ok("lena", "wait 60000 screen greet", 60000);
    shot("lena", "welcome-light");
    ok("lena", "quit");

    startUser("alice", "dark");
    startUser("bob", "dark");
    ok("alice", "wait 20000 screen login");
    shot("alice", "signin-dark");
    ok("alice", "register alice_one Secret123 Alice");
    ok("alice", "wait 60000 screen greet", 60000);
    shot("alice", "welcome-dark");
    ok("alice", "skip");
    ok("alice", "wait 10000 screen chats");
    ok("bob", "wait 20000 screen login");
    ok("bob", "register bob_two Secret456 Bob");
    ok("bob", "wait 60000 screen greet", 60000);
    ok("bob", "skip");
    ok("bob", "wait 10000 screen chats");

    ok("alice", "search bob_two");
    ok("alice", "wait 10000 result bob_two");
    ok("alice", "pick bob_two");
    ok("alice", "wait 10000 entry bob_two");
    ok("alice", "send bob_two Hi Bob! Are we still on for the hike on Saturday?");
    ok("bob", "wait 15000 message alice_one Hi Bob! Are we still on for the hike on Saturday?");
    ok("bob", "open alice_one");
    ok("bob", "send alice_one Absolutely. I will bring the maps and some snacks.");
    ok("alice", "wait 15000 message bob_two Absolutely. I will bring the maps and some snacks.");

    const fs::path files = work / "alice" / "home";
    picture(files / "lake.png", QColor(21, 119, 232), QColor(10, 40, 90), "Lake");
    picture(files / "ridge.png", QColor(232, 140, 21), QColor(120, 40, 20), "Ridge");
    picture(files / "forest.png", QColor(40, 160, 90), QColor(10, 60, 30), "Forest");
    {
        std::ofstream plan(files / "route-plan.txt");
        plan << "Start 8:00 at the north gate; lunch by the lake; back by 17:00.\n";
        std::ofstream list(files / "packing-list.txt");
        list << "Water, boots, rain jacket, first-aid kit.\n";
    }
    ok("alice", "attach bob_two " + (files / "lake.png").string() + " " + (files / "ridge.png").string() + " " +
                    (files / "forest.png").string());
    ok("alice", "press send");
    ok("alice", "wait 15000 file bob_two forest.png");
    ok("alice", "attach bob_two " + (files / "route-plan.txt").string() + " " + (files / "packing-list.txt").string());
    ok("alice", "press send");
    ok("alice", "wait 15000 file bob_two packing-list.txt");
    ok("bob", "wait 20000 file alice_one packing-list.txt");
    ok("bob", "send alice_one Great photos! See you at the gate.");
    ok("alice", "wait 15000 message bob_two Great photos! See you at the gate.");
    shot("alice", "chat-dark");
    ok("alice", "profile");
    shot("alice", "profile-dark");
    ok("alice", "escape");
    ok("alice", "theme");
    shot("alice", "chat-light");
    ok("alice", "profile");
    shot("alice", "profile-light");
    ok("alice", "escape");

    ok("alice", "quit");
    ok("bob", "quit");
    for (auto& [name, user] : users) user->waitExit(20000);
    users.clear();
    server->stop();
    displays.clear();
    fs::remove_all(work);
    return 0;
}
