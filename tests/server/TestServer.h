#pragma once

// The messenger server used to test, try and demonstrate the client: both connections
// on one port, accounts by login hash, relays, stored files, avatars and update offers.
// It runs its own io_context on its own thread; every public call is thread-safe.

#include <cryptopp/rsa.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testserver {

struct KeyPair {
    CryptoPP::InvertibleRSAFunction privateKey;
    CryptoPP::RSAFunction publicKey;
};

struct ServerOptions {
    std::string host = "127.0.0.1";
    uint16_t port = 0;   // 0: the OS picks
    std::string dbPath;  // empty: accounts live in memory only

    // Injected keys; when empty they are loaded from the database or generated.
    std::optional<KeyPair> serverKey;
    std::optional<KeyPair> publisherKey;
    std::string accountKey;  // 32 raw bytes
    std::string keyString;

    std::size_t maxFrameBytes = 1u << 20;        // one messages-connection body
    std::size_t maxInfoBytes = 64u << 10;        // one file-info body
    std::size_t maxFileBytes = 64u << 20;        // one file between users or one update file
    std::size_t maxAvatarBytes = 8u << 20;
    std::size_t liveForwardMaxBytes = 1u << 20;  // larger files are stored and announced (42)
    // A stored file sent on request 18 carries the key line of the request (the
    // receiver's copy of the announcement) rather than the one it was stored with.
    bool requestedFileCarriesRequestKey = false;
    std::size_t maxStoredBytes = 256u << 20;     // all stored files together
    std::size_t maxQueuedPerUser = 1000;         // messages kept for a user who is offline
    std::size_t maxOutgoingBytes = 512u << 20;   // unsent bytes on one connection
    std::chrono::milliseconds handshakeTimeout{10000};
    int receiveBufferBytes = 0;  // > 0: SO_RCVBUF of the accepted sockets, so an unread peer stalls soon
    bool verbose = true;  // protocol events on stdout; errors always go to stderr
};

enum class Channel { Messages, Files };

enum class AnnounceResult { Sent, Queued, UnknownUser, UnknownVersion };

struct AccountView {
    std::string loginHash;
    std::string login;
    std::string name;
    std::string status;
    bool hasPublicKey = false;
    std::size_t avatarBytes = 0;
    bool online = false;       // a signed-in messages connection
    bool filesOnline = false;  // and its files connection
    std::size_t queued = 0;    // messages waiting for the next sign-in
    // Each session from its sign-in to its end as the server saw them (wall-clock ms; an open one ends at INT64_MAX).
    std::vector<std::pair<int64_t, int64_t>> sessionsMs;
};

struct StoredFileView {
    std::string receiverHash;
    std::string senderHash;
    std::string fileId;
    std::size_t size = 0;
};

struct Snapshot {
    std::vector<AccountView> accounts;
    std::vector<StoredFileView> storedFiles;
    std::vector<std::string> updateVersions;
    std::size_t connections = 0;  // accepted sockets still open, signed in or not
};

std::string formatSnapshot(const Snapshot& snapshot);

class ServerImpl;

class TestServer {
public:
    // Loads or makes the keys (generation of RSA keys can take a while); throws when
    // the database cannot be opened.
    explicit TestServer(ServerOptions options = {});
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // Binds and starts the I/O thread; returns the port. Throws when the address cannot be bound.
    uint16_t start();
    // Closes every connection and joins the thread; the accounts stay in the database.
    void stop();

    uint16_t port() const;
    std::string serverPublicKeyText() const;
    std::string publisherPublicKeyText() const;

    // The update file offered under `version`; it is signed with the publisher key now.
    // `fileName` is a bare name (no folder, no line break); the client adds ".exe".
    // `filesCount` is the count line of the file's info, as sent.
    void setUpdate(const std::string& version, const std::string& fileName, const std::string& bytes,
                   const std::string& filesCount = "1");
    // Sends 44 to the user now, or at the next sign-in when the user is offline.
    AnnounceResult announceUpdate(const std::string& loginHash, const std::string& version);
    // Closes the user's connections; returns how many were open.
    std::size_t dropUser(const std::string& loginHash);
    // Stops reading the user's connections (a frame already under way is still read);
    // returns how many were open.
    std::size_t pauseReading(const std::string& loginHash);
    // Reads `files` more whole files from the user's files connection and then stops
    // before the next one's info until another hold lets more through, the release or
    // the connection's close: what the sender wrote after them waits in the socket.
    // False when the user's files connection is not open.
    bool holdFiles(const std::string& loginHash, std::size_t files);
    bool releaseFiles(const std::string& loginHash);
    // Whether the user's files connection has stopped before a file for a hold.
    bool filesHeld(const std::string& loginHash) const;
    // Resets the user's connections (linger 0): what their kernel had not acknowledged is lost.
    std::size_t resetUser(const std::string& loginHash);
    // Writes a frame with the given header id and body bytes (no trailer added), or any raw
    // bytes, to the user's connection; false when that connection is not open.
    bool injectFrame(const std::string& loginHash, uint32_t id, const std::string& body,
                     Channel channel = Channel::Messages);
    bool injectRaw(const std::string& loginHash, const std::string& bytes, Channel channel = Channel::Messages);

    Snapshot snapshot() const;
    // A login hash as given, or the hash of a plain login.
    static std::string resolveUser(const std::string& loginOrHash);

private:
    std::unique_ptr<ServerImpl> impl_;
};

}  // namespace testserver
