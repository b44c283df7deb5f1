// The send state of an own message as the model keeps it: reports in any
// order, late or twice, failures and "Send again".

#include "model/Message.h"
#include "model/SendOutcome.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// An own files message as the pane hands it over: every file under way.
Message sending(int files) {
    // Own and sending, with every file loaded and loading, ids f0, f1 and so on, each pointing
    // back to the message.
    Message m;
    m.id = "{M}";
    m.isMine = true;
    m.isSending = true;
    for (int i = 0; i < files; ++i) {
        fileWrapper w;
        w.isLoaded = true;
        w.isLoading = true;
        w.file.fileId = "f" + std::to_string(i);
        w.file.messageId = m.id;
        m.files.push_back(w);
    }
    return m;
}

// Per file: 'u' under way, 'r' to resend, 'b' both (being sent again), 'd' done.
std::string marks(const Message& m) {
    std::string out;
    // isLoading is read first, so a file with both flags set shows as b.
    for (const fileWrapper& w : m.files) out += w.isLoading ? (w.isNeedToResend ? 'b' : 'u') : (w.isNeedToResend ? 'r' : 'd');
    return out;
}

// Fail and Resend act on the whole message, so file and percent matter only for Progress.
struct Step {
    enum Kind { Progress, Fail, Resend } kind;
    int file = 0;
    int percent = 0;
};

TEST(SendOutcome, ReportsFailuresAndResendsLeaveTheMessageInItsState) {
    struct Row {
        const char* name;
        std::vector<Step> steps;
        std::string marks;
        bool sending, retry, offers;
    };
    using S = Step;
    const std::vector<Row> rows = {
        {"nothing reported yet", {}, "uuu", true, false, false},
        {"progress below 100 changes nothing", {{S::Progress, 0, 40}, {S::Progress, 1, 99}}, "uuu", true, false, false},
        {"one file done", {{S::Progress, 1, 40}, {S::Progress, 1, 100}}, "udu", true, false, false},
        {"all done in another order",
         {{S::Progress, 2, 100}, {S::Progress, 0, 100}, {S::Progress, 1, 100}}, "ddd", false, false, false},
        {"a late report after the end", {{S::Progress, 0, 100}, {S::Progress, 0, 40}}, "duu", true, false, false},
        {"the end reported twice", {{S::Progress, 0, 100}, {S::Progress, 0, 100}}, "duu", true, false, false},
        {"a failure mid-upload", {{S::Progress, 0, 100}, {S::Progress, 1, 60}, {S::Fail}}, "drr", false, true, true},
        {"a file that was still running ends after the failure",
         {{S::Fail}, {S::Progress, 2, 100}}, "rrd", false, true, true},
        {"sent again", {{S::Progress, 0, 100}, {S::Fail}, {S::Resend}}, "dbb", true, false, false},
        {"sent again and done",
         {{S::Progress, 0, 100}, {S::Fail}, {S::Resend}, {S::Progress, 1, 100}, {S::Progress, 2, 100}}, "ddd", false,
         false, false},
        {"sent again and failed again", {{S::Progress, 0, 100}, {S::Fail}, {S::Resend}, {S::Fail}}, "drr", false, true,
         true},
        {"a report for a file the message does not hold", {{S::Progress, 7, 100}}, "uuu", true, false, false},
    };
    // Each row starts from a fresh three-file message and applies its steps in order.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Message m = sending(3);
        for (const Step& step : row.steps) {
            if (step.kind == S::Progress)
                EXPECT_EQ(sendOutcome::noteProgress(m, "f" + std::to_string(step.file), step.percent), step.file < 3);
            else if (step.kind == S::Fail)
                sendOutcome::noteFailed(m);
            else
                sendOutcome::noteResending(m);
        }
        // In "a failure mid-upload", f0 reaches 100 and shows d, and the failure turns both
        // unfinished files to r: drr, not sending, retry set. A resend then turns each r into b
        // and sets sending again, as dbb shows. A lower report after 100 leaves a done file done.
        EXPECT_EQ(marks(m), row.marks);
        EXPECT_EQ(m.isSending, row.sending);
        EXPECT_EQ(m.needsRetry, row.retry);
        EXPECT_EQ(sendOutcome::offersResend(m), row.offers);
    }
}

TEST(SendOutcome, WhatOffersSendAgain) {
    Message text;
    text.isMine = true;
    EXPECT_FALSE(sendOutcome::offersResend(text));
    text.needsRetry = true;
    EXPECT_TRUE(sendOutcome::offersResend(text));
    text.isSending = true;  // a text message has no transfer of its own to wait for
    EXPECT_TRUE(sendOutcome::offersResend(text));
    text.isMine = false;
    EXPECT_FALSE(sendOutcome::offersResend(text));

    Message files = sending(1);
    files.needsRetry = true;
    // A files message that is still sending offers no resend, even with needsRetry set.
    EXPECT_FALSE(sendOutcome::offersResend(files)) << "still under way";
    files.isSending = false;
    EXPECT_TRUE(sendOutcome::offersResend(files));
}

TEST(SendOutcome, AFileStillToSendIsStoredAsUnderWay) {
    fileWrapper w;
    // A file neither loading nor marked to resend is stored without the mark. Either flag alone
    // stores it as under way.
    EXPECT_FALSE(sendOutcome::storedResendMark(w));
    w.isLoading = true;
    EXPECT_TRUE(sendOutcome::storedResendMark(w));
    w.isLoading = false;
    w.isNeedToResend = true;
    EXPECT_TRUE(sendOutcome::storedResendMark(w));
}

}  // namespace
