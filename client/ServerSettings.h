#pragma once

#include <string>

// The server endpoint: VESPERIN_HOST (default "127.0.0.1") and VESPERIN_PORT
// (default 8080). A port that is not a number from 1 to 65535 is reported on
// standard error and the default is used.
constexpr const char* kDefaultServerHost = "127.0.0.1";
constexpr int kDefaultServerPort = 8080;

std::string serverHostSetting();
int serverPortSetting();

// The trusted update publisher's public key text: VESPERIN_TRUSTED_PUBLISHER_KEY,
// else the content of the file named by VESPERIN_TRUSTED_PUBLISHER_KEY_FILE,
// without surrounding white space. Empty when neither gives one; there is no
// built-in key.
std::string trustedPublisherKeySetting();
