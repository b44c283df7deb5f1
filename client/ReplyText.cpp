/*
 * Parses reply fields strictly, turning a bad number or an unusable key into a std::runtime_error
 * that names the field.
 */
#include "client/ReplyText.h"

#include "security/Crypto.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>

namespace reply {

int parseNumber(const std::string& text, int min, int max, const char* what) {
    int value = 0;
    const char* end = text.data() + text.size();
    // from_chars alone accepts a leading minus sign, so the digit check is what rejects "-1",
    // "+7", spaces and empty text. "007" passes and reads as 7.
    const bool digits = !text.empty() && std::all_of(text.begin(), text.end(),
                                                     [](unsigned char c) { return std::isdigit(c) != 0; });
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // stop != end catches trailing text, such as "12a".
    if (!digits || error != std::errc() || stop != end || value < min || value > max)
        throw std::runtime_error(std::string(what) + " \"" + text.substr(0, 32) + "\" is not a number from " +
                                 std::to_string(min) + " to " + std::to_string(max));
    return value;
}

CryptoPP::RSAFunction friendKey(const std::string& keyText, const char* what) {
    CryptoPP::RSAFunction key = deserializePublicKey(keyText);
    if (!isPublicKeyValid(key))
        throw std::runtime_error(std::string(what) + " is not a usable public key (" +
                                 std::to_string(key.GetModulus().BitCount()) + " bits)");
    return key;
}

}  // namespace reply
