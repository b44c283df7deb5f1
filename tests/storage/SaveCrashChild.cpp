// Loads the profile in the working directory, makes the crash tests' change
// and saves it, killing itself with SIGKILL when the save passes the step
// named on the command line for the given time (counted from 1). A third
// argument picks another change: "profile", the user's name alone, so that
// the save writes no history; "rename", bob's new login "bob2" (watched from
// its start) and then a message to bob2; "message", only that message.

#include "SaveTestUtil.h"

#include "storage/SaveSteps.h"

#include <QtGlobal>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

const char* stopStep = nullptr;
int stopAt = 0;

void watch(const char* step) {
    if (std::strcmp(step, stopStep) == 0 && --stopAt == 0) ::kill(::getpid(), SIGKILL);
}

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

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
    if (!run.load()) return 3;
    saveSteps::setWatcher(&watch);
    if (mode == "profile") {
        run.cm.name = "Alice Changed";
    } else if (mode == "rename") {
        savetest::renameFriend(run, "bob", "bob2");
        savetest::addMessage(run, "bob2", "after the new login");
    } else if (mode == "message") {
        savetest::addMessage(run, "bob2", "after the new login");
    } else {
        savetest::applyChange(run);
    }
    run.save();
    return 0;
}
