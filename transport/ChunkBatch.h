#pragma once

#include "security/AesCrypto.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace net {

// Records go to and from the socket several at a time, and a few such batches
// are under way at once, so the chunk cryptography of one batch runs on the
// workers while the socket moves another. The wire format is unchanged.
constexpr std::size_t kRecordsPerBatch = 16;  // 131520 bytes of records
constexpr std::size_t kBatchesInFlight = 8;

// One batch of consecutive records of one file. A worker fills the one array
// from the other; the network thread hands the batch over and takes it back
// by posting, so the two never touch it at the same time.
struct ChunkBatch {
    ChunkBatch() : plain(kRecordsPerBatch), records(kRecordsPerBatch) {}
    std::vector<ChunkPlain> plain;
    std::vector<ChunkRecord> records;
    std::size_t count = 0;  // records in use
    bool ready = false;     // the cryptography is done (or was never needed)
    std::string error;      // it failed: why
};

inline std::size_t chunkWorkerCount() {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(cores > 1 ? cores - 1 : 1, 1, 3);
}

// Batches are reused once they are back from the socket and the workers.
class ChunkBatchPool {
public:
    std::shared_ptr<ChunkBatch> take() {
        if (spare_.empty()) return std::make_shared<ChunkBatch>();
        std::shared_ptr<ChunkBatch> b = std::move(spare_.back());
        spare_.pop_back();
        b->count = 0;
        b->ready = false;
        b->error.clear();
        return b;
    }
    void give(std::shared_ptr<ChunkBatch> b) {
        if (spare_.size() < kBatchesInFlight) spare_.push_back(std::move(b));
    }

private:
    std::vector<std::shared_ptr<ChunkBatch>> spare_;
};

}  // namespace net
