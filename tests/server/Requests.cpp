/*
 * Handles each request frame on the messages connection. onMessage decodes the text, turns away
 * everything except sign-in requests on a connection without a user, and dispatches by type to one
 * handler per request. Handlers read positional Lines, decrypt E fields under a key unwrapped with
 * the server's private key, and check the claimed own hash against the connection's user. When a
 * handler throws, onMessage logs the request and drops it, and it gets no reply unless one was
 * already sent. Account changes are written through accounts_.save, and replies built here that
 * carry profile or status data are sealed for the receiving user's public key.
 */
#include "ServerImpl.h"

#include "net/Message.h"
#include "security/Crypto.h"

#include <cryptopp/misc.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace testserver {

namespace {

constexpr std::size_t kMaxProfileText = 256;  // a login or a name
constexpr std::size_t kMaxStatusText = 128;
constexpr std::size_t kMaxVersionText = 64;
constexpr std::size_t kMaxSearchResults = 20;

// Password hashes are compared without an early exit.
bool sameHash(const std::string& a, const std::string& b) {
    // Unequal sizes return at once. Equal sizes are compared in full by VerifyBufsEqual, wherever
    // the first differing byte lies.
    return a.size() == b.size() &&
           CryptoPP::VerifyBufsEqual(reinterpret_cast<const CryptoPP::byte*>(a.data()),
                                     reinterpret_cast<const CryptoPP::byte*>(b.data()), a.size());
}

std::string lower(std::string s) {
    // The cast to unsigned char keeps tolower defined for bytes above 127.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// A request whose own hash is not the signed-in user's.
class NotOwnRequest : public std::runtime_error {
public:
    NotOwnRequest() : std::runtime_error("its login hash is not the signed-in user's") {}
};

// The throw ends the handler, and onMessage logs it without a reply.
void requireOwn(const std::string& user, const std::string& claimed) {
    if (claimed != user) throw NotOwnRequest();
}

// Used on decrypted fields that must hold something. The throw drops the request.
std::string nonEmpty(std::string text) {
    if (text.empty()) throw std::runtime_error("empty text");
    return text;
}

const char* flag(bool value) { return value ? "true" : "false"; }

}  // namespace

void ServerImpl::onMessage(const std::shared_ptr<Conn>& conn, uint32_t type, std::vector<uint8_t> body) {
    net::Message m(type);
    m.body = std::move(body);
    m.size = static_cast<uint32_t>(m.body.size() + net::Message::kHeaderSize);
    std::string text;
    try {
        // An empty body stays as empty text instead of being extracted.
        if (!m.body.empty()) m >> text;
    } catch (const std::exception& e) {
        warn("frame " + std::to_string(type) + " dropped: " + e.what());
        return;
    }
    const Lines l(text);
    const std::string user = conn->user();
    // Only sign-in, registration and re-login may arrive before the connection has a user.
    if (user.empty() && type != id::Authorize && type != id::Register && type != id::Reconnect) {
        info("frame " + std::to_string(type) + " before sign-in ignored");
        return;
    }
    try {
        switch (type) {
            case id::Authorize: return handleAuthorize(conn, l);
            case id::Register: return handleRegister(conn, l);
            case id::Reconnect: return handleReconnect(conn, l);
            case id::PublicKey: return handlePublicKey(user, l, false);
            case id::NewPublicKey: return handlePublicKey(user, l, true);
            case id::RegistrationInfo: return handleRegistrationInfo(user, l);
            case id::Status: return handleStatus(user, l);
            case id::RequestStatuses: return handleRequestStatuses(user, l);
            case id::FindUser: return handleFindUser(user, l);
            case id::CreateChat: return handleCreateChat(user, l);
            case id::RequestSenderInfo: return handleSenderInfo(user, l);
            case id::ChangeName: return handleChangeName(user, l);
            case id::CheckLogin: return handleCheckLogin(user, l);
            case id::ChangeLogin: return handleChangeLogin(user, l);
            case id::VerifyPassword: return handleVerifyPassword(user, l);
            case id::ChangePassword: return handleChangePassword(user, l);
            case id::ChatMessage:
            case id::ReadReceipt:
            case id::Typing: return handleRelay(user, type, text, l);
            case id::RequestFile: return handleRequestFile(user, l);
            case id::RequestUpdate: return handleRequestUpdate(user, l);
            default: info("frame " + std::to_string(type) + " has no handler; ignored"); return;
        }
    } catch (const std::exception& e) {
        warn("request " + std::to_string(type) + " from " + shortHash(user) + " dropped: " + e.what());
    }
}

// ---------------------------------------------------------------- sign-in

void ServerImpl::handleAuthorize(const std::shared_ptr<Conn>& conn, const Lines& l) {
    const std::string& hash = l[1];
    const Account* a = isLoginHash(hash) ? accounts_.find(hash) : nullptr;
    // The checks run in order and the first failing one is logged. The client only sees 26,
    // whichever check failed.
    const char* refusal = nullptr;
    if (!conn->user().empty()) refusal = "connection already signed in";
    else if (!a || !isLoginHash(l[2]) || !sameHash(a->passwordHash, l[2])) refusal = "wrong login or password";
    else if (liveSession(hash)) refusal = "another session of the user is live";
    if (refusal) {
        info("sign-in of " + shortHash(hash) + " refused: " + refusal);
        return conn->send(frame(id::AuthorizationFail, ""));
    }
    bindSession(conn, hash);
    // The success reply carries the key string and the server's key text, and 48 follows with the
    // account key in base64.
    conn->send(frame(id::AuthorizationSuccess, keyString_ + "\n" + serverKeyText));
    conn->send(frame(id::LoginSuccess, base64EncodeBytes(accountKey_.data(), accountKey_.size())));
    info(shortHash(hash) + " signed in");
    afterSignIn(hash, false);
}

void ServerImpl::handleRegister(const std::shared_ptr<Conn>& conn, const Lines& l) {
    const std::string& hash = l[1];
    bool reserved = false;
    // A hash that any session has reserved through CheckLogin cannot be registered while the
    // reservation stands.
    for (const auto& entry : sessions_) reserved = reserved || entry.second.reservedHash == hash;
    if (!conn->user().empty() || !isLoginHash(hash) || !isLoginHash(l[2]) || accounts_.find(hash) || reserved) {
        info("registration of " + shortHash(hash) + " refused");
        return conn->send(frame(id::RegistrationFail, ""));
    }
    // The account starts with only its two hashes. Login, name and key come later in requests 17
    // and 19.
    accounts_.create(hash, l[2]);
    bindSession(conn, hash);
    // Nothing may come before or between these two: the client's 48 must not wait.
    conn->send(frame(id::RegistrationSuccess, keyString_ + "\n" + serverKeyText));
    conn->send(frame(id::LoginSuccess, base64EncodeBytes(accountKey_.data(), accountKey_.size())));
    // No afterSignIn follows a registration.
    info(shortHash(hash) + " registered");
}

void ServerImpl::handleReconnect(const std::shared_ptr<Conn>& conn, const Lines& l) {
    const std::string& hash = l[1];
    const Account* a = isLoginHash(hash) ? accounts_.find(hash) : nullptr;
    // A connection already bound to the same user may sign in again; one bound to a different user
    // may not.
    const bool otherUser = !conn->user().empty() && conn->user() != hash;
    // A live session of the user does not block this, unlike sign-in.
    if (!a || otherUser || !isLoginHash(l[2]) || !sameHash(a->passwordHash, l[2])) {
        info("re-login of " + shortHash(hash) + " refused");
        return conn->send(frame(id::ReconnectFail, ""));
    }
    bindSession(conn, hash);
    conn->send(frame(id::ReconnectSuccess, ""));
    info(shortHash(hash) + " signed in again");
    afterSignIn(hash, true);
}

// announce is true only for 8. Request 19 stores the key quietly, while 8 also sends the user's
// details to partners once the account is listed.
void ServerImpl::handlePublicKey(const std::string& user, const Lines& l, bool announce) {
    requireOwn(user, l[1]);
    // A key that readPublicKey refuses ends the request with no reply and leaves the stored key as
    // it was.
    const auto key = readPublicKey(l[2]);
    if (!key) throw std::runtime_error("unusable public key");
    Account* a = accounts_.find(user);
    if (!a) return;
    a->publicKeyText = l[2];
    a->publicKey = key;
    accounts_.save(*a);
    info("public key of " + shortHash(user) + " stored");
    // Partners must learn the new key, or what they send can no longer be opened.
    if (announce && a->isListed()) pushUserInfoToPartners(*a, {}, "");
}

void ServerImpl::handleRegistrationInfo(const std::string& user, const Lines& l) {
    const CryptoPP::SecByteBlock key = unwrapKey(serverKey.privateKey, l[1]);
    const std::string login = nonEmpty(decryptField(key, l[2], kMaxProfileText));
    const std::string name = nonEmpty(decryptField(key, l[3], kMaxProfileText));
    // The request carries no hash: it binds to the session that registered.
    if (sha256Hex(login) != user) throw std::runtime_error("login does not match the registered hash");
    Account* a = accounts_.find(user);
    if (!a) return;
    a->login = login;
    a->name = name;
    accounts_.save(*a);
    info("registration details of " + shortHash(user) + " stored");
}

// ---------------------------------------------------------------- statuses

void ServerImpl::handleStatus(const std::string& user, const Lines& l) {
    if (l[0] != "BROADCAST") throw std::runtime_error("not a broadcast");
    const CryptoPP::SecByteBlock key = unwrapKey(serverKey.privateKey, l[1]);
    const std::string status = nonEmpty(decryptField(key, l[2], kMaxStatusText));
    requireOwn(user, l[3]);
    Account* a = accounts_.find(user);
    if (!a) return;
    // The status is kept in memory only and is not saved through accounts_.
    a->status = status;
    info("status of " + shortHash(user) + ": " + (status == "online" ? "online" : "not online"));
    for (const std::string& r : l.hashList(4, kMaxListEntries)) {
        // Every listed hash is linked as a partner, whether it is online or not.
        link(user, r);
        const Account* recipient = accounts_.find(r);
        // Only live recipients that have a key get the status. Each gets its own Sealed, so no two
        // users share a request key.
        if (r == user || !recipient || !recipient->publicKey || !liveSession(r)) continue;
        const Sealed s(*recipient->publicKey);
        sendTo(r, id::Status, s.keyLine() + "\n" + user + "\n" + s.field(status));
    }
}

void ServerImpl::handleRequestStatuses(const std::string& user, const Lines& l) {
    requireOwn(user, l[1]);
    const Account* a = accounts_.find(user);
    if (!a || !a->publicKey) throw std::runtime_error("requester has no public key");
    const std::vector<std::string> hashes = l.hashList(2, kMaxListEntries);
    const Sealed s(*a->publicKey);
    std::string body = s.keyLine() + "\n" + kListBegin + "\n";
    // Each entry is one sealed field of the form "hash,status", and all entries are under the one
    // key line.
    for (const std::string& h : hashes) body += s.field(h + "," + statusOf(h)) + "\n";
    body += kListEnd;
    sendTo(user, id::Statuses, body);
    // The list is the client's chats: the moment to hand it its partners' pictures.
    for (const std::string& h : hashes) {
        link(user, h);
        // Nothing is sent for partners without an avatar or for the requester's own hash.
        if (const Account* p = accounts_.find(h); p && p->loginHash != user && !p->avatar.empty())
            sendAvatarTo(user, *p, id::AvatarFileInfo);
    }
}

// ---------------------------------------------------------------- users and chats

void ServerImpl::handleFindUser(const std::string& user, const Lines& l) {
    const CryptoPP::SecByteBlock key = unwrapKey(serverKey.privateKey, l[1]);
    requireOwn(user, l[2]);
    // The search text is lower-cased, and so are login and name below, so matching ignores ASCII
    // case.
    const std::string text = lower(decryptField(key, l[3], kMaxProfileText));
    const Account* requester = accounts_.find(user);
    if (!requester || !requester->publicKey) throw std::runtime_error("requester has no public key");

    std::vector<const Account*> found;
    for (const auto& [hash, a] : accounts_.all()) {
        // Accounts are visited in login-hash order, so the cap keeps the first 20 matches by hash.
        if (found.size() >= kMaxSearchResults) break;
        // An empty search finds nobody. The requester and accounts that are not yet listed are
        // never shown.
        if (hash == user || !a.isListed() || text.empty()) continue;
        if (lower(a.login).find(text) != std::string::npos || lower(a.name).find(text) != std::string::npos)
            found.push_back(&a);
    }
    const Sealed s(*requester->publicKey);
    // The body is the key line and the sealed count, then five lines per user: login, name, status
    // and avatar flag, each sealed, and the public key text in the clear.
    std::string body = s.keyLine() + "\n" + s.field(std::to_string(found.size()));
    for (const Account* a : found) {
        body += "\n" + s.field(a->login) + "\n" + s.field(a->name) + "\n" + s.field(statusOf(a->loginHash)) + "\n" +
                s.field(flag(!a->avatar.empty())) + "\n" + a->publicKeyText;
    }
    sendTo(user, id::FindUserResults, body);
    for (const Account* a : found)
        if (!a->avatar.empty()) sendAvatarTo(user, *a, id::FoundUserAvatarFileInfo);
}

void ServerImpl::handleCreateChat(const std::string& user, const Lines& l) {
    requireOwn(user, l[1]);
    const Account* requester = accounts_.find(user);
    const Account* f = accounts_.find(l[2]);
    // Refused when the requester has no key, or the friend is unknown, not listed, or the
    // requester itself.
    if (!requester || !requester->publicKey || !f || !f->isListed() || f->loginHash == user) {
        info("chat of " + shortHash(user) + " with " + shortHash(l[2]) + " refused");
        return sendTo(user, id::CreateChatFail, "");
    }
    const Sealed s(*requester->publicKey);
    // The fields go out as login, name, avatar flag, status and key text. Flag and status are in
    // the opposite order from the search results.
    sendTo(user, id::CreateChatSuccess,
           s.keyLine() + "\n" + s.field(f->login) + "\n" + s.field(f->name) + "\n" + s.field(flag(!f->avatar.empty())) +
               "\n" + s.field(statusOf(f->loginHash)) + "\n" + f->publicKeyText);
    link(user, f->loginHash);
    if (!f->avatar.empty()) sendAvatarTo(user, *f, id::AvatarFileInfo);
}

void ServerImpl::handleSenderInfo(const std::string& user, const Lines& l) {
    requireOwn(user, l[1]);
    const Account* requester = accounts_.find(user);
    const Account* subject = accounts_.find(l[2]);
    // A subject that is not yet listed is answered as not found.
    if (!requester || !requester->publicKey || !subject || !subject->isListed()) {
        info("details of " + shortHash(l[2]) + " not found for " + shortHash(user));
        return sendTo(user, id::UserInfoFail, "");
    }
    sendTo(user, id::UserInfoSuccess, userInfoBody(*requester, *subject, ""));
    link(user, subject->loginHash);
}

// ---------------------------------------------------------------- profile

void ServerImpl::handleChangeName(const std::string& user, const Lines& l) {
    const CryptoPP::SecByteBlock key = unwrapKey(serverKey.privateKey, l[1]);
    requireOwn(user, l[2]);
    const std::string name = nonEmpty(decryptField(key, l[3], kMaxProfileText));
    Account* a = accounts_.find(user);
    if (!a) return;
    a->name = name;
    accounts_.save(*a);
    info("name of " + shortHash(user) + " changed");
    // No message carries a name change: partners get the user's details again.
    const std::vector<std::string> listed = l.hashList(4, kMaxListEntries);
    for (const std::string& h : listed) link(user, h);
    if (a->isListed()) pushUserInfoToPartners(*a, listed, "");
}

void ServerImpl::handleCheckLogin(const std::string& user, const Lines& l) {
    const CryptoPP::SecByteBlock key = unwrapKey(serverKey.privateKey, l[1]);
    requireOwn(user, l[2]);
    const std::string login = nonEmpty(decryptField(key, l[3], kMaxProfileText));
    // The login is reserved by its SHA-256 hex, the same form that registration checks against the
    // account's hash.
    const std::string hash = sha256Hex(login);
    Session* own = liveSession(user);
    bool reservedByOther = false;
    for (const auto& [u, s] : sessions_) reservedByOther = reservedByOther || (u != user && s.reservedHash == hash);
    const Account* requester = accounts_.find(user);
    // A taken login, or a requester without a live session or key, gets no reply at all.
    if (!own || !requester || !requester->publicKey || accounts_.find(hash) || reservedByOther) {
        info("login asked for by " + shortHash(user) + " is taken");
        return;
    }
    // Kept free for this session until its 6 arrives.
    own->reservedHash = hash;
    const Sealed s(*requester->publicKey);
    sendTo(user, id::CheckLoginSuccess, s.keyLine() + "\n" + s.field(login));
}

void ServerImpl::handleChangeLogin(const std::string& user, const Lines& l) {
    const CryptoPP::SecByteBlock key = unwrapKey(serverKey.privateKey, l[1]);
    requireOwn(user, l[2]);
    const std::string& newHash = l[3];
    const std::string login = nonEmpty(decryptField(key, l[4], kMaxProfileText));
    if (sha256Hex(login) != newHash) throw std::runtime_error("new login does not match its hash");
    bool reservedByOther = false;
    for (const auto& [u, s] : sessions_) reservedByOther = reservedByOther || (u != user && s.reservedHash == newHash);
    // The user's own reservation does not block the change; any other session's reservation does.
    if (newHash == user || accounts_.find(newHash) || reservedByOther)
        throw std::runtime_error("new login is taken");
    Account* a = accounts_.find(user);
    if (!a) return;
    // Saved before the move. An empty old login means the registration details never arrived, and
    // then partners are not told.
    const std::string oldLogin = a->login;
    const std::vector<std::string> listed = l.hashList(5, kMaxListEntries);

    // renameUser throws before changing anything when accounts_ cannot move the account.
    renameUser(user, newHash);
    // The account now sits under the new hash, so it is looked up again there.
    a = accounts_.find(newHash);
    a->login = login;
    accounts_.save(*a);
    // Once the login is taken, the reservation has done its job and is cleared.
    if (Session* s = liveSession(newHash)) s->reservedHash.clear();
    info("login of " + shortHash(user) + " changed to " + shortHash(newHash));
    for (const std::string& h : listed) link(newHash, h);
    // Before anything comes from the new hash, partners move their chat to it.
    if (!oldLogin.empty() && a->isListed()) pushUserInfoToPartners(*a, listed, oldLogin);
}

void ServerImpl::renameUser(const std::string& oldHash, const std::string& newHash) {
    if (!accounts_.rename(oldHash, newHash)) throw std::runtime_error("account could not be moved");
    for (auto& [hash, a] : accounts_.all()) {
        // The partner sets of every account follow the rename.
        if (a.partners.erase(oldHash)) a.partners.insert(newHash);
    }
    // Extracting the node keeps the Session object itself, so only its key and its connections'
    // users change.
    if (auto node = sessions_.extract(oldHash); !node.empty()) {
        node.key() = newHash;
        Session& s = sessions_.insert(std::move(node)).position->second;
        if (s.messages) s.messages->setUser(newHash);
        if (s.files) s.files->setUser(newHash);
    }
    if (auto node = queued_.extract(oldHash); !node.empty()) {
        node.key() = newHash;
        queued_.insert(std::move(node));
    }
    // Queued items about the user name the new hash, whichever receiver's queue they are in.
    for (auto& [receiver, q] : queued_)
        for (Queued& item : q)
            if (item.subject == oldHash) item.subject = newHash;
    if (auto node = stored_.extract(oldHash); !node.empty()) {
        node.key() = newHash;
        stored_.insert(std::move(node));
    }
    // Stored files are served with the sender's and receiver's current hashes.
    for (auto& [receiver, files] : stored_) {
        for (auto& [fileId, f] : files) {
            if (f.sender == oldHash) f.sender = newHash;
            if (f.receiver == oldHash) f.receiver = newHash;
        }
    }
    if (auto node = pendingAnnouncements_.extract(oldHash); !node.empty()) {
        node.key() = newHash;
        pendingAnnouncements_.insert(std::move(node));
    }
}

void ServerImpl::handleVerifyPassword(const std::string& user, const Lines& l) {
    requireOwn(user, l[1]);
    const Account* a = accounts_.find(user);
    Session* s = liveSession(user);
    if (!a || !s) return;
    // A failed check also clears an earlier success.
    s->passwordVerified = isLoginHash(l[2]) && sameHash(a->passwordHash, l[2]);
    sendTo(user, s->passwordVerified ? id::VerifyPasswordSuccess : id::VerifyPasswordFail, "");
}

void ServerImpl::handleChangePassword(const std::string& user, const Lines& l) {
    requireOwn(user, l[1]);
    if (!isLoginHash(l[2])) throw std::runtime_error("new password hash is malformed");
    Session* s = liveSession(user);
    Account* a = accounts_.find(user);
    if (!s || !a) return;
    // The request proves nothing by itself: it must follow a successful 13 of this session.
    if (!s->passwordVerified) throw std::runtime_error("password was not verified first");
    // The flag is cleared before the change, so one verification allows one change.
    s->passwordVerified = false;
    a->passwordHash = l[2];
    accounts_.save(*a);
    info("password of " + shortHash(user) + " changed");
}

// ---------------------------------------------------------------- relays, files, updates

void ServerImpl::handleRelay(const std::string& user, uint32_t type, const std::string& text, const Lines& l) {
    if (l[0] != "RPL") throw std::runtime_error("not a relay");
    const std::string& recipient = l[1];
    requireOwn(user, l[2]);
    if (!isLoginHash(recipient) || !accounts_.find(recipient)) throw std::runtime_error("unknown recipient");
    link(user, recipient);
    info("frame " + std::to_string(type) + " from " + shortHash(user) + " for " + shortHash(recipient));
    // Skips the RPL line and its newline, so the relayed text starts at the recipient line.
    const std::string relayed = text.substr(l[0].size() + 1);  // the body without its "RPL" line
    if (liveSession(recipient)) return sendTo(recipient, type, relayed);
    if (type == id::Typing) return;  // stale by the time the friend is back
    // Messages and read receipts for an offline user are queued for later.
    queueFor(recipient, Queued{type, relayed, {}, {}});
}

void ServerImpl::handleRequestFile(const std::string& user, const Lines& l) {
    requireOwn(user, l[2]);
    const StoredFile* file = nullptr;
    if (const auto files = stored_.find(user); files != stored_.end()) {
        if (const auto it = files->second.find(l[3]); it != files->second.end()) file = &it->second;
    }
    if (!file) throw std::runtime_error("no stored file " + l[3].substr(0, 40));
    if (opt.requestedFileCarriesRequestKey) {
        StoredFile asked = *file;
        asked.wrappedKey = l[1];
        sendFileTo(user, storedFileStream(asked));
    } else {
        sendFileTo(user, storedFileStream(*file));
    }
    // The file is not taken out of stored_ here.
    info("stored file " + l[3].substr(0, 40) + " sent to " + shortHash(user));
}

void ServerImpl::handleRequestUpdate(const std::string& user, const Lines& l) {
    const CryptoPP::SecByteBlock key = unwrapKey(serverKey.privateKey, l[1]);
    requireOwn(user, l[2]);
    // The version, at most 64 characters, is the key into updates_. An unknown version ends the
    // request with no reply.
    const std::string version = decryptField(key, l[3], kMaxVersionText);
    const auto it = updates_.find(version);
    if (it == updates_.end()) throw std::runtime_error("no update " + version);
    const Account* a = accounts_.find(user);
    if (!a || !a->publicKey) throw std::runtime_error("requester has no public key");
    // Line 1 is unwrapped for every sender, so it holds a key wrapped for the user.
    const Sealed s(*a->publicKey);
    const UpdateFile& u = it->second;
    // The text follows a client's FileInfo: two fresh GUIDs in the file and message id places, the
    // user as receiver, "server" as sender, then size, name, time and files count, with an empty
    // caption.
    const std::string text = s.keyLine() + "\n" + makeGuid() + "\n" + makeGuid() + "\n" + user + "\n" + kServerSender +
                             "\n" + std::to_string(u.signedBytes.size()) + "\n" + u.fileName + "\n" +
                             currentTimeHHMM() + "\n" + u.filesCount + "\n";
    // The signed bytes go out in zero-padded plain records of 8220 bytes, while the size line
    // gives their true length.
    sendFileTo(user, frame(id::FileInfo, text) + plainRecords(u.signedBytes));
    info("update " + version + " sent to " + shortHash(user));
}

}  // namespace testserver
