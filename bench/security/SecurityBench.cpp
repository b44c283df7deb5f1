/*
 * Times the cryptographic primitives one call at a time with Google Benchmark: file chunk
 * encryption and decryption, AES-GCM sealing to Base64 at two text sizes, RSA wrapping and
 * unwrapping of a fresh AES key with test key 0, key-pair generation and private-key validation.
 * Each benchmark builds its key and input once before its loop, so only the call under test is
 * timed. The chunk and GCM runs report bytes processed, which the library turns into throughput.
 */
#include "security/Crypto.h"

#include "TestKeys.h"

#include <benchmark/benchmark.h>

namespace {

CryptoPP::SecByteBlock freshKey() {
    CryptoPP::SecByteBlock key;
    generateAesKey(key);
    return key;
}

void BM_EncryptFileChunk(benchmark::State& state) {
    const CryptoPP::SecByteBlock key = freshKey();
    // Value-initialized, so every byte is zero; the same chunk is encrypted each round.
    ChunkPlain plain{};
    for (auto _ : state) benchmark::DoNotOptimize(encryptFileChunk(key, plain));
    // Counted as plaintext bytes, so this rate and the decrypt rate compare directly.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kChunkPlainSize));
}
BENCHMARK(BM_EncryptFileChunk);

void BM_DecryptFileChunk(benchmark::State& state) {
    const CryptoPP::SecByteBlock key = freshKey();
    // Encrypted once outside the loop, so only decryption is timed.
    const ChunkRecord record = encryptFileChunk(key, ChunkPlain{});
    for (auto _ : state) benchmark::DoNotOptimize(decryptFileChunk(key, record));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kChunkPlainSize));
}
BENCHMARK(BM_DecryptFileChunk);

void BM_EncryptAesGcmToBase64(benchmark::State& state) {
    const CryptoPP::SecByteBlock key = freshKey();
    // range(0) is the text length: 1024 or 65536 bytes, from the registration below.
    const std::string plain(static_cast<size_t>(state.range(0)), 'x');
    for (auto _ : state) benchmark::DoNotOptimize(encryptAesGcmToBase64(key, plain));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EncryptAesGcmToBase64)->Arg(1024)->Arg(64 * 1024);

void BM_RsaEncrypt3072(benchmark::State& state) {
    const auto& k = testutil::testKey(0);
    const CryptoPP::SecByteBlock aes = freshKey();
    for (auto _ : state) benchmark::DoNotOptimize(rsaEncrypt(k.publicKey, aes));
}
BENCHMARK(BM_RsaEncrypt3072)->Unit(benchmark::kMicrosecond);

void BM_RsaDecrypt3072(benchmark::State& state) {
    const auto& k = testutil::testKey(0);
    // Wrapped once; each round unwraps the same ciphertext.
    const std::string wrapped = rsaEncrypt(k.publicKey, freshKey());
    for (auto _ : state) benchmark::DoNotOptimize(rsaDecrypt(k.privateKey, wrapped));
}
BENCHMARK(BM_RsaDecrypt3072)->Unit(benchmark::kMillisecond);

void BM_GenerateRsaKeyPair(benchmark::State& state) {
    CryptoPP::InvertibleRSAFunction priv;
    CryptoPP::RSAFunction pub;
    for (auto _ : state) generateRsaKeyPair(priv, pub);
}
// Prime search time varies a lot from run to run: a fixed count keeps the run short.
BENCHMARK(BM_GenerateRsaKeyPair)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_IsPrivateKeyValid3072(benchmark::State& state) {
    const auto& k = testutil::testKey(0);
    for (auto _ : state) benchmark::DoNotOptimize(isPrivateKeyValid(k.privateKey));
}
BENCHMARK(BM_IsPrivateKeyValid3072)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
