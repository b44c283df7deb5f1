// Files as the files connection hands them to the client, beside the notices
// that announce them: groups of a friend's files arriving in any order, again,
// under counts that disagree, from a sender without a chat, for another
// receiver, as avatars or as update files, and files the user asked for that
// come under another message.
//
// Input: steps of three bytes (a, b, c):
//   a % 4   0 a notice; 1 or 2 a file with its content; 3 the user asks for the
//           file (b's group and file) to be loaded, as the file row does
//   a & 4   with 3: instead, an avatar file from c's sender (bytes of no avatar)
//   a & 8   with 1 or 2: the file is addressed to a receiver that is no login hash
//   a & 16  with 1 or 2: the file comes from the update sender
//   b & 3   the group; (b >> 2) & 3 the file of it; b & 16 the file id is shared by
//           every group (a sender may reuse one)
//   c & 7   the group's count as sent ("1", "2", "3", "4", "0", "11", "x", "")
//   c >> 3  the sender (bob, who has a chat; carol, who has none; the client; junk)
//   c & 32  the file carries a caption
//
// What must hold after the steps: no chat holds a message twice, and no held or
// pending group holds a file id twice or more than ten files; a file written to
// the downloads is still there exactly when a held or pending group names it
// (nothing shown loses its file, nothing dropped stays on the disk); update
// files, which are not signed here, never stay.

#include "FuzzSupport.h"
#include "ReplyClient.h"
#include "RecordingWorkerUI.h"
#include "Sealed.h"
#include "client/MessageType.h"
#include "model/Chat.h"
#include "model/Message.h"
#include "model/Utils.h"
#include "net/File.h"
#include "net/Message.h"
#include "storage/Database.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxSteps = 16;
constexpr int kGroups = 4;
constexpr std::size_t kMaxFilesPerMessage = 10;

const char* const kCounts[] = {"1", "2", "3", "4", "0", "11", "x", ""};

std::string groupId(int group) { return "{0000000" + std::to_string(group) + "-0000-0000-0000-000000000000}"; }

std::string fileId(int group, int file, bool shared) {
    return "{" + std::string(shared ? "f" : std::to_string(group)) + "-" + std::to_string(file) + "}";
}

std::string senderHash(int sender) {
    switch (sender) {
    case 0: return sha256Hex("bob");
    case 1: return sha256Hex("carol");
    case 2: return sha256Hex("me");
    default: return "not a hash";
    }
}

struct Step {
    int kind;
    bool avatar, badReceiver, update;
    int group, file;
    bool sharedId;
    const char* count;
    int sender;
    bool caption;

    Step(uint8_t a, uint8_t b, uint8_t c)
        : kind(a % 4), avatar(a & 4), badReceiver(a & 8), update(a & 16), group(b & 3), file((b >> 2) & 3),
          sharedId(b & 16), count(kCounts[c & 7]), sender((c >> 3) & 3), caption(c & 32) {}

    std::string id() const { return fileId(group, file, sharedId); }
};

// An incoming-file notice as the server writes it, the file key wrapped for the client.
net::Message notice(const Step& step) {
    const testutil::SealedFor s(fuzz::ownPair().publicKey);
    const std::string body = s.keyLine + "\n" + step.id() + "\n" + groupId(step.group) + "\n" + sha256Hex("me") +
                             "\n" + senderHash(step.sender) + "\n" + s.field(step.id() + ".txt") + "\n12\n" +
                             s.field("08:15") + "\n" + (step.caption ? s.field("caption") : "") + "\n" + step.count;
    net::Message frame(toId(MessageType::IncomingFile));
    frame << body;
    return frame;
}

// Every file written to the downloads, by path: whether it is an update file.
std::map<std::string, bool> written;

std::string writeDownload(const std::string& name, const std::string& content) {
    const fs::path folder = fs::current_path() / "downloads";
    fs::create_directories(folder);
    const fs::path path = folder / (std::to_string(written.size()) + "-" + name);
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
}

void content(fuzz::ReplyClient& client, const Step& step) {
    net::File file;
    file.fileId = step.id();
    file.messageId = groupId(step.group);
    file.filesCount = step.count;
    file.senderLoginHash = step.update ? "server" : senderHash(step.sender);
    file.receiverLoginHash = step.badReceiver ? "../../elsewhere" : sha256Hex("me");
    file.fileName = step.id() + ".bin";
    file.caption = step.caption ? "caption" : "";
    file.time = "08:15";
    file.fileSize = "12";
    file.filePath = writeDownload(file.fileName, "content of " + file.fileId);
    written[file.filePath] = step.update;
    client.onFile(file);
}

void avatar(fuzz::ReplyClient& client, const Step& step) {
    if (step.sender == 2) return;  // the own avatar goes to the window, which owns it
    const fs::path folder = fs::current_path() / "avatars";
    fs::create_directories(folder);
    net::File file;
    file.isAvatar = true;
    file.senderLoginHash = senderHash(step.sender);
    file.receiverLoginHash = sha256Hex("me");
    file.filePath = (folder / std::to_string(written.size())).string();
    std::ofstream(file.filePath, std::ios::binary) << "no avatar " << step.count;
    client.onFile(file);
}

// The file row's load: only a file of a held group that is not loaded yet.
void request(fuzz::ReplyClient& client, const Step& step) {
    auto lock = client.lockState();
    const auto chat = client.findChat(senderHash(step.sender));
    if (!chat) return;
    const Message* message = (*chat)->firstMessageWithId(groupId(step.group));
    if (!message) return;
    for (const fileWrapper& w : message->files)
        if (w.file.fileId == step.id() && !w.isLoaded) client.database().addRequestedFile(sha256Hex("me"), step.id());
}

// A group's files: each id once, at most ten; the paths it names are added to `named`.
void checkGroup(const Message& message, std::set<std::string>& named) {
    FUZZ_EXPECT(message.files.size() <= kMaxFilesPerMessage);
    std::set<std::string> ids;
    for (const fileWrapper& w : message.files) {
        FUZZ_EXPECT(ids.insert(w.file.fileId).second);
        if (w.isLoaded) named.insert(w.file.filePath);
    }
}

void check(fuzz::ReplyClient& client) {
    std::set<std::string> named;
    auto lock = client.lockState();
    for (const auto& [hash, chat] : client.chats()) {
        std::set<std::string> ids;
        for (const Message* m : chat->messages) {
            FUZZ_EXPECT(ids.insert(m->id).second);
            checkGroup(*m, named);
        }
    }
    Database& db = client.database();
    for (int group = 0; group < kGroups; ++group) {
        if (!db.blobExists(sha256Hex("me"), groupId(group))) continue;
        const std::unique_ptr<Message> pending(
            Message::deserialize(db.getBlobMessage(client.getPrivateKey(), sha256Hex("me"), groupId(group))));
        FUZZ_EXPECT(pending != nullptr);
        checkGroup(*pending, named);
    }
    for (const auto& [path, update] : written) {
        const bool kept = fs::exists(path);
        FUZZ_EXPECT(!(update && kept));
        FUZZ_EXPECT(kept == (named.count(path) == 1));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::initializeReplyTarget();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const fuzz::WorkDir::Input input;
    written.clear();
    testutil::RecordingWorkerUI ui;
    fuzz::ReplyClient client;
    client.setWorkerUI(&ui);
    client.signIn();
    client.isUiReady = true;

    for (std::size_t at = 0; at + 3 <= size && at / 3 < kMaxSteps; at += 3) {
        const Step step(data[at], data[at + 1], data[at + 2]);
        switch (step.kind) {
        case 0: client.deliver(std::deque<net::Message>{notice(step)}); break;
        case 3: step.avatar ? avatar(client, step) : request(client, step); break;
        default: content(client, step); break;
        }
    }
    check(client);
    client.stopThreads();
    fuzz::releaseFound(ui);
    return 0;
}
