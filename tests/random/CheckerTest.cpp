// The checker's self-test: a clean record passes, and each invariant fails on
// a record broken the way it guards against; what the protocol cannot
// promise is counted, not failed.

#include "Checker.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace randomrun {
namespace {

// A journal line at the given time, with its fields already split.
JournalLine line(int64_t at, std::vector<std::string> fields) { return {at, std::move(fields)}; }

// A stored message with the given id, direction, text and files. Every other field keeps its
// default, so the clean record has no retry or sending mark.
StoredMessage message(std::string id, bool mine, std::string text, std::vector<StoredFile> files = {}) {
    StoredMessage m;
    m.id = std::move(id);
    m.mine = mine;
    m.text = std::move(text);
    m.files = std::move(files);
    return m;
}

// A stored file whose id is its name with "id-" in front, matching the name:id pairs in the clean
// journal. Its resend mark is off, as the clean record passing shows.
StoredFile file(std::string name, bool loaded) { return {"id-" + name, name, "3", "", loaded, false}; }

// Ann sends Ben a text and a group of two files; Ben sees the text, reads it and loads both files.
Records clean() {
    // Every check passes on this record and no allowance is counted; each case below changes it in
    // one way.
    Records r;
    // Three intents from ann to ben, all in one life: text t1, a group of f1.bin and f2.bin with
    // no text, then text t3. Their file bytes match ben's downloads.
    r.intents.push_back({1000, 1, "ann", "ben", "t1", {}, 1});
    r.intents.push_back({2000, 2, "ann", "ben", "", {{"f1.bin", "abc"}, {"f2.bin", "xyz"}}, 1});
    r.intents.push_back({2500, 3, "ann", "ben", "t3", {}, 1});
    UserRecord& ann = r.users["ann"];
    ann.login = "ann";
    ann.hash = "HA";
    ann.store["ben"].friendLogin = "ben";
    ann.store["ben"].messages = {message("m1", true, "t1"),
                                 message("m2", true, "", {file("f1.bin", true), file("f2.bin", true)}),
                                 message("m3", true, "t3")};
    // Ben's receipt for m1 at 3100 is covered by ben's view line at 3000, within the one-second
    // slack.
    ann.journal = {line(900, {"start", "1"}), line(3100, {"read", "ben", "m1"})};
    UserRecord& ben = r.users["ben"];
    ben.login = "ben";
    ben.hash = "HB";
    ben.store["ann"].friendLogin = "ann";
    ben.store["ann"].messages = {message("m1", false, "t1"),
                                 message("m2", false, "", {file("f1.bin", true), file("f2.bin", true)}),
                                 message("m3", false, "t3")};
    ben.downloads = {{"f1.bin", "abc"}, {"f2.bin", "xyz"}};
    // Each recv names ann by her hash HA, which the checker maps back to her login, and lists the
    // group's files as name:id. The view line is last, which one receipt case relies on.
    ben.journal = {line(900, {"start", "1"}),
                   line(1200, {"recv", "HA", "m1", "0", "t1", ""}),
                   line(2200, {"recv", "HA", "m2", "0", "", "f1.bin:id-f1.bin,f2.bin:id-f2.bin"}),
                   line(2600, {"recv", "HA", "m3", "0", "t3", ""}),
                   line(3000, {"view", "ann", "m1"})};
    // Windows that run to the heal, such as a receiver's reset, end here.
    r.healedAt = 5000;
    return r;
}

// Ben's and ann's copies of their chat with each other, as references the cases edit.
std::vector<StoredMessage>& bensChat(Records& r) { return r.users["ben"].store["ann"].messages; }
std::vector<StoredMessage>& annsChat(Records& r) { return r.users["ann"].store["ben"].messages; }
// Removes every journal line of the given kind for a message id; only lines with a third field can
// match, so start lines survive.
void dropLine(std::vector<JournalLine>& journal, const std::string& kind, const std::string& id) {
    std::erase_if(journal, [&](const JournalLine& l) { return l.fields[0] == kind && l.fields.size() > 2 && l.fields[2] == id; });
}

TEST(CheckerSelfTest, ACleanRunPasses) {
    const Verdict v = check(clean());
    EXPECT_TRUE(v.findings.empty()) << v.report();
    EXPECT_TRUE(v.allowed.empty()) << v.report();
}

// One change to the clean record, the invariant it must fail and the signature the finding must
// carry.
struct Broken {
    const char* what;
    std::function<void(Records&)> breakIt;
    std::string invariant;
    std::string signature;  // the earlier fault it is labelled as, if any
};

TEST(CheckerSelfTest, EachInvariantFailsOnARecordThatBreaksIt) {
    const std::vector<Broken> cases = {
        {"a stored message never sent", [](Records& r) { bensChat(r).push_back(message("m9", false, "zz")); }, "shown", ""},
        {"a message shown, never sent",
         [](Records& r) { r.users["ben"].journal.push_back(line(2700, {"recv", "HA", "m9", "0", "zz", ""})); }, "shown", ""},
        {"a text sent to someone else", [](Records& r) { r.intents[0].to = "cat"; }, "shown", ""},
        {"a group holding its first file twice",
         [](Records& r) { bensChat(r)[1].files[1] = file("f1.bin", true); }, "identical", "file-twice"},
        {"a group short of a file", [](Records& r) { bensChat(r)[1].files.pop_back(); }, "identical", ""},
        {"a group shown holding its first file twice, then lost with the receiver killed before its save",
         [](Records& r) {
             // Ben's store lost the group, and the kill at 2300, 100 ms after his window saw it at
             // 2200, excuses that loss. Only the doubled list in the recv line can fail.
             bensChat(r).erase(bensChat(r).begin() + 1);
             r.acts.push_back({2300, 3, ActKind::Kill, "ben"});
             for (JournalLine& l : r.users["ben"].journal)
                 if (l.fields[0] == "recv" && l.fields[2] == "m2") l.fields[5] = "f1.bin:id-f1.bin,f1.bin:id-f1.bin";
         },
         "identical", "file-twice"},
        {"a group shown short of a file",
         [](Records& r) {
             // The window saw only f2.bin while the store still holds both, so only the journal
             // check fails.
             for (JournalLine& l : r.users["ben"].journal)
                 if (l.fields[0] == "recv" && l.fields[2] == "m2") l.fields[5] = "f2.bin:id-f2.bin";
         },
         "identical", ""},
        {"a loaded file with other bytes", [](Records& r) { r.users["ben"].downloads["f2.bin"] = "xyZ"; }, "identical", ""},
        {"a loaded file not in the downloads", [](Records& r) { r.users["ben"].downloads.erase("f2.bin"); }, "identical", ""},
        {"a text shown sent that never arrived, written after a pause had ended",
         [](Records& r) {
             // Ben neither stores nor saw t3, which ann shows as sent.
             bensChat(r).erase(bensChat(r).begin() + 2);
             dropLine(r.users["ben"].journal, "recv", "m3");
             // The pause ended with the drop at 2400, before the send at 2500, so the while-paused
             // excuse does not apply.
             r.acts.push_back({2300, 3, ActKind::Pause, "ann"});
             r.acts.push_back({2400, 3, ActKind::Drop, "ann"});
         },
         "kept", ""},
        {"a text shown sent that never arrived",
         [](Records& r) {
             // No act is recorded, so no excuse applies.
             bensChat(r).erase(bensChat(r).begin() + 2);
             dropLine(r.users["ben"].journal, "recv", "m3");
         },
         "kept", ""},
        {"a group never shown to a receiver killed long after the send",
         [](Records& r) {
             // The kill at 30000 is far past the send at 2000 plus the 18 s save window, so it
             // excuses nothing.
             bensChat(r).erase(bensChat(r).begin() + 1);
             dropLine(r.users["ben"].journal, "recv", "m2");
             r.users["ben"].downloads.clear();
             r.acts.push_back({30000, 9, ActKind::Kill, "ben"});
         },
         "kept", ""},
        {"a text never shown to a receiver closed in order, started again and killed soon after the send",
         [](Records& r) {
             // The Quit at 2520 lies in the close window from 1500 to the kill at 2900, so the
             // kill excuses nothing, and the Quit labels the loss.
             bensChat(r).erase(bensChat(r).begin() + 2);
             dropLine(r.users["ben"].journal, "recv", "m3");
             r.acts.push_back({2520, 3, ActKind::Quit, "ben"});
             r.acts.push_back({2550, 3, ActKind::Start, "ben"});
             r.acts.push_back({2900, 4, ActKind::Kill, "ben"});
         },
         "kept", "orderly-close"},
        {"a text never shown to a receiver killed long after the send",
         [](Records& r) {
             bensChat(r).erase(bensChat(r).begin() + 2);
             dropLine(r.users["ben"].journal, "recv", "m3");
             // The kill is past 2500 plus 18000, too late to excuse the loss.
             r.acts.push_back({30000, 9, ActKind::Kill, "ben"});
         },
         "kept", ""},
        {"a text lost by a receiver that closed in order",
         [](Records& r) {
             // A Quit at 2550 with no kill: no excuse fits, and the Quit lies between 1500 and the
             // heal.
             bensChat(r).erase(bensChat(r).begin() + 2);
             dropLine(r.users["ben"].journal, "recv", "m3");
             r.acts.push_back({2550, 3, ActKind::Quit, "ben"});
         },
         "kept", "orderly-close"},
        {"a text lost by a receiver whose close began just before the send",
         [](Records& r) {
             bensChat(r).erase(bensChat(r).begin() + 2);
             dropLine(r.users["ben"].journal, "recv", "m3");
             // The Quit at 2450 began before the send at 2500, but within closeMs of it, so it
             // still labels the loss.
             r.acts.push_back({2450, 3, ActKind::Quit, "ben"});
         },
         "kept", "orderly-close"},
        {"a text never shown to a receiver whose close the server saw end only after the send, started again "
         "and killed soon after",
         [](Records& r) {
             // The session from 2420 to 2600 covers the send at 2500 and began before the start at
             // 2700, so the text was not queued, and the Quit at 2450 still counts as between.
             bensChat(r).erase(bensChat(r).begin() + 2);
             dropLine(r.users["ben"].journal, "recv", "m3");
             // A drop ended the first session; the one live at the send ended with the close.
             r.sessions["ben"] = {{900, 2400}, {2420, 2600}, {2750, INT64_MAX}};
             r.acts.push_back({2380, 3, ActKind::Drop, "ben"});
             r.acts.push_back({2450, 3, ActKind::Quit, "ben"});
             r.acts.push_back({2700, 4, ActKind::Start, "ben"});
             r.acts.push_back({2900, 4, ActKind::Kill, "ben"});
         },
         "kept", "orderly-close"},
        {"a text shown to the receiver, not kept",
         [](Records& r) { bensChat(r).erase(bensChat(r).begin() + 2); }, "kept", ""},
        {"a text the sender does not keep", [](Records& r) { annsChat(r).erase(annsChat(r).begin() + 2); }, "kept", ""},
        {"a file never loaded", [](Records& r) { bensChat(r)[1].files[1].loaded = false; }, "loaded", ""},
        {"a resent file never loaded",
         [](Records& r) {
             // Ann's retry line for m2 makes the unloaded file look resent.
             bensChat(r)[1].files[1].loaded = false;
             r.users["ann"].journal.push_back(line(2100, {"retry", "ben", "m2", "1", "", ""}));
         },
         "loaded", "resent-new-key"},
        {"a message stored twice", [](Records& r) { bensChat(r).push_back(bensChat(r)[0]); }, "twice", ""},
        {"a message shown twice in one run",
         [](Records& r) { r.users["ben"].journal.push_back(line(2700, {"recv", "HA", "m1", "0", "t1", ""})); }, "twice", ""},
        {"a sender's order turned round", [](Records& r) { std::swap(bensChat(r)[0], bensChat(r)[2]); }, "order", ""},
        {"an own message left marked for a retry", [](Records& r) { annsChat(r)[0].retry = true; }, "marked", ""},
        {"an own message left in flight", [](Records& r) { annsChat(r)[2].sending = true; }, "marked", ""},
        {"an own file left to resend", [](Records& r) { annsChat(r)[1].files[0].resend = true; }, "marked", ""},
        {"a receipt for a row never in view",
         [](Records& r) { dropLine(r.users["ben"].journal, "view", "m1"); }, "receipt", "receipt-not-in-view"},
        {"a receipt before the row came into view",
         [](Records& r) { r.users["ben"].journal.back().at = 9000; }, "receipt", "receipt-not-in-view"},
        {"a receipt for a row that came after the chat's first showing, never in view",
         [](Records& r) {
             dropLine(r.users["ben"].journal, "view", "m1");
             r.users["ben"].journal.push_back(line(1100, {"firstshow", "ann"}));
         },
         "receipt", "receipt-not-in-view"},
        {"a program ended by a signal the test did not send",
         [](Records& r) { r.exits.push_back({"ann", 1, -1, 128 + 11}); }, "signal", ""},
        {"messages left at the server", [](Records& r) { r.serverQueued = 2; }, "queued", ""},
    };
    // Each case starts from a fresh clean record. It must produce a finding with the expected
    // invariant and signature, and a signature's description must show in the report.
    for (const Broken& c : cases) {
        Records r = clean();
        c.breakIt(r);
        const Verdict v = check(r);
        ASSERT_FALSE(v.findings.empty()) << c.what << ": not caught";
        bool found = false;
        for (const Finding& f : v.findings) found = found || (f.invariant == c.invariant && f.signature == c.signature);
        EXPECT_TRUE(found) << c.what << ": expected " << c.invariant << (c.signature.empty() ? "" : " labelled " + c.signature)
                           << ", got\n" << v.report();
        EXPECT_FALSE(v.passed()) << c.what;
        if (!c.signature.empty()) {
            EXPECT_NE(v.report().find(kSignatures.at(c.signature)), std::string::npos) << c.what;
        }
    }
}

// One loss the protocol cannot prevent and the allowance reason it must be counted under.
struct Excused {
    const char* what;
    std::function<void(Records&)> breakIt;
    std::string reason;
};

TEST(CheckerSelfTest, WhatTheProtocolCannotPromiseIsCountedNotFailed) {
    const std::vector<Excused> cases = {
        {"a text lost to a reset of the receiver",
         [](Records& r) {
             // A reset of ben at 2550 lies between the send and the heal.
             bensChat(r).erase(bensChat(r).begin() + 2);
             dropLine(r.users["ben"].journal, "recv", "m3");
             r.acts.push_back({2550, 3, ActKind::Reset, "ben"});
         },
         "acknowledged then lost to a reset"},
        {"a text written while the server did not read the sender's connections, which it dropped later",
         [](Records& r) {
             // Ann was paused at 2400, before the send at 2500; the drop at 2700 comes after the
             // send and is skipped.
             bensChat(r).erase(bensChat(r).begin() + 2);
             dropLine(r.users["ben"].journal, "recv", "m3");
             r.acts.push_back({2400, 3, ActKind::Pause, "ann"});
             r.acts.push_back({2700, 4, ActKind::Drop, "ann"});
         },
         "acknowledged while the server did not read"},
        {"a text received, then the receiver killed before its save",
         [](Records& r) {
             // Ben's window saw t3 at 2600, and the kill at 4000 lies within the save window after
             // that.
             bensChat(r).erase(bensChat(r).begin() + 2);
             r.acts.push_back({4000, 4, ActKind::Kill, "ben"});
         },
         "received then killed before the save"},
        {"a group handed over, then the receiver killed before its window showed it or its store saved it",
         [](Records& r) {
             // The kill at 2400 is within the save window after the group's send at 2000, and
             // ben's window never saw the group.
             bensChat(r).erase(bensChat(r).begin() + 1);
             dropLine(r.users["ben"].journal, "recv", "m2");
             r.users["ben"].downloads.clear();
             r.acts.push_back({2400, 3, ActKind::Kill, "ben"});
         },
         "group handed over then killed before the save"},
        {"a text handed over at a sign-in, then the receiver killed before its window showed it",
         [](Records& r) {
             // No sessions are recorded for ben, so the close window runs from 1500 to the kill at
             // 2900 and holds no Quit.
             bensChat(r).erase(bensChat(r).begin() + 2);
             dropLine(r.users["ben"].journal, "recv", "m3");
             r.acts.push_back({2550, 3, ActKind::Start, "ben"});
             r.acts.push_back({2900, 4, ActKind::Kill, "ben"});
         },
         "text handed over then killed before the save"},
        {"a text sent after the server saw the receiver's orderly close end, handed over at its next sign-in, "
         "then the receiver killed before its window showed it",
         [](Records& r) {
             // Neither session spans both the send at 2500 and the start at 2550, so the text was
             // queued until that start; the Quit at 2450 came before it and does not count.
             bensChat(r).erase(bensChat(r).begin() + 2);
             dropLine(r.users["ben"].journal, "recv", "m3");
             r.acts.push_back({2450, 3, ActKind::Quit, "ben"});
             r.sessions["ben"] = {{900, 2480}, {2560, INT64_MAX}};
             r.acts.push_back({2550, 3, ActKind::Start, "ben"});
             r.acts.push_back({2900, 4, ActKind::Kill, "ben"});
         },
         "text handed over then killed before the save"},
        {"a text sent while the receiver had no session, its program closed without one, started again and "
         "killed before its window showed the text",
         [](Records& r) {
             // No session covers both the send and the start at 2650, so only closes from 2650 to
             // the kill at 2900 count, and the Quit at 2600 is earlier.
             bensChat(r).erase(bensChat(r).begin() + 2);
             dropLine(r.users["ben"].journal, "recv", "m3");
             r.sessions["ben"] = {{900, 2300}, {2700, INT64_MAX}};
             r.acts.push_back({2600, 3, ActKind::Quit, "ben"});
             r.acts.push_back({2650, 4, ActKind::Start, "ben"});
             r.acts.push_back({2900, 4, ActKind::Kill, "ben"});
         },
         "text handed over then killed before the save"},
        {"a text sent, then the sender killed before its save",
         [](Records& r) {
             // Ann's store lost t3 after a kill at 2700, within the save window, while ben holds
             // it.
             annsChat(r).erase(annsChat(r).begin() + 2);
             r.acts.push_back({2700, 3, ActKind::Kill, "ann"});
         },
         "sent then killed before the save"},
        {"a text typed, then the sender killed before it went or was saved",
         [](Records& r) {
             // Neither side has t3, so the sender's kill at 2520 counts it as typed, not sent.
             annsChat(r).erase(annsChat(r).begin() + 2);
             bensChat(r).erase(bensChat(r).begin() + 2);
             dropLine(r.users["ben"].journal, "recv", "m3");
             r.acts.push_back({2520, 3, ActKind::Kill, "ann"});
         },
         "typed then killed before the save"},
        {"a first showing that reports an unread row out of view",
         [](Records& r) {
             // The first showing at 3050 comes after m1 arrived at 1200 and before the receipt
             // plus slack.
             dropLine(r.users["ben"].journal, "view", "m1");
             r.users["ben"].journal.push_back(line(3050, {"firstshow", "ann"}));
         },
         "first showing reports every unread row"},
        {"a receipt for a short row just below the view, which the pane counts as seen",
         [](Records& r) {
             // Turning the view line into a near line leaves the row only just below the view.
             for (JournalLine& l : r.users["ben"].journal)
                 if (l.fields[0] == "view" && l.fields.size() > 2 && l.fields[2] == "m1") l.fields[0] = "near";
         },
         "read just below the view"},
    };
    // Each excused case must produce no finding and exactly one count under its reason, which must
    // be a key of kAllowances.
    for (const Excused& c : cases) {
        Records r = clean();
        c.breakIt(r);
        const Verdict v = check(r);
        EXPECT_TRUE(v.findings.empty()) << c.what << "\n" << v.report();
        EXPECT_EQ(v.allowed.count(c.reason) ? v.allowed.at(c.reason) : 0, 1) << c.what << "\n" << v.report();
        EXPECT_TRUE(kAllowances.count(c.reason)) << c.reason;
    }
}

// A journal and a store dump are parsed back; a text's escaped tabs and newlines come back as the
// characters.
TEST(CheckerSelfTest, JournalsAndDumpsParseBackWithTabsAndLineBreaksInTexts) {
    const std::string journal = "100\trecv\tHA\tm1\t0\ta\\tb\\nc\t\n200\tstart\t7\n30";
    const std::vector<JournalLine> lines = parseJournal(journal);
    ASSERT_EQ(lines.size(), 2u);  // the last line was cut by a kill
    EXPECT_EQ(lines[0].at, 100);
    ASSERT_EQ(lines[0].fields.size(), 6u);
    EXPECT_EQ(lines[0].fields[4], "a\tb\nc");
    // A dump holds chat blocks closed by end lines, with msg and file lines inside; the asserts
    // pin which flags decode to retry and to loaded.
    const auto chats = parseDump("chat\tben\tHB\nmsg\tm1\t1\t0\t1\t0\thi\nfile\tid\tf.bin\t3\t1\t0\t/p\nend\n");
    ASSERT_EQ(chats.count("ben"), 1u);
    ASSERT_EQ(chats.at("ben").messages.size(), 1u);
    EXPECT_TRUE(chats.at("ben").messages[0].retry);
    ASSERT_EQ(chats.at("ben").messages[0].files.size(), 1u);
    EXPECT_TRUE(chats.at("ben").messages[0].files[0].loaded);
}

}  // namespace
}  // namespace randomrun
