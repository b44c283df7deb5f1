/*
 * Holds the pre-made test key pairs. Each entry of the included table gives a bit size and Base64
 * DER texts. These are decoded into Crypto++ key objects on the first call to testKey and kept for
 * the rest of the process.
 */
#include "TestKeys.h"

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/queue.h>

#include <mutex>
#include <stdexcept>
#include <vector>

namespace testutil {
namespace {

struct RawKey {
    int bits;
    const char* priv;
    const char* pub;
};

const RawKey kRaw[] = {
#include "test_keys.inc"
};

// Decoded with Crypto++ directly, so the tests of the key helpers do not lean on them.
std::vector<TestKeyPair> load() {
    std::vector<TestKeyPair> out;
    for (const RawKey& r : kRaw) {
        TestKeyPair k;
        k.bits = r.bits;
        k.privateText = r.priv;
        k.publicText = r.pub;
        // Each key decodes from its own fresh queue, so the private and public bytes never mix.
        CryptoPP::ByteQueue q1, q2;
        CryptoPP::StringSource(k.privateText, true, new CryptoPP::Base64Decoder(new CryptoPP::Redirector(q1)));
        k.privateKey.BERDecode(q1);  // PKCS #8 PrivateKeyInfo
        CryptoPP::StringSource(k.publicText, true, new CryptoPP::Base64Decoder(new CryptoPP::Redirector(q2)));
        k.publicKey.BERDecode(q2);
        out.push_back(std::move(k));
    }
    return out;
}

}  // namespace

const TestKeyPair& testKey(int index) {
    static std::once_flag once;
    static std::vector<TestKeyPair> keys;
    // call_once runs the load only once, even when threads race on the first call. Later calls
    // reuse the same vector, so returned references stay valid.
    std::call_once(once, [] { keys = load(); });
    // An index outside 0 to size minus 1, negative ones included, throws out_of_range.
    if (index < 0 || index >= static_cast<int>(keys.size())) throw std::out_of_range("no such test key");
    return keys.at(static_cast<size_t>(index));
}

}  // namespace testutil
