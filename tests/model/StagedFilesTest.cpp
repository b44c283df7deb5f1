/*
 * Tests staging a copy of a file under VesperinStorage/<folder>/<name> and removing it again,
 * inside the temporary directory that TempDirTest provides. stageCopy must return an empty path
 * for unusable folder or file names and for a missing source. removeStagedCopy must delete only a
 * copy it staged.
 */
#include "FileModes.h"
#include "TempDir.h"
#include "model/StagedFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

class StagedFiles : public testutil::TempDirTest {};

TEST_F(StagedFiles, NamesThatLeaveTheirFolderAreRefused) {
    testutil::writeFile("original", "content");
    // Each bad value is tried both as the file name and as the folder name.
    for (const char* name : {"", ".", "..", "../x", "a/b"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(stageCopy("{f}", "original", name), "");
        EXPECT_EQ(stageCopy(name, "original", "x.txt"), "");
    }
    EXPECT_EQ(stageCopy("{f}", "missing", "x.txt"), "");
    EXPECT_FALSE(fs::exists("VesperinStorage/{f}/x.txt"));
    // On POSIX a backslash is an ordinary byte in a name, not a separator, so this name is
    // accepted and kept.
    EXPECT_EQ(stageCopy("{f}", "original", "a\\b.txt"), "VesperinStorage/{f}/a\\b.txt");
}

TEST_F(StagedFiles, OnlyStagedCopiesAreRemoved) {
    testutil::writeFile("original", "content");
    const std::string copy = stageCopy("{f}", "original", "x.txt");
    ASSERT_EQ(copy, "VesperinStorage/{f}/x.txt");
    testutil::writeFile("VesperinStorage/loose.txt", "not in a folder of its own");
    testutil::writeFile("Downloads/{g}/y.txt", "a received file");
    for (const char* other : {"VesperinStorage/loose.txt", "Downloads/{g}/y.txt", "VesperinStorage/../original",
                              "VesperinStorage/{f}/../../original", "", "VesperinStorage"}) {
        SCOPED_TRACE(other);
        removeStagedCopy(other);
    }
    EXPECT_TRUE(fs::exists("VesperinStorage/loose.txt"));
    EXPECT_TRUE(fs::exists("Downloads/{g}/y.txt"));
    EXPECT_TRUE(fs::exists("original"));
    EXPECT_TRUE(fs::exists(copy));
    removeStagedCopy(copy);
    // Removing the copy also removes its own folder, but VesperinStorage itself stays.
    EXPECT_FALSE(fs::exists("VesperinStorage/{f}"));
    EXPECT_TRUE(fs::exists("VesperinStorage"));
}

}  // namespace
