// Texts from a friend or the server that become a name on disk or a status:
// the received file name (after its field is decrypted, which no mutation of
// a sealed stream reaches), the download path made of it and the status text.

#include "FuzzSupport.h"
#include "model/Utils.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;

// What is left of a text is what is left of it again: no hidden character is
// made of the bytes around one that was taken out, and nothing is added.
void checkHidden(const std::string& text) {
    const std::string kept = withoutHiddenCharacters(text);
    FUZZ_EXPECT(kept.size() <= text.size());
    FUZZ_EXPECT(withoutHiddenCharacters(kept) == kept);
    for (const unsigned char c : kept) FUZZ_EXPECT(c >= 0x20 && c != 0x7F);
}

void checkSafeName(const std::string& name) {
    const std::string safe = safeFileName(name);
    FUZZ_EXPECT(!safe.empty() && safe != "." && safe != "..");
    FUZZ_EXPECT(safe.find_first_of("/\\") == std::string::npos);
    FUZZ_EXPECT(withoutHiddenCharacters(safe) == safe);
    FUZZ_EXPECT(safeFileName(safe) == safe);
}

// The path stays in the downloads folder, names nothing there yet, and a file
// can be made at it; the next one made of the same name is another path.
void checkDownloadPath(const std::string& name) {
    const fs::path folder = fs::path(getenv("HOME")) / "Downloads" / "Vesperin Messenger";
    std::string first;
    if (!fuzz::returnsOrRefuses([&] { first = makeDownloadPath(name, 2); })) {
        fuzz::fail("no download path for a first file", __FILE__, __LINE__);
    }
    FUZZ_EXPECT(fs::path(first).parent_path() == folder);
    FUZZ_EXPECT(!fs::exists(fs::symlink_status(first)));
    {
        std::ofstream out(first, std::ios::binary);
        FUZZ_EXPECT(out.is_open());
    }
    std::string second;
    if (!fuzz::returnsOrRefuses([&] { second = makeDownloadPath(name, 2); })) {
        fuzz::fail("no download path for a second file", __FILE__, __LINE__);
    }
    FUZZ_EXPECT(second != first && fs::path(second).parent_path() == folder);
    FUZZ_EXPECT(!fs::exists(fs::symlink_status(second)));
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

// A status reads as one of the few forms a header shows, never longer than
// what came.
void checkStatus(const std::string& text) {
    const std::string shown = formatLastSeen(text, 2024);
    if (shown == text || shown == "online" || shown == "Invalid date format") return;
    FUZZ_EXPECT(shown.rfind("last seen: ", 0) == 0);
    FUZZ_EXPECT(shown.size() <= text.size() + 40);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::WorkDir::instance();
    fuzz::quietStreams();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const fuzz::WorkDir::Input input;
    const std::string text = fuzz::text(data, size);
    checkHidden(text);
    checkSafeName(text);
    checkDownloadPath(text);
    checkStatus(text);
    return 0;
}
