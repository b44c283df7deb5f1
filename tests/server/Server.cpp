/*
 * Runs a TCP test server on one I/O thread: each accepted Conn sends a random challenge and, by
 * the answer it gets back, becomes either a messages connection that reads framed messages or a
 * files connection that first sends a login hash. On a files connection each frame is a file-info
 * body followed by raw record bytes, which are read in pieces and streamed straight into the files
 * connections of the receivers named by the RecordPlan that ServerImpl returns. ServerImpl keeps
 * the per-user sessions, offline queues, pending file streams, stored keys and update files. A
 * session lives only as long as its messages connection. TestServer is the outside handle, and it
 * runs each control request through impl_->call.
 */
#include "ServerImpl.h"
#include "security/UpdateSignature.h"

#include "net/Endian.h"
#include "net/Handshake.h"
#include "net/Message.h"
#include "security/Crypto.h"

#include <cryptopp/osrng.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace testserver {

// ---------------------------------------------------------------- connection

Conn::Conn(ServerImpl& server, tcp::socket socket, uint64_t number)
    : server_(server), socket_(std::move(socket)), timer_(socket_.get_executor()), number_(number) {}

// Returns true whenever the caller's handler must stop. An aborted operation comes from this
// side's own close or cancel, so it stops the handler without closing a second time; end of file
// is reported as the peer closing.
bool Conn::failed(const std::error_code& ec, const char* what) {
    if (!ec) return false;
    if (ec == asio::error::operation_aborted) return true;
    close(ec == asio::error::eof ? std::string("peer closed") : std::string(what) + ": " + ec.message());
    return true;
}

// The challenge is random and read back as a little-endian 64-bit value, so each connection
// expects its own answers. The answer read is issued together with the challenge write; asio
// permits one outstanding read and one outstanding write on a socket.
void Conn::start() {
    CryptoPP::AutoSeededRandomPool rng;
    rng.GenerateBlock(challengeBytes_, sizeof challengeBytes_);
    challenge_ = net::le::get64(challengeBytes_);

    // Every handler captures this shared pointer, so the Conn stays alive while any operation is
    // pending, even after the server drops it from conns_.
    auto self = shared_from_this();
    timer_.expires_after(server_.opt.handshakeTimeout);
    timer_.async_wait([self](const std::error_code& ec) {
        // A files connection keeps kind_ Pending until its login is attached, so this timeout also
        // covers the login step; a connection that finished the handshake has already cancelled
        // the timer.
        if (!ec && self->kind_ == Kind::Pending) self->close("no handshake in time");
    });
    asio::async_write(socket_, asio::buffer(challengeBytes_), [self](const std::error_code& ec, std::size_t) {
        self->failed(ec, "challenge write");
    });
    asio::async_read(socket_, asio::buffer(answerBytes_), [self](const std::error_code& ec, std::size_t) {
        if (!self->failed(ec, "answer read")) self->onAnswer();
    });
}

// The role comes from which of the two answers derived from the challenge matches. A messages
// connection starts reading frames at once, while a files connection must first send its login.
void Conn::onAnswer() {
    const uint64_t answer = net::le::get64(answerBytes_);
    if (answer == net::handshake::answer(challenge_)) {
        kind_ = Kind::Messages;
        timer_.cancel();
        readHeader();
    } else if (answer == net::handshake::filesAnswer(challenge_)) {
        readFilesLogin();
    } else {
        close("wrong handshake answer");
    }
}

// Reads a 4-byte little-endian length that must equal kHashSize, then that many bytes that must
// form a login hash, and then attaches the connection to that user's live session. A refusal text
// from attachFiles closes the connection with that reason.
void Conn::readFilesLogin() {
    auto self = shared_from_this();
    asio::async_read(socket_, asio::buffer(loginLength_), [self](const std::error_code& ec, std::size_t) {
        if (self->failed(ec, "login length read")) return;
        const uint32_t length = net::le::get32(self->loginLength_);
        if (length != kHashSize) return self->close("files login length " + std::to_string(length));
        self->login_.assign(kHashSize, '\0');
        asio::async_read(self->socket_, asio::buffer(self->login_), [self](const std::error_code& ec, std::size_t) {
            if (self->failed(ec, "login read")) return;
            if (!isLoginHash(self->login_)) return self->close("files login is not a login hash");
            if (const char* refusal = self->server_.attachFiles(self, self->login_))
                return self->close("files login " + shortHash(self->login_) + " refused: " + refusal);
            self->kind_ = Kind::Files;
            self->timer_.cancel();
            self->readHeader();
        });
    });
}

// No read is issued while paused_ is set, so data from a paused peer stays in the socket until
// reading resumes.
void Conn::readHeader() {
    if (closed_ || paused_) return;
    auto self = shared_from_this();
    asio::async_read(socket_, asio::buffer(header_), [self](const std::error_code& ec, std::size_t) {
        if (!self->failed(ec, "header read")) self->onHeader();
    });
}

void Conn::onHeader() {
    // The header has already been read but is not decoded yet; heldAtHeader_ marks this, so that
    // holdFiles can later resume with the same header_ bytes.
    if (kind_ == Kind::Files && holdAfter_ && *holdAfter_ == 0) {
        heldAtHeader_ = true;
        return;
    }
    const net::Message head = net::Message::decodeHeader(header_);
    frameId_ = head.id;
    const bool files = kind_ == Kind::Files;
    // The size in a header includes the header itself, so a messages frame whose size equals the
    // header size is delivered with an empty body and needs no second read.
    if (!files && head.size <= net::Message::kHeaderSize) {
        server_.onMessage(shared_from_this(), frameId_, {});
        return readHeader();
    }
    // A file-info body must at least hold its length trailer, or the records cannot be found.
    if (files && head.size < net::Message::kHeaderSize + 4) return close("file info without a text");
    const std::size_t bodySize = head.size - net::Message::kHeaderSize;
    // The record bytes after a file info are counted against neither limit; only the info body and
    // message bodies are bounded here.
    const std::size_t limit = files ? server_.opt.maxInfoBytes : server_.opt.maxFrameBytes;
    if (bodySize > limit) return close("frame of " + std::to_string(bodySize) + " bytes is above the limit");

    // body_ is moved out to the server after each frame, so it is sized again for every frame.
    body_.assign(bodySize, 0);
    auto self = shared_from_this();
    asio::async_read(socket_, asio::buffer(body_), [self, files](const std::error_code& ec, std::size_t) {
        if (self->failed(ec, "body read")) return;
        if (files) return self->onInfo();
        self->server_.onMessage(self, self->frameId_, std::move(self->body_));
        self->readHeader();
    });
}

void Conn::onInfo() {
    // onFileInfo may close this connection while it handles the info, so closed_ is checked before
    // the plan is used.
    std::optional<RecordPlan> plan = server_.onFileInfo(shared_from_this(), frameId_, std::move(body_));
    if (closed_) return;
    if (!plan) return close("unreadable file info");
    plan_ = std::make_shared<RecordPlan>(std::move(*plan));
    streamedTo_.clear();
    // Each receiver that accepts beginStream gets its head frame at once; the sender's own
    // connection is skipped. A receiver that refuses, for example because it is already receiving
    // another file, is left out of streamedTo_.
    for (auto& [to, head] : plan_->forward)
        if (to.get() != this && to->beginStream(std::move(head))) streamedTo_.push_back(to);
    // The records are buffered in full when the plan asks to keep them, when any receiver refused
    // the stream, or when there are no receivers, so that done can still deliver them another way.
    // For example, with three forward entries and two accepted streams, 2 < 3 sets collect_.
    collect_ = plan_->keepStreamed || streamedTo_.size() < plan_->forward.size() || plan_->forward.empty();
    records_.clear();
    if (collect_) records_.reserve(plan_->bytes);
    recordsLeft_ = plan_->bytes;
    readRecords();
}

// Reads the record bytes in pieces of at most 256 KiB until recordsLeft_ reaches zero. For
// example, 600 KiB arrive as 256, 256 and 88 KiB.
void Conn::readRecords() {
    if (recordsLeft_ == 0) return finishRecords();
    // Pieces, not the whole file: they go on to the receivers as they come.
    constexpr std::size_t kPiece = 256u << 10;
    piece_.resize(std::min(recordsLeft_, kPiece));
    auto self = shared_from_this();
    asio::async_read(socket_, asio::buffer(piece_), [self](const std::error_code& ec, std::size_t) {
        // On a failed read the plan is dropped without calling done, and every receiver that got
        // part of the file is closed.
        if (self->failed(ec, "record read")) {
            // The receivers hold part of a file and cannot find the next frame.
            for (const auto& to : self->streamedTo_) to->close("the file it was receiving broke off");
            self->streamedTo_.clear();
            self->plan_.reset();
            return;
        }
        // Each piece is counted, appended to the buffer when collecting, and then copied into
        // every receiver before the next piece is read.
        self->recordsLeft_ -= self->piece_.size();
        if (self->collect_) self->records_.append(self->piece_);
        for (const auto& to : self->streamedTo_) to->streamPiece(self->piece_);
        self->readRecords();
    });
}

void Conn::finishRecords() {
    // plan_ and streamedTo_ are taken out first, so that the connection is free for the next file
    // before done runs. Ending each stream releases the frames that receiver held back during the
    // file.
    const std::shared_ptr<RecordPlan> plan = std::move(plan_);
    RecordPlan::Streamed streamed;
    streamed.swap(streamedTo_);
    for (const auto& to : streamed) to->endStream();
    // An exception from done only drops this file; the connection goes on reading.
    try {
        plan->done(records_, streamed);
    } catch (const std::exception& e) {
        server_.warn(std::string("file dropped: ") + e.what());
    }
    records_.clear();
    piece_.clear();
    // holdAfter_ counts finished files down to zero, and at zero the next header is held. For
    // example, holdFiles(2) lets two files through and holds the third at its header.
    if (holdAfter_ && *holdAfter_ > 0) --*holdAfter_;
    readHeader();
}

// No count (nullopt) releases the hold and a positive count keeps reading; either one resumes a
// header that is being held. A count of zero keeps it held. When nothing is held, only the counter
// changes.
void Conn::holdFiles(std::optional<std::size_t> files) {
    holdAfter_ = files;
    if (!heldAtHeader_ || (files && *files == 0)) return;
    heldAtHeader_ = false;
    if (!closed_) onHeader();
}

// Refused when the receiver is closed, is already streaming another file, or is not a files
// connection. The head goes through push directly, so it is not held back, and streaming_ stays
// false if that push closed the connection for being over the limit.
bool Conn::beginStream(std::string head) {
    if (closed_ || streaming_ || kind_ != Kind::Files) return false;
    push(std::move(head));
    streaming_ = !closed_;
    return streaming_;
}

void Conn::streamPiece(std::string bytes) {
    if (streaming_) push(std::move(bytes));
}

void Conn::endStream() {
    if (!streaming_) return;
    streaming_ = false;
    std::deque<std::string> held;
    held.swap(held_);
    heldBytes_ = 0;
    for (std::string& bytes : held) push(std::move(bytes));
}

// During a stream, frames from send wait in held_, so they cannot land between the stream's bytes.
// The limit covers the queued bytes and the held bytes together.
void Conn::send(std::string bytes) {
    if (closed_) return;
    if (streaming_) {
        heldBytes_ += bytes.size();
        if (outgoingBytes_ + heldBytes_ > server_.opt.maxOutgoingBytes) return close("peer does not read its data");
        held_.push_back(std::move(bytes));
        return;
    }
    push(std::move(bytes));
}

// Bytes count toward outgoingBytes_ from queuing until their write completes; over
// maxOutgoingBytes the peer is judged not to be reading and is closed. writing_ keeps a single
// write in flight.
void Conn::push(std::string bytes) {
    if (closed_) return;
    outgoingBytes_ += bytes.size();
    if (outgoingBytes_ > server_.opt.maxOutgoingBytes) return close("peer does not read its data");
    outgoing_.push_back(std::make_shared<const std::string>(std::move(bytes)));
    if (!writing_) writeNext();
}

void Conn::writeNext() {
    writing_ = true;
    auto self = shared_from_this();
    auto front = outgoing_.front();
    // The front buffer is captured in the handler so it outlives a close that clears outgoing_;
    // the empty check covers the queue being cleared by such a close.
    asio::async_write(socket_, asio::buffer(*front), [self, front](const std::error_code& ec, std::size_t) {
        self->outgoingBytes_ -= front->size();
        if (!self->outgoing_.empty()) self->outgoing_.pop_front();
        if (self->failed(ec, "write")) return;
        if (self->outgoing_.empty()) self->writing_ = false;
        else self->writeNext();
    });
}

// closed_ makes a repeated close do nothing. With reset, a zero linger makes the socket close
// abort the connection instead of shutting it down in order. onClosed runs last, so the server
// sees the cleared queues.
void Conn::close(const std::string& reason, bool reset) {
    if (closed_) return;
    closed_ = true;
    auto self = shared_from_this();  // the server may drop its last reference below
    server_.info("connection " + std::to_string(number_) + (user_.empty() ? "" : " (" + shortHash(user_) + ")") +
                 " closed: " + reason);
    // Frames queued behind the one being written never reach the peer: said, so that a
    // run that loses them can tell this loss from its client's.
    if (const std::size_t unwritten = outgoing_.size() - (writing_ && !outgoing_.empty() ? 1 : 0); unwritten > 0)
        server_.warn("connection " + std::to_string(number_) + (user_.empty() ? "" : " (" + shortHash(user_) + ")") +
                     " closed with " + std::to_string(unwritten) + " frame(s) never written");
    std::error_code ignored;
    timer_.cancel();
    if (reset) socket_.set_option(asio::socket_base::linger(true, 0), ignored);
    else socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    outgoing_.clear();
    outgoingBytes_ = 0;
    streaming_ = false;
    held_.clear();
    heldBytes_ = 0;
    server_.onClosed(*this);
}

// ---------------------------------------------------------------- lifecycle

namespace {

// Names of the settings under which the database keeps the keys and the key string.
const char kServerKeySetting[] = "server_private_key";
const char kPublisherKeySetting[] = "publisher_private_key";
const char kAccountKeySetting[] = "account_key";
const char kKeyStringSetting[] = "key_string";

// The public half is rebuilt from the private key's modulus and public exponent.
KeyPair pairFromPrivate(const CryptoPP::InvertibleRSAFunction& key) {
    KeyPair pair;
    pair.privateKey = key;
    pair.publicKey.Initialize(key.GetModulus(), key.GetPublicExponent());
    return pair;
}

KeyPair generatedPair() {
    KeyPair pair;
    generateRsaKeyPair(pair.privateKey, pair.publicKey);
    return pair;
}

std::string randomBytes(std::size_t n) {
    CryptoPP::AutoSeededRandomPool rng;
    std::string out(n, '\0');
    rng.GenerateBlock(reinterpret_cast<CryptoPP::byte*>(out.data()), n);
    return out;
}

}  // namespace

// accounts_ is opened from dbPath before loadKeys runs, because the keys are read from it and
// written back to it. loadKeys throws std::invalid_argument on a bad account key or key string
// option.
ServerImpl::ServerImpl(ServerOptions options)
    : opt(std::move(options)), acceptor_(ioc_), accounts_(opt.dbPath) {
    loadKeys();
}

ServerImpl::~ServerImpl() { stop(); }

void ServerImpl::loadKeys() {
    // A key pair: injected, else kept in the database, else new (and then kept).
    auto keyPair = [this](const std::optional<KeyPair>& injected, const char* setting) {
        // A database keeps the keys it was first used with, injected ones included.
        if (injected) {
            if (!accounts_.setting(setting)) accounts_.setSetting(setting, serializeKeyToBase64(injected->privateKey));
            return *injected;
        }
        // A stored key that cannot be read is replaced by a new one, and the new one overwrites
        // the setting.
        if (auto text = accounts_.setting(setting)) {
            try {
                return pairFromPrivate(deserializePrivateKey(*text));
            } catch (const std::exception& e) {
                warn(std::string("stored ") + setting + " is unreadable, making a new one: " + e.what());
            }
        }
        KeyPair pair = generatedPair();
        accounts_.setSetting(setting, serializeKeyToBase64(pair.privateKey));
        return pair;
    };
    serverKey = keyPair(opt.serverKey, kServerKeySetting);
    publisherKey = keyPair(opt.publisherKey, kPublisherKeySetting);
    serverKeyText = serializeKeyToBase64(serverKey.publicKey);
    publisherKeyText = serializeKeyToBase64(publisherKey.publicKey);

    // One account key for every user: each client must open every avatar.
    if (!opt.accountKey.empty() && opt.accountKey.size() != 32)
        throw std::invalid_argument("the account key must be 32 bytes");
    // Order of choice: the option, then the stored value, then 32 random bytes. The stored setting
    // is written only when it is missing or does not decode to 32 bytes. For example, with an
    // empty option and a stored value that decodes to 16 bytes, random bytes are used and stored.
    std::string raw = opt.accountKey;
    const std::optional<std::string> storedKey = accounts_.setting(kAccountKeySetting);
    if (raw.empty() && storedKey) raw = base64Decode(*storedKey);
    if (raw.size() != 32) raw = randomBytes(32);
    if (!storedKey || base64Decode(*storedKey).size() != 32) accounts_.setSetting(kAccountKeySetting, base64Encode(raw));
    accountKey_.Assign(reinterpret_cast<const CryptoPP::byte*>(raw.data()), raw.size());

    if (opt.keyString.find('\n') != std::string::npos) throw std::invalid_argument("the key string is one line");
    const std::optional<std::string> storedString = accounts_.setting(kKeyStringSetting);
    // The key string is the option, else the stored value, else the SHA-256 hex of random bytes;
    // it is stored only when no non-empty value was stored before.
    keyString_ = !opt.keyString.empty() ? opt.keyString : storedString.value_or("");
    if (keyString_.empty() || keyString_.find('\n') != std::string::npos) keyString_ = sha256Hex(randomBytes(32));
    if (!storedString || storedString->empty()) accounts_.setSetting(kKeyStringSetting, keyString_);
}

// A second start only returns the port. With port 0 the system picks a port, which is read back
// from the acceptor. The work guard keeps ioc_.run from returning while no operation is pending.
uint16_t ServerImpl::start() {
    if (running_) return port_;
    const tcp::endpoint endpoint(asio::ip::make_address(opt.host), opt.port);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    // Before listen: the accepted sockets inherit it, and their window scale is chosen by it.
    if (opt.receiveBufferBytes > 0) acceptor_.set_option(asio::socket_base::receive_buffer_size(opt.receiveBufferBytes));
    acceptor_.bind(endpoint);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    work_.emplace(ioc_.get_executor());
    accept();
    running_ = true;
    thread_ = std::thread([this] { runLoop(); });
    ioThread_ = thread_.get_id();
    return port_;
}

// A handler that throws is logged and the loop is entered again, so one bad frame does not stop
// the server; the loop returns only once ioc_ is stopped.
void ServerImpl::runLoop() {
    for (;;) {
        try {
            ioc_.run();
            return;
        } catch (const std::exception& e) {
            warn(std::string("handler failed: ") + e.what());
        }
    }
}

// Connections are closed on the I/O thread before the work guard is released and the loop is
// stopped; sessions_ and conns_ are cleared only after the thread has joined.
void ServerImpl::stop() {
    if (!running_) return;
    call([this] { closeAll(); });
    work_.reset();
    ioc_.stop();
    thread_.join();
    running_ = false;
    ioThread_ = std::thread::id();
    sessions_.clear();
    conns_.clear();
}

void ServerImpl::closeAll() {
    std::error_code ignored;
    acceptor_.close(ignored);
    // Iterates a copy, because each close reaches onClosed, which erases from conns_.
    const auto conns = conns_;
    for (const auto& entry : conns) entry.second->close("server stops");
}

void ServerImpl::accept() {
    // The accept is re-armed after each success or error and ends only when the acceptor has been
    // closed or the operation aborted. Connection numbers rise from nextConn_ and are the keys of
    // conns_.
    acceptor_.async_accept([this](const std::error_code& ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
        if (!ec) {
            const uint64_t number = nextConn_++;
            std::error_code noDelayError;
            socket.set_option(tcp::no_delay(true), noDelayError);  // replies must not wait for a delayed ack
            std::error_code endpointError;
            const tcp::endpoint remote = socket.remote_endpoint(endpointError);
            auto conn = std::make_shared<Conn>(*this, std::move(socket), number);
            conns_[number] = conn;
            info("connection " + std::to_string(number) + " from " +
                 (endpointError ? std::string("?") : remote.address().to_string() + ":" + std::to_string(remote.port())));
            conn->start();
        } else {
            warn("accept failed: " + ec.message());
        }
        accept();
    });
}

void ServerImpl::info(const std::string& line) const {
    if (opt.verbose) std::cout << "[server] " << line << std::endl;
}

void ServerImpl::warn(const std::string& line) const { std::cerr << "[server] " << line << std::endl; }

// ---------------------------------------------------------------- sessions

Session* ServerImpl::liveSession(const std::string& loginHash) {
    // A session counts as live only while its messages connection is open.
    const auto it = sessions_.find(loginHash);
    if (it == sessions_.end() || !it->second.messages || !it->second.messages->isOpen()) return nullptr;
    return &it->second;
}

namespace {

int64_t wallNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Each user has a list of time intervals in milliseconds; INT64_MAX marks the one still open, and
// this closes it with the current wall time.
void ServerImpl::endSessionTime(const std::string& loginHash) {
    auto& times = sessionTimes_[loginHash];
    if (!times.empty() && times.back().second == INT64_MAX) times.back().second = wallNowMs();
}

void ServerImpl::bindSession(const std::shared_ptr<Conn>& conn, const std::string& loginHash) {
    // A stale session of the same user (its client lost the connection unseen) gives way.
    if (const auto it = sessions_.find(loginHash); it != sessions_.end()) {
        const auto oldMessages = it->second.messages;
        const auto oldFiles = it->second.files;
        sessions_.erase(it);
        endSessionTime(loginHash);
        for (const auto& c : {oldFiles, oldMessages})
            if (c && c != conn) c->close("replaced by a new sign-in");
    }
    conn->setUser(loginHash);
    sessions_[loginHash].messages = conn;
    sessionTimes_[loginHash].emplace_back(wallNowMs(), INT64_MAX);
}

// Closing a files connection only detaches it. Closing a messages connection ends the session,
// closes its files connection, and turns an empty or "online" status into a last-seen value.
void ServerImpl::onClosed(Conn& conn) {
    conns_.erase(conn.number());
    if (conn.user().empty()) return;
    const auto it = sessions_.find(conn.user());
    if (it == sessions_.end()) return;
    Session& s = it->second;
    if (s.files.get() == &conn) {
        s.files.reset();
        return;
    }
    if (s.messages.get() != &conn) return;
    // Without its messages connection the session is gone, files connection included.
    const std::string user = conn.user();
    // The session is erased before the files connection is closed, so that connection's onClosed
    // finds nothing to undo.
    auto files = std::move(s.files);
    sessions_.erase(it);
    endSessionTime(user);
    if (files) files->close("its messages connection closed");
    if (Account* a = accounts_.find(user); a && (a->status.empty() || a->status == "online")) a->status = lastSeenNow();
}

// Returns null on success, or a refusal reason. Streams that waited for a files connection are
// sent in their original order, and then the user's own avatar follows.
const char* ServerImpl::attachFiles(const std::shared_ptr<Conn>& conn, const std::string& loginHash) {
    Session* s = liveSession(loginHash);
    if (!s) return "no signed-in session";
    // One files connection per session, and a login hash alone never takes over a
    // live one. A client that lost its connections signs in again first (0 or
    // 21), and that sign-in closes the old files connection, dead or not.
    if (s->files && s->files != conn && s->files->isOpen()) return "the session has a live files connection";
    conn->setUser(loginHash);
    s->files = conn;
    info("files connection of " + shortHash(loginHash) + " attached");
    while (!s->pendingFiles.empty()) {
        conn->send(std::move(s->pendingFiles.front()));
        s->pendingFiles.pop_front();
    }
    s->pendingBytes = 0;
    if (Account* a = accounts_.find(loginHash); a && !a->avatar.empty()) sendAvatarTo(loginHash, *a, id::AvatarFileInfo);
    return nullptr;
}

// With no live session the frame is dropped without notice.
void ServerImpl::sendTo(const std::string& loginHash, uint32_t type, const std::string& text) {
    if (Session* s = liveSession(loginHash)) s->messages->send(frame(type, text));
}

// Each user's queue holds at most maxQueuedPerUser items; any item beyond that is dropped with a
// warning.
void ServerImpl::queueFor(const std::string& loginHash, Queued item) {
    auto& q = queued_[loginHash];
    if (q.size() >= opt.maxQueuedPerUser) {
        warn("queue of " + shortHash(loginHash) + " is full; message " + std::to_string(item.id) + " dropped");
        return;
    }
    q.push_back(std::move(item));
}

void ServerImpl::deliverOrQueue(const std::string& loginHash, uint32_t type, const std::string& text) {
    if (liveSession(loginHash)) sendTo(loginHash, type, text);
    else queueFor(loginHash, Queued{type, text, {}, {}});
}

// Dropped when the user is offline. While signed in but without a files connection, streams wait
// in pendingFiles, bounded by the same byte limit as a connection's outgoing queue.
void ServerImpl::sendFileTo(const std::string& loginHash, std::string stream) {
    Session* s = liveSession(loginHash);
    if (!s) {
        info("file stream for offline " + shortHash(loginHash) + " dropped");
        return;
    }
    if (s->files) return s->files->send(std::move(stream));
    if (s->pendingBytes + stream.size() > opt.maxOutgoingBytes) {
        warn("files waiting for " + shortHash(loginHash) + " exceed the limit; one dropped");
        return;
    }
    s->pendingBytes += stream.size();
    s->pendingFiles.push_back(std::move(stream));
}

// The queue is moved out and erased before delivery. An item with an empty subject is a plain
// message; any other item is a user-details push built with the subject's current data.
void ServerImpl::flushQueued(const std::string& loginHash) {
    const auto it = queued_.find(loginHash);
    if (it == queued_.end()) return;
    std::deque<Queued> items = std::move(it->second);
    queued_.erase(it);
    for (const Queued& q : items) {
        if (q.subject.empty()) sendTo(loginHash, q.id, q.text);
        else pushUserInfo(loginHash, q.subject, q.oldLogin);
    }
}

// What a user finds once signed in; the client holds all of it until its chat screen is up.
void ServerImpl::afterSignIn(const std::string& loginHash, bool reconnect) {
    Account* a = accounts_.find(loginHash);
    if (!a) return;
    // The user's own details are sent only on a fresh sign-in of a listed account, sealed with the
    // account's public key.
    if (!reconnect && a->isListed()) {
        try {
            const Sealed s(*a->publicKey);
            sendTo(loginHash, id::MyInfo,
                   s.keyLine() + "\n" + s.field(a->login) + "\n" + s.field(a->name) + "\n" + s.field(statusOf(loginHash)) +
                       "\n" + s.field(a->avatar.empty() ? "false" : "true"));
        } catch (const std::exception& e) {
            warn(std::string("own details not sent: ") + e.what());
        }
    }
    sendTo(loginHash, id::StatusesRefresh, "");
    flushQueued(loginHash);
    // The pending version is erased before announceUpdate, which adds it back if the user still
    // cannot receive it.
    if (const auto it = pendingAnnouncements_.find(loginHash); it != pendingAnnouncements_.end()) {
        const std::string version = it->second;
        pendingAnnouncements_.erase(it);
        announceUpdate(loginHash, version);
    }
}

// Partnership is symmetric; it is skipped for the same user or when either account is unknown.
void ServerImpl::link(const std::string& a, const std::string& b) {
    if (a == b) return;
    Account* x = accounts_.find(a);
    Account* y = accounts_.find(b);
    if (!x || !y) return;
    x->partners.insert(b);
    y->partners.insert(a);
}

// A stored status wins. Otherwise it is "online" while a session is live, else the last-seen
// placeholder.
std::string ServerImpl::statusOf(const std::string& loginHash) {
    const Account* a = accounts_.find(loginHash);
    if (!a) return "requested status of unknown user";
    if (!a->status.empty()) return a->status;
    return liveSession(loginHash) ? "online" : "last seen: N/A";
}

// ---------------------------------------------------------------- shared replies

std::string ServerImpl::decryptField(const CryptoPP::SecByteBlock& key, const std::string& field,
                                     std::size_t maxBytes) {
    // Throws when the decrypted field is longer than maxBytes.
    std::string plain = decryptAesGcmBase64(key, field);
    if (plain.size() > maxBytes) throw std::runtime_error("field above " + std::to_string(maxBytes) + " bytes");
    return plain;
}

// Lines: key line, login, name, status, avatar flag, public key text unsealed, and the new login.
// When oldLogin is set the second line carries it and the last line carries the sealed current
// login; otherwise the body ends with an empty line.
std::string ServerImpl::userInfoBody(const Account& recipient, const Account& subject, const std::string& oldLogin) {
    const Sealed s(*recipient.publicKey);
    const bool moved = !oldLogin.empty();
    return s.keyLine() + "\n" + s.field(moved ? oldLogin : subject.login) + "\n" + s.field(subject.name) + "\n" +
           s.field(statusOf(subject.loginHash)) + "\n" + s.field(subject.avatar.empty() ? "false" : "true") + "\n" +
           subject.publicKeyText + "\n" + (moved ? s.field(subject.login) : std::string());
}

void ServerImpl::pushUserInfo(const std::string& recipientHash, const std::string& subjectHash,
                              const std::string& oldLogin) {
    // For an offline recipient only the subject and old login are queued, so the body is built at
    // flush time from the data current then.
    if (!liveSession(recipientHash)) return queueFor(recipientHash, Queued{id::UserInfoSuccess, {}, subjectHash, oldLogin});
    const Account* r = accounts_.find(recipientHash);
    const Account* subject = accounts_.find(subjectHash);
    if (!r || !r->publicKey || !subject || !subject->isListed()) return;
    try {
        sendTo(recipientHash, id::UserInfoSuccess, userInfoBody(*r, *subject, oldLogin));
    } catch (const std::exception& e) {
        warn(std::string("user details not pushed: ") + e.what());
    }
}

// The partners and the listed users are merged in a set, so each recipient gets one push; the
// subject and unknown accounts are skipped.
void ServerImpl::pushUserInfoToPartners(const Account& subject, const std::vector<std::string>& listed,
                                        const std::string& oldLogin) {
    std::set<std::string> recipients(subject.partners.begin(), subject.partners.end());
    recipients.insert(listed.begin(), listed.end());
    const std::string subjectHash = subject.loginHash;
    for (const std::string& r : recipients)
        if (r != subjectHash && accounts_.find(r)) pushUserInfo(r, subjectHash, oldLogin);
}

void ServerImpl::sendAvatarTo(const std::string& recipientHash, const Account& owner, uint32_t infoType) {
    // The info text is the owner's hash and the avatar's size, one per line, and the avatar bytes
    // follow as records in the same stream.
    const std::string text = owner.loginHash + "\n" + std::to_string(owner.avatar.size()) + "\n";
    sendFileTo(recipientHash, frame(infoType, text) + plainRecords(owner.avatar));
}

// ---------------------------------------------------------------- control

void ServerImpl::setUpdate(const std::string& version, const std::string& fileName, const std::string& bytes,
                           const std::string& filesCount) {
    // The version and the file name are checked first; the size limit applies to the signed bytes.
    // The same version set again replaces the earlier file.
    if (version.empty() || version.find('\n') != std::string::npos)
        throw std::invalid_argument("an update version is one non-empty line");
    if (fileName.empty() || fileName.find_first_of("/\\\n\r") != std::string::npos || fileName == "." ||
        fileName == "..")
        throw std::invalid_argument("an update file name is a bare name");
    std::string signedBytes = signUpdateFile(bytes, publisherKey.privateKey);
    if (signedBytes.size() > opt.maxFileBytes) throw std::invalid_argument("update file too large");
    if (filesCount.find('\n') != std::string::npos) throw std::invalid_argument("a files count is one line");
    call([&] { updates_[version] = UpdateFile{fileName, std::move(signedBytes), filesCount}; });
}

// Returns UnknownUser or UnknownVersion first. A user who is offline or has no public key gets the
// version remembered, one per user with the latest kept, and announced at the next sign-in.
AnnounceResult ServerImpl::announceUpdate(const std::string& loginHash, const std::string& version) {
    Account* a = accounts_.find(loginHash);
    if (!a) return AnnounceResult::UnknownUser;
    if (!updates_.count(version)) return AnnounceResult::UnknownVersion;
    if (!liveSession(loginHash) || !a->publicKey) {
        pendingAnnouncements_[loginHash] = version;
        return AnnounceResult::Queued;
    }
    const Sealed s(*a->publicKey);
    sendTo(loginHash, id::NewVersion, s.keyLine() + "\n" + s.field(version));
    info("update " + version + " announced to " + shortHash(loginHash));
    return AnnounceResult::Sent;
}

// Counts the open connections it closes, files first. The local copies keep both connections alive
// while closing the messages connection erases the session.
std::size_t ServerImpl::dropUser(const std::string& loginHash, bool reset) {
    const auto it = sessions_.find(loginHash);
    if (it == sessions_.end()) return 0;
    std::size_t closed = 0;
    const auto files = it->second.files;
    const auto messages = it->second.messages;
    for (const auto& c : {files, messages}) {
        if (c && c->isOpen()) {
            ++closed;
            c->close(reset ? "reset by the operator" : "dropped by the operator", reset);
        }
    }
    return closed;
}

// Returns how many of the session's open connections were paused.
std::size_t ServerImpl::pauseReading(const std::string& loginHash) {
    const auto it = sessions_.find(loginHash);
    if (it == sessions_.end()) return 0;
    std::size_t paused = 0;
    for (const auto& c : {it->second.files, it->second.messages}) {
        if (c && c->isOpen()) {
            ++paused;
            c->pauseReading();
        }
    }
    return paused;
}

// Returns false when the user has no open files connection; see Conn::holdFiles for what the count
// means.
bool ServerImpl::holdFiles(const std::string& loginHash, std::optional<std::size_t> files) {
    const auto it = sessions_.find(loginHash);
    if (it == sessions_.end() || !it->second.files || !it->second.files->isOpen()) return false;
    it->second.files->holdFiles(files);
    return true;
}

bool ServerImpl::filesHeld(const std::string& loginHash) {
    const auto it = sessions_.find(loginHash);
    return it != sessions_.end() && it->second.files && it->second.files->isOpen() &&
           it->second.files->heldBeforeFile();
}

// The bytes are sent as given, with no framing added, on the chosen connection of a live session.
bool ServerImpl::inject(const std::string& loginHash, const std::string& bytes, Channel channel) {
    Session* s = liveSession(loginHash);
    if (!s) return false;
    const auto& conn = channel == Channel::Messages ? s->messages : s->files;
    if (!conn || !conn->isOpen()) return false;
    conn->send(bytes);
    return true;
}

// Builds one view per account with its live status, queue length and session intervals, plus the
// stored files, the update versions and the count of open connections. Stored sizes are kept as
// text and parsed here, so std::stoull throws on a size that is not a number.
Snapshot ServerImpl::snapshot() {
    Snapshot out;
    for (auto& [hash, a] : accounts_.all()) {
        AccountView v;
        v.loginHash = hash;
        v.login = a.login;
        v.name = a.name;
        v.status = statusOf(hash);
        v.hasPublicKey = a.publicKey.has_value();
        v.avatarBytes = a.avatar.size();
        const Session* s = liveSession(hash);
        v.online = s != nullptr;
        v.filesOnline = s && s->files && s->files->isOpen();
        if (const auto q = queued_.find(hash); q != queued_.end()) v.queued = q->second.size();
        if (const auto t = sessionTimes_.find(hash); t != sessionTimes_.end()) v.sessionsMs = t->second;
        out.accounts.push_back(std::move(v));
    }
    for (const auto& [receiver, files] : stored_)
        for (const auto& [fileId, f] : files)
            out.storedFiles.push_back(StoredFileView{receiver, f.sender, fileId, static_cast<std::size_t>(std::stoull(f.size))});
    for (const auto& entry : updates_) out.updateVersions.push_back(entry.first);
    out.connections = conns_.size();
    return out;
}

namespace {

// User-chosen texts on one line of the listing.
std::string printable(const std::string& text) {
    // Empty text shows as "-", and control characters and DEL become '?', so each account stays on
    // one line.
    if (text.empty()) return "-";
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

}  // namespace

// One line per account and per stored file, then the update versions on one line and the
// connection count.
std::string formatSnapshot(const Snapshot& s) {
    std::ostringstream out;
    out << "accounts: " << s.accounts.size() << "\n";
    for (const AccountView& a : s.accounts) {
        out << "  " << a.loginHash << " login=" << printable(a.login) << " name=" << printable(a.name) << " key=" << (a.hasPublicKey ? "yes" : "no")
            << " avatar=" << a.avatarBytes << " " << (a.online ? (a.filesOnline ? "online+files" : "online") : "offline")
            << " queued=" << a.queued << " status=\"" << printable(a.status) << "\"\n";
    }
    out << "stored files: " << s.storedFiles.size() << "\n";
    for (const StoredFileView& f : s.storedFiles)
        out << "  " << f.fileId << " " << f.size << " bytes from " << f.senderHash << " to " << f.receiverHash << "\n";
    out << "updates:";
    for (const std::string& v : s.updateVersions) out << " " << v;
    out << "\nconnections: " << s.connections << "\n";
    return out.str();
}

// ---------------------------------------------------------------- public face

TestServer::TestServer(ServerOptions options) : impl_(std::make_unique<ServerImpl>(std::move(options))) {}
// Each control method below runs its work through impl_->call; the public key texts are fixed once
// the constructor has loaded the keys.
TestServer::~TestServer() = default;

uint16_t TestServer::start() { return impl_->start(); }
void TestServer::stop() { impl_->stop(); }
uint16_t TestServer::port() const { return impl_->port(); }
std::string TestServer::serverPublicKeyText() const { return impl_->serverKeyText; }
std::string TestServer::publisherPublicKeyText() const { return impl_->publisherKeyText; }

void TestServer::setUpdate(const std::string& version, const std::string& fileName, const std::string& bytes,
                           const std::string& filesCount) {
    impl_->setUpdate(version, fileName, bytes, filesCount);
}

AnnounceResult TestServer::announceUpdate(const std::string& loginHash, const std::string& version) {
    return impl_->call([&] { return impl_->announceUpdate(loginHash, version); });
}

std::size_t TestServer::dropUser(const std::string& loginHash) {
    return impl_->call([&] { return impl_->dropUser(loginHash); });
}

std::size_t TestServer::pauseReading(const std::string& loginHash) {
    return impl_->call([&] { return impl_->pauseReading(loginHash); });
}

bool TestServer::holdFiles(const std::string& loginHash, std::size_t files) {
    return impl_->call([&] { return impl_->holdFiles(loginHash, files); });
}

bool TestServer::releaseFiles(const std::string& loginHash) {
    return impl_->call([&] { return impl_->holdFiles(loginHash, std::nullopt); });
}

bool TestServer::filesHeld(const std::string& loginHash) const {
    return impl_->call([&] { return impl_->filesHeld(loginHash); });
}

std::size_t TestServer::resetUser(const std::string& loginHash) {
    return impl_->call([&] { return impl_->dropUser(loginHash, true); });
}

bool TestServer::injectFrame(const std::string& loginHash, uint32_t id, const std::string& body, Channel channel) {
    return injectRaw(loginHash, rawFrame(id, body), channel);
}

bool TestServer::injectRaw(const std::string& loginHash, const std::string& bytes, Channel channel) {
    return impl_->call([&] { return impl_->inject(loginHash, bytes, channel); });
}

Snapshot TestServer::snapshot() const {
    return impl_->call([this] { return impl_->snapshot(); });
}

// A login hash passes through unchanged; anything else is taken as a login and hashed with SHA-256
// into hex.
std::string TestServer::resolveUser(const std::string& loginOrHash) {
    return isLoginHash(loginOrHash) ? loginOrHash : sha256Hex(loginOrHash);
}

}  // namespace testserver
