#pragma once

// The random run's verdict over its records (Records.h). Invariants:
//   shown      nothing shown or stored as received that the sender was never asked to send;
//   identical  a received text is the text sent; a received group, as stored and as its
//              window was shown it, holds the files sent, each once, and a loaded file has
//              the bytes sent;
//   kept       everything a sender's store shows as sent is in the receiver's store, and
//              everything either side holds is in the sender's store;
//   loaded     after the heal every received file is loaded;
//   twice      no store holds a message twice, no window was shown one twice in one run;
//   order      a receiver keeps each sender's order of texts (sent in one run of the
//              sender's program, never marked for a retry; files go by another connection);
//   marked     after the heal no own message is marked for a retry, in flight or to resend;
//   receipt    no read receipt for a message the reader never had in view (a short
//              row just below the view, which the pane counts as seen, is counted);
//   signal     no program ended other than as the test ended it;
//   queued     after the heal the server holds nothing for anyone.
// What the protocol cannot promise is counted under its reason, not failed
// (kAllowances). Every finding fails the run; one that looks like a fault
// the project once had carries that fault's name in the report (kSignatures).

#include "Records.h"

#include <map>
#include <string>
#include <vector>

namespace randomrun {

struct Finding {
    std::string invariant;
    std::string detail;
    std::string signature;  // empty, or the earlier fault it looks like (a key of kSignatures)
};

struct Verdict {
    std::vector<Finding> findings;
    std::map<std::string, int> allowed;  // reason -> count

    bool passed() const { return findings.empty(); }
    std::string report() const;
};

struct CheckerOptions {
    int64_t saveWindowMs = 15000 + 3000;  // the save's longest delay and a margin
    int64_t resetWindowMs = 10000;        // how long a text may wait in the server's socket
    int64_t viewSlackMs = 1000;           // the journal's view sample lags a receipt by this at most
    int64_t closeMs = 1000;               // an orderly close, from its start to the program's end
};

Verdict check(const Records& records, const CheckerOptions& options = {});

// The reasons counted, not failed, with why the protocol cannot promise them.
extern const std::map<std::string, std::string> kAllowances;
// Faults the project has had and mended, by the signature their findings showed;
// a finding with one is reported with the fault's description, as a hint.
extern const std::map<std::string, std::string> kSignatures;

}  // namespace randomrun
