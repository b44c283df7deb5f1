#pragma once

#include <cryptopp/rsa.h>

#include <string>
#include <vector>

class Message;

// Writes the exact body text of every request. Stateless; all encryption runs
// on the caller's thread. A body with a key line gets one fresh request key,
// wrapped for the given public key and zeroed when the call returns.
//
// Every operation that wraps or unwraps a key throws the cryptographic
// helpers' exception (std::runtime_error or CryptoPP::Exception) when the key
// is unusable; nothing is returned then.
class RequestBuilder {
public:
    // "GET" / first / second, final LF (requests 0, 1, 2).
    std::string buildHashPair(const std::string& first, const std::string& second) const;
    // "GET" / loginHash / passwordHash, final LF (request 21).
    std::string buildReconnect(const std::string& loginHash, const std::string& passwordHash) const;
    // "GET" / recipientHash / senderHash, final LF: the recipient comes first.
    std::string buildRequestSenderInfo(const std::string& senderHash, const std::string& recipientHash) const;
    // "GET" / K / E(login) / E(name), final LF.
    std::string buildRegistrationInfo(const CryptoPP::RSAFunction& serverKey, const std::string& login,
                                      const std::string& name) const;
    // "GET" / loginHash / passwordHash, no final LF (requests 4, 13).
    std::string buildPassword(const std::string& loginHash, const std::string& passwordHash) const;
    // "GET" / K / loginHash / E(value) (requests 14, 15).
    std::string buildEncryptedValue(const CryptoPP::RSAFunction& serverKey, const std::string& loginHash,
                                    const std::string& value) const;
    // "GET" / K / loginHash / E(version).
    std::string buildRequestUpdate(const CryptoPP::RSAFunction& serverKey, const std::string& loginHash,
                                   const std::string& version) const;
    // "GET" / loginHash / key text (requests 8, 19).
    std::string buildPublicKey(const std::string& loginHash, const CryptoPP::RSAFunction& publicKey) const;
    // "GET" / loginHash / list.
    std::string buildRequestStatuses(const std::string& loginHash, const std::vector<std::string>& hashes) const;
    // "BROADCAST" / K / E(status) / loginHash / list.
    std::string buildStatus(const CryptoPP::RSAFunction& serverKey, const std::string& status,
                            const std::string& loginHash, const std::vector<std::string>& hashes) const;
    // "GET" / K / loginHash / E(name) / list.
    std::string buildChangeName(const CryptoPP::RSAFunction& serverKey, const std::string& loginHash,
                                const std::string& name, const std::vector<std::string>& hashes) const;
    // "GET" / K / oldHash / newHash / E(newLogin) / list.
    std::string buildChangeLogin(const CryptoPP::RSAFunction& serverKey, const std::string& oldHash,
                                 const std::string& newHash, const std::string& newLogin,
                                 const std::vector<std::string>& hashes) const;
    // "RPL" / friendHash / loginHash / K / id (plain) / E(text) / E(time).
    std::string buildChatMessage(const CryptoPP::RSAFunction& friendKey, const std::string& loginHash,
                                 const std::string& friendHash, const Message& message) const;
    // "RPL" / friendHash / loginHash / K / E(id).
    std::string buildReadReceipt(const CryptoPP::RSAFunction& friendKey, const std::string& loginHash,
                                 const std::string& friendHash, const Message& message) const;
    // "RPL" / friendHash / loginHash / K / E("1" or "0").
    std::string buildTyping(const CryptoPP::RSAFunction& friendKey, const std::string& loginHash,
                            const std::string& friendHash, bool isTyping) const;
    // The eleven lines of a file request. Reuses the file's own key, unwrapped
    // from wrappedFileKey with the own private key; makes no new key.
    std::string buildRequestFile(const CryptoPP::InvertibleRSAFunction& privateKey,
                                 const std::string& wrappedFileKey, const std::string& loginHash,
                                 const std::string& senderHash, const std::string& fileName,
                                 const std::string& fileId, const std::string& fileSize,
                                 const std::string& time, const std::string& caption,
                                 const std::string& messageId, const std::string& filesCount) const;
    // "VEC_BEGIN" / hashes / "VEC_END", final LF: the recipients of the own avatar upload.
    std::string buildRecipientList(const std::vector<std::string>& hashes) const;
};
