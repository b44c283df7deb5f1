#pragma once

// The desktop keyring (freedesktop Secret Service) as the home of the secret
// store's sealing key. The keychain jobs run on one thread of their own with
// its event loop; callers on any thread wait for the answer, bounded by a
// timeout (3 s; VESPERIN_KEYRING_TIMEOUT_MS sets another). A keyring that
// fails or does not answer once is not asked again in this run.

#include <cryptopp/secblock.h>

#include <optional>

namespace platform::secret {

// The keyring item holding the key: its service and entry name.
inline constexpr const char* kKeyringService = "Vesperin Messenger";
inline constexpr const char* kKeyringEntry = "profile-sealing-key";

// Whether this build can reach a keyring at all.
bool keyringSupported();

// The key from the keyring; with create, a fresh one is stored when the
// keyring has none. Empty when no keyring answers (no session bus, no
// service, locked, timed out) or, without create, when it holds no key.
std::optional<CryptoPP::SecByteBlock> keyringKey(bool create);

}  // namespace platform::secret
