#pragma once

// The user's folders, with "/" as the separator.

#include <string>

namespace platform {

// The home folder: $HOME, else the account's entry in the user database;
// empty when neither gives one. No trailing separator.
std::string homeFolder();

// "<home>/Downloads"; empty when the home folder is unknown.
std::string downloadsFolder();

}  // namespace platform
