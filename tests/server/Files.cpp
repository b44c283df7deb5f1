/*
 * Turns a file-info frame from the files connection into a RecordPlan: how many record bytes
 * follow, which live connections get them as they arrive, and what runs once all of them are read.
 * Avatars (type 5) are stored on the sender's account and passed to listed partners. Files (type
 * 23) are streamed to an online receiver, forwarded whole by routeFile, or kept in stored_ with a
 * notice to the receiver. storedFileStream rebuilds the frame and records of a stored file when it
 * is asked for later, and storedBytes_ tracks the record bytes held in stored_ against
 * opt.maxStoredBytes.
 */
#include "ServerImpl.h"

#include "net/Message.h"

#include <algorithm>
#include <climits>

namespace testserver {

namespace {

constexpr std::size_t kMaxIdText = 64;         // file and message ids are 38 characters
constexpr std::size_t kMaxWrappedKey = 2048;   // 512 characters for a 3072-bit key
constexpr uint64_t kMaxGroupFiles = 1000;
constexpr uint64_t kMaxFileSize = INT32_MAX;  // the receiver reads the size as a signed 32-bit number

}  // namespace

std::optional<RecordPlan> ServerImpl::onFileInfo(const std::shared_ptr<Conn>& conn, uint32_t type,
                                                 std::vector<uint8_t> body) {
    net::Message m(type);
    m.body = std::move(body);
    // Only the body was passed in, so the size is rebuilt from it before the text is extracted.
    m.size = static_cast<uint32_t>(m.body.size() + net::Message::kHeaderSize);
    std::string text;
    try {
        m >> text;
    } catch (const std::exception& e) {
        warn("file info " + std::to_string(type) + " unreadable: " + e.what());
        return std::nullopt;
    }
    const Lines l(text);
    if (type == id::PlainFileInfo) return avatarPlan(conn, l);
    if (type == id::FileInfo) return filePlan(conn, text, l);
    warn("file info type " + std::to_string(type) + " is not sent by clients");
    return std::nullopt;
}

std::optional<RecordPlan> ServerImpl::avatarPlan(const std::shared_ptr<Conn>& conn, const Lines& l) {
    const auto size = parseDecimal(l[1], opt.maxAvatarBytes);
    if (!size) {
        warn("avatar size '" + l[1].substr(0, 20) + "' refused");
        return std::nullopt;
    }
    RecordPlan plan;
    // Avatar records are plain. A 10000-byte avatar takes (10000 + 8219) / 8220 = 2 records, so
    // 16440 bytes are read.
    plan.bytes = plainRecordCount(*size) * kPlainRecord;
    plan.keepStreamed = true;  // stored as the account's avatar all the same
    const std::string owner = l[0];
    const std::string user = conn->user();
    const std::vector<std::string> listed = l.hashList(2, kMaxListEntries);
    // Live partners get it while it is read, with the head that sendAvatarTo would give them.
    if (owner == user && *size > 0 && accounts_.find(user)) {
        const std::string head = frame(id::AvatarFileInfo, owner + "\n" + std::to_string(*size) + "\n");
        for (const std::string& h : listed) {
            const Session* s = h != user ? liveSession(h) : nullptr;
            if (!s || !s->files || !s->files->isOpen()) continue;
            // Each files connection is added once, so a hash listed twice still gets one streamed
            // copy here.
            const bool already = std::any_of(plan.forward.begin(), plan.forward.end(),
                                             [&](const auto& f) { return f.first == s->files; });
            if (!already) plan.forward.emplace_back(s->files, head);
        }
    }
    // The lambda copies what it needs because it runs after this call returns. size is the
    // declared length, which is shorter than the padded records.
    plan.done = [this, owner, user, listed, size = *size](std::string& records, const RecordPlan::Streamed& streamed) {
        if (owner != user) return warn("avatar of " + shortHash(owner) + " sent by " + shortHash(user) + " ignored");
        Account* a = accounts_.find(user);
        if (!a) return;
        a->avatar.assign(records, 0, size);  // a copy: both buffers stay for the next upload
        accounts_.save(*a);
        info("avatar of " + shortHash(user) + " stored (" + std::to_string(size) + " bytes)");
        // Connections that already had the avatar streamed are taken off this copy as they are
        // met, so sendAvatarTo does not send it to them again.
        std::vector<std::shared_ptr<Conn>> sent = streamed;
        for (const std::string& h : listed) {
            link(user, h);
            // Every listed hash is linked as a partner, even when nothing is sent to it.
            Session* s = h != user && !a->avatar.empty() ? liveSession(h) : nullptr;
            if (!s) continue;
            if (s->files && std::find(sent.begin(), sent.end(), s->files) != sent.end()) {
                sent.erase(std::find(sent.begin(), sent.end(), s->files));  // listed twice: sent twice
                continue;
            }
            sendAvatarTo(h, *a, id::AvatarFileInfo);
        }
    };
    return plan;
}

std::optional<RecordPlan> ServerImpl::filePlan(const std::shared_ptr<Conn>& conn, const std::string& text,
                                               const Lines& l) {
    const auto size = parseDecimal(l[5], std::min<uint64_t>(opt.maxFileBytes, kMaxFileSize));
    if (!size) {
        warn("file size '" + l[5].substr(0, 20) + "' refused");
        return std::nullopt;
    }
    // The ten lines fill the StoredFile fields in order. records stays empty until done moves the
    // read bytes in.
    StoredFile f{l[0], l[1], l[2], l[3], l[4], l[5], l[6], l[7], l[8], l[9], {}};

    // A file that cannot be delivered is still read to its end, so the stream stays in step.
    std::string problem;
    // The checks run in order, and only the first failure is kept for the log.
    if (f.sender != conn->user()) problem = "its sender is not the files connection's user";
    else if (!isLoginHash(f.receiver) || !accounts_.find(f.receiver)) problem = "unknown receiver";
    else if (f.wrappedKey.empty() || f.wrappedKey.size() > kMaxWrappedKey) problem = "malformed wrapped key";
    else if (f.fileId.empty() || f.fileId.size() > kMaxIdText || f.messageId.size() > kMaxIdText) problem = "malformed id";
    else if (!parseDecimal(f.count, kMaxGroupFiles)) problem = "malformed files count";
    else if (f.name.empty() || f.time.empty()) problem = "missing name or time";

    RecordPlan plan;
    // Each encrypted record carries 8192 content bytes. 20000 bytes take (20000 + 8191) / 8192 = 3
    // records, which is 24660 bytes on the wire.
    plan.bytes = encryptedRecordCount(*size) * kEncryptedRecord;
    // A receiver that is online gets it while it is read, as routeFile would have forwarded it.
    if (problem.empty() && *size <= opt.liveForwardMaxBytes) {
        const Session* r = liveSession(f.receiver);
        if (r && r->files && r->files->isOpen()) plan.forward.emplace_back(r->files, frame(id::FileInfo, text));
    }
    plan.done = [this, problem, text, f = std::move(f)](std::string& records,
                                                         const RecordPlan::Streamed& streamed) mutable {
        // A refused file is only logged, and its read records are discarded.
        if (!problem.empty()) return warn("file " + f.fileId.substr(0, 40) + " dropped: " + problem);
        // The receiver already got the file while it was read, so nothing is stored.
        if (!streamed.empty()) {
            link(f.sender, f.receiver);
            info("file " + f.fileId + " forwarded to " + shortHash(f.receiver));
            return;
        }
        f.records = std::move(records);
        routeFile(text, std::move(f));
    };
    return plan;
}

// filePlan already validated the size line before done calls this, and it is parsed again here.
void ServerImpl::routeFile(const std::string& text, StoredFile f) {
    link(f.sender, f.receiver);
    const std::size_t size = static_cast<std::size_t>(std::stoull(f.size));
    Session* r = liveSession(f.receiver);
    // When the receiver is online and the file is small enough, the frame and records go out in
    // one send and nothing is kept.
    if (r && r->files && size <= opt.liveForwardMaxBytes) {
        r->files->send(frame(id::FileInfo, text) + f.records);
        info("file " + f.fileId + " forwarded to " + shortHash(f.receiver));
        return;
    }
    // operator[] makes an empty slot for a new id, and a file with an id already stored replaces
    // it. The old bytes come off the total: storing 30000 bytes over a 10000-byte entry while
    // 50000 are held checks 70000 against the limit.
    auto& slot = stored_[f.receiver][f.fileId];
    if (storedBytes_ - slot.records.size() + f.records.size() > opt.maxStoredBytes) {
        warn("file store is full; file " + f.fileId + " dropped");
        // An empty fileId means this call just created the slot, so it is removed. A file already
        // stored under the id stays as it was.
        if (slot.fileId.empty()) stored_[f.receiver].erase(f.fileId);
        return;
    }
    // The notice puts name before size and caption before count, unlike the FileInfo text built by
    // storedFileStream.
    const std::string notice = f.wrappedKey + "\n" + f.fileId + "\n" + f.messageId + "\n" + f.receiver + "\n" +
                               f.sender + "\n" + f.name + "\n" + f.size + "\n" + f.time + "\n" + f.caption + "\n" +
                               f.count;
    // The receiver is copied because f is moved into the slot before the notice is queued.
    const std::string receiver = f.receiver;
    info("file " + f.fileId + " stored for " + shortHash(receiver));
    storedBytes_ = storedBytes_ - slot.records.size() + f.records.size();
    slot = std::move(f);
    deliverOrQueue(receiver, id::IncomingFile, notice);
}

std::string ServerImpl::storedFileStream(const StoredFile& f) const {
    // Lines go out as wrappedKey, fileId, messageId, receiver, sender, size, name, time and count,
    // followed by the caption with no newline after it.
    std::string text = f.wrappedKey + "\n" + f.fileId + "\n" + f.messageId + "\n" + f.receiver + "\n" + f.sender +
                       "\n" + f.size + "\n" + f.name + "\n" + f.time + "\n" + f.count + "\n";
    if (!f.caption.empty()) text += f.caption;
    return frame(id::FileInfo, text) + f.records;
}

}  // namespace testserver
