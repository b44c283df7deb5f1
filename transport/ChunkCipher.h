#pragma once

#include "security/AesCrypto.h"

#include <cryptopp/aes.h>
#include <cryptopp/gcm.h>
#include <cryptopp/osrng.h>
#include <cryptopp/secblock.h>

#include <cstddef>
#include <cstdint>

namespace net {

// The file chunk record of encryptFileChunk and decryptFileChunk (a 12-byte
// IV, 8192 bytes of AES-GCM ciphertext, a 16-byte tag), byte for byte, made
// for many chunks of one file: the key schedule is set up once, the IVs come
// from one seeded pool, and records are sealed and opened in the caller's
// buffers. One object per thread at a time.
class ChunkSealer {
public:
    explicit ChunkSealer(const CryptoPP::SecByteBlock& key);
    // plain: kChunkPlainSize bytes; record: kChunkRecordSize bytes. plain may
    // be the ciphertext part of record itself (record + kChunkIvSize).
    void seal(const uint8_t* plain, uint8_t* record);

private:
    CryptoPP::AutoSeededRandomPool rng_;
    CryptoPP::GCM<CryptoPP::AES>::Encryption gcm_;
};

class ChunkOpener {
public:
    explicit ChunkOpener(const CryptoPP::SecByteBlock& key);
    // record: kChunkRecordSize bytes; plain: kChunkPlainSize bytes. Throws
    // when the tag does not verify; plain then holds no usable bytes.
    void open(const uint8_t* record, uint8_t* plain);

private:
    CryptoPP::GCM<CryptoPP::AES>::Decryption gcm_;
};

}  // namespace net
