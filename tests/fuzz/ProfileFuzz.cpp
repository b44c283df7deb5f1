// The encrypted profile as the next start-up finds it on disk.

#include "FuzzSupport.h"
#include "QuietProfileTarget.h"
#include "ProfileTestUtil.h"
#include "TestKeys.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

namespace {

// The login whose hash names the profile file.
const std::string kLogin = "alice";

// A fixed 32-byte account key of 1 to 32, so the reload can open what the first run saved.
CryptoPP::SecByteBlock accountKey() {
    CryptoPP::SecByteBlock key(32);
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<CryptoPP::byte>(i + 1);
    return key;
}

// A fresh run with empty RSA keys, so nothing in memory carries over between the load and the
// reload.
std::unique_ptr<proftest::ProfileRun> freshRun() {
    return std::make_unique<proftest::ProfileRun>(kLogin, CryptoPP::RSAFunction(), CryptoPP::InvertibleRSAFunction(),
                                                  accountKey());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::setUpQuietProfileTarget();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const fuzz::WorkDir::Input input;
    const std::string path = proftest::profilePath(sha256Hex(kLogin)).toStdString();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    {
        // Truncates, so the profile on disk is exactly the input bytes.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }

    // Loading catches every error and answers.
    auto run = freshRun();
    bool loaded = false;
    try {
        loaded = run->load();
    } catch (...) {
        fuzz::fail("the profile load threw", __FILE__, __LINE__);
    }
    // A profile that loading refuses ends the case.
    if (!loaded) return 0;

    // What loads saves, and what is saved loads again with the same identity.
    if (!fuzz::returnsOrRefuses([&] { run->save(); })) return 0;
    const std::string name = run->cm.name;
    const std::size_t chats = run->owner.chatMap.size();
    // The first run is destroyed before the second loads, so the reload sees only the saved file.
    run.reset();
    auto next = freshRun();
    FUZZ_EXPECT(next->load());
    FUZZ_EXPECT(next->cm.name == name);
    FUZZ_EXPECT(next->owner.chatMap.size() == chats);
    return 0;
}
