#pragma once

// Folders and files that only their owner can open, whatever the umask.

#include <string>

namespace platform {

// Makes the folder (its parent must exist) with mode 0700, or brings an
// existing folder to 0700. False, with errno set, when it cannot be made or
// something else is in its place.
bool makePrivateFolder(const std::string& path);

// Copies the file at from to a new file at to with mode 0600; nothing may be
// at to yet. On failure nothing is left at to and false is returned.
bool copyToPrivateFile(const std::string& from, const std::string& to);

}  // namespace platform
