#pragma once

#include "model/WorkPool.h"
#include "security/AesCrypto.h"

#include <algorithm>
#include <cstdint>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

static_assert(sizeof(ChunkPlain) == kChunkPlainSize && sizeof(ChunkRecord) == kChunkRecordSize,
              "records are read and written as one contiguous span");

namespace net {

// Records go to and from the socket several at a time, and a few such batches
// are under way at once, so the chunk cryptography of one batch runs on the
// workers while the socket moves another. The wire format is unchanged.
// Each batch is one hand-over to a worker and back, so batches are large.
constexpr std::size_t kRecordsPerBatch = 64;  // 526080 bytes of records
constexpr std::size_t kBatchesInFlight = 4;

// One batch of consecutive records of one file. A worker fills the one array
// from the other; the network thread hands the batch over and takes it back
// by posting, so the two never touch it at the same time. The arrays are
// left unzeroed: every byte that is sent or written out is filled first (the
// sender zero-pads what the file does not fill), and batches are reused from
// file to file, so their pages are faulted in once per connection.
struct ChunkBatch {
    ChunkBatch() : plain(new ChunkPlain[kRecordsPerBatch]), records(new ChunkRecord[kRecordsPerBatch]) {}
    std::unique_ptr<ChunkPlain[]> plain;
    std::unique_ptr<ChunkRecord[]> records;
    // Each array as one span of bytes, for reads and writes of many records at once.
    uint8_t* plainBytes() { return reinterpret_cast<uint8_t*>(plain.get()); }
    uint8_t* recordBytes() { return reinterpret_cast<uint8_t*>(records.get()); }
    std::size_t count = 0;  // records in use
    bool ready = false;     // the cryptography is done (or was never needed)
    std::string error;      // it failed: why
};

inline std::size_t chunkWorkerCount() {
    const unsigned cores = WorkPool::usableCores();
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
