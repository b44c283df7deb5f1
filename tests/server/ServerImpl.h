#pragma once

// Inside of the test server. All state below is touched only on the I/O thread;
// the public calls reach it through ServerImpl::call.

#include "AccountStore.h"
#include "Protocol.h"
#include "TestServer.h"

#include <asio.hpp>
#include <cryptopp/secblock.h>

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace testserver {

using tcp = asio::ip::tcp;

// Most hashes one list field of a request may name.
constexpr std::size_t kMaxListEntries = 10000;

class ServerImpl;

class Conn;

// What a file-info message announces: the bytes of records that follow it and what
// to do with them once read. Receivers in `forward` get the records while they are
// read, each after its own head frame, if their files connection is not already
// taking another such stream; `done` learns which ones did.
struct RecordPlan {
    using Streamed = std::vector<std::shared_ptr<Conn>>;
    std::size_t bytes = 0;
    std::vector<std::pair<std::shared_ptr<Conn>, std::string>> forward;
    bool keepStreamed = false;  // the records are wanted even when every forward took them
    // It may take the records; what it leaves, the connection reuses for its next
    // file, so a large upload's fresh pages are paid for once, not every time.
    std::function<void(std::string& records, const Streamed& streamedTo)> done;
};

// One accepted socket. Its handshake answer tells whether it is a messages or a files connection.
class Conn : public std::enable_shared_from_this<Conn> {
public:
    enum class Kind { Pending, Messages, Files };

    Conn(ServerImpl& server, tcp::socket socket, uint64_t number);

    void start();
    void send(std::string bytes);
    void close(const std::string& reason, bool reset = false);  // reset: linger 0, the peer sees a reset
    void pauseReading() { paused_ = true; }
    // Files: reads `files` more whole files, then stops before the next one's info
    // (at once when it is already stopped there and `files` is 0); none: reads on.
    void holdFiles(std::optional<std::size_t> files);
    bool heldBeforeFile() const { return heldAtHeader_; }

    // A stream of one file relayed while it is read: other sends wait until it ends.
    bool beginStream(std::string head);
    void streamPiece(std::string bytes);
    void endStream();

    bool isOpen() const { return !closed_; }
    Kind kind() const { return kind_; }
    uint64_t number() const { return number_; }
    const std::string& user() const { return user_; }
    void setUser(const std::string& loginHash) { user_ = loginHash; }

private:
    void onAnswer();
    void readFilesLogin();
    void readHeader();
    void onHeader();
    void onInfo();
    void readRecords();
    void finishRecords();
    void push(std::string bytes);
    void writeNext();
    bool failed(const std::error_code& ec, const char* what);

    ServerImpl& server_;
    tcp::socket socket_;
    asio::steady_timer timer_;
    const uint64_t number_;
    Kind kind_ = Kind::Pending;
    bool closed_ = false;
    bool paused_ = false;  // no further frame is read
    std::optional<std::size_t> holdAfter_;  // files still read before the hold
    bool heldAtHeader_ = false;             // a file's header is read and waits for the hold's end
    std::string user_;

    uint64_t challenge_ = 0;
    uint8_t challengeBytes_[8] = {};
    uint8_t answerBytes_[8] = {};
    uint8_t loginLength_[4] = {};
    std::string login_;

    uint8_t header_[8] = {};
    uint32_t frameId_ = 0;
    std::vector<uint8_t> body_;
    std::string records_;
    std::string piece_;
    std::size_t recordsLeft_ = 0;
    bool collect_ = false;
    std::shared_ptr<RecordPlan> plan_;
    RecordPlan::Streamed streamedTo_;
    bool streaming_ = false;     // this connection is taking a relayed stream
    std::deque<std::string> held_;  // sends waiting for its end
    std::size_t heldBytes_ = 0;

    std::deque<std::shared_ptr<const std::string>> outgoing_;
    std::size_t outgoingBytes_ = 0;
    bool writing_ = false;
};

struct Session {
    std::shared_ptr<Conn> messages;
    std::shared_ptr<Conn> files;
    std::deque<std::string> pendingFiles;  // file streams waiting for the files connection
    std::size_t pendingBytes = 0;
    bool passwordVerified = false;  // a 13 with the right password, needed by 4
    std::string reservedHash;       // the login hash a 38 promised, until 6 comes
};

// A message kept for a user who is offline. With a subject it is a user-details push (32)
// built at delivery, so it is wrapped for the key the user has then.
struct Queued {
    uint32_t id = 0;
    std::string text;
    std::string subject;
    std::string oldLogin;
};

// A file between users kept until the receiver asks for it (18).
struct StoredFile {
    std::string wrappedKey, fileId, messageId, receiver, sender, size, name, time, count, caption;
    std::string records;
};

struct UpdateFile {
    std::string fileName;
    std::string signedBytes;
    std::string filesCount;
};

class ServerImpl {
public:
    explicit ServerImpl(ServerOptions options);
    ~ServerImpl();

    uint16_t start();
    void stop();
    uint16_t port() const { return port_; }

    // Runs f on the I/O thread and waits for its result.
    template <class F>
    auto call(F&& f) -> decltype(f()) {
        if (!running_ || std::this_thread::get_id() == ioThread_.load()) return f();
        std::packaged_task<decltype(f())()> task(std::forward<F>(f));
        auto result = task.get_future();
        asio::post(ioc_, [&task] { task(); });
        return result.get();
    }

    // Called by the connections, on the I/O thread.
    void onClosed(Conn& conn);
    void endSessionTime(const std::string& loginHash);
    // Null when attached, else why not.
    const char* attachFiles(const std::shared_ptr<Conn>& conn, const std::string& loginHash);
    void onMessage(const std::shared_ptr<Conn>& conn, uint32_t type, std::vector<uint8_t> body);
    std::optional<RecordPlan> onFileInfo(const std::shared_ptr<Conn>& conn, uint32_t type, std::vector<uint8_t> body);

    void info(const std::string& line) const;
    void warn(const std::string& line) const;

    // Control surface (I/O thread).
    void setUpdate(const std::string& version, const std::string& fileName, const std::string& bytes,
                   const std::string& filesCount);
    AnnounceResult announceUpdate(const std::string& loginHash, const std::string& version);
    std::size_t dropUser(const std::string& loginHash, bool reset = false);
    std::size_t pauseReading(const std::string& loginHash);
    bool holdFiles(const std::string& loginHash, std::optional<std::size_t> files);
    bool filesHeld(const std::string& loginHash);
    bool inject(const std::string& loginHash, const std::string& bytes, Channel channel);
    Snapshot snapshot();

    const ServerOptions opt;
    KeyPair serverKey;
    KeyPair publisherKey;
    std::string serverKeyText;
    std::string publisherKeyText;

private:
    void loadKeys();
    void accept();
    void runLoop();
    void closeAll();

    // Sessions and delivery.
    Session* liveSession(const std::string& loginHash);
    void bindSession(const std::shared_ptr<Conn>& conn, const std::string& loginHash);
    void sendTo(const std::string& loginHash, uint32_t type, const std::string& text);
    void queueFor(const std::string& loginHash, Queued item);
    void deliverOrQueue(const std::string& loginHash, uint32_t type, const std::string& text);
    void sendFileTo(const std::string& loginHash, std::string stream);
    void flushQueued(const std::string& loginHash);
    void afterSignIn(const std::string& loginHash, bool reconnect);
    void link(const std::string& a, const std::string& b);
    std::string statusOf(const std::string& loginHash);

    // Reply bodies.
    std::string userInfoBody(const Account& recipient, const Account& subject, const std::string& oldLogin);
    void pushUserInfo(const std::string& recipientHash, const std::string& subjectHash, const std::string& oldLogin);
    void pushUserInfoToPartners(const Account& subject, const std::vector<std::string>& listed,
                                const std::string& oldLogin);
    void sendAvatarTo(const std::string& recipientHash, const Account& owner, uint32_t infoType);
    std::string decryptField(const CryptoPP::SecByteBlock& key, const std::string& field, std::size_t maxBytes);

    // Requests on the messages connection (Requests.cpp).
    void handleAuthorize(const std::shared_ptr<Conn>& conn, const Lines& l);
    void handleRegister(const std::shared_ptr<Conn>& conn, const Lines& l);
    void handleReconnect(const std::shared_ptr<Conn>& conn, const Lines& l);
    void handlePublicKey(const std::string& user, const Lines& l, bool announce);
    void handleRegistrationInfo(const std::string& user, const Lines& l);
    void handleStatus(const std::string& user, const Lines& l);
    void handleRequestStatuses(const std::string& user, const Lines& l);
    void handleFindUser(const std::string& user, const Lines& l);
    void handleCreateChat(const std::string& user, const Lines& l);
    void handleSenderInfo(const std::string& user, const Lines& l);
    void handleChangeName(const std::string& user, const Lines& l);
    void handleCheckLogin(const std::string& user, const Lines& l);
    void handleChangeLogin(const std::string& user, const Lines& l);
    void handleVerifyPassword(const std::string& user, const Lines& l);
    void handleChangePassword(const std::string& user, const Lines& l);
    void handleRelay(const std::string& user, uint32_t type, const std::string& text, const Lines& l);
    void handleRequestFile(const std::string& user, const Lines& l);
    void handleRequestUpdate(const std::string& user, const Lines& l);
    void renameUser(const std::string& oldHash, const std::string& newHash);

    // The files connection (Files.cpp).
    std::optional<RecordPlan> avatarPlan(const std::shared_ptr<Conn>& conn, const Lines& l);
    std::optional<RecordPlan> filePlan(const std::shared_ptr<Conn>& conn, const std::string& text, const Lines& l);
    void routeFile(const std::string& text, StoredFile file);
    std::string storedFileStream(const StoredFile& file) const;

    asio::io_context ioc_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    tcp::acceptor acceptor_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<std::thread::id> ioThread_{};
    std::atomic<uint16_t> port_{0};

    AccountStore accounts_;
    CryptoPP::SecByteBlock accountKey_;
    std::string keyString_;

    uint64_t nextConn_ = 1;
    std::map<uint64_t, std::shared_ptr<Conn>> conns_;
    std::unordered_map<std::string, Session> sessions_;
    std::unordered_map<std::string, std::deque<Queued>> queued_;
    // Each of a user's sessions, from its sign-in to its end (wall-clock milliseconds; an
    // open one ends at INT64_MAX): what came for the user outside them waited in the queue.
    std::unordered_map<std::string, std::vector<std::pair<int64_t, int64_t>>> sessionTimes_;
    std::unordered_map<std::string, std::map<std::string, StoredFile>> stored_;  // receiver -> file id -> file
    std::size_t storedBytes_ = 0;
    std::map<std::string, UpdateFile> updates_;                        // version -> file
    std::unordered_map<std::string, std::string> pendingAnnouncements_;  // user -> version
};

}  // namespace testserver
