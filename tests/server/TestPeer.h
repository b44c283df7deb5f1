#pragma once

// A scripted client for the server's tests: plain synchronous sockets (each read bounded
// by a timeout) and request bodies built from the project's records and crypto.

#include "TestKeys.h"

#include <asio.hpp>
#include <cryptopp/rsa.h>
#include <cryptopp/secblock.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace testpeer {

using tcp = asio::ip::tcp;

struct Frame {
    uint32_t id = 0;
    std::string body;         // as received
    std::string text;         // the text inside the body
    bool wellFormed = false;  // the body held a text and its length
};

struct FileStream {
    uint32_t id = 0;
    std::string text;
    std::string records;
};

// Both connections of one client. Reads fail (nullopt / false) when nothing comes in time.
class Peer {
public:
    explicit Peer(uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    void setPort(uint16_t port) { port_ = port; }

    // Messages connection; `answerDelta` makes the handshake answer wrong.
    void openMessages(uint64_t answerDelta = 0);
    // Connects and reads the challenge, answering nothing.
    void connectOnly();
    void send(uint32_t id, const std::string& text);
    void sendRaw(const std::string& bytes);
    // The next frame; throws when none comes in time.
    Frame next();
    // The next frame of that id; frames of other ids are kept for later expects.
    Frame expect(uint32_t id);
    // Whether a frame of that id arrives within `wait` (kept frames included).
    std::optional<Frame> poll(uint32_t id, std::chrono::milliseconds wait);
    bool messagesClosed();
    void closeAll();

    // While set, send() appends the frames here instead of writing them.
    std::vector<std::pair<uint32_t, std::string>>* recording = nullptr;

    // Files connection: handshake with the files answer and a login of `lengthField` bytes.
    void openFiles(const std::string& loginHash, uint32_t lengthField = 64);
    void sendFiles(const std::string& bytes);
    // The next file, its records counted as the client counts them.
    std::optional<FileStream> nextFile();
    FileStream expectFile(uint32_t id);
    bool filesClosed();

private:
    template <class Start>
    std::optional<std::error_code> timed(tcp::socket& s, std::chrono::milliseconds timeout, Start start);
    bool readExact(tcp::socket& s, void* data, std::size_t n, std::chrono::milliseconds timeout);
    std::optional<Frame> readFrame(tcp::socket& s, std::chrono::milliseconds timeout);
    bool waitClosed(tcp::socket& s);
    uint64_t handshake(tcp::socket& s, bool files);

    uint16_t port_;
    std::chrono::milliseconds timeout_;
    asio::io_context ioc_;
    tcp::socket messages_;
    tcp::socket files_;
    std::deque<Frame> kept_;
};

// A key received in a reply (K line) and the fields sealed under it.
class Opened {
public:
    Opened(const CryptoPP::InvertibleRSAFunction& own, const std::string& keyLine);
    std::string operator()(const std::string& field) const;
    const CryptoPP::SecByteBlock& key() const { return key_; }

private:
    CryptoPP::SecByteBlock key_;
};

// The lines of a text, split at "\n" (a trailing line feed adds no line).
std::vector<std::string> lines(const std::string& text);
std::string hashList(const std::vector<std::string>& hashes);

struct SentFile {
    std::string fileId;
    std::string messageId;
    std::string content;
};

// One user as its client would speak: registration, sign-in and every request.
class ScriptedUser {
public:
    ScriptedUser(uint16_t port, const std::string& login, int keyIndex, const std::string& name = "");

    Peer peer;
    std::string login, password, name, hash, passwordHash;
    CryptoPP::InvertibleRSAFunction privateKey;
    CryptoPP::RSAFunction publicKey;
    std::string publicKeyText;
    CryptoPP::RSAFunction serverKey;
    std::string serverKeyString;
    std::string accountKey;  // raw 32 bytes from 48

    void registerAccount(bool openFiles = true);  // 1 -> 27, 48; 19; 17
    void signIn(bool openFiles = true);           // 0 -> 25, 48
    void reconnect(bool openFiles = true);        // new sockets, 21 -> 45
    void useKey(int keyIndex);

    void authorize();
    void requestStatuses(const std::vector<std::string>& chats);
    void broadcast(const std::string& status, const std::vector<std::string>& chats);
    void findUser(const std::string& text);
    void createChat(const std::string& friendLogin);
    void senderInfo(const std::string& senderHash);
    void changeName(const std::string& newName, const std::vector<std::string>& chats);
    void checkLogin(const std::string& newLogin);
    void changeLogin(const std::string& newLogin, const std::vector<std::string>& chats);
    void verifyPassword(const std::string& typed);
    void changePassword(const std::string& newPassword);
    void sendNewPublicKey();
    std::string sendMessage(const ScriptedUser& to, const std::string& text, const std::string& id = "");
    void readReceipt(const ScriptedUser& to, const std::string& messageId);
    void typing(const ScriptedUser& to, bool on);
    SentFile sendFile(const ScriptedUser& to, const std::string& messageId, const std::string& content,
                      const std::string& fileName, int filesCount, const std::string& caption = "",
                      const std::string& claimedSender = "");
    void uploadAvatar(const std::string& bytes, const std::vector<std::string>& chats);
    void requestFile(const Frame& notice);
    void requestUpdate(const std::string& version);

    Opened open(const std::string& keyLine) const { return Opened(privateKey, keyLine); }
    // The content of an encrypted file as received on the files connection.
    std::string decryptFile(const FileStream& file) const;
};

}  // namespace testpeer
