#pragma once

#include "model/Avatar.h"
#include "model/Message.h"
#include "model/MessageHistory.h"

#include <cryptopp/rsa.h>
#include <cryptopp/secblock.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>


// One conversation with one friend. Owns its messages and avatar; never copied.
//
// Invariants:
// - A message's id does not change while the message is in messages: it is set
//   before the message is added.
// - firstMessageWithId answers as a scan of messages from the oldest would: the
//   first message with the id, or null, however messages was changed since.
//   It keeps an index of ids that it checks against messages at every call
//   (the count, the first and the last message it saw and their ids, and the
//   list's reshape count): appended messages are added to it, anything else
//   rebuilds it. So messages may be appended to, erased from, cleared or
//   assigned directly; only a message in the middle overwritten through a
//   std::vector reference (MessageHistory itself offers no way to) could go
//   unseen.
// - The index is guarded as messages is: by the client's state lock, held by
//   every caller of firstMessageWithId (which changes the index, though const).
// - historyVersion() changes with every change of the stored history: the list
//   counts its own changes, and whoever changes a message in place (a flag, a
//   file, a text) calls historyEdited() under the same lock. A save passes over
//   a chat whose version the store last got, so a change without either is
//   never saved. No two chats of a run share a serial().
class Chat {
public:
    static constexpr int32_t kUnplaced = 100000;

    CryptoPP::SecByteBlock chatKey;       // profile entry key, fresh at every save
    CryptoPP::RSAFunction friendPublicKey;
    MessageHistory messages;              // oldest first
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
    // Whether any received message is not yet read; looked for from the newest, where they are.
    bool hasUnread() const;

    // The first message with this id, or null.
    Message* firstMessageWithId(const std::string& id) const;

    // After a message of messages was changed in place.
    void historyEdited() { ++edits_; }
    std::uint64_t historyVersion() const { return messages.changes() + edits_; }
    std::uint64_t serial() const { return serial_; }

private:
    // Each id's first position in messages, over the first `count` of them as
    // they were at the last lookup.
    struct IdIndex {
        std::unordered_map<std::string, std::size_t> firstAt;
        std::size_t count = 0;
        std::uint64_t reshapes = 0;
        const Message* front = nullptr;  // messages[0] and messages[count - 1], with their ids
        const Message* back = nullptr;
        std::string frontId;
        std::string backId;
    };

    void updateIdIndex() const;

    mutable IdIndex ids_;
    std::uint64_t edits_ = 0;
    const std::uint64_t serial_ = nextSerial();

    static std::uint64_t nextSerial();
};
