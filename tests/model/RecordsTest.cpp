/*
 * Checks the plain model records: a new Chat's empty defaults and its unread filter, and
 * FriendInfo's copy of a public key. It also checks Avatar, which reads a file written by
 * encryptAesGcmToBase64 and decrypts it with the key it is given. The avatar tests share a fixture
 * that makes a key and writes such files, then check the decrypted data, both sizes and the exact
 * stderr line on each failure. renameAvatarFile takes bare file names, and must report a missing
 * source or a blocked target on stderr instead of throwing.
 */
#include "model/Avatar.h"
#include "model/Chat.h"
#include "model/FriendInfo.h"
#include "model/Utils.h"
#include "security/AesCrypto.h"

#include "TempDir.h"
#include "TestKeys.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Returns an owning raw pointer, which the tests hand to a Chat's messages.
Message* makeMessage(bool mine, bool read) {
    auto* m = new Message;
    m->isMine = mine;
    m->isRead = read;
    return m;
}

TEST(ChatTest, NewChatIsUnplacedAndEmpty) {
    Chat chat;
    EXPECT_EQ(chat.layoutIndex, 100000);
    EXPECT_TRUE(chat.messages.empty());
    EXPECT_EQ(chat.avatar, nullptr);
    EXPECT_FALSE(chat.hasAvatar);
    // A zero modulus and exponent mean no friend key has been set.
    EXPECT_EQ(chat.friendPublicKey.GetModulus(), CryptoPP::Integer::Zero());
    EXPECT_EQ(chat.friendPublicKey.GetPublicExponent(), CryptoPP::Integer::Zero());
    EXPECT_EQ(chat.chatKey.size(), 0u);
    EXPECT_TRUE(chat.unreadMessages().empty());
}

TEST(ChatTest, UnreadMessagesAreReceivedAndUnreadOnlyInOrder) {
    // Deleting the chat frees every message and the avatar (the sanitizer build
    // reports a leak or a double free).
    Chat chat;
    Message* ownUnread = makeMessage(true, false);
    Message* receivedRead = makeMessage(false, true);
    Message* receivedUnread1 = makeMessage(false, false);
    Message* ownRead = makeMessage(true, true);
    Message* receivedUnread2 = makeMessage(false, false);
    chat.messages = {ownUnread, receivedRead, receivedUnread1, ownRead, receivedUnread2};
    chat.avatar = new Avatar;
    // Only messages that are neither mine nor read count, kept in history order: here indices 2
    // and 4.
    EXPECT_EQ(chat.unreadMessages(), (std::vector<Message*>{receivedUnread1, receivedUnread2}));
    EXPECT_TRUE(chat.hasUnread());
    receivedUnread1->isRead = receivedUnread2->isRead = true;
    EXPECT_FALSE(chat.hasUnread()) << "an own message not read is no unread one";
}

TEST(FriendInfoTest, SetPublicKeyCopiesModulusAndExponent) {
    const CryptoPP::RSAFunction& k = testutil::testKey(testutil::kKey1024).publicKey;
    FriendInfo info;
    EXPECT_EQ(info.getAvatar(), nullptr);
    info.setPublicKey(k);
    EXPECT_EQ(info.getPublicKey().GetModulus(), k.GetModulus());
    EXPECT_EQ(info.getPublicKey().GetPublicExponent(), k.GetPublicExponent());
}

class AvatarTest : public testutil::TempDirTest {
protected:
    // Each test gets its own key from generateAesKey.
    AvatarTest() { generateAesKey(key); }

    // An avatar file as the writers make it: one encrypted text field of the picture.
    std::string writeAvatar(const std::string& hash, const std::string& png) {
        // Files are named by hash plus .qmr inside the data folder. The rename tests later reach
        // the same files as Data_Kel_Varn/<name>.
        std::string path = getDataFolder() + "/" + hash + ".qmr";
        // Kept so that tests can compare fileSize with the length of the stored text.
        encrypted = encryptAesGcmToBase64(key, png);
        testutil::writeFile(path, encrypted);
        return path;
    }

    CryptoPP::SecByteBlock key;
    std::string encrypted;
    // 8 + 300 + 4 = 312 bytes, compared byte for byte after decryption, embedded zeros included.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, '\0') + "IEND";
};

TEST_F(AvatarTest, EmptyPathLeavesAnEmptyAvatar) {
    Avatar a(key, "");
    EXPECT_TRUE(a.data.empty());
    EXPECT_EQ(a.size, 0u);
    EXPECT_EQ(a.fileSize, 0u);
    // An empty path reads nothing and must not create the data folder.
    EXPECT_FALSE(fs::exists("Data_Kel_Varn"));
}

TEST_F(AvatarTest, DecryptsThePictureUnderTheKey) {
    std::string path = writeAvatar(std::string(64, 'A'), png);
    Avatar a(key, path);
    EXPECT_EQ(a.path, path);
    EXPECT_EQ(a.data, png);
    EXPECT_EQ(a.size, png.size());
    // size counts the decrypted picture, and fileSize counts the encrypted text on disk.
    EXPECT_EQ(a.fileSize, encrypted.size());
}

TEST_F(AvatarTest, WrongKeyOrGarbageGivesSizeZeroAndTheErrorLine) {
    std::string path = writeAvatar(std::string(64, 'B'), png);
    CryptoPP::SecByteBlock other;
    generateAesKey(other);

    testing::internal::CaptureStderr();
    Avatar a(other, path);
    // A failed decryption writes this one line and sets size to 0, but still records the file's
    // length.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "error (avatar)\n");
    EXPECT_EQ(a.size, 0u);
    EXPECT_EQ(a.fileSize, encrypted.size());

    testutil::writeFile(path, "not base64 at all!");
    testing::internal::CaptureStderr();
    Avatar b(key, path);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "error (avatar)\n");
    EXPECT_EQ(b.size, 0u);
    // 18 is the length of the garbage text written just above.
    EXPECT_EQ(b.fileSize, 18u);
}

TEST_F(AvatarTest, MissingFileIsSilent) {
    testing::internal::CaptureStderr();
    Avatar a(key, "./Data_Kel_Varn/none.qmr");
    // A missing file, unlike a bad one, writes no line at all.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(a.size, 0u);
    EXPECT_EQ(a.fileSize, 0u);
}

TEST_F(AvatarTest, ReloadAfterTheFileChanged) {
    std::string path = writeAvatar(std::string(64, 'C'), "first");
    Avatar a(key, path);
    ASSERT_EQ(a.data, "first");
    writeAvatar(std::string(64, 'C'), png);
    // Re-reads the path kept from construction with the key given now, replacing data and size.
    a.loadFromFile(key);
    EXPECT_EQ(a.data, png);
    EXPECT_EQ(a.size, png.size());
}

TEST_F(AvatarTest, RenameMovesInsideTheDataFolder) {
    const std::string oldName = std::string(64, 'D') + ".qmr";
    const std::string newName = std::string(64, 'E') + ".qmr";
    writeAvatar(std::string(64, 'D'), png);

    // Takes names relative to the data folder, not paths.
    renameAvatarFile(oldName, newName);
    EXPECT_FALSE(fs::exists("Data_Kel_Varn/" + oldName));
    EXPECT_EQ(testutil::readFile("Data_Kel_Varn/" + newName), encrypted);
}

TEST_F(AvatarTest, RenameOfAMissingFileOnlyWritesTheErrorLine) {
    const std::string newName = std::string(64, 'E') + ".qmr";
    testutil::writeFile("Data_Kel_Varn/" + newName, "keep");
    testing::internal::CaptureStderr();
    renameAvatarFile(std::string(64, 'D') + ".qmr", newName);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "error on renaming an Avatar\n");
    // A missing source must leave an existing target untouched.
    EXPECT_EQ(testutil::readFile("Data_Kel_Varn/" + newName), "keep");
}

}  // namespace

namespace {

TEST_F(AvatarTest, RenameOntoAFolderIsLoggedNotThrown) {
    const std::string oldName = std::string(64, 'D') + ".qmr";
    const std::string newName = std::string(64, 'E') + ".qmr";
    writeAvatar(std::string(64, 'D'), png);
    // A non-empty folder at the target makes the rename fail.
    fs::create_directories("Data_Kel_Varn/" + newName + "/inside");
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(renameAvatarFile(oldName, newName));
    // Only the prefix is matched. The old file must still hold its encrypted text.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("error on renaming an Avatar: "), std::string::npos);
    EXPECT_EQ(testutil::readFile("Data_Kel_Varn/" + oldName), encrypted);
}

}  // namespace
