#pragma once

// What a random run leaves for the checker: what the test asked each user to
// send, what it did to users and connections, each user's journal (what the
// window was told and had in view) and each store as the last start loaded it.
// Times are wall-clock milliseconds (Journal.h), comparable across processes.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace randomrun {

struct SentFile {
    std::string name;   // unique in the run
    std::string bytes;  // the file's content
};

// One message the test typed or attached as a user.
struct Intent {
    int64_t at = 0;
    int step = 0;
    std::string from, to;  // logins
    std::string text;      // unique in the run; for files, the caption (may be empty)
    std::vector<SentFile> files;
    int life = 0;          // which start of the sender's program sent it
};

enum class ActKind { Drop, Reset, Pause, Quit, Term, Kill, Start, Hide, Busy };

// Something the test did to a user or to the user's connections.
struct Act {
    int64_t at = 0;
    int step = 0;
    ActKind kind = ActKind::Drop;
    std::string user;
};

// How one run of a user's program ended, against how the test ended it.
struct Exit {
    std::string user;
    int life = 0;
    int expected = 0;  // 0 for a close or SIGTERM, 128 + 9 for a kill
    int actual = 0;
};

// One line of a journal: its time, then its fields.
struct JournalLine {
    int64_t at = 0;
    std::vector<std::string> fields;
};

struct StoredFile {
    std::string fileId, name, size, path;
    bool loaded = false;
    bool resend = false;
};

struct StoredMessage {
    std::string id, text;
    bool mine = false, read = false, retry = false, sending = false;
    std::vector<StoredFile> files;
};

struct StoredChat {
    std::string friendLogin;
    std::vector<StoredMessage> messages;  // oldest first
};

struct UserRecord {
    std::string login;
    std::string hash;  // the login's hash, as journals name friends
    std::vector<JournalLine> journal;
    std::map<std::string, StoredChat> store;   // by the friend's login, as the last start loaded it
    std::map<std::string, std::string> downloads;  // file name -> bytes, from the downloads folder
};

struct Records {
    std::vector<Intent> intents;
    std::vector<Act> acts;
    std::vector<Exit> exits;
    std::map<std::string, UserRecord> users;  // by login
    int64_t healedAt = 0;                       // the heal's start
    std::size_t serverQueued = 0;               // messages the server still holds after the heal
    // By login: each session from its sign-in to its end as the server saw them (an open one ends at INT64_MAX).
    std::map<std::string, std::vector<std::pair<int64_t, int64_t>>> sessions;
};

// Parses a journal or a store dump (as Agent writes them).
std::vector<JournalLine> parseJournal(const std::string& text);
std::map<std::string, StoredChat> parseDump(const std::string& text);

}  // namespace randomrun
