/*
 * Checks that net::ChunkSealer and net::ChunkOpener make and accept the same fixed-size records as
 * encryptFileChunk and decryptFileChunk. Each test uses a fresh random key. The tests also cover
 * sealing in place, a new IV for every record, and refusal of altered records or the wrong key.
 */
#include "transport/ChunkCipher.h"

#include "security/AesCrypto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace {

CryptoPP::SecByteBlock freshKey() {
    CryptoPP::SecByteBlock k;
    generateAesKey(k);
    return k;
}

// Bytes depend on index and seed, so each seed gives a different block and neighbouring bytes
// differ.
ChunkPlain pattern(unsigned seed) {
    ChunkPlain p;
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<CryptoPP::byte>((i * 31 + seed * 7) ^ (i >> 8));
    return p;
}

// The records are the ones of encryptFileChunk and decryptFileChunk, whichever side makes them.
TEST(ChunkCipher, RecordsAreThoseOfTheOneChunkFunctionsBothWays) {
    const CryptoPP::SecByteBlock key = freshKey();
    net::ChunkSealer sealer(key);
    net::ChunkOpener opener(key);
    for (unsigned seed = 0; seed < 3; ++seed) {
        SCOPED_TRACE(seed);
        const ChunkPlain plain = pattern(seed);

        ChunkRecord sealed;
        sealer.seal(plain.data(), sealed.data());
        EXPECT_EQ(decryptFileChunk(key, sealed), plain);

        const ChunkRecord made = encryptFileChunk(key, plain);
        ChunkPlain opened;
        // Pre-filled so an open that wrote nothing could not pass by chance on a zeroed buffer.
        opened.fill(0xEE);
        opener.open(made.data(), opened.data());
        EXPECT_EQ(opened, plain);

        // Sealed in place: the block already sits where its ciphertext goes.
        ChunkRecord inPlace;
        // The record starts with kChunkIvSize bytes of IV, so the plaintext placed right after it
        // overlaps where seal writes the ciphertext.
        std::copy(plain.begin(), plain.end(), inPlace.begin() + kChunkIvSize);
        sealer.seal(inPlace.data() + kChunkIvSize, inPlace.data());
        EXPECT_EQ(decryptFileChunk(key, inPlace), plain);
    }
}

TEST(ChunkCipher, EveryRecordHasItsOwnIv) {
    const CryptoPP::SecByteBlock key = freshKey();
    net::ChunkSealer sealer(key);
    const ChunkPlain plain = pattern(1);
    ChunkRecord a;
    ChunkRecord b;
    sealer.seal(plain.data(), a.data());
    sealer.seal(plain.data(), b.data());
    // Same key and plaintext twice: only a fresh IV per seal makes the leading kChunkIvSize bytes
    // differ.
    EXPECT_FALSE(std::equal(a.begin(), a.begin() + kChunkIvSize, b.begin()));
    EXPECT_NE(a, b);
}

TEST(ChunkCipher, ADamagedRecordOrAnotherKeyIsRefused) {
    const CryptoPP::SecByteBlock key = freshKey();
    const ChunkRecord good = encryptFileChunk(key, pattern(2));
    net::ChunkOpener opener(key);
    ChunkPlain out;
    // One flipped bit in the IV, one inside the ciphertext and one in the last byte of the record;
    // each must make open throw.
    for (std::size_t at : {std::size_t{0}, kChunkIvSize + 100, kChunkRecordSize - 1}) {
        SCOPED_TRACE(at);
        ChunkRecord bad = good;
        bad[at] ^= 0x01;
        EXPECT_THROW(opener.open(bad.data(), out.data()), std::runtime_error);
    }
    net::ChunkOpener other(freshKey());
    EXPECT_THROW(other.open(good.data(), out.data()), std::runtime_error);
    // The opener is still good for the next record after a refusal.
    opener.open(good.data(), out.data());
    EXPECT_EQ(out, pattern(2));
}

}  // namespace
