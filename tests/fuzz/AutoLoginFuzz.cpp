// The auto-login scan at start-up and the save's look for another profile
// that asks for it, over a data folder of files the program did not just
// write: its own profiles, damaged ones, junk, odd names, folders, pipes,
// links and a very large file. See AutoLoginInput.h for how an input becomes
// the folder.

#include "AutoLoginInput.h"
#include "FuzzSupport.h"
#include "QuietProfileTarget.h"
#include "ProfileTestUtil.h"
#include "TestKeys.h"
#include "platform/SecretStore.h"
#include "storage/ConfigManager.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QtGlobal>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace fuzz::autologin;

const char* const kFolder = "Data_Kel_Varn";
const std::string kLoginBefore = "login before the scan";
const std::string kPasswordBefore = "password before the scan";

// Made once, by the program's own writer and sealer: the templates, the
// sealing key they were sealed under, and what each sealed text opens to.
struct Made {
    std::string templates[kTemplateCount];
    std::string keyFile;
    std::vector<std::string> sealed;
    std::map<std::string, std::string> opens;
};

Made& made() {
    static Made m;
    return m;
}

std::string readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeWhole(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void makeTemplates() {
    const fuzz::WorkDir::Input input;
    const auto& keys = testutil::testKey(testutil::kKey1024);
    CryptoPP::SecByteBlock account(32);
    for (std::size_t i = 0; i < account.size(); ++i) account[i] = static_cast<CryptoPP::byte>(i + 1);
    Made& m = made();
    std::string alicePassword;
    {
        proftest::ProfileRun alice("alice", keys.publicKey, keys.privateKey, account);
        alice.cm.name = "Alice";
        alice.addChat("bob", 0, 1, keys.publicKey);
        alice.save();
        alicePassword = alice.cm.passwordHash;
        m.templates[kOn] = readWhole(proftest::profilePath(aliceHash()).toStdString());
    }
    {
        // Saved beside alice's, which asks for auto-login: written without a password hash.
        proftest::ProfileRun bob("bob", keys.publicKey, keys.privateKey, account);
        bob.cm.theme = false;
        bob.save();
        m.templates[kOff] = readWhole(proftest::profilePath(bobHash()).toStdString());
    }
    QJsonObject plain = QJsonDocument::fromJson(QByteArray::fromStdString(m.templates[kOn])).object();
    m.opens[plain.value("my_password_hash").toString().toStdString()] = alicePassword;
    plain.insert("my_password_hash", QString::fromStdString(alicePassword));
    plain.insert("theme", "false");
    m.templates[kPlainHash] = QJsonDocument(plain).toJson().toStdString();

    for (const std::string& secret : {std::string("a secret"), sha256Hex("x"), std::string()}) {
        const std::optional<std::string> sealed = SecretStore::seal(secret);
        if (!sealed) fuzz::fail("no sealing key", __FILE__, __LINE__);
        m.sealed.push_back(*sealed);
        m.opens[*sealed] = secret;
    }
    m.keyFile = readWhole(SecretStore::keyFilePath());
    FUZZ_EXPECT(!m.keyFile.empty() && m.opens.size() == 4);
}

class Input {
public:
    Input(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    unsigned u16() {
        const unsigned high = byte();
        return (high << 8) | byte();
    }
    std::string bytes(std::size_t n) {
        n = std::min(n, size_ - std::min(at_, size_));
        std::string out(reinterpret_cast<const char*>(data_ + at_), n);
        at_ += n;
        return out;
    }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// One entry of the folder as the input made it.
struct File {
    enum Type { Regular, Folder, Pipe, Link } type = Regular;
    std::string name;
    std::string bytes;       // Regular: what was written (the start of a huge one)
    std::uint64_t size = 0;  // Regular
    std::string target;      // Link
};

std::string nameOf(Input& in) {
    const uint8_t choice = in.byte();
    if (choice < kNameCount) return fileName(choice);
    static const char kStemChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-";
    const std::size_t length = 1 + in.byte() % 16;
    std::string stem;
    for (std::size_t i = 0; i < length; ++i) stem += kStemChars[in.byte() % (sizeof kStemChars - 1)];
    return stem + madeUpSuffix(choice);
}

std::string templateBody(Input& in) {
    std::string bytes = made().templates[in.byte() % kTemplateCount];
    const std::size_t damage = in.byte();
    if (damage > 0) {
        const std::size_t at = in.u16() % bytes.size();
        const std::string with = in.bytes(damage);
        bytes.replace(at, std::min(with.size(), bytes.size() - at), with);
    }
    return bytes;
}

std::string craftedBody(Input& in) {
    const uint8_t password = in.byte() % kPasswordCount;
    const uint8_t login = in.byte() % kLoginCount;
    const uint8_t theme = in.byte() % kThemeCount;
    const std::string raw = in.bytes(in.byte());
    const std::size_t spaces = std::size_t{16} * in.u16();
    const QString text = QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
    const auto q = [](const std::string& s) { return QString::fromStdString(s); };

    QJsonObject o;
    switch (password) {
    case kPwEmpty: o.insert("my_password_hash", ""); break;
    case kPwUpperHex: o.insert("my_password_hash", q(sha256Hex(raw))); break;
    case kPwLowerHex: o.insert("my_password_hash", q(lower(sha256Hex(raw)))); break;
    case kPwSealed: o.insert("my_password_hash", q(made().sealed[raw.size() % made().sealed.size()])); break;
    case kPwText: o.insert("my_password_hash", text); break;
    case kPwNumber: o.insert("my_password_hash", 7); break;
    case kPwNull: o.insert("my_password_hash", QJsonValue::Null); break;
    default: break;
    }
    switch (login) {
    case kLoginAlice: o.insert("my_login_hash", q(aliceHash())); break;
    case kLoginLowerHex: o.insert("my_login_hash", q(lower(sha256Hex(raw)))); break;
    case kLoginText: o.insert("my_login_hash", text); break;
    case kLoginEscape: o.insert("my_login_hash", "../../elsewhere"); break;
    case kLoginNumber: o.insert("my_login_hash", 64); break;
    case kLoginShort: o.insert("my_login_hash", q(aliceHash().substr(1))); break;
    default: break;
    }
    switch (theme) {
    case kThemeTrue: o.insert("theme", "true"); break;
    case kThemeFalse: o.insert("theme", "false"); break;
    case kThemeText: o.insert("theme", text); break;
    case kThemeBool: o.insert("theme", true); break;
    default: break;
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString() + std::string(spaces, ' ');
}

// Reads one file record and makes it in the folder; false when the input
// names a file twice or a name no file can have.
bool makeFile(Input& in, std::vector<File>& files) {
    File f;
    const uint8_t kind = in.byte() % kKindCount;
    f.name = nameOf(in);
    switch (kind) {
    case kTemplate: f.bytes = templateBody(in); break;
    case kRaw: f.bytes = in.bytes(in.u16()); break;
    case kCrafted: f.bytes = craftedBody(in); break;
    case kDirectory: f.type = File::Folder; break;
    case kPipe: f.type = File::Pipe; break;
    case kLink: {
        f.type = File::Link;
        const uint8_t c = in.byte();
        f.target = c < kLinkOutsideCount || files.empty() ? linkOutside(c % kLinkOutsideCount)
                                                          : files[c % files.size()].name;
        break;
    }
    default: f.bytes = templateBody(in); break;
    }
    f.size = kind == kHuge ? kHugeSize : f.bytes.size();
    if (f.name == "." || f.name == "..") return false;
    for (const File& other : files)
        if (other.name == f.name) return false;

    const fs::path path = fs::path(kFolder) / f.name;
    std::error_code error;
    switch (f.type) {
    case File::Regular:
        writeWhole(path, f.bytes);
        if (kind == kHuge) fs::resize_file(path, f.size, error);  // sparse: costs no memory
        break;
    case File::Folder: fs::create_directory(path, error); break;
    case File::Pipe: error.assign(::mkfifo(path.c_str(), 0600) == 0 ? 0 : errno, std::generic_category()); break;
    case File::Link: fs::create_symlink(f.target, path, error); break;
    }
    if (error) fuzz::fail(("could not make " + f.name + ": " + error.message()).c_str(), __FILE__, __LINE__);
    files.push_back(std::move(f));
    return true;
}

// The regular file a name reaches, following links; null for anything else.
const File* reached(const std::vector<File>& files, const std::string& name, int depth = 0) {
    if (depth > 8) return nullptr;  // a loop
    for (const File& f : files) {
        if (f.name != name) continue;
        if (f.type == File::Regular) return &f;
        if (f.type == File::Link) return reached(files, f.target, depth + 1);
        return nullptr;
    }
    return nullptr;  // outside the folder's files, or missing
}

QString qname(const File& f) { return QString::fromStdString(f.name); }

// What the scan may read: a regular file, or a link to one, not hidden,
// named "*.json" in any case.
const File* listed(const std::vector<File>& files, const File& f) {
    if (f.name[0] == '.' || !qname(f).endsWith(".json", Qt::CaseInsensitive)) return nullptr;
    return reached(files, f.name);
}

// The profile a file holds when it is one that asks for auto-login: a JSON
// object with a password hash, under the readers' size limit.
std::optional<QJsonObject> asksForAutoLogin(const std::vector<File>& files, const File& f) {
    const File* content = listed(files, f);
    if (content == nullptr || content->size > ConfigManager::kAutoLoginReadLimit) return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(content->bytes));
    if (!doc.isObject() || !doc.object().contains("my_password_hash")) return std::nullopt;
    return doc.object();
}

bool hex64(const std::string& s) {
    if (s.size() != 64) return false;
    for (const char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

// Everything under the work folder as lstat sees it, with the bytes of
// regular files that are not huge: a scan must leave it all as it was.
std::map<std::string, std::string> snapshot() {
    std::map<std::string, std::string> out;
    const fs::path root = fuzz::WorkDir::instance().path();
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        const fs::path path = it->path();
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        std::string state = std::to_string(st.st_mode) + ' ' + std::to_string(st.st_ino) + ' ' +
                            std::to_string(st.st_size) + ' ' + std::to_string(st.st_mtim.tv_sec) + '.' +
                            std::to_string(st.st_mtim.tv_nsec) + ' ' + std::to_string(st.st_ctim.tv_sec) + '.' +
                            std::to_string(st.st_ctim.tv_nsec);
        if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) < kHugeSize) state += readWhole(path);
        if (S_ISLNK(st.st_mode)) state += fs::read_symlink(path, error).string();
        out[path.lexically_relative(root).string()] = state;
    }
    return out;
}

std::string ownHashOf(uint8_t choice) {
    switch (choice) {
    case kOwnAlice: return aliceHash();
    case kOwnBob: return bobHash();
    case kOwnNobody: return sha256Hex("nobody");
    default: return "";
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::setUpQuietProfileTarget();
    makeTemplates();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const fuzz::WorkDir::Input workDir;
    Input in(data, size);
    const uint8_t head = in.byte();
    const bool keyThere = (head & 1) != 0;
    const std::string ownHash = ownHashOf((head >> 1) & 3);
    const bool themeBefore = (head & 8) != 0;
    if (keyThere) {
        const fs::path keyFile = SecretStore::keyFilePath();
        fs::create_directories(keyFile.parent_path());
        writeWhole(keyFile, made().keyFile);
        fs::permissions(keyFile, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    }
    fs::create_directory(kFolder);
    fs::permissions(kFolder, fs::perms::owner_all, fs::perm_options::replace);
    std::vector<File> files;
    for (int i = 0; i < 4 * kMaxFiles && !in.empty() && files.size() < static_cast<std::size_t>(kMaxFiles); ++i)
        makeFile(in, files);

    std::vector<const File*> asking;
    for (const File& f : files)
        if (asksForAutoLogin(files, f)) asking.push_back(&f);
    const auto before = snapshot();

    // The start-up's scan takes the first file by name, case aside, that asks for auto-login.
    ConfigManager scan;
    scan.loginHash = kLoginBefore;
    scan.passwordHash = kPasswordBefore;
    scan.theme = themeBefore;
    const bool found = scan.findAutoLoginFile();
    FUZZ_EXPECT(found == !asking.empty());
    std::optional<QJsonObject> profile;
    if (found) {
        const fs::path chosen(scan.autoLoginFilePath);
        FUZZ_EXPECT(fs::equivalent(chosen.parent_path(), kFolder));
        const File* file = nullptr;
        for (const File* f : asking)
            if (f->name == chosen.filename().string()) file = f;
        FUZZ_EXPECT(file != nullptr);
        for (const File* f : asking) FUZZ_EXPECT(QString::compare(qname(*file), qname(*f), Qt::CaseInsensitive) <= 0);
        profile = asksForAutoLogin(files, *file);
    }

    // The readers take from that file only, and only values of the form the sign-in expects.
    scan.readAutoLoginLoginHash();
    scan.readAutoLoginTheme();
    scan.readAutoLoginPasswordHash();
    std::string login = kLoginBefore, password = kPasswordBefore;
    bool theme = themeBefore;
    if (profile) {
        const QJsonValue l = profile->value("my_login_hash");
        if (l.isString() && hex64(l.toString().toStdString())) login = l.toString().toStdString();
        if (profile->contains("theme")) theme = profile->value("theme") == QJsonValue("true");
        const QJsonValue p = profile->value("my_password_hash");
        const std::string stored = p.isString() ? p.toString().toStdString() : std::string();
        const auto opened = made().opens.find(stored);
        if (hex64(stored)) password = stored;
        else if (keyThere && opened != made().opens.end()) password = opened->second;
    }
    FUZZ_EXPECT(scan.loginHash == login);
    FUZZ_EXPECT(scan.theme == theme);
    FUZZ_EXPECT(scan.passwordHash == password);

    // The save's question passes over the own profile, by its name and by links to it.
    ConfigManager own;
    own.loginHash = ownHash;
    const std::string ownName = ownHash + ".json";
    const File* ownContent = reached(files, ownName);
    bool other = false;
    for (const File* f : asking)
        other = other || (f->name != ownName && (ownContent == nullptr || reached(files, f->name) != ownContent));
    FUZZ_EXPECT(own.otherProfileHasAutoLogin() == other);

    // Reading changed, made and removed nothing, the sealing key included.
    FUZZ_EXPECT(snapshot() == before);
    return 0;
}
