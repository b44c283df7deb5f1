// The signature check of a downloaded update file: the file is whatever the
// server sent, the trusted key is the publisher's.

#include "FuzzSupport.h"
#include "TestKeys.h"
#include "security/UpdateSignature.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// The seeds are signed with this key.
const std::string& trustedKey() {
    static const std::string text = testutil::testKey(testutil::kKey1024).publicText;
    return text;
}

// Only a file that carries the trusted signature passes, and what passes is
// the file without its trailer.
void checkBytes(const std::string& bytes) {
    std::string payload = "untouched";
    const bool accepted = verifyUpdateFile(bytes, trustedKey(), &payload);
    if (!accepted) {
        FUZZ_EXPECT(payload == "untouched");
        return;
    }
    FUZZ_EXPECT(payload.size() + 12 < bytes.size());
    FUZZ_EXPECT(bytes.compare(0, payload.size(), payload) == 0);
    FUZZ_EXPECT(!verifyUpdateFile(bytes, "", nullptr));
    FUZZ_EXPECT(!verifyUpdateFile(bytes, testutil::testKey(testutil::kKey2048).publicText, nullptr));
}

// On disk: a refused file stays as it was; an accepted one loses its trailer.
void checkFile(const std::string& bytes) {
    const std::string path = "update.bin";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::string payload;
    const bool accepted = verifyUpdateFile(bytes, trustedKey(), &payload);
    FUZZ_EXPECT(verifyAndStripUpdateFile(path, trustedKey()) == accepted);
    std::ifstream in(path, std::ios::binary);
    const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    FUZZ_EXPECT(after == (accepted ? payload : bytes));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietStreams();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const fuzz::WorkDir::Input input;
    const std::string bytes = fuzz::text(data, size);
    checkBytes(bytes);
    checkFile(bytes);
    return 0;
}
