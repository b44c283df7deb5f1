#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace testutil {

// A fresh folder that becomes the working directory and HOME for one test;
// removed again, with the previous working directory and HOME restored.
class ScopedTempDir {
public:
    ScopedTempDir();
    ~ScopedTempDir();
    ScopedTempDir(const ScopedTempDir&) = delete;
    ScopedTempDir& operator=(const ScopedTempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path home() const { return path_ / "home"; }

private:
    std::filesystem::path path_;
    std::filesystem::path oldCwd_;
    std::string oldHome_;
    bool hadHome_ = false;
};

// Fixture form: every test runs in its own temporary working directory and home.
class TempDirTest : public ::testing::Test {
protected:
    const std::filesystem::path& tmp() const { return dir_.path(); }
    std::filesystem::path home() const { return dir_.home(); }

private:
    ScopedTempDir dir_;
};

std::string readFile(const std::filesystem::path& p);
void writeFile(const std::filesystem::path& p, const std::string& data);

}  // namespace testutil
