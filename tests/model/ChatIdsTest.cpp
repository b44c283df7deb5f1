// The lookup of a chat's messages by id after every kind of change to its
// history: it must answer as a scan from the oldest message does.

#include "model/Chat.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// Owns a Chat whose messages vector holds raw Message pointers, and records in ids_ every id it
// has made. expectAsScan can then also ask for ids that a change has taken out. Each Change edits
// chat.messages directly, and the lookup must notice every such edit.
class History {
public:
    // A chat of {a} {b} {c} {b} {d}, every id looked up once, so that the index
    // is built before the change under test.
    History() {
        // {b} is at both 1 and 3, so from the start the lookup must give the one at 1, not the
        // later one.
        for (const char* id : {"{a}", "{b}", "{c}", "{b}", "{d}"}) chat.messages.push_back(make(id));
        lookUpAll();
    }

    // Every id passes through here, so ids_ keeps ids that are later erased. The caller either
    // puts the returned pointer into the chat or frees it.
    Message* make(const std::string& id) {
        ids_.insert(id);
        auto* m = new Message;
        m->id = id;
        return m;
    }

    // Deletes what it takes out, so that a later message may reuse its address.
    void eraseAt(std::size_t i) {
        delete chat.messages[i];
        chat.messages.erase(chat.messages.begin() + static_cast<std::ptrdiff_t>(i));
    }
    void deleteAll() {
        for (Message* m : chat.messages) delete m;
        chat.messages.clear();
    }

    void lookUpAll() {
        for (const std::string& id : ids_) chat.firstMessageWithId(id);
    }

    // Every id ever made, and one never made, against a scan.
    void expectAsScan(const std::string& name) {
        // Works on a copy so that {never} is not added to ids_ and looked up by lookUpAll later.
        std::set<std::string> ids = ids_;
        ids.insert("{never}");
        for (const std::string& id : ids) {
            Message* first = nullptr;
            // The reference answer is a linear scan from index 0 that stops at the first match,
            // and it stays nullptr when nothing matches.
            for (Message* m : chat.messages) {
                if (m->id == id) {
                    first = m;
                    break;
                }
            }
            EXPECT_EQ(chat.firstMessageWithId(id), first) << name << ": " << id;
        }
    }

    Chat chat;

private:
    std::set<std::string> ids_;
};

struct Change {
    const char* name;
    std::function<void(History&)> apply;
    // An id and its first position, -1 for none; looked up in this order, so an
    // id new to the chat first: a stale index is caught on a hit, not on a miss.
    std::vector<std::pair<std::string, int>> expected;
};

TEST(ChatIdsTest, LookupsAnswerTheFirstMessageWithTheIdAfterEveryChange) {
    const std::vector<Change> changes = {
        {"nothing", [](History&) {}, {{"{a}", 0}, {"{b}", 1}, {"{d}", 4}, {"{never}", -1}}},
        {"one appended",
         [](History& h) { h.chat.messages.push_back(h.make("{e}")); },
         {{"{e}", 5}, {"{b}", 1}}},
        {"many appended, each looked up as it arrives",
         [](History& h) {
             // Each id is checked absent, appended, then checked present. A lookup that keeps a
             // stale miss, or misses growth, fails on the first id. Ids {n0} to {n299} land at
             // positions 5 to 304, after the five first messages.
             for (int i = 0; i < 300; ++i) {
                 const std::string id = "{n" + std::to_string(i) + "}";
                 // An ASSERT here returns only from the lambda, so the outer loop still checks the
                 // row's expected positions.
                 ASSERT_EQ(h.chat.firstMessageWithId(id), nullptr) << id;
                 h.chat.messages.push_back(h.make(id));
                 ASSERT_NE(h.chat.firstMessageWithId(id), nullptr) << id;
             }
         },
         {{"{n0}", 5}, {"{n299}", 304}, {"{b}", 1}}},
        {"a repeat of an id appended",
         [](History& h) { h.chat.messages.push_back(h.make("{a}")); },
         {{"{a}", 0}}},
        {"the middle one erased", [](History& h) { h.eraseAt(2); }, {{"{c}", -1}, {"{d}", 3}, {"{b}", 1}}},
        {"the first of a repeated id erased", [](History& h) { h.eraseAt(1); }, {{"{b}", 2}, {"{c}", 1}}},
        {"the first erased", [](History& h) { h.eraseAt(0); }, {{"{a}", -1}, {"{b}", 0}}},
        {"the last taken off",
         [](History& h) {
             // Frees before popping, because the vector holds the only pointer to the message.
             delete h.chat.messages.back();
             h.chat.messages.pop_back();
         },
         {{"{d}", -1}, {"{b}", 1}}},
        {"erased and another put in its place",
         [](History& h) {
             // Erasing index 2 leaves {a}{b}{b}{d}, and the insert makes {a}{b}{x}{b}{d}. So {x}
             // is at 2 and {d} is back at 4, with the count unchanged.
             h.eraseAt(2);
             h.chat.messages.insert(h.chat.messages.begin() + 2, h.make("{x}"));
         },
         {{"{x}", 2}, {"{c}", -1}, {"{d}", 4}}},
        {"a repeat of an id put before it",
         [](History& h) { h.chat.messages.insert(h.chat.messages.begin(), h.make("{d}")); },
         {{"{d}", 0}, {"{a}", 1}}},
        {"cleared and refilled with as many",
         [](History& h) {
             h.deleteAll();
             for (const char* id : {"{v}", "{w}", "{x}", "{y}", "{z}"}) h.chat.messages.push_back(h.make(id));
         },
         {{"{v}", 0}, {"{z}", 4}, {"{a}", -1}}},
        {"cleared", [](History& h) { h.deleteAll(); }, {{"{a}", -1}}},
        {"one left, looked up, then replaced through a vector, likely at the same address",
         [](History& h) {
             while (h.chat.messages.size() > 1) h.eraseAt(1);
             // This lookup runs on the one-message chat. The replacement below then keeps the
             // size, and keeps the stored pointer too if the freed block is reused.
             h.chat.firstMessageWithId("{a}");
             std::vector<Message*>& plain = h.chat.messages;
             delete plain[0];
             plain[0] = h.make("{o}");
         },
         {{"{o}", 0}, {"{a}", -1}}},
        {"replaced by another vector",
         [](History& h) {
             h.deleteAll();
             // Assigns a whole new vector. {p} appears at 0 and at 2, so the one at 0 must win.
             h.chat.messages = std::vector<Message*>{h.make("{p}"), h.make("{q}"), h.make("{p}")};
         },
         {{"{p}", 0}, {"{q}", 1}, {"{a}", -1}}},
        {"replaced by one with the same ends and count",
         [](History& h) {
             // A copy with the same first and last pointers and the same count, differing only at
             // index 2.
             std::vector<Message*> next(h.chat.messages.begin(), h.chat.messages.end());
             delete next[2];
             next[2] = h.make("{m}");
             h.chat.messages = next;
         },
         {{"{m}", 2}, {"{c}", -1}}},
        {"swapped with another chat's",
         [](History& h) {
             Chat other;
             other.messages.push_back(h.make("{s}"));
             other.firstMessageWithId("{s}");
             // After the swap, h.chat holds only {s}, and other holds the five old messages.
             // Other's lookup must find {a} at its own index 0, not answer from the state it had
             // for {s}.
             std::swap(h.chat.messages, other.messages);
             EXPECT_EQ(other.firstMessageWithId("{a}"), other.messages[0]);
         },
         {{"{s}", 0}, {"{a}", -1}}},
        {"appended and cleared through a vector, as the history's loading does",
         [](History& h) {
             // Edits go through a plain reference, so no Chat method sees them. The push after the
             // lookup checks growth that comes after an answer.
             std::vector<Message*>& plain = h.chat.messages;
             for (Message* m : plain) delete m;
             plain.clear();
             for (const char* id : {"{v}", "{w}", "{x}", "{y}", "{z}"}) plain.push_back(h.make(id));
             h.chat.firstMessageWithId("{v}");
             plain.push_back(h.make("{t}"));
         },
         {{"{t}", 5}, {"{v}", 0}, {"{a}", -1}}},
    };
    // Each change gets a fresh History, so no change sees another change's edits.
    for (const Change& change : changes) {
        History h;
        change.apply(h);
        for (const auto& [id, at] : change.expected) {
            // at() throws on a listed position past the end, so a wrong table row shows as a
            // failure rather than an out-of-range read.
            Message* want = at < 0 ? nullptr : h.chat.messages.at(static_cast<std::size_t>(at));
            EXPECT_EQ(h.chat.firstMessageWithId(id), want) << change.name << ": " << id;
        }
        // Then every id ever made, plus one never made, is checked against the scan.
        h.expectAsScan(change.name);
    }
}

}  // namespace
