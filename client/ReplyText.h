#pragma once

// Reading reply bodies: lines split at "\n", strict numbers and login hashes.
// Everything that does not fit throws std::runtime_error, which drops the reply.

#include "net/Lines.h"

#include <cryptopp/rsa.h>

#include <string>

namespace reply {

// The lines of a body; a line asked for past the end reads as empty.
using Lines = net::Lines;

// A decimal number of plain digits from min to max; anything else throws,
// naming what in the message.
int parseNumber(const std::string& text, int min, int max, const char* what);

// A friend's public key from its key text; one that fails isPublicKeyValid
// (too small, too large, malformed) throws, naming what.
CryptoPP::RSAFunction friendKey(const std::string& keyText, const char* what);

// A flag field counts only when it is exactly "true".
inline bool isTrue(const std::string& text) {
    return text == "true";
}

}  // namespace reply
