/*
 * Decides whether the desktop prefers dark by asking sources in a fixed order and taking the first
 * one that answers. Environment variables come first, then gsettings run as a child process with a
 * half-second limit, then the Qt palette when a GUI application exists. A source with nothing to
 * say returns empty, and when none answers the result is light.
 */
#include "platform/SystemTheme.h"

#include <QColor>
#include <QGuiApplication>
#include <QPalette>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawnp so that the child inherits this process's environment.
extern char** environ;

namespace platform {

namespace {

std::string lower(std::string s) {
    // The argument is unsigned char because passing a negative char to tolower is undefined.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Runs argv with stdin and stderr on /dev/null and returns what it printed,
// or nothing when it cannot be started, fails or takes too long.
std::optional<std::string> runQuiet(const char* const argv[], std::chrono::milliseconds limit) {
    int pipeFd[2];
    // O_CLOEXEC keeps both pipe ends out of the child. The write end still reaches it as stdout
    // through dup2, which leaves the new descriptor inheritable.
    if (::pipe2(pipeFd, O_CLOEXEC) != 0) return std::nullopt;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFd[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFd[1]);
    if (rc != 0) {
        ::close(pipeFd[0]);
        return std::nullopt;
    }

    std::string out;
    bool timedOut = false;
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The time left is recomputed on each pass, so retries and partial reads never stretch the
        // total limit. For example, with a 500 ms limit and 300 ms already spent, poll waits at
        // most 200 ms.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{pipeFd[0], POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            // A poll error other than EINTR stops reading without marking a timeout, and the exit
            // status then decides.
            timedOut = ready == 0;
            break;
        }
        char buf[256];
        ssize_t got = ::read(pipeFd[0], buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        out.append(buf, static_cast<std::size_t>(got));
        if (out.size() > 4096) break;  // far more than the answer we want
    }
    ::close(pipeFd[0]);

    // Only a child that timed out is killed. waitpid reaps the child in every case, so no zombie
    // remains.
    if (timedOut) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A signal or a nonzero exit discards whatever output was gathered.
    if (timedOut || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

}  // namespace

std::optional<bool> themeOverride() {
    const char* v = std::getenv("VESPERIN_THEME");
    if (!v) return std::nullopt;
    std::string s = lower(v);
    if (s == "dark") return true;
    if (s == "light") return false;
    return std::nullopt;
}

std::optional<bool> gtkThemeVariant() {
    const char* v = std::getenv("GTK_THEME");
    if (!v) return std::nullopt;
    std::string s = lower(v);
    const std::string suffix = ":dark";
    // The check runs after lowercasing, so "Adwaita:Dark" means dark. Any other value, light ones
    // included, gives no answer rather than light.
    if (s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0) return true;
    return std::nullopt;
}

std::optional<bool> parseColorScheme(const std::string& text) {
    std::string s;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c)) && c != '\'' && c != '"') s += c;
    if (s == "prefer-dark") return true;
    if (s == "prefer-light") return false;
    return std::nullopt;
}

std::optional<bool> gnomeColorScheme() {
    const char* const argv[] = {"gsettings", "get", "org.gnome.desktop.interface", "color-scheme", nullptr};
    auto out = runQuiet(argv, std::chrono::milliseconds(500));
    if (!out) return std::nullopt;
    return parseColorScheme(*out);
}

std::optional<bool> paletteIsDark() {
    // Fails for a plain QCoreApplication, so the palette is only read under a GUI application.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return std::nullopt;
    // Lightness runs from 0 to 255. A window colour of #303030 has lightness 48, so it counts as
    // dark.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

bool systemPrefersDark() {
    // The order matters: gsettings is spawned only when neither environment variable answers.
    for (auto source : {themeOverride, gtkThemeVariant, gnomeColorScheme, paletteIsDark}) {
        if (auto dark = source()) return *dark;
    }
    return false;
}

}  // namespace platform
