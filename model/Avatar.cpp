#include "model/Avatar.h"

#include "model/Utils.h"
#include "security/AesCrypto.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

Avatar::Avatar(const CryptoPP::SecByteBlock& key, const std::string& path) : path(path) {
    if (!this->path.empty()) loadFromFile(key);
}

void Avatar::loadFromFile(const CryptoPP::SecByteBlock& key) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        size = 0;
        return;
    }
    try {
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        fileSize = text.size();
        data = decryptAesGcmBase64(key, text);
        size = data.size();
    } catch (...) {
        // Not an encrypted text field under this key; the caller sees size 0.
        std::cerr << "error (avatar)" << std::endl;
        size = 0;
    }
}

void renameAvatarFile(const std::string& oldName, const std::string& newName) {
    const std::string folder = getDataFolder();
    const std::filesystem::path source = folder + "/" + oldName;
    const std::filesystem::path target = folder + "/" + newName;
    if (!std::filesystem::exists(source)) {
        std::cerr << "error on renaming an Avatar" << std::endl;
        return;
    }
    // Called from the delivery thread on a login change: a failure is logged, never thrown.
    std::error_code error;
    std::filesystem::rename(source, target, error);
    if (error) std::cerr << "error on renaming an Avatar: " << error.message() << std::endl;
}
