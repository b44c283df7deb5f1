// Writes the seed corpus of every fuzz target: a few valid inputs each, made
// with the same keys the targets use. Run it from the source tree's
// tests/fuzz folder (or give that folder as the argument) after a format
// changes, and commit what it writes.

#include "AutoLoginInput.h"
#include "Loopback.h"
#include "PictureBytes.h"
#include "ProfileTestUtil.h"
#include "ReplyTypes.h"
#include "Sealed.h"
#include "TestKeys.h"
#include "model/Message.h"
#include "model/MessageSerializer.h"
#include "net/Endian.h"
#include "net/Message.h"
#include "platform/SecretStore.h"
#include "security/AesCrypto.h"
#include "security/Crypto.h"
#include "security/UpdateSignature.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testutil::testKey;

fs::path root;

void seed(const std::string& target, const std::string& name, const std::string& bytes) {
    const fs::path folder = root / target / "corpus";
    fs::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string str(const nettest::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

void frames() {
    net::Message two(10);
    two << "first text" << "second\ntext\n";
    seed("frames", "two-texts", str(nettest::frameBytes(two)));
    seed("frames", "one-text", str(nettest::frameBytes(25, "key string\nline two")));
    seed("frames", "lines", "a\nb\n\nlast");
    seed("frames", "empty", "");
}

void base64() {
    seed("base64", "text", base64Encode("some text to encode"));
    seed("base64", "url", base64Encode(std::string("\xfb\xff\x00\x3e", 4), true));
    seed("base64", "padded", "QQ==");
    seed("base64", "wrapped", base64Encode(std::string(120, 'x')).insert(76, "\n"));
}

void messageText() {
    Message plain;
    plain.text = "a text with | and \\ in it";
    plain.time = "12:34";
    plain.id = "{0000ABCD-0000-0000-0000-000000000001}";
    plain.isMine = true;
    seed("message_text", "plain", plain.serialize());

    Message files = plain;
    files.text = "caption";
    files.isRead = true;
    net::File f;
    f.messageId = files.id;
    f.senderLoginHash = sha256Hex("bob");
    f.receiverLoginHash = sha256Hex("me");
    f.filePath = "/home/me/Downloads/report.txt";
    f.fileId = "{F1}";
    f.time = "12:34";
    f.fileSize = "1234";
    f.fileName = "report.txt";
    f.filesCount = "2";
    files.files.emplace_back(true, f);
    f.fileId = "{F2}";
    files.files.emplace_back(false, f);
    seed("message_text", "two-files", files.serialize());
}

void keyText() {
    seed("key_text", "public-1024", testKey(testutil::kKey1024).publicText);
    seed("key_text", "private-1024", testKey(testutil::kKey1024).privateText);
    seed("key_text", "public-2048", testKey(testutil::kKey2048).publicText);
}

void updateSignature() {
    const auto& key = testKey(testutil::kKey1024).privateKey;
    seed("update_signature", "signed", signUpdateFile("the update program's bytes", key));
    seed("update_signature", "signed-empty", signUpdateFile("", key));
    seed("update_signature", "unsigned", "no trailer at all");
}

void fileReceiver() {
    const auto& key = testKey(testutil::kKey1024).publicKey;
    nettest::OutgoingFile file;
    file.content = nettest::patternBytes(9000, 1);  // two records
    seed("file_receiver", "encrypted", str(nettest::encryptedFileStream(file, key)));

    nettest::OutgoingFile small;
    small.content = "short";
    small.caption = "the caption";
    small.filesCount = "2";
    nettest::Bytes two = nettest::encryptedFileStream(small, key);
    small.fileId = "{F2}";
    small.name = "empty.txt";
    small.content.clear();
    const nettest::Bytes second = nettest::encryptedFileStream(small, key);
    two.insert(two.end(), second.begin(), second.end());
    seed("file_receiver", "two-files", str(two));

    // Files of more than one batch of records, so that records are read and
    // decrypted ahead of the one being written: whole, cut off inside a later
    // batch, and with a record of the first batch that does not decrypt.
    for (const std::size_t records : {std::size_t{17}, std::size_t{20}, std::size_t{36}}) {
        nettest::OutgoingFile big;
        big.name = "big.bin";
        big.content = nettest::patternBytes((records - 1) * kChunkPlainSize + 100, static_cast<unsigned>(records));
        const nettest::Bytes whole = nettest::encryptedFileStream(big, key);
        const std::size_t firstRecord = whole.size() - records * kChunkRecordSize;
        const std::string name = "records-" + std::to_string(records);
        if (records != 17) {
            seed("file_receiver", name, str(whole));
            const std::size_t cut = firstRecord + (records - 2) * kChunkRecordSize + kChunkRecordSize / 2;
            seed("file_receiver", name + "-cut", str(whole).substr(0, cut));
        }
        nettest::Bytes bad = whole;
        bad[firstRecord + 3 * kChunkRecordSize + kChunkIvSize + 10] ^= 0x01;  // the fourth record's text
        seed("file_receiver", name + "-bad-fourth", str(bad));
    }

    nettest::OutgoingFile update;
    update.name = "setup";
    update.content = "update bytes";
    seed("file_receiver", "update", str(nettest::updateFileStream(update, key)));
    seed("file_receiver", "avatar", str(nettest::avatarStream(47, nettest::loginHash('C'), "picture bytes")));
    seed("file_receiver", "found-avatar", str(nettest::avatarStream(49, nettest::loginHash('D'), "")));
}

void profile() {
    const auto& keys = testKey(testutil::kKey1024);
    CryptoPP::SecByteBlock account(32);
    for (std::size_t i = 0; i < account.size(); ++i) account[i] = static_cast<CryptoPP::byte>(i + 1);
    for (int chats : {0, 2}) {
        std::error_code ignored;
        fs::remove_all("Data_Kel_Varn", ignored);
        fs::remove("your_database.db", ignored);
        proftest::ProfileRun run("alice", keys.publicKey, keys.privateKey, account);
        run.cm.name = "Alice";
        if (chats > 0) {
            run.addChat("bob", 0, 2, keys.publicKey);
            run.addChat("carol", 1, 1, keys.publicKey);
        }
        run.save();
        std::ifstream in(proftest::profilePath(sha256Hex("alice")).toStdString(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        seed("profile", chats ? "two-chats" : "no-chats", bytes);
    }
}

void replies() {
    const auto& own = testKey(testutil::kKey1024);
    const std::string me = sha256Hex("me");
    const std::string bob = sha256Hex("bob");
    const testutil::SealedFor s(own.publicKey);
    auto reply = [](MessageType type, const std::string& body) {
        seed("replies", "type-" + std::to_string(static_cast<unsigned>(type)),
             std::string(1, static_cast<char>(fuzz::replyTypeIndex(type))) + body);
    };
    const std::string relayedHead = me + "\n" + bob + "\n" + s.keyLine + "\n";
    reply(MessageType::ChatMessage, relayedHead + "{m1}\n" + s.field("hello") + "\n" + s.field("10:00"));
    reply(MessageType::ReadReceipt, relayedHead + s.field("{m1}"));
    reply(MessageType::Typing, relayedHead + s.field("1"));
    reply(MessageType::Status, s.keyLine + "\n" + bob + "\n" + s.field("online"));
    reply(MessageType::Statuses, s.keyLine + "\nVEC_BEGIN\n" + s.field(bob + ",last seen: 1") + "\nVEC_END");
    reply(MessageType::AuthorizationSuccess, "key string\n" + testKey(0).publicText);
    reply(MessageType::RegistrationSuccess, "key string\n" + testKey(0).publicText);
    reply(MessageType::CreateChatSuccess, s.keyLine + "\n" + s.field("carol") + "\n" + s.field("Carol") + "\n" +
                                              s.field("false") + "\n" + s.field("online") + "\n" +
                                              testKey(testutil::kKey2048).publicText);
    reply(MessageType::UserInfoSuccess, s.keyLine + "\n" + s.field("bob") + "\n" + s.field("Bob B") + "\n" +
                                            s.field("online") + "\n" + s.field("false") + "\n" +
                                            testKey(testutil::kKey2048).publicText + "\n" + s.field("robert"));
    reply(MessageType::MyInfo, s.keyLine + "\n" + s.field("me") + "\n" + s.field("Me") + "\n" + s.field("x") + "\n" +
                                   s.field("false"));
    reply(MessageType::CheckLoginSuccess, s.keyLine + "\n" + s.field("me2"));
    reply(MessageType::FindUserResults, s.keyLine + "\n" + s.field("1") + "\n" + s.field("carol") + "\n" +
                                            s.field("Carol") + "\n" + s.field("online") + "\n" + s.field("false") +
                                            "\n" + testKey(testutil::kKey2048).publicText);
    reply(MessageType::IncomingFile, s.keyLine + "\n{f1}\n{g}\n" + me + "\n" + bob + "\n" + s.field("a.txt") +
                                         "\n12\n" + s.field("08:15") + "\n" + s.field("caption") + "\n1");
    reply(MessageType::NewVersion, s.keyLine + "\n" + s.field("2.0.1"));
    reply(MessageType::LoginSuccess, base64Encode(std::string(32, 'k')));
    reply(MessageType::AuthorizationFail, "");

    // Several replies in one input: their key unwraps run ahead and are
    // claimed in turn, passed over by a reply that carries no key or another
    // one, or fail for a key line that does not unwrap.
    auto one = [](MessageType type, const std::string& body) {
        return std::string(1, static_cast<char>(fuzz::replyTypeIndex(type))) + body;
    };
    auto chatMessage = [&](const std::string& id, const std::string& text) {
        const testutil::SealedFor k(own.publicKey);
        return one(MessageType::ChatMessage, me + "\n" + bob + "\n" + k.keyLine + "\n" + id + "\n" + k.field(text) +
                                                 "\n" + k.field("10:0" + id.substr(2, 1)));
    };
    const std::string sep(1, static_cast<char>(fuzz::kReplySeparator));
    std::string run;
    for (int i = 1; i <= 5; ++i) run += (i > 1 ? sep : "") + chatMessage("{m" + std::to_string(i) + "}", "text");
    seed("replies", "ahead-messages", run);
    const testutil::SealedFor status(own.publicKey);
    seed("replies", "ahead-mixed",
         chatMessage("{m1}", "one") + sep + one(MessageType::Status, status.keyLine + "\n" + bob + "\n" +
                                                                  status.field("online")) +
             sep + one(MessageType::NewVersion, "not a key\n" + s.field("2.0.1")) + sep +
             one(MessageType::AuthorizationFail, "") + sep + chatMessage("{m2}", "two"));
}

// Small pictures of each walked format, with the chunks and segments the
// walker weighs: compressed texts and a profile, short segments, an icon's PNG.
void pictures() {
    using namespace picbytes;
    seed("pictures", "png-plain", png(4, 3));
    seed("pictures", "png-texts", png(4, 3, {zTxt(300), iTxt(300), chunk("tEXt", std::string("a\0b", 3))}));
    seed("pictures", "png-profile", png(4, 3, {iccp(600)}));
    seed("pictures", "png-big-text", png(4, 3, {zTxt(2u << 20)}));
    seed("pictures", "png-text-after", png(4, 3, {}, {zTxt(300)}));
    seed("pictures", "jpeg-scans", jpegSegments(64, 48, 4));
    seed("pictures", "jpeg-app0-zero", jpegSegments(64, 48, 3, std::string("\xff\xe0\x00\x00", 4)));
    seed("pictures", "jpeg-com-one", jpegSegments(64, 48, 3, std::string("\xff\xfe\x00\x01", 4)));
    seed("pictures", "jpeg-many-scans", jpegSegments(64, 48, 101));
    std::string gif("GIF89a");
    le16(gif, 40);
    le16(gif, 30);
    gif += std::string("\x80\x00\x00\x00\x00\x00\xff\xff\xff\x2c\x00\x00\x00\x00\x0a\x00\x0a\x00\x00\x02\x01\x2c\x00\x3b", 24);
    seed("pictures", "gif-screen", gif);
    seed("pictures", "icon-png", icon(png(16, 16), 16, 16));
    seed("pictures", "icon-hidden-size", icon(kSignature + ihdr(7000, 7000), 16, 16));
    seed("pictures", "icon-bitmap", icon(iconBitmap(4, 4), 4, 4));
    seed("pictures", "cursor-png", icon(png(8, 8), 8, 8, 2));
}

// Names and statuses as they come: plain, with folders, hidden characters,
// bytes that are no UTF-8, longer than a file system takes.
void names() {
    seed("names", "plain", "report.pdf");
    seed("names", "folders", "../../etc/passwd");
    seed("names", "override", "invoice\u202Etxt.sh");
    seed("names", "cut-sequence", std::string("a\xE2\x80\0\xAEtxt.sh", 10));
    std::string wide;
    for (int i = 0; i < 100; ++i) wide += "\u65E5";
    seed("names", "long", wide + ".pdf");
    seed("names", "status-this-year", "last seen: 2024-01-02 10:11:12");
    seed("names", "status-other-year", "last seen: 2019-12-31 23:59:59");
}

std::string frameOf(uint32_t id, uint32_t size, const std::string& body) {
    uint8_t header[net::Message::kHeaderSize];
    net::le::put32(header, id);
    net::le::put32(header + 4, size);
    return std::string(reinterpret_cast<const char*>(header), sizeof header) + body;
}

// Streams of frames: whole ones, one without a body, one that announces
// less than its header, one cut off, one too large to be read.
void messageReader() {
    net::Message two(10);
    two << "first text" << "second";
    const std::string whole = str(nettest::frameBytes(two)) + str(nettest::frameBytes(25, "key string"));
    seed("message_reader", "two-frames", whole);
    seed("message_reader", "no-body", frameOf(3, 8, "") + frameOf(4, 2, "") + frameOf(5, 12, "body"));
    seed("message_reader", "cut", whole + frameOf(6, 1000, "only a little"));
    seed("message_reader", "announces-much", frameOf(7, 60u << 20, std::string(100, 'x')));
    seed("message_reader", "too-large", frameOf(1, 20, "twelve bytes") + frameOf(8, (64u << 20) + 9, "x"));
}

// Histories as the store keeps them: messages joined by the delimiter, in a
// main row and side rows, one of them repeating a message of the main row.
void historyRows() {
    const std::string delimiter = "--8d45f2a1-3c7b-4e9d-a2f6-1b0c9e3d5a7f--";
    auto message = [&delimiter](const std::string& id, const std::string& text) {
        Message m;
        m.id = id;
        m.text = text;
        m.time = "10:00";
        m.isMine = id.size() % 2 == 0;
        return MessageSerializer().escapeDelimiter(m.serialize(), delimiter);
    };
    const std::string a = message("{A1}", "first | with a bar");
    const std::string b = message("{B22}", "second with the delimiter " + delimiter + " in it");
    const std::string c = message("{C3}", "third");
    const std::string sep(1, '\x1e');
    seed("history_rows", "main", std::string(1, '\0') + a + delimiter + b);
    seed("history_rows", "sides", std::string(1, '\0') + a + sep + b + delimiter + a + sep + c);
    seed("history_rows", "main-foreign", std::string(1, '\x01') + a + sep + b + sep + c);
    seed("history_rows", "no-side", std::string(1, '\x0c') + a + sep + b + sep + c);
    seed("history_rows", "damaged-piece", std::string(1, '\0') + a + delimiter + "not|a message" + delimiter + c);
}

// The replies of replies(), with their sealed fields in the clear, marked for
// the target to seal (see SealedRepliesFuzz.cpp).
void sealedReplies() {
    const std::string key = "\x04", friendKey = "\x05", bob = "\x06", me = "\x07";
    auto sealed = [](const std::string& plain) { return "\x01" + plain; };
    auto one = [](MessageType type, const std::vector<std::string>& lines) {
        std::string reply(1, static_cast<char>(fuzz::replyTypeIndex(type)));
        for (std::size_t i = 0; i < lines.size(); ++i) reply += (i > 0 ? "\n" : "") + lines[i];
        return reply;
    };
    auto reply = [&](MessageType type, const std::vector<std::string>& lines) {
        seed("sealed_replies", "type-" + std::to_string(static_cast<unsigned>(type)), one(type, lines));
    };
    reply(MessageType::ChatMessage, {me, bob, key, "{m1}", sealed("hello"), sealed("10:00")});
    reply(MessageType::ReadReceipt, {me, bob, key, sealed("{m1}")});
    reply(MessageType::Typing, {me, bob, key, sealed("1")});
    reply(MessageType::Status, {key, bob, sealed("last seen: 2024-01-02 10:11:12")});
    reply(MessageType::Statuses, {key, "VEC_BEGIN", sealed(sha256Hex("bob") + ",online"), sealed("no comma"), "VEC_END"});
    reply(MessageType::CreateChatSuccess,
          {key, sealed("carol"), sealed("Carol"), sealed("false"), sealed("online"), friendKey});
    reply(MessageType::UserInfoSuccess,
          {key, sealed("bob"), sealed("Bob B"), sealed("online"), sealed("true"), friendKey, sealed("robert")});
    reply(MessageType::MyInfo, {key, sealed("me"), sealed("Me"), sealed("x"), sealed("false")});
    reply(MessageType::CheckLoginSuccess, {key, sealed("me2")});
    reply(MessageType::FindUserResults,
          {key, sealed("2"), sealed("carol"), sealed("Carol"), sealed("online"), sealed("false"), friendKey,
           sealed("dave"), sealed("Dave"), sealed("recently"), sealed("true"), friendKey});
    reply(MessageType::IncomingFile, {key, "{f1}", "{g}", me, bob, sealed("a\x02.txt"), "12", sealed("08:15"),
                                      sealed("caption"), "1"});
    reply(MessageType::NewVersion, {key, sealed("2.0.1")});

    // A stranger's message, then the sender's details under a new login; a
    // chat made twice; a group of two files announced one by one.
    const std::string sep(1, static_cast<char>(fuzz::kReplySeparator));
    const std::string stranger = sha256Hex("eve");
    seed("sealed_replies", "stranger-then-info",
         one(MessageType::ChatMessage, {me, stranger, key, "{s1}", sealed("hi"), sealed("09:00")}) + sep +
             one(MessageType::UserInfoSuccess,
                 {key, sealed("eve"), sealed("Eve"), sealed("online"), sealed("false"), friendKey, sealed("bob")}) +
             sep + one(MessageType::ChatMessage, {me, stranger, key, "{s1}", sealed("again"), sealed("09:01")}));
    seed("sealed_replies", "chat-twice",
         one(MessageType::CreateChatSuccess,
             {key, sealed("carol"), sealed("Carol"), sealed("false"), sealed("online"), friendKey}) +
             sep +
             one(MessageType::CreateChatSuccess,
                 {key, sealed("carol"), sealed("Carol"), sealed("false"), sealed("online"), friendKey}));
    seed("sealed_replies", "group-of-two",
         one(MessageType::IncomingFile,
             {key, "{f1}", "{g2}", me, bob, sealed("a.txt"), "12", sealed("08:15"), sealed("both"), "2"}) +
             sep +
             one(MessageType::IncomingFile,
                 {key, "{f2}", "{g2}", me, bob, sealed("b.txt"), "7", sealed("08:15"), sealed("both"), "2"}) +
             sep +
             one(MessageType::IncomingFile,
                 {key, "{f2}", "{g2}", me, bob, sealed("b.txt"), "7", sealed("08:15"), sealed("both"), "2"}));
}

// Password hashes as a profile holds them: sealed (under a key the target
// does not have), plain, and a sealed prefix with no record after it.
void sealedSecret() {
    seed("sealed_secret", "sealed", std::string(SecretStore::kSealedPrefix) +
                                        base64Encode(std::string(12, 'i') + "cipher text" + std::string(16, 't')));
    seed("sealed_secret", "plain-hash", sha256Hex("secret"));
    seed("sealed_secret", "prefix-only", SecretStore::kSealedPrefix);
}

// Texts to show, each after the byte that picks the limit: short, long in
// several scripts, pairs and marks at the cut, breaks, bytes that are no UTF-8.
void shownText() {
    auto text = [](const std::string& name, unsigned limit, const std::string& body) {
        seed("shown_text", name, std::string(1, static_cast<char>(limit)) + body);
    };
    std::string cjk, emoji, marks;
    for (int i = 0; i < 40; ++i) cjk += "\u65E5";
    for (int i = 0; i < 30; ++i) emoji += "\U0001F600";
    marks = "e";
    for (int i = 0; i < 40; ++i) marks += "\u0301";
    text("short", 20, "Alice");
    text("cjk", 16, cjk);
    text("pairs", 17, emoji);
    text("marks", 10, "ab" + marks + "cd");
    text("breaks", 30, "one\ntwo\r\nthree\u2028four\u0085five\vsix");
    text("stray", 12, std::string("a\xff\xc3(\xe2\x80") + cjk);
}

// Steps of (kind, group and file, count and sender): see FileHandoffFuzz.cpp.
void fileHandoff() {
    const auto steps = [](std::initializer_list<int> bytes) {
        std::string out;
        for (int b : bytes) out += static_cast<char>(b);
        return out;
    };
    // Files with their content: the first again before the second.
    seed("file_handoff", "content-again", steps({1, 0x00, 0x01, 2, 0x00, 0x01, 1, 0x04, 0x21}));
    // Notices of three, one twice, the last with a caption.
    seed("file_handoff", "notices-again", steps({0, 0x00, 0x02, 0, 0x04, 0x02, 0, 0x00, 0x02, 0, 0x08, 0x22}));
    // A notice, then its content by notice and with content mixed, then a load asked for.
    seed("file_handoff", "mixed-load", steps({0, 0x01, 0x01, 1, 0x05, 0x01, 3, 0x01, 0x01, 1, 0x01, 0x01}));
    // A load asked for, the file sent under another message (ids shared by groups).
    seed("file_handoff", "load-elsewhere", steps({0, 0x14, 0x00, 3, 0x14, 0x00, 1, 0x15, 0x00}));
    // A stranger's files, a count that changes, an avatar, an update file, another receiver.
    seed("file_handoff", "odd", steps({1, 0x02, 0x0A, 1, 0x06, 0x0B, 7, 0x00, 0x00, 17, 0x03, 0x00, 9, 0x13, 0x01}));
}

// Data folders for the auto-login readers (see AutoLoginInput.h): one
// profile that asks for auto-login, one that does not, damaged ones, several
// side by side, real profiles sealed under another key, odd names, what is no
// regular file, a huge file.
void autoLogin() {
    namespace al = fuzz::autologin;
    const auto bytes = [](std::initializer_list<int> list) {
        std::string out;
        for (int b : list) out += static_cast<char>(b);
        return out;
    };
    const auto u16 = [](std::size_t n) { return std::string{static_cast<char>(n >> 8), static_cast<char>(n & 0xff)}; };
    const auto raw = [&](int name, const std::string& content) {
        return bytes({al::kRaw, name}) + u16(content.size()) + content;
    };
    const auto crafted = [&](int name, int password, int login, int theme, const std::string& text, std::size_t pad) {
        return bytes({al::kCrafted, name, password, login, theme, static_cast<int>(text.size())}) + text + u16(pad);
    };
    const int keyThere = 1, ownAlice = al::kOwnAlice << 1, ownNobody = al::kOwnNobody << 1, dark = 8;
    seed("auto_login", "on", bytes({keyThere | ownNobody, al::kTemplate, 0, al::kOn, 0}));
    seed("auto_login", "off", bytes({keyThere | ownNobody, al::kTemplate, 1, al::kOff, 0}));
    seed("auto_login", "own-only", bytes({keyThere | ownAlice | dark, al::kTemplate, 0, al::kOn, 0}));
    seed("auto_login", "no-key", bytes({ownNobody, al::kTemplate, 0, al::kOn, 0, al::kTemplate, 4, al::kPlainHash, 0}));
    seed("auto_login", "damaged", bytes({keyThere | ownNobody, al::kTemplate, 0, al::kOn, 10, 0, 3}) + "\"}{[\\u00\x01\xff" +
                                      bytes({al::kTemplate, 5, al::kPlainHash, 4, 0x01, 0x00}) + "\"\":\"");
    seed("auto_login", "several",
         bytes({keyThere | ownAlice, al::kTemplate, 0, al::kOn, 0, al::kTemplate, 1, al::kOff, 0, al::kTemplate, 5,
                al::kPlainHash, 0}) +
             crafted(4, al::kPwSealed, al::kLoginLowerHex, al::kThemeText, "x", 0) +
             crafted(3, al::kPwLowerHex, al::kLoginAlice, al::kThemeTrue, "upper case suffix", 0));
    seed("auto_login", "forms",
         bytes({keyThere | ownNobody}) + crafted(4, al::kPwText, al::kLoginText, al::kThemeBool, "not a hash", 2) +
             crafted(6, al::kPwNumber, al::kLoginEscape, al::kThemeFalse, "", 0) +
             crafted(8, al::kPwNull, al::kLoginShort, al::kThemeAbsent, "", 0) +
             crafted(18, al::kPwEmpty, al::kLoginNumber, al::kThemeTrue, "", 0) +
             crafted(19, al::kPwUpperHex, al::kLoginAbsent, al::kThemeText, "true", 300));
    seed("auto_login", "odd-names",
         bytes({keyThere | ownNobody}) + crafted(7, al::kPwSealed, al::kLoginAlice, al::kThemeTrue, "ab", 0) +
             crafted(9, al::kPwSealed, al::kLoginAlice, al::kThemeTrue, "a", 0) +
             crafted(10, al::kPwUpperHex, al::kLoginAlice, al::kThemeTrue, "", 0) +
             crafted(11, al::kPwUpperHex, al::kLoginAlice, al::kThemeTrue, "", 0) +
             crafted(12, al::kPwUpperHex, al::kLoginAlice, al::kThemeTrue, "", 0) +
             crafted(13, al::kPwUpperHex, al::kLoginAlice, al::kThemeTrue, "", 0) +
             crafted(16, al::kPwLowerHex, al::kLoginAlice, al::kThemeFalse, "", 0) +
             crafted(17, al::kPwLowerHex, al::kLoginAlice, al::kThemeFalse, "", 0) +
             // made up: "Zz.-9" with ".json", then "zz" with none
             bytes({al::kCrafted, 24, 4, 51, 25, 62, 64, 61, al::kPwEmpty, al::kLoginAlice, al::kThemeTrue, 0, 0, 0}) +
             bytes({al::kCrafted, 27, 1, 25, 25, al::kPwEmpty, al::kLoginAlice, al::kThemeTrue, 0, 0, 0}));
    seed("auto_login", "not-files",
         bytes({keyThere | ownAlice, al::kDirectory, 4, al::kPipe, 6, al::kLink, 5, 1, al::kLink, 8, 0, al::kLink, 3,
                2, al::kLink, 0, 4, al::kLink, 7, 3, al::kLink, 19, 8, al::kTemplate, 1, al::kOn, 0}));
    seed("auto_login", "huge", bytes({keyThere | ownNobody, al::kHuge, 4, al::kOn, 0, al::kTemplate, 6, al::kOn, 0}));

    // Real profiles of another run, sealed under its key, which the target does not have.
    const auto& keys = testKey(testutil::kKey1024);
    CryptoPP::SecByteBlock account(32);
    for (std::size_t i = 0; i < account.size(); ++i) account[i] = static_cast<CryptoPP::byte>(i + 7);
    std::error_code ignored;
    fs::remove_all("Data_Kel_Varn", ignored);
    fs::remove("your_database.db", ignored);
    std::string folder(1, static_cast<char>(keyThere | ownNobody));
    for (const char* login : {"carol", "dave"}) {
        proftest::ProfileRun run(login, keys.publicKey, keys.privateKey, account);
        run.cm.theme = login[0] == 'c';
        run.addChat("bob", 0, 1, keys.publicKey);
        run.save();
        std::ifstream in(proftest::profilePath(sha256Hex(login)).toStdString(), std::ios::binary);
        folder += raw(login[0] == 'c' ? 0 : 1, std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    }
    seed("auto_login", "other-run", folder);
}

}  // namespace

int main(int argc, char** argv) {
    root = fs::absolute(argc > 1 ? argv[1] : ".");
    // The profile is written through the working folder; keep that out of the tree.
    char work[] = "/tmp/vesperin-seeds-XXXXXX";
    if (!mkdtemp(work)) return 1;
    fs::current_path(work);
    setenv("HOME", work, 1);
    setenv("VESPERIN_SECRET_BACKEND", "file", 1);
    frames();
    base64();
    messageText();
    keyText();
    updateSignature();
    fileReceiver();
    profile();
    replies();
    pictures();
    names();
    messageReader();
    historyRows();
    sealedReplies();
    sealedSecret();
    shownText();
    fileHandoff();
    autoLogin();
    fs::current_path(root);
    fs::remove_all(work);
    std::printf("seeds written under %s\n", root.c_str());
    return 0;
}
