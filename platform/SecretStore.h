#pragma once

#include <optional>
#include <string>

// Seals short secrets (the saved password hash) to the operating-system user.
// A secret is encrypted with AES-256-GCM under a per-user sealing key. The key
// lives in the desktop keyring (SecretKeyring.h) when one answers quickly,
// otherwise in a key file only the user can read (SecretKeyFile.h).
//
// VESPERIN_SECRET_BACKEND selects the key's home: "file" (tests), "keyring"
// (no fallback) or anything else for keyring-then-file.
//
// Safe to call from any thread. Nothing here logs a secret or a key.
class SecretStore {
public:
    static constexpr const char* kSealedPrefix = "sealed:v1:";

    // kSealedPrefix followed by Base64 of IV, ciphertext and tag: never 64 hex
    // digits. Empty when no sealing key could be had.
    static std::optional<std::string> seal(const std::string& secret);

    // The secret, or empty when the text is not sealed or no key of this user opens it.
    static std::optional<std::string> unseal(const std::string& sealedText);

    static bool isSealedForm(const std::string& text);

    // Where the file backend keeps the sealing key for the current environment.
    static std::string keyFilePath();
};
