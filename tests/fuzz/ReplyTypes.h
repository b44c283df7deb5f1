#pragma once

// The message types the replies target picks from with its first byte; the
// seed generator uses the same table.

#include "client/MessageType.h"

#include <cstddef>
#include <iterator>

namespace fuzz {

// What the server sends on the messages connection, and two ids nothing uses.
inline constexpr MessageType kReplyTypes[] = {
    MessageType::ChatMessage,          MessageType::ReadReceipt,          MessageType::Status,
    MessageType::Typing,               MessageType::AuthorizationSuccess, MessageType::AuthorizationFail,
    MessageType::RegistrationSuccess,  MessageType::RegistrationFail,     MessageType::Statuses,
    MessageType::CreateChatSuccess,    MessageType::CreateChatFail,       MessageType::UserInfoSuccess,
    MessageType::UserInfoFail,         MessageType::MyInfo,               MessageType::VerifyPasswordSuccess,
    MessageType::VerifyPasswordFail,   MessageType::CheckLoginSuccess,    MessageType::NewPasswordInput,
    MessageType::StatusesRefresh,      MessageType::FindUserResults,      MessageType::IncomingFile,
    MessageType::NewVersion,           MessageType::ReconnectSuccess,     MessageType::ReconnectFail,
    MessageType::LoginSuccess,         static_cast<MessageType>(22),      static_cast<MessageType>(1000),
};
inline constexpr std::size_t kReplyTypeCount = std::size(kReplyTypes);

// Splits one input into several replies (no reply body the server sends holds it).
inline constexpr unsigned char kReplySeparator = 0x1E;

// The index of a type in the table.
constexpr std::size_t replyTypeIndex(MessageType type) {
    for (std::size_t i = 0; i < kReplyTypeCount; ++i)
        if (kReplyTypes[i] == type) return i;
    return kReplyTypeCount;
}

}  // namespace fuzz
