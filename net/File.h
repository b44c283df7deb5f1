#pragma once

#include <cryptopp/rsa.h>
#include <cryptopp/secblock.h>

#include <string>
#include <utility>

namespace net {

// One file in transfer; travels by value through queues, callbacks and queued Qt calls.
struct File {
    CryptoPP::RSAFunction publicKey;  // recipient's key; wraps the file's fresh AES key
    std::string messageId;
    std::string senderLoginHash;      // "server" for update files; the owner for avatars
    std::string receiverLoginHash;
    std::string filePath;             // UTF-8
    std::string fileName;
    std::string fileId;
    std::string time;                 // "%H:%M"
    std::string caption;              // on a group's last file only
    std::string fileSize;             // decimal digits
    std::string filesCount;           // decimal digits
    std::string wrappedFileKey;       // as announced by an incoming-file notice; an own file: its key, for the own key pair
    CryptoPP::SecByteBlock fileKey = CryptoPP::SecByteBlock();  // an own file on its way: the key it keeps across resends; empty: a fresh one
    bool isAvatar = false;            // avatars travel plain
    bool isTemporaryAvatar = false;   // a search result's avatar
    std::string recipients;           // own avatar upload: VEC_BEGIN / hashes / VEC_END
};

}  // namespace net

// A file with its display flags.
struct fileWrapper {
    bool isNeedToResend = false;
    bool isLoading = false;
    bool isLoaded = false;
    net::File file;

    fileWrapper() = default;
    fileWrapper(bool loaded, net::File f) : isLoaded(loaded), file(std::move(f)) {}
};
