// The sealed password hash as the profile on disk holds it, opened with the
// user's sealing key from its file.

#include "FuzzSupport.h"
#include "QuietProfileTarget.h"
#include "platform/SecretStore.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::setUpQuietProfileTarget();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const fuzz::WorkDir::Input input;
    const std::string text = fuzz::text(data, size);
    const std::filesystem::path keyFile = SecretStore::keyFilePath();

    // Without a key nothing opens, and opening makes no key.
    FUZZ_EXPECT(!SecretStore::unseal(text));
    FUZZ_EXPECT(!std::filesystem::exists(keyFile));

    // What is sealed opens to itself, and never reads as a plain hash.
    const std::optional<std::string> sealed = SecretStore::seal(text);
    FUZZ_EXPECT(sealed && SecretStore::isSealedForm(*sealed));
    FUZZ_EXPECT(SecretStore::unseal(*sealed) == text);

    // The key was drawn after the input was made: nothing the input holds
    // opens under it, and trying leaves the key as it was.
    const auto before = std::filesystem::last_write_time(keyFile);
    FUZZ_EXPECT(!SecretStore::unseal(text));
    FUZZ_EXPECT(std::filesystem::last_write_time(keyFile) == before);
    FUZZ_EXPECT(std::filesystem::file_size(keyFile) == 32);
    return 0;
}
