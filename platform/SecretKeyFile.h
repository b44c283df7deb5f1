#pragma once

// The file home of the secret store's sealing key: 32 random bytes in
// $XDG_CONFIG_HOME (or ~/.config) /vesperin/sealing.key, mode 0600, in a 0700
// folder. Only a regular file of this user with exactly 32 bytes is used.

#include <cryptopp/secblock.h>

#include <optional>
#include <string>

namespace platform::secret {

std::string keyFilePath();

// The key from the file; with create, a fresh one is written when there is
// no file yet. A file that is there but unusable is neither used nor replaced.
std::optional<CryptoPP::SecByteBlock> fileKey(bool create);

}  // namespace platform::secret
