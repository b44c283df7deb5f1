/*
 * Copies a file to be sent into the owner-only folder kStagingFolder/<fileId>/<name>, and later
 * deletes that folder again. Both functions check that fileId and name are single path components,
 * so neither can reach outside kStagingFolder.
 */
#include "model/StagedFiles.h"

#include "platform/PrivateFiles.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// A single, ordinary path component: nothing that climbs out of its folder.
bool plainComponent(const std::string& name) {
    // Rejects an empty name, "." and "..", and any name containing '/', so "a/b" fails.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

std::string stageCopy(const std::string& fileId, const std::string& source, const std::string& name) {
    if (!plainComponent(fileId) || !plainComponent(name)) {
        std::cerr << "Cannot stage a copy named \"" << name << "\" for \"" << fileId << "\"\n";
        return {};
    }
    const std::string folder = std::string(kStagingFolder) + "/" + fileId;
    const std::string target = folder + "/" + name;
    // The staging root is made before the per-file folder, and the copy is taken only once both
    // exist.
    if (!platform::makePrivateFolder(kStagingFolder) || !platform::makePrivateFolder(folder) ||
        !platform::copyToPrivateFile(source, target)) {
        std::cerr << "Cannot stage a copy of " << source << ": " << std::strerror(errno) << '\n';
        return {};
    }
    return target;
}

void removeStagedCopy(const std::string& path) {
    const fs::path copy(path);
    const fs::path folder = copy.parent_path();
    // Acts only on paths shaped exactly like "VesperinStorage/abc/x.png", compared as written; a
    // path like "/tmp/x" is ignored.
    if (folder.parent_path() != fs::path(kStagingFolder) || !plainComponent(folder.filename().string()) ||
        !plainComponent(copy.filename().string()))
        return;
    std::error_code error;
    // Removes the whole fileId folder, not just the copy. The error_code overload logs a failure
    // instead of throwing.
    fs::remove_all(folder, error);
    if (error) std::cerr << "Cannot remove the staged copy " << path << ": " << error.message() << '\n';
}
