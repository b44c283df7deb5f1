#pragma once

// The secret store's sealing key as both of its homes (file and keyring) keep it.

#include <cryptopp/secblock.h>

#include <cstddef>

namespace platform::secret {

inline constexpr std::size_t kKeySize = 32;

using Key = CryptoPP::SecByteBlock;

}  // namespace platform::secret
