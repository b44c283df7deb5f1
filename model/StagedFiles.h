#pragma once

// Copies of the files being sent, taken when the user sends them so that a
// later change of the originals does not reach the friend and a retry can
// send them again: "VesperinStorage/<fileId>/<name>" in the working folder,
// owner-only (files 0600 in 0700 folders) whatever the umask.

#include <string>

inline constexpr const char* kStagingFolder = "VesperinStorage";

// Copies source as the staged copy of fileId under name (its final component
// only); the copy's path, or empty (logged) when it could not be made.
std::string stageCopy(const std::string& fileId, const std::string& source, const std::string& name);

// Removes a staged copy and its folder; a path that is not a staged copy is left alone.
void removeStagedCopy(const std::string& path);
