#pragma once

// Signed update files: the file's bytes, then a detached RSA-PSS-SHA-256 signature
// made with the publisher's private key, then the signature's length as 4 bytes
// little-endian, then the 8 bytes "VSIGv1\0\0".

#include <cryptopp/rsa.h>

#include <optional>
#include <string>

namespace testserver {

constexpr char kUpdateTrailerMagic[8] = {'V', 'S', 'I', 'G', 'v', '1', '\0', '\0'};

std::string signUpdateFile(const std::string& bytes, const CryptoPP::InvertibleRSAFunction& key);

// The bytes before the trailer when the signature verifies under `publisherKey`.
std::optional<std::string> verifyUpdateFile(const std::string& signedBytes, const CryptoPP::RSAFunction& publisherKey);

}  // namespace testserver
