/*
 * Builds request bodies as text lines joined by single line feeds, with a final line feed only
 * where finish is asked for one. A body with a key line makes one RequestKey: its RSA-wrapped form
 * fills the key line, and the same key AES-GCM-encrypts each E(...) field into a Base64 line.
 * Hashes, ids and key text stay plain. Hash lists are framed by VEC_BEGIN and VEC_END.
 * buildRequestFile makes no new key and encrypts with the file's own key instead.
 */
#include "client/RequestBuilder.h"

#include "model/Message.h"
#include "security/Crypto.h"

#include <cryptopp/secblock.h>

namespace {

// The first line of most bodies: kRelay heads bodies addressed to a friend, and kBroadcast heads
// the status body that carries a hash list.
constexpr const char* kGet = "GET";
constexpr const char* kRelay = "RPL";
constexpr const char* kBroadcast = "BROADCAST";
constexpr const char* kListBegin = "VEC_BEGIN";
constexpr const char* kListEnd = "VEC_END";

// Collects body lines; the last line gets a line feed only when asked.
class Body {
public:
    Body& line(const std::string& text) {
        // first_, not text_.empty(), decides the separator, so a leading empty line still counts:
        // line("") then line("a") gives "\na".
        if (!first_) text_ += '\n';
        text_ += text;
        first_ = false;
        return *this;
    }

    Body& list(const std::vector<std::string>& hashes) {
        // An empty list still writes both markers, as "VEC_BEGIN\nVEC_END".
        line(kListBegin);
        for (const auto& h : hashes) line(h);
        return line(kListEnd);
    }

    std::string finish(bool finalLineFeed) {
        if (finalLineFeed) text_ += '\n';
        // text_ is moved out, so each Body yields one result; every caller here finishes it within
        // a single expression.
        return std::move(text_);
    }

private:
    std::string text_;
    bool first_ = true;
};

// The request key of one body; SecByteBlock zeroes it when it goes out of scope.
class RequestKey {
public:
    // Each RequestKey draws a fresh AES key. A builder makes one per call, so a body's key line
    // and all its E(...) lines share that key.
    RequestKey() { generateAesKey(key_); }
    std::string wrapFor(const CryptoPP::RSAFunction& publicKey) const { return rsaEncrypt(publicKey, key_); }
    std::string encrypt(const std::string& plain) const { return encryptAesGcmToBase64(key_, plain); }

private:
    CryptoPP::SecByteBlock key_;
};

std::string plainTriple(const std::string& a, const std::string& b, bool finalLineFeed) {
    // Example: plainTriple("a", "b", true) gives "GET\na\nb\n", and with false the last line feed
    // is left off.
    return Body().line(kGet).line(a).line(b).finish(finalLineFeed);
}

// "GET" / K / loginHash / E(value): requests 14, 15 and 20 share it.
std::string keyedValue(const CryptoPP::RSAFunction& serverKey, const std::string& loginHash,
                       const std::string& value) {
    RequestKey key;
    // The key is wrapped before any value is encrypted, and it lives until the returned string is
    // built.
    return Body().line(kGet).line(key.wrapFor(serverKey)).line(loginHash).line(key.encrypt(value)).finish(false);
}

// "RPL" / friendHash / loginHash / K, then the caller's lines.
Body relayHead(const RequestKey& key, const CryptoPP::RSAFunction& friendKey, const std::string& loginHash,
               const std::string& friendHash) {
    // Returned unfinished, so callers append their lines, which they encrypt with the same key
    // they passed in, the one wrapped on the fourth line.
    Body body;
    body.line(kRelay).line(friendHash).line(loginHash).line(key.wrapFor(friendKey));
    return body;
}

}  // namespace

std::string RequestBuilder::buildHashPair(const std::string& first, const std::string& second) const {
    return plainTriple(first, second, true);
}

std::string RequestBuilder::buildReconnect(const std::string& loginHash, const std::string& passwordHash) const {
    return plainTriple(loginHash, passwordHash, true);
}

std::string RequestBuilder::buildRequestSenderInfo(const std::string& senderHash,
                                                   const std::string& recipientHash) const {
    // The arguments are swapped on the wire: the recipient hash is the second line and the sender
    // hash the third.
    return plainTriple(recipientHash, senderHash, true);
}

std::string RequestBuilder::buildRegistrationInfo(const CryptoPP::RSAFunction& serverKey, const std::string& login,
                                                  const std::string& name) const {
    RequestKey key;
    // Unlike the other keyed bodies, this one has no login hash line, and both login and name are
    // encrypted.
    return Body()
        .line(kGet)
        .line(key.wrapFor(serverKey))
        .line(key.encrypt(login))
        .line(key.encrypt(name))
        .finish(true);
}

std::string RequestBuilder::buildPassword(const std::string& loginHash, const std::string& passwordHash) const {
    // The same lines as buildReconnect, but without the final line feed.
    return plainTriple(loginHash, passwordHash, false);
}

std::string RequestBuilder::buildEncryptedValue(const CryptoPP::RSAFunction& serverKey,
                                                const std::string& loginHash, const std::string& value) const {
    return keyedValue(serverKey, loginHash, value);
}

std::string RequestBuilder::buildRequestUpdate(const CryptoPP::RSAFunction& serverKey, const std::string& loginHash,
                                               const std::string& version) const {
    return keyedValue(serverKey, loginHash, version);
}

std::string RequestBuilder::buildPublicKey(const std::string& loginHash,
                                           const CryptoPP::RSAFunction& publicKey) const {
    // The key text goes out as plain serialized text, with no request key.
    return plainTriple(loginHash, serializeKeyToBase64(publicKey), false);
}

std::string RequestBuilder::buildRequestStatuses(const std::string& loginHash,
                                                 const std::vector<std::string>& hashes) const {
    // Example with hashes {h1, h2}: "GET\nL\nVEC_BEGIN\nh1\nh2\nVEC_END", where L is the login
    // hash and there is no final line feed.
    return Body().line(kGet).line(loginHash).list(hashes).finish(false);
}

std::string RequestBuilder::buildStatus(const CryptoPP::RSAFunction& serverKey, const std::string& status,
                                        const std::string& loginHash,
                                        const std::vector<std::string>& hashes) const {
    RequestKey key;
    // The encrypted status comes before the login hash here, whereas the other keyed bodies put
    // the hash first.
    return Body()
        .line(kBroadcast)
        .line(key.wrapFor(serverKey))
        .line(key.encrypt(status))
        .line(loginHash)
        .list(hashes)
        .finish(false);
}

std::string RequestBuilder::buildChangeName(const CryptoPP::RSAFunction& serverKey, const std::string& loginHash,
                                            const std::string& name,
                                            const std::vector<std::string>& hashes) const {
    RequestKey key;
    return Body()
        .line(kGet)
        .line(key.wrapFor(serverKey))
        .line(loginHash)
        .line(key.encrypt(name))
        .list(hashes)
        .finish(false);
}

std::string RequestBuilder::buildChangeLogin(const CryptoPP::RSAFunction& serverKey, const std::string& oldHash,
                                             const std::string& newHash, const std::string& newLogin,
                                             const std::vector<std::string>& hashes) const {
    RequestKey key;
    // Both hashes stay plain, and only the new login is encrypted.
    return Body()
        .line(kGet)
        .line(key.wrapFor(serverKey))
        .line(oldHash)
        .line(newHash)
        .line(key.encrypt(newLogin))
        .list(hashes)
        .finish(false);
}

std::string RequestBuilder::buildChatMessage(const CryptoPP::RSAFunction& friendKey, const std::string& loginHash,
                                             const std::string& friendHash, const Message& message) const {
    RequestKey key;
    // The id line stays plain while text and time are encrypted. buildReadReceipt instead encrypts
    // the id.
    return relayHead(key, friendKey, loginHash, friendHash)
        .line(message.id)
        .line(key.encrypt(message.text))
        .line(key.encrypt(message.time))
        .finish(false);
}

std::string RequestBuilder::buildReadReceipt(const CryptoPP::RSAFunction& friendKey, const std::string& loginHash,
                                             const std::string& friendHash, const Message& message) const {
    RequestKey key;
    return relayHead(key, friendKey, loginHash, friendHash).line(key.encrypt(message.id)).finish(false);
}

std::string RequestBuilder::buildTyping(const CryptoPP::RSAFunction& friendKey, const std::string& loginHash,
                                        const std::string& friendHash, bool isTyping) const {
    RequestKey key;
    // The flag is sent as the encrypted text "1" or "0".
    return relayHead(key, friendKey, loginHash, friendHash).line(key.encrypt(isTyping ? "1" : "0")).finish(false);
}

std::string RequestBuilder::buildRequestFile(const CryptoPP::InvertibleRSAFunction& privateKey,
                                             const std::string& wrappedFileKey, const std::string& loginHash,
                                             const std::string& senderHash, const std::string& fileName,
                                             const std::string& fileId, const std::string& fileSize,
                                             const std::string& time, const std::string& caption,
                                             const std::string& messageId,
                                             const std::string& filesCount) const {
    // The file key is unwrapped with the own private key and held in a SecByteBlock until return.
    // The wrapped form goes back unchanged on the second line.
    const CryptoPP::SecByteBlock fileKey = rsaDecrypt(privateKey, wrappedFileKey);
    return Body()
        .line(kGet)
        .line(wrappedFileKey)
        .line(loginHash)
        .line(fileId)
        .line(messageId)
        .line(senderHash)
        .line(encryptAesGcmToBase64(fileKey, fileName))
        .line(fileSize)
        .line(encryptAesGcmToBase64(fileKey, time))
        .line(caption.empty() ? std::string() : encryptAesGcmToBase64(fileKey, caption))
        .line(filesCount)
        .finish(false);
}

std::string RequestBuilder::buildRecipientList(const std::vector<std::string>& hashes) const {
    // No "GET" line: the body is only the list and a final line feed, e.g.
    // "VEC_BEGIN\nh1\nVEC_END\n".
    return Body().list(hashes).finish(true);
}
