/*
 * Seals and opens single file chunk records with AES-GCM. Each sealer or opener keys its cipher
 * once in its constructor. Every later call sets only the IV, which is carried in the record's
 * first kChunkIvSize bytes and followed by the ciphertext and then the tag.
 */
#include "transport/ChunkCipher.h"

#include <stdexcept>

namespace net {
namespace {
// The key is set up once; every chunk then brings its own IV.
const CryptoPP::byte kSetupIv[kChunkIvSize] = {};
}  // namespace

ChunkSealer::ChunkSealer(const CryptoPP::SecByteBlock& key) { gcm_.SetKeyWithIV(key, key.size(), kSetupIv, sizeof kSetupIv); }

void ChunkSealer::seal(const uint8_t* plain, uint8_t* record) {
    // A fresh random IV for each chunk, written into the record itself, so opening needs nothing
    // beyond the record.
    rng_.GenerateBlock(record, kChunkIvSize);
    gcm_.EncryptAndAuthenticate(record + kChunkIvSize, record + kChunkIvSize + kChunkPlainSize, kChunkTagSize, record,
                                kChunkIvSize, nullptr, 0, plain, kChunkPlainSize);
}

ChunkOpener::ChunkOpener(const CryptoPP::SecByteBlock& key) { gcm_.SetKeyWithIV(key, key.size(), kSetupIv, sizeof kSetupIv); }

void ChunkOpener::open(const uint8_t* record, uint8_t* plain) {
    if (!gcm_.DecryptAndVerify(plain, record + kChunkIvSize + kChunkPlainSize, kChunkTagSize, record, kChunkIvSize,
                               nullptr, 0, record + kChunkIvSize, kChunkPlainSize))
        throw std::runtime_error("Decryption failed: HashVerificationFilter: message hash or MAC not valid");
}

}  // namespace net
