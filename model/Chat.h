#pragma once

#include "model/Avatar.h"
#include "model/Message.h"

#include <cryptopp/rsa.h>
#include <cryptopp/secblock.h>

#include <cstdint>
#include <string>
#include <vector>


// One conversation with one friend. Owns its messages and avatar; never copied.
class Chat {
public:
    static constexpr int32_t kUnplaced = 100000;

    CryptoPP::SecByteBlock chatKey;       // profile entry key, fresh at every save
    CryptoPP::RSAFunction friendPublicKey;
    std::vector<Message*> messages;       // oldest first
    std::string friendLastSeen;
    std::string friendLogin;
    std::string friendName;
    std::string lastMessage;
    bool hasAvatar = false;
    Avatar* avatar = nullptr;
    int32_t layoutIndex = kUnplaced;      // 0 = top of the list

    Chat() = default;
    ~Chat();
    Chat(const Chat&) = delete;
    Chat& operator=(const Chat&) = delete;

    // Received messages not yet read, in list order.
    std::vector<Message*> unreadMessages() const;

    // The first message with this id, or null.
    Message* firstMessageWithId(const std::string& id) const;
};
