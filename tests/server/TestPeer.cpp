/*
 * A scripted client for the server tests. Peer owns a messages socket and a files socket on one
 * io_context, and turns asio's asynchronous reads into blocking reads that give up after a
 * timeout. When poll reads a frame it was not waiting for, it parks that frame in kept_, and next,
 * poll and expect serve parked frames before reading the socket again. ScriptedUser builds each
 * request as line-separated text: it seals fields with a fresh AES key and wraps that key under
 * the server's or the recipient's RSA key. Call registerAccount or signIn first, because they fill
 * serverKey, which the sealed requests need.
 */
#include "TestPeer.h"

#include "Protocol.h"

#include "net/Endian.h"
#include "net/Handshake.h"
#include "net/Message.h"
#include "security/Crypto.h"

#include <cstring>
#include <stdexcept>

namespace testpeer {

namespace id = testserver::id;

namespace {

// Encrypts one field under the given AES key as base64 text; every sealed field built in this file
// goes through here.
std::string sealedField(const CryptoPP::SecByteBlock& key, const std::string& plain) {
    return encryptAesGcmToBase64(key, plain);
}

}  // namespace

// ---------------------------------------------------------------- sockets

Peer::Peer(uint16_t port, std::chrono::milliseconds timeout)
    : port_(port), timeout_(timeout), messages_(ioc_), files_(ioc_) {}

// Runs one asynchronous operation to its end, or cancels it after `timeout` (then nullopt).
template <class Start>
std::optional<std::error_code> Peer::timed(tcp::socket& s, std::chrono::milliseconds timeout, Start start) {
    // The result stays empty until the handler runs, so an empty result after run_for means the
    // operation did not finish in time.
    std::optional<std::error_code> result;
    start([&result](const std::error_code& ec, std::size_t) { result = ec; });
    // run_for leaves the context stopped, so without restart a later run_for would return at once
    // and the operation would never progress.
    ioc_.restart();
    ioc_.run_for(timeout);
    // Any completion counts here, including end of file or reset; the caller decides what an error
    // means.
    if (result) return result;
    std::error_code ignored;
    // Cancelling makes the pending read complete with an abort error, and run drains it. The
    // handler captures result by reference, so it must run before this frame returns.
    s.cancel(ignored);
    ioc_.restart();
    ioc_.run();
    return std::nullopt;
}

bool Peer::readExact(tcp::socket& s, void* data, std::size_t n, std::chrono::milliseconds timeout) {
    // A zero-length read succeeds without touching the socket, so an empty body needs no wait.
    if (n == 0) return true;
    const auto result = timed(s, timeout, [&](auto done) { asio::async_read(s, asio::buffer(data, n), done); });
    // True only when the read finished in time and without an error.
    return result && !*result;
}

// Connects to the loopback address on port_, reads the 8-byte little-endian challenge and computes
// the answer; the files connection uses its own answer function. Throws when no challenge arrives
// in time.
uint64_t Peer::handshake(tcp::socket& s, bool files) {
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    uint8_t challenge[8];
    if (!readExact(s, challenge, sizeof challenge, timeout_)) throw std::runtime_error("no challenge");
    const uint64_t c = net::le::get64(challenge);
    return files ? net::handshake::filesAnswer(c) : net::handshake::answer(c);
}

// Closing the old socket and clearing kept_ stops frames from a previous connection from being
// served on the new one. The answer is sent as answer plus answerDelta with uint64 wraparound, so
// a delta of 1 sends a wrong answer.
void Peer::openMessages(uint64_t answerDelta) {
    std::error_code ignored;
    messages_.close(ignored);
    kept_.clear();
    uint8_t answer[8];
    net::le::put64(answer, handshake(messages_, false) + answerDelta);
    asio::write(messages_, asio::buffer(answer));
}

// Reads the challenge and discards the computed answer, leaving the socket open with nothing
// written.
void Peer::connectOnly() {
    std::error_code ignored;
    messages_.close(ignored);
    handshake(messages_, false);
}

// Writes 12 header bytes (8-byte answer, then a 4-byte length) and appends loginHash. lengthField
// is written as given and is not taken from loginHash.size().
void Peer::openFiles(const std::string& loginHash, uint32_t lengthField) {
    std::error_code ignored;
    files_.close(ignored);
    uint8_t head[12];
    net::le::put64(head, handshake(files_, true));
    net::le::put32(head + 8, lengthField);
    // Copied into a string so the hash can be appended and everything goes out in one write.
    std::string bytes(reinterpret_cast<const char*>(head), sizeof head);
    asio::write(files_, asio::buffer(bytes + loginHash));
}

void Peer::send(uint32_t type, const std::string& text) {
    // While recording is set, frames are only collected and never reach the socket.
    if (recording) {
        recording->emplace_back(type, text);
        return;
    }
    sendRaw(testserver::frame(type, text));
}

void Peer::sendRaw(const std::string& bytes) {
    std::error_code ec;
    // Write errors are ignored, so sending on a closed connection does not throw.
    asio::write(messages_, asio::buffer(bytes), ec);
}

void Peer::sendFiles(const std::string& bytes) {
    std::error_code ec;
    asio::write(files_, asio::buffer(bytes), ec);
}

void Peer::closeAll() {
    std::error_code ignored;
    messages_.close(ignored);
    files_.close(ignored);
    kept_.clear();
}

// Reads the 8-byte header; the size in it counts the header too, so a size of 20 means a 12-byte
// body, and a size of 8 or less means no body. The body read is bounded by timeout_, not by the
// caller's timeout.
std::optional<Frame> Peer::readFrame(tcp::socket& s, std::chrono::milliseconds timeout) {
    uint8_t header[8];
    if (!readExact(s, header, sizeof header, timeout)) return std::nullopt;
    net::Message m = net::Message::decodeHeader(header);
    if (m.size > 8) {
        m.body.resize(m.size - 8);
        if (!readExact(s, m.body.data(), m.body.size(), timeout_)) return std::nullopt;
    }
    Frame f;
    f.id = m.id;
    f.body.assign(m.body.begin(), m.body.end());
    // If extracting the text throws, wellFormed stays false, but the frame is still returned with
    // its raw body.
    try {
        m >> f.text;
        f.wellFormed = true;
    } catch (const std::exception&) {
    }
    return f;
}

// Parked frames come first, in arrival order, before anything new is read from the socket.
Frame Peer::next() {
    if (!kept_.empty()) {
        Frame f = kept_.front();
        kept_.pop_front();
        return f;
    }
    std::optional<Frame> f = readFrame(messages_, timeout_);
    if (!f) throw std::runtime_error("no frame arrived");
    return *f;
}

// Finds the oldest parked frame of that type first. Otherwise it reads until the deadline, parking
// every frame of another type for later calls.
std::optional<Frame> Peer::poll(uint32_t type, std::chrono::milliseconds wait) {
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->id == type) {
            Frame f = *it;
            kept_.erase(it);
            return f;
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The remaining time is recomputed on each pass, so the whole wait never exceeds `wait`.
        if (left.count() <= 0) return std::nullopt;
        std::optional<Frame> f = readFrame(messages_, left);
        // A timeout or a failed read ends the wait; frames parked so far stay in kept_.
        if (!f) return std::nullopt;
        if (f->id == type) return f;
        kept_.push_back(std::move(*f));
    }
}

Frame Peer::expect(uint32_t type) {
    std::optional<Frame> f = poll(type, timeout_);
    if (!f) throw std::runtime_error("no frame of type " + std::to_string(type) + " arrived");
    return *f;
}

// Reads and discards incoming data until a read fails with any error, which counts as closed. A
// read that times out returns false, as does data that keeps arriving until the deadline.
bool Peer::waitClosed(tcp::socket& s) {
    char sink[4096];
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto result = timed(s, timeout_, [&](auto done) { s.async_read_some(asio::buffer(sink), done); });
        if (!result) return false;
        if (*result) return true;
    }
    return false;
}

bool Peer::messagesClosed() { return waitClosed(messages_); }
bool Peer::filesClosed() { return waitClosed(files_); }

std::optional<FileStream> Peer::nextFile() {
    std::optional<Frame> info = readFrame(files_, timeout_);
    if (!info || !info->wellFormed) return std::nullopt;
    const std::vector<std::string> l = lines(info->text);
    // A missing line yields an empty string, and std::stoull then throws invalid_argument instead
    // of returning nullopt.
    auto line = [&](std::size_t i) { return i < l.size() ? l[i] : std::string(); };
    std::size_t bytes = 0;
    if (info->id == id::AvatarFileInfo || info->id == id::FoundUserAvatarFileInfo) {
        bytes = testserver::plainRecordCount(std::stoull(line(1))) * testserver::kPlainRecord;
    } else if (line(4) == testserver::kServerSender) {
        bytes = testserver::plainRecordCount(std::stoull(line(5))) * testserver::kPlainRecord;
    } else {
        bytes = testserver::encryptedRecordCount(std::stoull(line(5))) * testserver::kEncryptedRecord;
    }
    FileStream out{info->id, info->text, std::string(bytes, '\0')};
    // The records string is pre-sized with zeros and filled in place, in one read bounded by
    // timeout_.
    if (!readExact(files_, out.records.data(), bytes, timeout_)) return std::nullopt;
    return out;
}

// Nothing is parked here: a file of another type has already been consumed when the exception is
// thrown.
FileStream Peer::expectFile(uint32_t type) {
    std::optional<FileStream> f = nextFile();
    if (!f) throw std::runtime_error("no file arrived");
    if (f->id != type) throw std::runtime_error("file of type " + std::to_string(f->id) + " instead of " + std::to_string(type));
    return *f;
}

// ---------------------------------------------------------------- texts

Opened::Opened(const CryptoPP::InvertibleRSAFunction& own, const std::string& keyLine)
    : key_(rsaDecrypt(own, keyLine)) {}

// Decrypts one base64 AES-GCM field under the key that was unwrapped with the private key at
// construction.
std::string Opened::operator()(const std::string& field) const { return decryptAesGcmBase64(key_, field); }

std::vector<std::string> lines(const std::string& text) { return testserver::Lines(text).all(); }

// {"a","b"} gives "VEC_BEGIN\na\nb\nVEC_END", with no trailing line feed; an empty list gives
// "VEC_BEGIN\nVEC_END".
std::string hashList(const std::vector<std::string>& hashes) {
    std::string out = "VEC_BEGIN\n";
    for (const std::string& h : hashes) out += h + "\n";
    return out + "VEC_END";
}

// ---------------------------------------------------------------- a user

ScriptedUser::ScriptedUser(uint16_t port, const std::string& login_, int keyIndex, const std::string& name_)
    : peer(port), login(login_), password(login_ + "-secret"), name(name_.empty() ? "Name of " + login_ : name_) {
    // The password is login + "-secret", and the requests below send only these hashes, never the
    // plain password.
    hash = sha256Hex(login);
    passwordHash = sha256Hex(password);
    useKey(keyIndex);
}

// Replaces the local key pair only; the server learns of it only through sendNewPublicKey or
// registration.
void ScriptedUser::useKey(int keyIndex) {
    const testutil::TestKeyPair& k = testutil::testKey(keyIndex);
    privateKey = k.privateKey;
    publicKey = k.publicKey;
    publicKeyText = k.publicText;
}

namespace {

void takeServerKey(ScriptedUser& u, const Frame& f) {
    const std::vector<std::string> l = lines(f.text);
    if (l.size() < 2) throw std::runtime_error("reply without the server's key");
    u.serverKeyString = l[0];
    u.serverKey = deserializePublicKey(l[1]);
}

// The AES key bytes are stored raw in a std::string.
void takeAccountKey(ScriptedUser& u, const Frame& f) {
    const CryptoPP::SecByteBlock key = deserializeAesKey(f.text);
    u.accountKey.assign(reinterpret_cast<const char*>(key.data()), key.size());
}

// The first two frames: the server's keys (25 or 27), then 48 with the account key.
void takeSignInReplies(ScriptedUser& u, uint32_t keysId) {
    // Uses next rather than expect, so any other frame arriving first fails the sign-in instead of
    // being parked.
    const Frame keys = u.peer.next();
    if (keys.id != keysId) throw std::runtime_error("first reply is " + std::to_string(keys.id));
    takeServerKey(u, keys);
    const Frame login = u.peer.next();
    if (login.id != id::LoginSuccess) throw std::runtime_error("no 48 right after " + std::to_string(keysId));
    takeAccountKey(u, login);
}

}  // namespace

// The order matters: RegistrationInfo wraps its key under serverKey, which only exists after
// takeSignInReplies has read the first reply.
void ScriptedUser::registerAccount(bool openFiles) {
    peer.openMessages();
    peer.send(id::Register, "GET\n" + hash + "\n" + passwordHash + "\n");
    takeSignInReplies(*this, id::RegistrationSuccess);
    peer.send(id::PublicKey, "GET\n" + hash + "\n" + publicKeyText);
    CryptoPP::SecByteBlock k;
    generateAesKey(k);
    peer.send(id::RegistrationInfo,
              "GET\n" + rsaEncrypt(serverKey, k) + "\n" + sealedField(k, login) + "\n" + sealedField(k, name) + "\n");
    if (openFiles) peer.openFiles(hash);
}

// Sends the credentials without reading any reply; signIn reads them.
void ScriptedUser::authorize() { peer.send(id::Authorize, "GET\n" + hash + "\n" + passwordHash + "\n"); }

void ScriptedUser::signIn(bool openFiles) {
    peer.openMessages();
    authorize();
    takeSignInReplies(*this, id::AuthorizationSuccess);
    if (openFiles) peer.openFiles(hash);
}

// Opens new sockets but keeps the serverKey and accountKey from the earlier sign-in. Frames before
// ReconnectSuccess are parked by expect.
void ScriptedUser::reconnect(bool openFiles) {
    peer.closeAll();
    peer.openMessages();
    peer.send(id::Reconnect, "GET\n" + hash + "\n" + passwordHash + "\n");
    peer.expect(id::ReconnectSuccess);
    if (openFiles) peer.openFiles(hash);
}

void ScriptedUser::requestStatuses(const std::vector<std::string>& chats) {
    peer.send(id::RequestStatuses, "GET\n" + hash + "\n" + hashList(chats));
}

// Body layout: BROADCAST, wrapped key, sealed status, own hash, then the hash list.
void ScriptedUser::broadcast(const std::string& status, const std::vector<std::string>& chats) {
    CryptoPP::SecByteBlock k;
    generateAesKey(k);
    peer.send(id::Status, "BROADCAST\n" + rsaEncrypt(serverKey, k) + "\n" + sealedField(k, status) + "\n" + hash +
                              "\n" + hashList(chats));
}

namespace {

// "GET" / K(server) / own hash / E(value)
std::string encryptedValue(const ScriptedUser& u, const std::string& value) {
    CryptoPP::SecByteBlock k;
    generateAesKey(k);
    return "GET\n" + rsaEncrypt(u.serverKey, k) + "\n" + u.hash + "\n" + sealedField(k, value);
}

// "RPL" / friend / own hash / K(friend) / ...
std::string relayHead(const ScriptedUser& from, const ScriptedUser& to, CryptoPP::SecByteBlock& k) {
    // The key is generated here and passed back through k, so the caller seals the remaining
    // fields under the same key, which is wrapped for the recipient rather than the server.
    generateAesKey(k);
    return "RPL\n" + to.hash + "\n" + from.hash + "\n" + rsaEncrypt(to.publicKey, k) + "\n";
}

}  // namespace

void ScriptedUser::findUser(const std::string& text) { peer.send(id::FindUser, encryptedValue(*this, text)); }
void ScriptedUser::checkLogin(const std::string& newLogin) { peer.send(id::CheckLogin, encryptedValue(*this, newLogin)); }
void ScriptedUser::requestUpdate(const std::string& version) {
    peer.send(id::RequestUpdate, encryptedValue(*this, version));
}

// The friend is named by the hash of the plain login.
void ScriptedUser::createChat(const std::string& friendLogin) {
    peer.send(id::CreateChat, "GET\n" + hash + "\n" + sha256Hex(friendLogin) + "\n");
}

void ScriptedUser::senderInfo(const std::string& senderHash) {
    peer.send(id::RequestSenderInfo, "GET\n" + hash + "\n" + senderHash + "\n");
}

void ScriptedUser::changeName(const std::string& newName, const std::vector<std::string>& chats) {
    CryptoPP::SecByteBlock k;
    generateAesKey(k);
    peer.send(id::ChangeName,
              "GET\n" + rsaEncrypt(serverKey, k) + "\n" + hash + "\n" + sealedField(k, newName) + "\n" + hashList(chats));
    // The local name changes right after sending, without waiting for a reply.
    name = newName;
}

void ScriptedUser::changeLogin(const std::string& newLogin, const std::vector<std::string>& chats) {
    CryptoPP::SecByteBlock k;
    generateAesKey(k);
    const std::string newHash = sha256Hex(newLogin);
    peer.send(id::ChangeLogin, "GET\n" + rsaEncrypt(serverKey, k) + "\n" + hash + "\n" + newHash + "\n" +
                                   sealedField(k, newLogin) + "\n" + hashList(chats));
    // Later requests use the new hash at once.
    login = newLogin;
    hash = newHash;
}

void ScriptedUser::verifyPassword(const std::string& typed) {
    peer.send(id::VerifyPassword, "GET\n" + hash + "\n" + sha256Hex(typed));
}

// password and passwordHash are left as they were, so a later signIn still sends the old hash.
void ScriptedUser::changePassword(const std::string& newPassword) {
    peer.send(id::ChangePassword, "GET\n" + hash + "\n" + sha256Hex(newPassword));
}

void ScriptedUser::sendNewPublicKey() { peer.send(id::NewPublicKey, "GET\n" + hash + "\n" + publicKeyText); }

std::string ScriptedUser::sendMessage(const ScriptedUser& to, const std::string& text, const std::string& messageId) {
    // A GUID is generated when no id is given; the id is returned so tests can match it later.
    const std::string mid = messageId.empty() ? testserver::makeGuid() : messageId;
    CryptoPP::SecByteBlock k;
    const std::string head = relayHead(*this, to, k);
    // Body: relay head, message id, sealed text, then a fixed sealed time.
    peer.send(id::ChatMessage, head + mid + "\n" + sealedField(k, text) + "\n" + sealedField(k, "12:34"));
    return mid;
}

void ScriptedUser::readReceipt(const ScriptedUser& to, const std::string& messageId) {
    CryptoPP::SecByteBlock k;
    const std::string head = relayHead(*this, to, k);
    peer.send(id::ReadReceipt, head + sealedField(k, messageId));
}

void ScriptedUser::typing(const ScriptedUser& to, bool on) {
    CryptoPP::SecByteBlock k;
    const std::string head = relayHead(*this, to, k);
    peer.send(id::Typing, head + sealedField(k, on ? "1" : "0"));
}

// Info lines: wrapped key, file id, message id, recipient hash, sender hash (claimedSender when
// given), plain size, sealed name, sealed time, files count, then an optional sealed caption.
SentFile ScriptedUser::sendFile(const ScriptedUser& to, const std::string& messageId, const std::string& content,
                                const std::string& fileName, int filesCount, const std::string& caption,
                                const std::string& claimedSender) {
    SentFile sent{testserver::makeGuid(), messageId, content};
    CryptoPP::SecByteBlock k;
    generateAesKey(k);
    std::string text = rsaEncrypt(to.publicKey, k) + "\n" + sent.fileId + "\n" + messageId + "\n" + to.hash + "\n" +
                       (claimedSender.empty() ? hash : claimedSender) + "\n" + std::to_string(content.size()) + "\n" + sealedField(k, fileName) + "\n" +
                       sealedField(k, "12:35") + "\n" + std::to_string(filesCount) + "\n";
    if (!caption.empty()) text += sealedField(k, caption);
    std::string records;
    // Content is cut into kChunkPlainSize pieces. block{} zero-fills, so the last piece is padded:
    // two and a half chunks give three records, and empty content gives none.
    for (std::size_t at = 0; at < content.size(); at += kChunkPlainSize) {
        ChunkPlain block{};
        const std::size_t n = std::min(kChunkPlainSize, content.size() - at);
        std::memcpy(block.data(), content.data() + at, n);
        const ChunkRecord r = encryptFileChunk(k, block);
        records.append(reinterpret_cast<const char*>(r.data()), r.size());
    }
    // The info frame and its records go out in one write on the files connection.
    peer.sendFiles(testserver::frame(id::FileInfo, text) + records);
    return sent;
}

void ScriptedUser::uploadAvatar(const std::string& bytes, const std::vector<std::string>& chats) {
    // The avatar goes as plain records with its byte size and the chat list in the info.
    const std::string text = hash + "\n" + std::to_string(bytes.size()) + "\n" + hashList(chats) + "\n";
    peer.sendFiles(testserver::frame(id::PlainFileInfo, text) + testserver::plainRecords(bytes));
}

void ScriptedUser::requestFile(const Frame& notice) {
    const std::vector<std::string> n = lines(notice.text);
    auto line = [&](std::size_t i) { return i < n.size() ? n[i] : std::string(); };
    // The file's own key, reused for the request's fields.
    const Opened opened(privateKey, line(0));
    const CryptoPP::SecByteBlock& fk = opened.key();
    // An empty caption line stays empty rather than sealing an empty string.
    const std::string caption = line(8).empty() ? std::string() : sealedField(fk, opened(line(8)));
    peer.send(id::RequestFile, "GET\n" + line(0) + "\n" + hash + "\n" + line(1) + "\n" + line(2) + "\n" + line(4) +
                                   "\n" + sealedField(fk, opened(line(5))) + "\n" + line(6) + "\n" +
                                   sealedField(fk, opened(line(7))) + "\n" + caption + "\n" + line(9));
}

std::string ScriptedUser::decryptFile(const FileStream& file) const {
    const std::vector<std::string> l = lines(file.text);
    const CryptoPP::SecByteBlock fk = rsaDecrypt(privateKey, l.at(0));
    const std::size_t size = std::stoull(l.at(5));
    std::string out;
    // Only whole records are decrypted; a trailing partial record is skipped.
    for (std::size_t at = 0; at + kChunkRecordSize <= file.records.size(); at += kChunkRecordSize) {
        ChunkRecord r;
        std::memcpy(r.data(), file.records.data() + at, r.size());
        const ChunkPlain p = decryptFileChunk(fk, r);
        out.append(reinterpret_cast<const char*>(p.data()), p.size());
    }
    // Trims the chunk padding down to the declared size, and zero-extends the content if the
    // records held less than that size.
    out.resize(size);
    return out;
}

}  // namespace testpeer
