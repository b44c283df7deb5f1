#pragma once

// Update files carry a detached RSA-PSS-SHA-256 signature in a trailer:
//   file bytes | signature | signature length (uint32, little-endian) | "VSIGv1\0\0"
// The verifier trusts exactly one publisher key, given as key text.

#include <cryptopp/rsa.h>

#include <string>

constexpr char kUpdateSignatureMagic[8] = {'V', 'S', 'I', 'G', 'v', '1', '\0', '\0'};

// The signed file: bytes followed by the trailer.
std::string signUpdateFile(const std::string& bytes, const CryptoPP::InvertibleRSAFunction& publisherKey);

// True when `signedBytes` ends in a trailer whose signature over the bytes before it
// verifies under `publisherKeyText`; `payload` then receives those bytes. An empty or
// unreadable key text verifies nothing.
bool verifyUpdateFile(const std::string& signedBytes, const std::string& publisherKeyText, std::string* payload);

// The same for a file on disk; on success the file is rewritten without its trailer.
bool verifyAndStripUpdateFile(const std::string& path, const std::string& publisherKeyText);
