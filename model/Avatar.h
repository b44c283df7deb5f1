#pragma once

#include <cryptopp/secblock.h>

#include <cstdint>
#include <string>

// An avatar picture: the decrypted PNG bytes and the encrypted file they came from.
class Avatar {
public:
    std::string data;       // decrypted picture bytes
    std::string path;       // encrypted avatar file
    uint64_t size = 0;      // length of data; 0 when nothing could be loaded
    uint64_t fileSize = 0;  // length of the encrypted file's content as read

    Avatar() = default;
    Avatar(const CryptoPP::SecByteBlock& key, const std::string& path);

    void loadFromFile(const CryptoPP::SecByteBlock& key);
};

// Renames "<data folder>/<oldName>" to "<data folder>/<newName>" (login hash + ".qmr").
void renameAvatarFile(const std::string& oldName, const std::string& newName);
