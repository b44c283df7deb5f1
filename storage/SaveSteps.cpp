/*
 * Keeps one test watcher in an atomic pointer and calls it at each named step.
 */
#include "storage/SaveSteps.h"

#include <atomic>

namespace saveSteps {
namespace {
std::atomic<Watcher> watcher{nullptr};
}

void setWatcher(Watcher w) { watcher.store(w); }

void pass(const char* step) {
    if (Watcher w = watcher.load()) w(step);
}

}  // namespace saveSteps
