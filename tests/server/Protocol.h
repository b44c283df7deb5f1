#pragma once

// Wire helpers of the test server: ids, body lines, bounded number parsing,
// frames and file streams, and the sealed (K line + E fields) reply form.

#include "net/Lines.h"

#include <cryptopp/rsa.h>
#include <cryptopp/secblock.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testserver {

namespace id {
// requests on the messages connection
constexpr uint32_t Authorize = 0, Register = 1, CreateChat = 2, ChangeName = 3, ChangePassword = 4,
                   ChangeLogin = 6, RequestSenderInfo = 7, NewPublicKey = 8, RequestStatuses = 9,
                   ChatMessage = 10, ReadReceipt = 11, Status = 12, VerifyPassword = 13, CheckLogin = 14,
                   FindUser = 15, Typing = 16, RegistrationInfo = 17, RequestFile = 18, PublicKey = 19,
                   RequestUpdate = 20, Reconnect = 21;
// replies and pushes
constexpr uint32_t AuthorizationSuccess = 25, AuthorizationFail = 26, RegistrationSuccess = 27,
                   RegistrationFail = 28, Statuses = 29, CreateChatSuccess = 30, CreateChatFail = 31,
                   UserInfoSuccess = 32, UserInfoFail = 33, MyInfo = 35, VerifyPasswordSuccess = 36,
                   VerifyPasswordFail = 37, CheckLoginSuccess = 38, StatusesRefresh = 40, FindUserResults = 41,
                   IncomingFile = 42, NewVersion = 44, ReconnectSuccess = 45, ReconnectFail = 46,
                   LoginSuccess = 48;
// file-info ids on the files connection
constexpr uint32_t PlainFileInfo = 5, FileInfo = 23, AvatarFileInfo = 47, FoundUserAvatarFileInfo = 49;
}  // namespace id

constexpr std::size_t kHashSize = 64;
constexpr std::size_t kEncryptedRecord = 8220;  // IV + 8192 bytes of ciphertext + tag
constexpr std::size_t kEncryptedBlock = 8192;
constexpr std::size_t kPlainRecord = 8220;
constexpr char kListBegin[] = "VEC_BEGIN";
constexpr char kListEnd[] = "VEC_END";
constexpr char kServerSender[] = "server";

// A body read line by line, split at "\n"; a line missing at the end reads as empty.
class Lines : public net::Lines {
public:
    using net::Lines::Lines;

    // The hashes of a "VEC_BEGIN" ... "VEC_END" list starting at line `begin`; entries that are
    // not login hashes are skipped. Empty when line `begin` is not "VEC_BEGIN".
    std::vector<std::string> hashList(std::size_t begin, std::size_t maxEntries) const;
};

// 64 upper-case hexadecimal digits.
bool isLoginHash(const std::string& text);

// Plain decimal digits (no sign, no spaces) not above `max`.
std::optional<uint64_t> parseDecimal(const std::string& text, uint64_t max);

// Record counts of the two file forms.
inline std::size_t encryptedRecordCount(std::size_t size) { return (size + kEncryptedBlock - 1) / kEncryptedBlock; }
inline std::size_t plainRecordCount(std::size_t size) { return (size + kPlainRecord - 1) / kPlainRecord; }

// One framed message: header, text, 32-bit length trailer.
std::string frame(uint32_t id, const std::string& text);
// A frame whose body is taken as given (no trailer added); for injected malformed replies.
std::string rawFrame(uint32_t id, const std::string& body);
// The bytes in plain records of 8220, the last one zero-padded.
std::string plainRecords(const std::string& bytes);

// A braced upper-case GUID text made of random bytes.
std::string makeGuid();
// Current local time as "%H:%M" and as "last seen: YYYY-MM-DD HH:MM:SS".
std::string currentTimeHHMM();
std::string lastSeenNow();

// A fresh request key wrapped for one recipient; E fields are sealed under it.
class Sealed {
public:
    explicit Sealed(const CryptoPP::RSAFunction& recipient);
    const std::string& keyLine() const { return keyLine_; }
    std::string field(const std::string& plain) const;

private:
    CryptoPP::SecByteBlock key_;
    std::string keyLine_;
};

// Unwraps a K line with a private key; only AES key sizes are accepted.
CryptoPP::SecByteBlock unwrapKey(const CryptoPP::InvertibleRSAFunction& privateKey, const std::string& keyLine);

// Reads a client's key text; refuses keys the client itself would not accept and
// moduli so large that wrapping for them would stall the server.
std::optional<CryptoPP::RSAFunction> readPublicKey(const std::string& keyText);

// Text of a login hash short enough for a log line.
std::string shortHash(const std::string& hash);

}  // namespace testserver
