/*
 * Turns a run's Records into a Verdict. check() builds a Check, which indexes every intent by its
 * text and by each file name, and maps user hashes to logins. It then runs the exit, store,
 * journal, intent and receipt checks and counts what the server still queues. Each stored message
 * and journal line is tied to the intent it came from through match, so a text or file name that
 * no intent used shows as never sent. A broken invariant becomes a Finding, which may be labelled
 * with a kSignatures key. A loss the protocol cannot prevent is only counted under its kAllowances
 * reason.
 */
#include "Checker.h"

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <set>
#include <sstream>

namespace randomrun {

// Keys are the reasons allow() is called with, and the report prints the key as given, so a call
// must use one of these strings exactly; the self-test checks each excused reason against this
// map. Values are only explanation for a reader of the report.
const std::map<std::string, std::string> kAllowances = {
    {"typed then killed before the save",
     "the sender's program was killed after the text was typed and before a save held it: neither side has it, "
     "and the sender never showed it as sent"},
    {"sent then killed before the save",
     "the sender's program was killed within its save delay after the send: the receiver has it, the sender's "
     "store does not (a save runs a few seconds after a change, not at each one)"},
    {"received then killed before the save",
     "the receiver's program was killed within its save delay after the arrival: the server handed it over and "
     "forgot it, the receiver's store had not saved it yet"},
    {"acknowledged then lost to a reset",
     "a connection reset after the send: what the server's machine had acknowledged but the server had not read, "
     "or what the server had written and the receiver's machine had not acknowledged, is gone, and the message "
     "was acknowledged to the sender"},
    {"acknowledged while the server did not read",
     "the server had stopped reading the sender's connections when the message was written, and closed them "
     "later: the server's machine acknowledged it, the server never read it, and the close threw it away, "
     "while the sender had it acknowledged"},
    {"group handed over then killed before the save",
     "the receiver's program was killed within its save delay after a group was sent to it, before its window "
     "showed the group (a group shows once all its files or notices are in, a text at once): the server handed "
     "over what it held and forgot it, the receiver's store had not saved it yet"},
    {"text handed over then killed before the save",
     "the receiver's program was killed within its save delay after a text was sent to it, with no orderly close "
     "between, before its window showed the text (what arrives with the backlog at a sign-in waits for the chat "
     "screen, longer on a loaded machine): the server handed it over and forgot it, the receiver's store had not "
     "saved it yet. A close between is no excuse: that loss is the orderly close's"},
    {"first showing reports every unread row",
     "a chat shown for the first time reports all its unread messages read, in view or not"},
    {"read just below the view",
     "the pane's visibility rule counts a row whose bottom is less than 50 px below its view as seen, so a short "
     "row just under the view is reported read though none of it showed"},
};

// Keys are the signature strings passed to fail(). report() looks each one up with at(), so a
// signature missing here throws std::out_of_range when the verdict is printed.
const std::map<std::string, std::string> kSignatures = {
    {"file-twice", "a file that arrives twice fills its group twice and the group's other file is dropped"},
    {"resent-new-key", "a resent file under a new key is dropped by the receiver, which never loads it"},
    {"orderly-close", "arrivals lost at an orderly close: the server forwarded into sockets the closing program "
                      "no longer read"},
    {"receipt-not-in-view", "a chat opened again reports read rows that were never in view"},
};

// Writes one FAIL line per finding, in the order the checks added them, then one line per
// allowance reason with its count, e.g. "counted, not failed (read just below the view): 2"; the
// map keeps those reason lines in sorted order.
std::string Verdict::report() const {
    std::ostringstream out;
    for (const Finding& f : findings) {
        out << "FAIL " << f.invariant << ": " << f.detail;
        if (!f.signature.empty()) out << " (looks like an earlier fault: " << kSignatures.at(f.signature) << ")";
        out << "\n";
    }
    for (const auto& [reason, n] : allowed) out << "counted, not failed (" << reason << "): " << n << "\n";
    return out.str();
}

namespace {

// Drops trailing newlines and spaces only, so "hi \n" and "hi" match the same intent, while
// leading spaces still count.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Returns an empty string for a missing field, so short or cut journal lines compare unequal
// instead of reading past the end.
std::string field(const JournalLine& line, std::size_t i) { return i < line.fields.size() ? line.fields[i] : ""; }

// The names in a journal's "name:id,name:id" list.
std::vector<std::string> journalFileNames(const std::string& list) {
    std::vector<std::string> names;
    std::istringstream in(list);
    // Each item keeps the text before its last colon, so a name holding a colon survives:
    // "a:b.bin:id7" gives "a:b.bin". An item with no colon is kept whole, since substr up to npos
    // takes all of it. An empty list gives no names.
    for (std::string item; std::getline(in, item, ',');) names.push_back(item.substr(0, item.rfind(':')));
    return names;
}

// Holds one check's borrowed inputs, the indexes built from them and the verdict the checks fill;
// run() moves the verdict out, so each instance is run once.
class Check {
public:
    Check(const Records& r, const CheckerOptions& o) : records(r), options(o) {
        for (std::size_t i = 0; i < r.intents.size(); ++i) {
            const Intent& in = r.intents[i];
            // Later intents overwrite earlier ones with the same text or file name, so a repeated
            // text is credited to its last sending. Empty texts are left out, because a group may
            // have none and must then be matched through its files.
            if (!in.text.empty()) byText[in.text] = static_cast<int>(i);
            for (const SentFile& f : in.files) byFile[f.name] = static_cast<int>(i);
        }
        // Journal recv lines name the sender by hash; this map turns the hash back into a login.
        for (const auto& [login, user] : r.users) loginOf[user.hash] = login;
    }

    // Runs the checks in a fixed order, which sets the order of findings in the report; each one
    // reads the same records and none depends on another's result.
    Verdict run() {
        checkExits();
        checkStores();
        checkJournals();
        checkIntents();
        checkReceipts();
        // A nonzero count fails whatever else was excused.
        if (records.serverQueued > 0)
            fail("queued", std::to_string(records.serverQueued) + " message(s) still held by the server after the heal");
        return std::move(verdict);
    }

private:
    // Every finding fails the verdict; the signature only labels it in the report.
    void fail(const std::string& invariant, const std::string& detail, const std::string& signature = "") {
        verdict.findings.push_back({invariant, detail, signature});
    }
    // Counts one more occurrence of the reason; it never fails the run.
    void allow(const std::string& reason) { ++verdict.allowed[reason]; }

    // Ties a message to the index of the intent it came from: first by its trimmed text, then by
    // the first of its file names that any intent sent, else -1. A group with an empty text is
    // matched only through its files.
    int match(const std::string& text, const std::vector<std::string>& fileNames) const {
        if (auto it = byText.find(trimmed(text)); !trimmed(text).empty() && it != byText.end()) return it->second;
        for (const std::string& name : fileNames)
            if (auto it = byFile.find(name); it != byFile.end()) return it->second;
        return -1;
    }
    // File names in stored order with duplicates kept, so checkGroup can see a file held twice.
    static std::vector<std::string> namesOf(const StoredMessage& m) {
        std::vector<std::string> names;
        for (const StoredFile& f : m.files) names.push_back(f.name);
        return names;
    }

    // True when the user has an act of one of the given kinds within from to to, both ends
    // included.
    bool actIn(const std::string& user, std::initializer_list<ActKind> kinds, int64_t from, int64_t to) const {
        for (const Act& a : records.acts)
            if (a.user == user && a.at >= from && a.at <= to && std::find(kinds.begin(), kinds.end(), a.kind) != kinds.end())
                return true;
        return false;
    }

    // The receiver killed within its save delay after the send, and not closed in
    // order from just before the send until that kill. A text the server could only
    // queue waited for the next start's sign-in: only a close from that start on is between.
    bool killedWithoutClose(const Intent& in) const {
        const int64_t queuedFor = queuedUntilStart(in);
        for (const Act& a : records.acts) {
            // Only kills of the receiver from the send up to saveWindowMs after it can have lost
            // an unsaved arrival.
            if (a.user != in.to || a.kind != ActKind::Kill || a.at < in.at || a.at > in.at + options.saveWindowMs)
                continue;
            // With the text queued until a start, only a kill at or after that start counts, and a
            // Quit or Term from that start to the kill rules it out; otherwise the close window
            // opens closeMs before the send. E.g. send at 2500, no sessions known, Start 2550,
            // Kill 2900: there is no Quit or Term in 1500 to 2900, so the result is true. A Quit
            // at 2520 makes it false.
            if (queuedFor >= 0 ? a.at >= queuedFor && !actIn(in.to, {ActKind::Quit, ActKind::Term}, queuedFor, a.at)
                               : !actIn(in.to, {ActKind::Quit, ActKind::Term}, in.at - options.closeMs, a.at))
                return true;
        }
        return false;
    }

    // The receiver's first start after the send, when the server held no session of the
    // receiver from the send until then (so the text went to its queue); else -1.
    int64_t queuedUntilStart(const Intent& in) const {
        int64_t start = -1;
        for (const Act& a : records.acts)
            if (a.user == in.to && a.kind == ActKind::Start && a.at >= in.at && (start < 0 || a.at < start)) start = a.at;
        if (start < 0) return -1;
        const auto it = records.sessions.find(in.to);
        if (it == records.sessions.end()) return -1;  // not known: a close may be between
        for (const auto& [from, to] : it->second)
            if (from <= start && to >= in.at) return -1;
        return start;
    }

    // Written by the sender while the server was not reading its connections:
    // paused before, and not dropped, reset or started again since.
    bool sentWhilePaused(const Intent& in) const {
        int64_t pausedAt = -1;
        for (const Act& a : records.acts) {
            if (a.user != in.from || a.at > in.at) continue;
            // The last qualifying act in vector order wins, so this relies on acts being kept in
            // time order; acts after the send are skipped. E.g. Pause 2400 before a send at 2500
            // counts as paused even if a Drop follows at 2700, while Pause 2300 then Drop 2400
            // does not.
            if (a.kind == ActKind::Pause) pausedAt = a.at;
            else if (a.kind == ActKind::Drop || a.kind == ActKind::Reset || a.kind == ActKind::Start) pausedAt = -1;
        }
        return pausedAt >= 0;
    }

    // The first time the receiver's window was told of the intent's message, or -1.
    int64_t arrival(const Intent& in) const {
        const UserRecord& r = records.users.at(in.to);
        // Journal order decides which line is first. Only recv lines whose fourth field is "0" are
        // considered, as in checkJournals.
        for (const JournalLine& line : r.journal)
            if (field(line, 0) == "recv" && field(line, 3) == "0" &&
                match(field(line, 4), journalFileNames(field(line, 5))) == index(in))
                return line.at;
        return -1;
    }
    // Gives the position of in inside records.intents by pointer arithmetic, so in must be an
    // element of that vector; every caller here passes one.
    int index(const Intent& in) const { return static_cast<int>(&in - records.intents.data()); }

    // The ids in the third field of the user's retry journal lines.
    std::set<std::string> retriedIds(const std::string& user) const {
        std::set<std::string> ids;
        for (const JournalLine& line : records.users.at(user).journal)
            if (field(line, 0) == "retry") ids.insert(field(line, 2));
        return ids;
    }

    void checkExits() {
        // One finding for each program whose end status differs from the one the test caused.
        for (const Exit& e : records.exits)
            if (e.actual != e.expected)
                fail("signal", e.user + "'s program (start " + std::to_string(e.life) + ") ended with " +
                                   std::to_string(e.actual) + ", the test expected " + std::to_string(e.expected));
    }

    // What each store holds after the last start.
    void checkStores() {
        for (const auto& [login, user] : records.users)
            for (const auto& [friendLogin, chat] : user.store) {
                // Counted per chat: the same id, or the same non-empty trimmed text, twice in one
                // chat is reported once, at its second copy.
                std::map<std::string, int> ids, texts;
                for (const StoredMessage& m : chat.messages) {
                    if (++ids[m.id] == 2) fail("twice", login + " stores message " + m.id + " twice (chat " + friendLogin + ")");
                    if (!trimmed(m.text).empty() && ++texts[trimmed(m.text)] == 2)
                        fail("twice", login + " stores '" + trimmed(m.text) + "' twice");
                    const int i = match(m.text, namesOf(m));
                    const Intent* in = i >= 0 ? &records.intents[i] : nullptr;
                    // The direction comes from mine: an own message must match an intent from this
                    // user to the friend, a received one the reverse, or it counts as never sent
                    // so.
                    const std::string from = m.mine ? login : friendLogin;
                    const std::string to = m.mine ? friendLogin : login;
                    if (!in || in->from != from || in->to != to) {
                        fail("shown", login + " stores '" + m.text + "' (" + std::to_string(m.files.size()) +
                                          " files) from " + from + " to " + to + ", never sent so");
                        continue;
                    }
                    // Own messages are checked here only for leftover marks; whether each intent
                    // is present is checked in checkIntents.
                    if (m.mine) {
                        bool resend = false;
                        for (const StoredFile& f : m.files) resend = resend || f.resend;
                        if (m.retry || m.sending || resend)
                            fail("marked", login + "'s '" + in->text + "' is still marked after the heal (retry " +
                                               std::to_string(m.retry) + ", sending " + std::to_string(m.sending) +
                                               ", to resend " + std::to_string(resend) + ")");
                        continue;
                    }
                    // Only received messages go on to file checks; a plain text's content is
                    // already proved by its text match.
                    checkReceivedFiles(user, m, *in);
                }
            }
    }

    // The group's files as a receiver holds them or its window was shown them: those sent, each once.
    void checkGroup(const std::string& where, const std::vector<std::string>& names, const Intent& in) {
        const std::multiset<std::string> got(names.begin(), names.end());
        std::multiset<std::string> sent;
        for (const SentFile& f : in.files) sent.insert(f.name);
        // Compared as multisets, so order does not matter but counts do: got {f1,f1} against sent
        // {f1,f2} fails and is labelled file-twice, while {f2} against {f1,f2} fails unlabelled.
        if (got == sent) return;
        bool repeated = false;
        std::string list;
        for (const std::string& name : got) {
            repeated = repeated || got.count(name) > 1;
            list += " " + name;
        }
        fail("identical", where + " the group '" + in.text + "' with files" + list + ", " +
                              std::to_string(sent.size()) + " sent",
             repeated ? "file-twice" : "");
    }

    // Checks a received message's files against the intent: the group as a whole, then each file's
    // loaded flag and bytes.
    void checkReceivedFiles(const UserRecord& user, const StoredMessage& m, const Intent& in) {
        checkGroup(user.login + " holds", namesOf(m), in);
        const std::set<std::string> retried = retriedIds(in.from);
        // A file may have been sent again when the sender's journal marks this id for a retry or
        // the sender was killed between the send and the heal; only then is an unloaded file
        // labelled resent-new-key.
        const bool resent = retried.count(m.id) || actIn(in.from, {ActKind::Kill}, in.at, records.healedAt);
        for (const StoredFile& f : m.files) {
            if (!f.loaded) {
                fail("loaded", user.login + " never loaded " + f.name + " of '" + in.text + "'",
                     resent ? "resent-new-key" : "");
                continue;
            }
            // Bytes are compared only for a name the intent sent; a name it never sent is already
            // reported by checkGroup.
            const auto sentFile = std::find_if(in.files.begin(), in.files.end(), [&](const SentFile& s) { return s.name == f.name; });
            const auto download = user.downloads.find(f.name);
            if (sentFile != in.files.end() && (download == user.downloads.end() || download->second != sentFile->bytes))
                fail("identical", user.login + "'s " + f.name + (download == user.downloads.end() ? " is marked loaded, not in the downloads"
                                                                                                  : " differs from the file sent"));
        }
    }

    // What each window was told during the run.
    void checkJournals() {
        for (const auto& [login, user] : records.users) {
            // Ids the window was shown since its last start line, so the same id shown again after
            // a restart is not counted twice.
            std::map<std::string, int> shownThisLife;
            for (const JournalLine& line : user.journal) {
                if (field(line, 0) == "start") shownThisLife.clear();
                if (field(line, 0) != "recv" || field(line, 3) != "0") continue;
                // A hash with no known user is kept as given, so the finding names it.
                const std::string from = loginOf.count(field(line, 1)) ? loginOf.at(field(line, 1)) : field(line, 1);
                // A text is tied to its intent by the text alone; a group, whose text may be
                // empty, by its shown file list.
                const int i = match(field(line, 4), journalFileNames(field(line, 5)));
                if (i < 0 || records.intents[i].from != from || records.intents[i].to != login)
                    fail("shown", login + "'s window was shown '" + field(line, 4) + "' from " + from + ", never sent so");
                else if (!records.intents[i].files.empty())
                    checkGroup(login + "'s window was shown", journalFileNames(field(line, 5)), records.intents[i]);
                // Counted by message id whether or not the line matched an intent.
                if (++shownThisLife[field(line, 2)] == 2)
                    fail("twice", login + "'s window was shown message " + field(line, 2) + " ('" + field(line, 4) +
                                      "') twice in one run");
            }
        }
    }

    // Finds the messages in the user's chat with friendLogin that match in and have the given
    // direction. Returns the first and sets count to how many match; returns null with a zero
    // count when none match or the chat is missing.
    const StoredMessage* stored(const std::string& user, const std::string& friendLogin, const Intent& in, bool mine,
                                int* count) const {
        *count = 0;
        const StoredMessage* found = nullptr;
        const auto& store = records.users.at(user).store;
        const auto chat = store.find(friendLogin);
        if (chat == store.end()) return nullptr;
        for (const StoredMessage& m : chat->second.messages)
            if (m.mine == mine && match(m.text, namesOf(m)) == index(in)) {
                ++*count;
                if (!found) found = &m;
            }
        return found;
    }

    // Every intent against both stores, and each sender's order.
    void checkIntents() {
        // For each sender and receiver pair, the intent index and the row in the receiver's chat
        // where it landed, pushed in intent order.
        std::map<std::pair<std::string, std::string>, std::vector<std::pair<int, std::size_t>>> positions;
        for (const Intent& in : records.intents) {
            // An intent to or from someone without records is reported and skipped, since both
            // stores are needed below.
            if (!records.users.count(in.from) || !records.users.count(in.to)) {
                fail("shown", "'" + in.text + "' was sent between " + in.from + " and " + in.to + ", not both users");
                continue;
            }
            int atSender = 0, atReceiver = 0;
            const StoredMessage* mine = stored(in.from, in.to, in, true, &atSender);
            stored(in.to, in.from, in, false, &atReceiver);
            // The sender showed it as sent when its store holds it with neither the retry nor the
            // sending mark.
            const bool shownSent = mine && !mine->retry && !mine->sending;
            const int64_t arrived = arrival(in);
            // A kill of the sender within the save window after the send can take the message out
            // of the sender's store.
            const bool senderKilled = actIn(in.from, {ActKind::Kill}, in.at, in.at + options.saveWindowMs);
            const std::string what = "'" + in.text + "' (step " + std::to_string(in.step) + ", " + in.from + " to " + in.to + ")";

            if (atSender == 0) {
                // Whether the message reached the receiver's store or window tells a sent message
                // from one only typed.
                if (senderKilled) allow(atReceiver || arrived >= 0 ? "sent then killed before the save" : "typed then killed before the save");
                else fail("kept", what + " is not in the sender's store");
            }
            // Only a message the sender showed sent, or the receiver's window saw, must be in the
            // receiver's store. The excuses are tried in order and the first that fits is counted.
            // When none fits, a Quit or Term of the receiver from closeMs before the send up to
            // the heal labels the finding orderly-close.
            if (atReceiver == 0 && (shownSent || arrived >= 0)) {
                if (arrived >= 0 && actIn(in.to, {ActKind::Kill}, arrived, arrived + options.saveWindowMs))
                    allow("received then killed before the save");
                else if (arrived < 0 && (actIn(in.to, {ActKind::Reset}, in.at, records.healedAt) ||
                                         actIn(in.from, {ActKind::Reset}, in.at, in.at + options.resetWindowMs)))
                    allow("acknowledged then lost to a reset");
                else if (arrived < 0 && sentWhilePaused(in))
                    allow("acknowledged while the server did not read");
                else if (arrived < 0 && !in.files.empty() &&
                         actIn(in.to, {ActKind::Kill}, in.at, in.at + options.saveWindowMs))
                    allow("group handed over then killed before the save");
                else if (arrived < 0 && in.files.empty() && killedWithoutClose(in))
                    allow("text handed over then killed before the save");
                else
                    fail("kept", what + (arrived >= 0 ? " was shown to the receiver and is not in its store"
                                                      : " is shown sent and never reached the receiver"),
                         arrived < 0 && actIn(in.to, {ActKind::Quit, ActKind::Term}, in.at - options.closeMs,
                                              records.healedAt)
                             ? "orderly-close" : "");
            }
            // Only received copies of a message the sender also keeps enter the order check, at
            // the first matching row.
            if (atReceiver > 0 && mine) {
                const auto& chat = records.users.at(in.to).store.at(in.from).messages;
                for (std::size_t k = 0; k < chat.size(); ++k)
                    if (!chat[k].mine && match(chat[k].text, namesOf(chat[k])) == index(in)) {
                        positions[{in.from, in.to}].push_back({index(in), k});
                        break;
                    }
            }
        }
        for (const auto& [pair, list] : positions) {
            // Texts whose own copy carries an id the sender retried may land out of order and are
            // skipped.
            const std::set<std::string> retried = retriedIds(pair.first);
            const Intent* last = nullptr;
            std::size_t lastAt = 0;
            for (const auto& [i, at] : list) {
                const Intent& in = records.intents[i];
                int n = 0;
                const StoredMessage* m = stored(in.from, in.to, in, true, &n);
                // Files go by their own connection: only texts keep an order among themselves.
                if (!m || retried.count(m->id) || !in.files.empty()) continue;
                // Only consecutive counted texts from the same life are compared; a text from
                // another life just becomes the new reference point. E.g. t1 at row 2, then t3 at
                // row 0, both life 1: 0 is less than 2, so order fails.
                if (last && last->life == in.life && at < lastAt)
                    fail("order", pair.second + " holds '" + in.text + "' before '" + last->text + "', sent after it by " +
                                      pair.first);
                last = &in;
                lastAt = at;
            }
        }
    }

    // Each read line in a sender's journal names the reader and the message id. The reader's
    // journal must show that row in view no later than viewSlackMs after the receipt.
    void checkReceipts() {
        for (const auto& [sender, user] : records.users)
            for (const JournalLine& line : user.journal) {
                if (field(line, 0) != "read") continue;
                const std::string reader = field(line, 1), id = field(line, 2);
                if (!records.users.count(reader)) {
                    fail("receipt", sender + " was told of a receipt from unknown " + reader);
                    continue;
                }
                // A first showing excuses only rows that had come before it: a chat
                // opened again after more came reports what is in view.
                const auto& journal = records.users.at(reader).journal;
                // When the reader's journal has no recv line for the id, came stays 0, so any
                // first showing counts.
                int64_t came = 0;
                for (const JournalLine& r : journal)
                    if (field(r, 0) == "recv" && field(r, 2) == id) {
                        came = r.at;
                        break;
                    }
                bool seen = false, near = false, firstShowing = false;
                for (const JournalLine& r : journal) {
                    // The scan stops at the first line past the receipt plus slack, so it relies
                    // on the journal being in time order. E.g. receipt at 3100, slack 1000: a view
                    // line at 3000 counts, one at 9000 is never reached.
                    if (r.at > line.at + options.viewSlackMs) break;
                    seen = seen || (field(r, 0) == "view" && field(r, 1) == sender && field(r, 2) == id);
                    near = near || (field(r, 0) == "near" && field(r, 1) == sender && field(r, 2) == id);
                    firstShowing = firstShowing || (field(r, 0) == "firstshow" && field(r, 1) == sender && r.at >= came);
                }
                // Being in view outweighs every excuse; a first showing after the row came is
                // tried before a row just below the view.
                if (seen) continue;
                if (firstShowing) allow("first showing reports every unread row");
                else if (near) allow("read just below the view");
                else fail("receipt", sender + " got a read receipt for " + id + " from " + reader +
                                         ", who never had it in view", "receipt-not-in-view");
            }
    }

    // Borrowed, so the records and options must outlive the Check.
    const Records& records;
    const CheckerOptions& options;
    // Text or file name to intent index, built once in the constructor.
    std::map<std::string, int> byText, byFile;
    std::map<std::string, std::string> loginOf;
    Verdict verdict;
};

}  // namespace

// Builds a single-use Check over the records and returns its verdict.
Verdict check(const Records& records, const CheckerOptions& options) { return Check(records, options).run(); }

}  // namespace randomrun
