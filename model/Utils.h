#pragma once

// Small helpers shared across the program: ids, folders and paths, time and
// status texts, screen scale, single-instance guard, system theme and the
// order of the chat list.

#include <cstddef>
#include <ctime>
#include <string>
#include <unordered_map>

class Chat;

// A new message or file id, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (38 characters,
// upper-case hex); empty when the system cannot supply random bytes.
std::string generateGuid();

// "./Data_Kel_Varn" and "./Avatars_Tmp"; the folder exists afterwards. A folder
// made here is owner-only (0700) whatever the umask.
std::string getDataFolder();
std::string getAvatarsTmpFolder();

// Path of the update file "<final component of name>.exe" in "./updaterTemporary"
// (created when missing).
std::string getUpdaterPath(const std::string& name);

// A path in "<home>/Downloads/Vesperin Messenger" at which nothing exists yet;
// only the final component of name is used (see safeFileName). Taken names
// get " (1)" up to " (maxNumber)" before the extension; when all of those are
// taken too it throws std::filesystem::filesystem_error.
inline constexpr unsigned kMaxDownloadNumber = 9999;
std::string makeDownloadPath(const std::string& name);
std::string makeDownloadPath(const std::string& name, unsigned maxNumber);

// The final component of name (after the last "/" or "\") without control
// characters (NUL included) and without the characters withoutHiddenCharacters
// drops; "", "." and ".." become kSafeFileNameReplacement. A longer result
// than kMaxSafeFileNameBytes loses the end of its stem (cut between UTF-8
// sequences; an extension of up to 32 bytes stays), so that a number, ".exe"
// or ".part" still fit the file system's 255 bytes.
// Use it wherever a received or typed name becomes a file name.
inline constexpr const char* kSafeFileNameReplacement = "file";
inline constexpr std::size_t kMaxSafeFileNameBytes = 200;
std::string safeFileName(const std::string& name);

// text (UTF-8) without the characters that change how a name reads without
// showing themselves: control characters (C0, DEL, C1), format characters
// (Unicode category Cf: the bidirectional overrides, embeddings and isolates,
// zero-width spaces and joiners, the byte order mark, ...) and the line and
// paragraph separators. Bytes that are not valid UTF-8 are kept as they are,
// except stray continuation bytes right after a character left out that would
// join a cut sequence before it: what is left never holds such a character.
std::string withoutHiddenCharacters(const std::string& text);

// "last seen: YYYY-MM-DD HH:MM:SS" for now, or for the given local time.
std::string makeLastSeenNow();
std::string makeLastSeen(const std::tm& local);

// The current local time as "%H:%M".
std::string currentTimeHHMM();

// The status text to show for a received one. The second form takes the
// current local year instead of reading the clock.
std::string formatLastSeen(const std::string& text);
std::string formatLastSeen(const std::string& text, int currentYear);

// The primary screen's device pixel ratio, read at every call; 1.0 without a
// QGuiApplication or a screen.
double getDevicePixelRatio();

// px divided by the device pixel ratio read at the first call (cut towards zero).
int scaleForDpi(int px);
int scaleForDpi(int px, double ratio);

// True when another running instance holds the guard segment; otherwise this
// process takes it and holds it until it ends.
bool isAnotherInstanceRunning();

// True when the desktop prefers a dark theme (VESPERIN_THEME=dark|light overrides).
bool isSystemDarkTheme();

// Keep Chat::layoutIndex dense, 0 at the top. "Other" chats are those whose
// friendLogin differs from the given chat's.
void incrementAllLayoutIndexes(std::unordered_map<std::string, Chat*>& chats);
void shiftLayoutIndexesForMoveToTop(std::unordered_map<std::string, Chat*>& chats, Chat* chat);
void shiftLayoutIndexesAfterRemoval(std::unordered_map<std::string, Chat*>& chats, Chat* chat);
