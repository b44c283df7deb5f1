/*
 * Gives each test a fresh, randomly named folder under the system temp path, with a home subfolder
 * inside it. The constructor makes that folder the working directory and points HOME at the
 * subfolder. The destructor restores both, then deletes the whole tree.
 */
#include "TempDir.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testutil {

ScopedTempDir::ScopedTempDir() {
    std::random_device rd;
    // Up to 100 random names are tried. The error_code form of create_directory returns false
    // without throwing when a name is taken, so a clash just moves on to the next try.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::ostringstream name;
        name << "vesperin-test-" << std::hex << rd() << rd();
        fs::path candidate = fs::temp_directory_path() / name.str();
        std::error_code ec;
        if (fs::create_directory(candidate, ec)) {
            path_ = candidate;
            break;
        }
    }
    if (path_.empty()) throw std::runtime_error("cannot create a temporary directory");
    fs::create_directories(home());
    oldCwd_ = fs::current_path();
    fs::current_path(path_);
    if (const char* h = std::getenv("HOME")) {
        hadHome_ = true;
        oldHome_ = h;
    }
    setenv("HOME", home().c_str(), 1);
}

ScopedTempDir::~ScopedTempDir() {
    std::error_code ec;
    // The error_code forms keep the destructor from throwing. HOME goes back to its old value, or
    // is unset when there was none.
    fs::current_path(oldCwd_, ec);
    if (hadHome_) setenv("HOME", oldHome_.c_str(), 1);
    else unsetenv("HOME");
    fs::remove_all(path_, ec);
}

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const fs::path& p, const std::string& data) {
    // Missing parent folders are made first, so a test can write a nested path in one call.
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

}  // namespace testutil
