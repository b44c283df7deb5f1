#pragma once

// What the save tests compare: the store's histories in plain text and the
// chats a profile loads into, and the change the crash tests make between
// two saves (shared with the child process that saves and is killed).

#include "ProfileTestUtil.h"
#include "StoreTestUtil.h"

#include "TestKeys.h"

#include <map>
#include <string>

namespace savetest {

using proftest::ProfileRun;

// LOGIN -> the history's plain text, for every row of the user's table.
inline std::map<std::string, std::string> storedTexts(const std::string& suffix,
                                                      const CryptoPP::InvertibleRSAFunction& key) {
    storetest::RawDb raw;
    std::map<std::string, std::string> out;
    for (const auto& row : raw.rows("SELECT LOGIN, MSGS, AES_KEY FROM MESSAGES_" + suffix)) {
        out[row[0]] = decryptAesGcmBase64(rsaDecrypt(key, row[2]), row[1]);
    }
    return out;
}

// LOGIN -> wrapped key: a row that is rewritten gets a new one.
inline std::map<std::string, std::string> storedKeys(const std::string& suffix) {
    storetest::RawDb raw;
    std::map<std::string, std::string> out;
    for (const auto& row : raw.rows("SELECT LOGIN, AES_KEY FROM MESSAGES_" + suffix)) out[row[0]] = row[1];
    return out;
}

// The chats of a loaded run, each as one text of its fields and messages.
inline std::map<std::string, std::string> chatsOf(ProfileRun& run) {
    std::map<std::string, std::string> out;
    for (const auto& [hash, chat] : run.owner.chatMap) {
        std::string s = chat->friendName + "|" + chat->lastMessage + "|" + std::to_string(chat->layoutIndex);
        for (const Message* m : chat->messages) s += "\n" + m->serialize();
        out[chat->friendLogin] = s;
    }
    return out;
}

// The profile every crash test starts from: three chats, saved once.
inline void makeOldState(ProfileRun& run) {
    run.cm.name = "Alice";
    for (const char* login : {"bob", "carol", "dave"}) {
        run.addChat(login, static_cast<int32_t>(run.owner.chatMap.size()), 3, testutil::testKey(1).publicKey);
    }
}

// The change between the two saves: two histories change (so the store's
// transaction holds two rows), a chat is added and the user's name changes.
// In two halves for the tests that save in between: the name and bob's new
// message, then another for bob, carol's read message and the new chat.
inline void applyFirstHalf(ProfileRun& run) {
    run.cm.name = "Alice Changed";
    Chat* bob = run.owner.chatMap.at(sha256Hex("bob"));
    auto* m = new Message;
    m->text = "the new message";
    m->time = "23:59";
    m->id = "{0000ABCD-0000-0000-0000-999999999999}";
    bob->messages.push_back(m);
    bob->lastMessage = m->text;
}
inline void applySecondHalf(ProfileRun& run) {
    Chat* bob = run.owner.chatMap.at(sha256Hex("bob"));
    auto* m = new Message;
    m->text = "the second new message";
    m->time = "23:59";
    m->id = "{0000ABCD-0000-0000-0000-999999999998}";
    bob->messages.push_back(m);
    bob->lastMessage = m->text;
    Chat* carol = run.owner.chatMap.at(sha256Hex("carol"));
    carol->messages.front()->isRead = true;
    carol->historyEdited();
    run.addChat("erin", 3, 2, testutil::testKey(1).publicKey);
}
inline void applyChange(ProfileRun& run) {
    applyFirstHalf(run);
    applySecondHalf(run);
}

// A friend's new login as the reply handler makes it: the chat moves to the
// new login's hash, then the profile follows.
inline void renameFriend(ProfileRun& run, const std::string& from, const std::string& to) {
    Chat* chat = run.owner.chatMap.at(sha256Hex(from));
    run.owner.chatMap.erase(sha256Hex(from));
    chat->friendLogin = to;
    run.owner.chatMap[sha256Hex(to)] = chat;
    run.cm.updateFriendLogin(from, to);
}

// The user's new login as the client makes it: the names change, then the profile's files follow.
inline void renameSelf(ProfileRun& run, const std::string& to) {
    const std::string from = run.cm.loginHash;
    run.cm.login = to;
    run.cm.loginHash = sha256Hex(to);
    run.cm.renameOwnProfile(from, run.cm.loginHash);
}

// A message arrives in the chat of login, so that the next save writes its history.
inline void addMessage(ProfileRun& run, const std::string& login, const std::string& text) {
    Chat* chat = run.owner.chatMap.at(sha256Hex(login));
    auto* m = new Message;
    m->text = text;
    m->time = "23:58";
    m->id = "{0000ABCD-0000-0000-0000-888888888888}";
    chat->messages.push_back(m);
    chat->lastMessage = text;
}

}  // namespace savetest
