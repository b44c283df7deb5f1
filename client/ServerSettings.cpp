/*
 * Reads the server host, the server port and the update publisher key from environment variables,
 * falling back to the defaults, or to an empty key, when a variable is unset or empty.
 */
#include "client/ServerSettings.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <iostream>

std::string serverHostSetting() {
    const char* host = std::getenv("VESPERIN_HOST");
    // A variable that is set but empty counts as unset.
    return host && *host ? std::string(host) : std::string(kDefaultServerHost);
}

int serverPortSetting() {
    const char* text = std::getenv("VESPERIN_PORT");
    if (!text || !*text) return kDefaultServerPort;
    const std::string value(text);
    int port = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
    // from_chars takes no leading space, and end must reach the end of the text: "8080x", " 80"
    // and "70000" all give the default.
    if (ec != std::errc() || end != value.data() + value.size() || port < 1 || port > 65535) {
        std::cerr << "Invalid VESPERIN_PORT \"" << value << "\", using " << kDefaultServerPort << std::endl;
        return kDefaultServerPort;
    }
    return port;
}

namespace {

std::string trimmed(const std::string& text) {
    const char* space = " \t\r\n";
    const std::size_t begin = text.find_first_not_of(space);
    if (begin == std::string::npos) return {};
    // "  abc\n" gives "abc"; text made only of white space gives an empty string.
    return text.substr(begin, text.find_last_not_of(space) - begin + 1);
}

}  // namespace

std::string trustedPublisherKeySetting() {
    // The key variable wins over the file variable.
    if (const char* key = std::getenv("VESPERIN_TRUSTED_PUBLISHER_KEY"); key && *key) return trimmed(key);
    const char* path = std::getenv("VESPERIN_TRUSTED_PUBLISHER_KEY_FILE");
    if (!path || !*path) return {};
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // An unreadable file gives an empty key, the same as when neither variable is set.
        std::cerr << "Trusted publisher key file \"" << path << "\" cannot be read" << std::endl;
        return {};
    }
    return trimmed(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}
