#include "model/Utils.h"

#include "model/Chat.h"
#include "platform/Guid.h"
#include "platform/SingleInstance.h"
#include "platform/SystemTheme.h"
#include "platform/UserFolders.h"

#include <QGuiApplication>
#include <QScreen>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kDataFolder = "./Data_Kel_Varn";
constexpr const char* kAvatarsTmpFolder = "./Avatars_Tmp";
constexpr const char* kUpdaterFolder = "./updaterTemporary";
constexpr const char* kDownloadSubfolder = "Vesperin Messenger";
constexpr const char* kInstanceKey = "YourAppUniqueKey_12345";
constexpr const char* kInvalidDate = "Invalid date format";

// A dangling link counts as present: nothing is created through it.
bool somethingAt(const fs::path& p) {
    return fs::exists(fs::symlink_status(p));
}

// Owner-only whatever the umask: these folders hold the profile and avatars.
std::string ensurePrivateFolder(const char* folder) {
    if (!somethingAt(folder)) {
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    }
    return folder;
}

std::tm localNow() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

std::string trimWhitespace(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = s.find(sep, start);
        pieces.push_back(s.substr(start, at - start));
        if (at == std::string::npos) return pieces;
        start = at + 1;
    }
}

}  // namespace

std::string generateGuid() {
    platform::Guid g;
    int error = 0;
    if (!platform::createGuid(g, error)) {
        std::cerr << "Ошибка при генерации GUID: " << std::hex << error << std::dec << std::endl;
        return {};
    }
    unsigned long long tail = 0;
    for (int i = 2; i < 8; ++i) tail = (tail << 8) | g.data4[i];
    char buf[39];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%04X-%012llX}", static_cast<unsigned>(g.data1),
                  static_cast<unsigned>(g.data2), static_cast<unsigned>(g.data3),
                  static_cast<unsigned>((g.data4[0] << 8) | g.data4[1]), tail);
    return buf;
}

std::string getDataFolder() {
    return ensurePrivateFolder(kDataFolder);
}

std::string getAvatarsTmpFolder() {
    return ensurePrivateFolder(kAvatarsTmpFolder);
}

namespace {

// Unicode's format characters (category Cf), the C1 controls and the line and
// paragraph separators, as closed ranges.
constexpr char32_t kHidden[][2] = {
    {0x0080, 0x009F}, {0x00AD, 0x00AD}, {0x0600, 0x0605}, {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F}, {0x0890, 0x0891}, {0x08E2, 0x08E2}, {0x180E, 0x180E},   {0x200B, 0x200F},
    {0x2028, 0x202E}, {0x2060, 0x2064}, {0x2066, 0x206F}, {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},
    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
};

bool isHidden(char32_t c) {
    if (c < 0x20 || c == 0x7F) return true;
    for (const auto& range : kHidden)
        if (c >= range[0] && c <= range[1]) return true;
    return false;
}

// The length of the well-formed UTF-8 sequence at text[i] and its code point,
// or 0 when the bytes there are not one.
std::size_t decodeUtf8(const std::string& text, std::size_t i, char32_t& out) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        out = lead;
        return 1;
    }
    std::size_t length;
    char32_t c, min;
    if ((lead & 0xE0) == 0xC0) length = 2, c = lead & 0x1F, min = 0x80;
    else if ((lead & 0xF0) == 0xE0) length = 3, c = lead & 0x0F, min = 0x800;
    else if ((lead & 0xF8) == 0xF0) length = 4, c = lead & 0x07, min = 0x10000;
    else return 0;
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    out = c;
    return length;
}

}  // namespace

namespace {

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Whether kept ends in the start of a multi-byte sequence (a lead byte and
// fewer continuation bytes than it announces) that one more continuation byte
// would extend.
bool endsInOpenSequence(const std::string& kept) {
    std::size_t continuations = 0;
    std::size_t i = kept.size();
    while (i > 0 && continuations < 3 && isContinuation(static_cast<unsigned char>(kept[i - 1]))) --i, ++continuations;
    if (i == 0) return false;
    const unsigned char lead = static_cast<unsigned char>(kept[i - 1]);
    const std::size_t length = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    return continuations + 1 < length;
}

}  // namespace

std::string withoutHiddenCharacters(const std::string& text) {
    std::string kept;
    kept.reserve(text.size());
    // Set once something was left out, until a byte that no earlier one can
    // join is kept. Until then a stray continuation byte that would complete
    // a cut sequence before the gap is left out too: joined, the bytes on
    // both sides of the gap could spell the very characters taken out
    // ("\xE2\x80", NUL, "\xAE" is a right-to-left override).
    bool gap = false;
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const std::size_t length = decodeUtf8(text, i, c);
        if (length == 0) {
            const unsigned char b = static_cast<unsigned char>(text[i++]);
            if (!isContinuation(b)) gap = false;
            else if (gap && endsInOpenSequence(kept)) continue;
            kept.push_back(static_cast<char>(b));
            continue;
        }
        if (isHidden(c)) {
            gap = true;
        } else {
            kept.append(text, i, length);
            gap = false;
        }
        i += length;
    }
    return kept;
}

std::string safeFileName(const std::string& name) {
    std::size_t slash = name.find_last_of("/\\");
    // A NUL ends the name for every file-system call; the other control
    // characters have no place in a file name either, nor have the invisible
    // ones that make "invoice<U+202E>txt.sh" read as a text file.
    std::string base = withoutHiddenCharacters(name.substr(slash == std::string::npos ? 0 : slash + 1));
    if (base.empty() || base == "." || base == "..") return kSafeFileNameReplacement;
    if (base.size() <= kMaxSafeFileNameBytes) return base;
    // Another system may allow a name this one does not (255 UTF-16 units
    // against 255 bytes): the stem gives way, cut between characters, so
    // that the type stays.
    constexpr std::size_t kMaxExtensionBytes = 32;
    const std::size_t dot = base.rfind('.');
    const std::size_t extension =
        dot != std::string::npos && dot > 0 && base.size() - dot <= kMaxExtensionBytes ? base.size() - dot : 0;
    // A character takes at most four bytes; stray continuation bytes are cut anywhere.
    const std::size_t limit = kMaxSafeFileNameBytes - extension;
    std::size_t cut = limit;
    while (cut > limit - 3 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
    if ((static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) cut = limit;
    return base.substr(0, cut) + base.substr(base.size() - extension);
}

std::string getUpdaterPath(const std::string& name) {
    if (!somethingAt(kUpdaterFolder)) fs::create_directory(kUpdaterFolder);
    return (fs::path(kUpdaterFolder) / (safeFileName(name) + ".exe")).string();
}

std::string makeDownloadPath(const std::string& name) {
    return makeDownloadPath(name, kMaxDownloadNumber);
}

std::string makeDownloadPath(const std::string& name, unsigned maxNumber) {
    std::string downloads = platform::downloadsFolder();
    if (downloads.empty())
        throw fs::filesystem_error("no home folder for the downloads",
                                   std::make_error_code(std::errc::no_such_file_or_directory));
    const std::string folder = downloads + "/" + kDownloadSubfolder;
    // A fresh account may have no Downloads folder yet.
    if (!somethingAt(folder)) fs::create_directories(folder);

    const std::string base = safeFileName(name);
    std::string candidate = folder + "/" + base;
    std::size_t dot = base.rfind('.');
    const std::string stem = dot == std::string::npos ? base : base.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : base.substr(dot);
    for (unsigned n = 1; somethingAt(candidate); ++n) {
        if (n > maxNumber)
            throw fs::filesystem_error("no free name for \"" + base + "\" in the downloads", folder,
                                       std::make_error_code(std::errc::file_exists));
        candidate = folder + "/" + stem + " (" + std::to_string(n) + ")" + ext;
    }
    return candidate;
}

std::string makeLastSeen(const std::tm& t) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "last seen: %04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

std::string makeLastSeenNow() {
    return makeLastSeen(localNow());
}

std::string currentTimeHHMM() {
    std::tm local = localNow();
    char buf[16];
    std::strftime(buf, sizeof buf, "%H:%M", &local);
    return buf;
}

std::string formatLastSeen(const std::string& text) {
    return formatLastSeen(text, localNow().tm_year + 1900);
}

std::string formatLastSeen(const std::string& text, int currentYear) {
    if (text == "last seen: N/A" || text == "online" || text == "recently") return text;
    if (text == "requested status of unknown user") return "online";

    const std::string prefix = "last seen:";
    if (text.compare(0, prefix.size(), prefix) != 0) return kInvalidDate;
    const std::string rest = trimWhitespace(text.substr(prefix.size()));
    if (rest.empty()) return kInvalidDate;

    std::size_t space = rest.find(' ');
    if (space == std::string::npos) return kInvalidDate;
    const std::string datePart = rest.substr(0, space);
    const std::string timePart = rest.substr(space + 1);

    std::vector<std::string> pieces = split(datePart, '-');
    if (pieces.size() < 3) return kInvalidDate;
    int year = 0, month = 0, day = 0;
    try {
        year = std::stoi(pieces[0]);
        month = std::stoi(pieces[1]);
        day = std::stoi(pieces[2]);
    } catch (const std::exception&) {
        return kInvalidDate;
    }

    if (year == currentYear) return "last seen: " + timePart;
    char buf[64];
    std::snprintf(buf, sizeof buf, "last seen: %d-%02d-%02d", year, month, day);
    return buf;
}

double getDevicePixelRatio() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return 1.0;
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 1.0;
}

int scaleForDpi(int px, double ratio) {
    if (!(ratio > 0.0) || !std::isfinite(ratio)) ratio = 1.0;
    return static_cast<int>(px / ratio);
}

int scaleForDpi(int px) {
    static const double ratio = getDevicePixelRatio();  // read once, under the static-init guard
    return scaleForDpi(px, ratio);
}

bool isAnotherInstanceRunning() {
    static platform::SingleInstanceGuard guard(QString::fromLatin1(kInstanceKey));
    return guard.anotherInstanceRunning();
}

bool isSystemDarkTheme() {
    return platform::systemPrefersDark();
}

void incrementAllLayoutIndexes(std::unordered_map<std::string, Chat*>& chats) {
    for (auto& [key, chat] : chats) ++chat->layoutIndex;
}

void shiftLayoutIndexesForMoveToTop(std::unordered_map<std::string, Chat*>& chats, Chat* chat) {
    for (auto& [key, other] : chats) {
        if (other->friendLogin != chat->friendLogin && other->layoutIndex < chat->layoutIndex) ++other->layoutIndex;
    }
}

void shiftLayoutIndexesAfterRemoval(std::unordered_map<std::string, Chat*>& chats, Chat* chat) {
    for (auto& [key, other] : chats) {
        if (other->friendLogin != chat->friendLogin && other->layoutIndex > chat->layoutIndex) --other->layoutIndex;
    }
}
