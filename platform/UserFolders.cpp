/*
 * Works out the home and Downloads folders, preferring $HOME and falling back to the user database
 * entry for the real user id.
 */
#include "platform/UserFolders.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

std::string accountHome() {
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when there is no fixed limit, and 16384 bytes are used then.
    std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir)
        return {};
    return found->pw_dir;
}

}  // namespace

std::string homeFolder() {
    std::string home;
    if (const char* h = std::getenv("HOME"); h && *h) home = h;
    else home = accountHome();
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    return home;
}

std::string downloadsFolder() {
    std::string home = homeFolder();
    if (home.empty()) return {};
    // A root home gives "/Downloads" rather than "//Downloads".
    return home == "/" ? "/Downloads" : home + "/Downloads";
}

}  // namespace platform
