#pragma once

// One seeded random run: three users, each the real program with the random
// run's control channel in a process of its own, against the test server in
// this process. At each step a random operation: texts, bursts, files and
// groups, hidden mode, opening chats and scrolling to the top, the server
// dropping, resetting or no longer reading a user's connections (also just
// after a file starts), orderly closes, SIGTERM and SIGKILL at random moments
// (also right after a send), restarts and "Send again", a group cut after
// all but its last file with its sender killed or dropped. Then a heal (everyone
// up and connected, "Send again" and every announced file fetched until
// nothing is left, a quiet time) and a last restart, whose stores are dumped.
// The same seed makes the same choices; timings still differ between runs.

#include "Records.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace randomrun {

struct RunOptions {
    uint64_t seed = 1;
    int steps = 60;
    std::filesystem::path folder;  // the run's own; the caller removes it
    std::string agentExe;
    std::ostream* log = nullptr;   // one line a step, when given
};

// Throws std::runtime_error when the run cannot go on (a set-up step or the
// heal not done in time); what was recorded until then is in the message.
Records runRandom(const RunOptions& options);

}  // namespace randomrun
