// Seeded random runs of three real programs against the test server, with
// drops, resets, kills and restarts, judged by the checker. CI runs the fixed
// seeds below; VESPERIN_RANDOM_SEEDS (numbers, or "random") and
// VESPERIN_RANDOM_STEPS choose others. Every run prints its seed, so a
// failure replays with VESPERIN_RANDOM_SEEDS=<seed>.

#include "Checker.h"
#include "Run.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace randomrun {
namespace {

const std::vector<uint64_t> kCiSeeds = {11, 12, 14};
constexpr int kCiSteps = 40;

std::vector<uint64_t> seeds() {
    const char* set = std::getenv("VESPERIN_RANDOM_SEEDS");
    if (!set || !set[0]) return kCiSeeds;
    std::vector<uint64_t> out;
    std::istringstream in(set);
    for (std::string word; in >> word;)
        out.push_back(word == "random" ? std::random_device{}() : std::stoull(word));
    return out;
}

int steps() {
    const char* set = std::getenv("VESPERIN_RANDOM_STEPS");
    return set && set[0] ? std::atoi(set) : kCiSteps;
}

class RandomRun : public testutil::TempDirTest {};

TEST_F(RandomRun, EverythingShownSentIsKeptOnceByBothSides) {
    const bool verbose = std::getenv("VESPERIN_RANDOM_VERBOSE") != nullptr;
    for (const uint64_t seed : seeds()) {
        std::cout << "random run: seed " << seed << ", " << steps() << " steps" << std::endl;
        RunOptions o;
        o.seed = seed;
        o.steps = steps();
        // VESPERIN_RANDOM_KEEP=<folder>: the run's folders (logs, journals, stores) are kept there.
        const char* keep = std::getenv("VESPERIN_RANDOM_KEEP");
        o.folder = (keep && keep[0] ? std::filesystem::path(keep) : tmp()) / ("seed-" + std::to_string(seed));
        o.agentExe = VESPERIN_RANDOM_AGENT_EXE;
        if (verbose) o.log = &std::cout;
        Records records;
        try {
            records = runRandom(o);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "seed " << seed << " did not finish: " << e.what();
            continue;
        }
        const Verdict verdict = check(records);
        std::cout << "seed " << seed << ": " << records.intents.size() << " messages sent\n" << verdict.report();
        EXPECT_TRUE(verdict.passed()) << "seed " << seed << " (replay: VESPERIN_RANDOM_SEEDS=" << seed
                                      << " VESPERIN_RANDOM_STEPS=" << steps() << ")\n"
                                      << verdict.report();
    }
}

}  // namespace
}  // namespace randomrun
