/*
 * Wraps AES keys under RSA-OAEP with SHA-256, makes and checks RSA key pairs, and turns keys into
 * and from Base64 of their DER encoding. rsaEncrypt and rsaDecrypt move a symmetric key between
 * peers. The first outputs single-line Base64 of the OAEP block, and the second expects exactly
 * one modulus-length block after decoding. Public keys are written as X.509 and private keys
 * through Save, and keyFromText reads either back through BERDecode. The validity checks combine
 * fixed size bounds with the library's level-3 Validate.
 */
#include "security/RsaCrypto.h"

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/osrng.h>
#include <cryptopp/queue.h>
#include <cryptopp/sha.h>

#include <stdexcept>

namespace {

using OaepEncryptor = CryptoPP::RSAES<CryptoPP::OAEP<CryptoPP::SHA256>>::Encryptor;
using OaepDecryptor = CryptoPP::RSAES<CryptoPP::OAEP<CryptoPP::SHA256>>::Decryptor;

// The modulus size for newly generated pairs.
constexpr unsigned kKeyBits = 3072;
// The public exponent given to every generated key.
constexpr long kPublicExponent = 17;
// The lower bound both validity checks apply to the modulus.
constexpr unsigned kMinValidBits = 2048;
// The highest of the library's validation levels, the slowest and most thorough.
constexpr unsigned kValidationLevel = 3;

// CopyTo leaves the queue intact, and MessageEnd flushes the last group and its padding into out
// without line breaks.
std::string queueToBase64(const CryptoPP::ByteQueue& queue) {
    std::string out;
    CryptoPP::Base64Encoder encoder(new CryptoPP::StringSink(out), false);
    queue.CopyTo(encoder);
    encoder.MessageEnd();
    return out;
}

// BERDecode reads X.509 SubjectPublicKeyInfo for RSAFunction, PKCS #8 for InvertibleRSAFunction.
template <class Key>
Key keyFromText(const std::string& text, const char* errorPrefix) {
    try {
        CryptoPP::ByteQueue queue;
        // The Redirector passes bytes on without the pipeline owning the queue, so the queue
        // outlives the pipeline for BERDecode.
        CryptoPP::StringSource(text, true, new CryptoPP::Base64Decoder(new CryptoPP::Redirector(queue)));
        Key key;
        key.BERDecode(queue);
        return key;
    } catch (const CryptoPP::Exception& e) {
        // Only library errors are converted, and each carries the caller's prefix.
        throw std::runtime_error(errorPrefix + std::string(e.what()));
    }
}

}  // namespace

std::string rsaEncrypt(const CryptoPP::RSAFunction& publicKey, const CryptoPP::SecByteBlock& aesKey) {
    // Wrapping is a modular exponentiation as long as the key: a huge key would
    // stall every message, receipt and typing notice for seconds.
    if (publicKey.GetModulus().BitCount() > kMaxPublicKeyBits)
        throw std::runtime_error("RSA encryption error: the public key is larger than 8192 bits");
    try {
        CryptoPP::AutoSeededRandomPool rng;
        OaepEncryptor encryptor(publicKey);
        std::string cipher;
        // OAEP-SHA-256 fits at most (modulus bytes − 66) bytes, which is 190 for a 2048-bit key,
        // so a 32-byte AES key fits in any accepted size.
        CryptoPP::StringSource(aesKey.data(), aesKey.size(), true,
                               new CryptoPP::PK_EncryptorFilter(rng, encryptor, new CryptoPP::StringSink(cipher)));
        std::string text;
        // The output follows the modulus length: a 3072-bit key gives a 384-byte block, which is
        // 512 Base64 characters.
        CryptoPP::StringSource(cipher, true, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(text), false));
        return text;
    } catch (const CryptoPP::Exception& e) {
        throw std::runtime_error(std::string("RSA encryption error: ") + e.what());
    }
}

CryptoPP::SecByteBlock rsaDecrypt(const CryptoPP::InvertibleRSAFunction& privateKey, const std::string& wrappedKey) {
    // Only library exceptions get the prefix; the two own checks throw std::runtime_error,
    // which the handler below does not catch.
    try {
        CryptoPP::AutoSeededRandomPool rng;
        OaepDecryptor decryptor(privateKey);

        std::string cipher;
        CryptoPP::StringSource(wrappedKey, true, new CryptoPP::Base64Decoder(new CryptoPP::StringSink(cipher)));
        // Refuses any block that is not exactly the modulus length before the costly decryption.
        // For example, a 3072-bit key expects 384 bytes.
        if (cipher.size() != privateKey.GetModulus().ByteCount())
            throw std::runtime_error("Invalid cipher size after Base64 decoding");

        // The buffer is sized for the largest possible plaintext and cut to the real length below.
        CryptoPP::SecByteBlock key(decryptor.MaxPlaintextLength(cipher.size()));
        const CryptoPP::DecodingResult result = decryptor.Decrypt(
            rng, reinterpret_cast<const CryptoPP::byte*>(cipher.data()), cipher.size(), key);
        // isValidCoding is false when the OAEP padding does not check out, for example under a
        // different private key.
        if (!result.isValidCoding) throw std::runtime_error("Failed to decrypt RSA data");

        key.resize(result.messageLength);
        return key;
    } catch (const CryptoPP::Exception& e) {
        throw std::runtime_error(std::string("RSA decryption error: ") + e.what());
    }
}

void generateRsaKeyPair(CryptoPP::InvertibleRSAFunction& privateKey, CryptoPP::RSAFunction& publicKey) {
    CryptoPP::AutoSeededRandomPool rng;
    privateKey.Initialize(rng, kKeyBits, CryptoPP::Integer(kPublicExponent));
    // The public half is copied from the private key's modulus and exponent, so the two always
    // match.
    publicKey.Initialize(privateKey.GetModulus(), privateKey.GetPublicExponent());
}

bool isPrivateKeyValid(const CryptoPP::InvertibleRSAFunction& privateKey) {
    // The cheap checks return first, so Validate runs only for a key that passes them.
    if (privateKey.GetModulus().BitCount() < kMinValidBits) return false;
    if (privateKey.GetPrivateExponent().IsZero()) return false;
    CryptoPP::AutoSeededRandomPool rng;
    return privateKey.Validate(rng, kValidationLevel);
}

bool isPublicKeyValid(const CryptoPP::RSAFunction& publicKey) {
    try {
        const unsigned bits = publicKey.GetModulus().BitCount();
        const bool sizeOk = bits >= kMinValidBits && bits <= kMaxPublicKeyBits;
        const bool exponentOk = !publicKey.GetPublicExponent().IsZero();
        CryptoPP::AutoSeededRandomPool rng;
        // Validate runs even when the size check has already failed. The results are combined
        // afterward, and any exception counts as invalid.
        const bool validated = publicKey.Validate(rng, kValidationLevel);
        return sizeOk && exponentOk && validated;
    } catch (...) {
        return false;
    }
}

bool keysMatch(const CryptoPP::RSAFunction& publicKey, const CryptoPP::InvertibleRSAFunction& privateKey) {
    try {
        // A round trip with a fixed probe. A non-matching private key fails the OAEP check and
        // throws, which yields false.
        static const std::string kProbe = "test message";
        CryptoPP::AutoSeededRandomPool rng;
        OaepEncryptor encryptor(publicKey);
        OaepDecryptor decryptor(privateKey);

        std::string cipher, recovered;
        CryptoPP::StringSource(kProbe, true,
                               new CryptoPP::PK_EncryptorFilter(rng, encryptor, new CryptoPP::StringSink(cipher)));
        CryptoPP::StringSource(cipher, true,
                               new CryptoPP::PK_DecryptorFilter(rng, decryptor, new CryptoPP::StringSink(recovered)));
        return recovered == kProbe;
    } catch (...) {
        return false;
    }
}

std::string serializeKeyToBase64(const CryptoPP::RSAFunction& publicKey) {
    // Qualified call: a private key passed in as its public base still yields only the public part.
    CryptoPP::ByteQueue queue;
    publicKey.X509PublicKey::DEREncode(queue);
    return queueToBase64(queue);
}

std::string serializeKeyToBase64(const CryptoPP::InvertibleRSAFunction& privateKey) {
    CryptoPP::ByteQueue queue;
    // Writes the private key in the form deserializePrivateKey reads back.
    privateKey.Save(queue);
    return queueToBase64(queue);
}

CryptoPP::RSAFunction deserializePublicKey(const std::string& keyText) {
    return keyFromText<CryptoPP::RSAFunction>(keyText, "Failed to deserialize public key: ");
}

CryptoPP::InvertibleRSAFunction deserializePrivateKey(const std::string& keyText) {
    return keyFromText<CryptoPP::InvertibleRSAFunction>(keyText, "Failed to deserialize private key: ");
}
