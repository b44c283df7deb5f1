#include "Records.h"

#include <sstream>

namespace randomrun {

namespace {

std::string unescaped(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A lone backslash at the very end has nothing after it to escape and is kept as is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        // Any other escaped character, such as a second backslash, is kept without its backslash.
        // For example, the four characters a\tb become a, tab, b.
        out += next == 't' ? '\t' : next == 'n' ? '\n' : next;
    }
    return out;
}

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, '\t');) fields.push_back(unescaped(f));
    // getline yields no empty last field, so "x\t" alone would give just "x". This adds the empty
    // field back, and an empty line still gives no fields.
    if (!line.empty() && line.back() == '\t') fields.emplace_back();
    return fields;
}

}  // namespace

std::vector<JournalLine> parseJournal(const std::string& text) {
    std::vector<JournalLine> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields = split(line);
        if (fields.size() < 2) continue;  // a line cut by a kill has no fields yet
        JournalLine j;
        try {
            j.at = std::stoll(fields[0]);
        } catch (const std::exception&) {
            continue;
        }
        j.fields.assign(fields.begin() + 1, fields.end());
        lines.push_back(std::move(j));
    }
    return lines;
}

std::map<std::string, StoredChat> parseDump(const std::string& text) {
    std::map<std::string, StoredChat> chats;
    StoredChat* chat = nullptr;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> f = split(line);
        if (f.empty()) continue;
        if (f[0] == "chat" && f.size() >= 2) {
            // operator[] creates the chat on its first line and reuses it on a repeat. The pointer
            // stays valid because inserting into a std::map moves no existing element.
            chat = &chats[f[1]];
            chat->friendLogin = f[1];
        } else if (f[0] == "msg" && f.size() >= 7 && chat) {
            StoredMessage m;
            m.id = f[1];
            m.mine = f[2] == "1";
            m.read = f[3] == "1";
            m.retry = f[4] == "1";
            m.sending = f[5] == "1";
            m.text = f[6];
            chat->messages.push_back(std::move(m));
        } else if (f[0] == "file" && f.size() >= 7 && chat && !chat->messages.empty()) {
            // A file line attaches to the latest msg of the current chat. A msg or file line with
            // no chat before it, or a file line before any msg, is ignored, as are lines of any
            // other kind.
            chat->messages.back().files.push_back({f[1], f[2], f[3], f[6], f[4] == "1", f[5] == "1"});
        }
    }
    return chats;
}

}  // namespace randomrun
