#pragma once

#include <cstdint>

// The id of a net::Message. Requests are sent on the messages connection,
// replies arrive on it; the file-info ids travel on the files connection.
// 22, 24, 34 and 43 are unused.
enum class MessageType : uint32_t {
    // requests
    Authorize = 0,
    Register = 1,
    CreateChat = 2,
    ChangeName = 3,
    ChangePassword = 4,
    PlainFileInfo = 5,  // files connection: own avatar upload
    ChangeLogin = 6,
    RequestSenderInfo = 7,
    NewPublicKey = 8,
    RequestStatuses = 9,
    ChatMessage = 10,  // also relayed by the server
    ReadReceipt = 11,  // also relayed
    Status = 12,       // also relayed
    VerifyPassword = 13,
    CheckLogin = 14,
    FindUser = 15,
    Typing = 16,  // also relayed
    RegistrationInfo = 17,
    RequestFile = 18,
    PublicKey = 19,
    RequestUpdate = 20,
    Reconnect = 21,
    FileInfo = 23,  // files connection: encrypted file

    // replies and notifications
    AuthorizationSuccess = 25,
    AuthorizationFail = 26,
    RegistrationSuccess = 27,
    RegistrationFail = 28,
    Statuses = 29,
    CreateChatSuccess = 30,
    CreateChatFail = 31,
    UserInfoSuccess = 32,
    UserInfoFail = 33,
    MyInfo = 35,
    VerifyPasswordSuccess = 36,
    VerifyPasswordFail = 37,
    CheckLoginSuccess = 38,
    NewPasswordInput = 39,
    StatusesRefresh = 40,
    FindUserResults = 41,
    IncomingFile = 42,
    NewVersion = 44,
    ReconnectSuccess = 45,
    ReconnectFail = 46,
    AvatarFileInfo = 47,           // files connection, received
    LoginSuccess = 48,
    FoundUserAvatarFileInfo = 49,  // files connection, received
};

constexpr uint32_t toId(MessageType type) { return static_cast<uint32_t>(type); }
