/*
 * Both connections answer the 64-bit challenge with answer, and the files connection adds
 * kFilesAddend to it; the static_asserts stop the build if either result changes.
 */
#pragma once

#include <cstdint>

// The challenge and response of both connections; the server uses the same definition.
namespace net::handshake {

constexpr uint64_t kXor1 = 0x5DEECE66DA3B9F17ULL;
constexpr unsigned kShift = 21;
constexpr uint64_t kMask32 = 0x00000000FFFFFFFFULL;
constexpr uint64_t kMask40 = 0x000000FFFFFFFFFFULL;
constexpr uint64_t kXor2 = 0x2545F4914F6CDD1DULL;
constexpr uint64_t kFilesAddend = 0x0000000000C0FFEEULL;

constexpr uint64_t answer(uint64_t challenge) {
    const uint64_t x = challenge ^ kXor1;
    // The two shifted copies of x are merged and cut to the low 40 bits before the last XOR, so
    // the top 24 bits of every answer come from kXor2 alone.
    return ((((x >> kShift) & kMask32) | (x << kShift)) & kMask40) ^ kXor2;
}

// Unsigned addition, so it wraps modulo 2^64.
constexpr uint64_t filesAnswer(uint64_t challenge) { return answer(challenge) + kFilesAddend; }

static_assert(answer(0x0123456789ABCDEFULL) == 0x2545F49B3034D781ULL);
static_assert(filesAnswer(0x0123456789ABCDEFULL) == 0x2545F49B30F5D76FULL);
static_assert(answer(0) == 0x2545F4E2B99FEBCCULL);

}  // namespace net::handshake
