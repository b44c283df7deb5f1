// Loads the profile in the working directory, makes the crash tests' change
// and saves it, killing itself with SIGKILL when the save passes the step
// named on the command line for the given time (counted from 1). A third
// argument picks another change: "profile", the user's name alone, so that
// the save writes no history; "rename", bob's new login "bob2" (watched from
// its start) and then a message to bob2; "message", only that message;
// "twice", the change in two halves, each handed to the save thread at once
// after it is made, so that the second is taken while the first is written;
// "between", the first half handed over, then bob's new login "bob2" and a
// message to bob2, so that the move runs between two writes;
// "self", the user's new login "alice2" and no save after it;
// "do:" and a list of steps, separated by ";", run in order before the save:
// "lock" and "unlock" (another connection's exclusive lock on the store),
// "load" (which must succeed), "failload" (which must fail; the profile is then
// set aside and a new key pair made, as the sign-in does), "chat:L" (a chat
// with L as the details reply makes it), "stranger:L" (a chat of sender L
// whose details have not arrived), "details:L" and "msg:L:TEXT".

#include "SaveTestUtil.h"
#include "StoreTestUtil.h"
#include "TestKeys.h"

#include "model/Chat.h"
#include "model/Message.h"
#include "security/AesCrypto.h"

#include "storage/SaveSteps.h"

#include <QtGlobal>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char* stopStep = nullptr;
int stopAt = 0;

void watch(const char* step) {
    if (std::strcmp(step, stopStep) == 0 && --stopAt == 0) ::kill(::getpid(), SIGKILL);
}

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

std::vector<std::string> split(const std::string& text, char at) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t pos; (pos = text.find(at, start)) != std::string::npos; start = pos + 1)
        out.push_back(text.substr(start, pos - start));
    out.push_back(text.substr(start));
    return out;
}

// Runs the steps of a "do:" list; false when one does not go as it must.
bool runSteps(savetest::ProfileRun& run, const std::string& list) {
    storetest::RawDb locker;
    for (const std::string& step : split(list, ';')) {
        const std::vector<std::string> part = split(step, ':');
        Chat* chat = part.size() > 1 && run.owner.chatMap.count(sha256Hex(part[1]))
                         ? run.owner.chatMap.at(sha256Hex(part[1]))
                         : nullptr;
        if (part[0] == "lock") {
            if (!locker.exec("PRAGMA busy_timeout = 0; BEGIN EXCLUSIVE;").empty()) return false;
        } else if (part[0] == "unlock") {
            locker.exec("ROLLBACK;");
        } else if (part[0] == "load") {
            if (!run.load()) return false;
        } else if (part[0] == "failload") {
            if (run.load()) return false;
            run.cm.setAsideUnreadableProfile(run.cm.loginHash);
            run.owner.publicKey = testutil::testKey(2).publicKey;
            run.owner.privateKey = testutil::testKey(2).privateKey;
        } else if (part[0] == "chat" && part.size() == 2) {
            if (chat == nullptr) run.addChat(part[1], 0, 0, testutil::testKey(1).publicKey);
        } else if (part[0] == "stranger" && part.size() == 2) {
            if (chat == nullptr) run.owner.chatMap[sha256Hex(part[1])] = new Chat;
        } else if (part[0] == "details" && part.size() == 2 && chat != nullptr) {
            chat->friendLogin = part[1];
            chat->friendName = "Name of " + part[1];
            chat->friendPublicKey = testutil::testKey(1).publicKey;
        } else if (part[0] == "msg" && part.size() == 3 && chat != nullptr) {
            auto* m = new Message;
            m->text = part[2];
            m->time = "23:57";
            m->id = "{" + part[2] + "}";
            chat->messages.push_back(m);
            chat->lastMessage = part[2];
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) return 2;
    const std::string mode = argc == 4 ? argv[3] : "";
    stopStep = argv[1];
    stopAt = std::atoi(argv[2]);
    qInstallMessageHandler(quiet);
    setenv("VESPERIN_SECRET_BACKEND", "file", 1);

    CryptoPP::SecByteBlock account(32);
    savetest::ProfileRun run("alice", testutil::testKey(0).publicKey, testutil::testKey(0).privateKey, account);
    if (mode.rfind("do:", 0) == 0) {
        if (!runSteps(run, mode.substr(3))) return 4;
        saveSteps::setWatcher(&watch);
        run.save();
        return 0;
    }
    if (!run.load()) return 3;
    saveSteps::setWatcher(&watch);
    if (mode == "profile") {
        run.cm.name = "Alice Changed";
    } else if (mode == "rename") {
        savetest::renameFriend(run, "bob", "bob2");
        savetest::addMessage(run, "bob2", "after the new login");
    } else if (mode == "between") {
        savetest::applyFirstHalf(run);
        run.saveLater();
        savetest::renameFriend(run, "bob", "bob2");
        savetest::addMessage(run, "bob2", "after the new login");
    } else if (mode == "self") {
        savetest::renameSelf(run, "alice2");
        run.cm.waitForSaves();
        return 0;
    } else if (mode == "message") {
        savetest::addMessage(run, "bob2", "after the new login");
    } else if (mode == "twice") {
        savetest::applyFirstHalf(run);
        run.saveLater();
        savetest::applySecondHalf(run);
        run.saveLater();
        run.cm.waitForSaves();
        return 0;
    } else {
        savetest::applyChange(run);
    }
    run.save();
    return 0;
}
