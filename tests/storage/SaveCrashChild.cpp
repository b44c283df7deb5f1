// Loads the profile in the working directory, makes the crash tests' change
// and saves it, killing itself with SIGKILL when the save passes the step
// named on the command line for the given time (counted from 1). With a third
// argument "profile" the change is the user's name alone, so that the save
// writes no history.

#include "SaveTestUtil.h"

#include "storage/SaveSteps.h"

#include <QtGlobal>

#include <csignal>
#include <cstdlib>
#include <cstring>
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
    const bool profileOnly = argc == 4 && std::strcmp(argv[3], "profile") == 0;
    stopStep = argv[1];
    stopAt = std::atoi(argv[2]);
    qInstallMessageHandler(quiet);
    setenv("VESPERIN_SECRET_BACKEND", "file", 1);

    CryptoPP::SecByteBlock account(32);
    savetest::ProfileRun run("alice", testutil::testKey(0).publicKey, testutil::testKey(0).privateKey, account);
    if (!run.load()) return 3;
    if (profileOnly) {
        run.cm.name = "Alice Changed";
    } else {
        savetest::applyChange(run);
    }
    saveSteps::setWatcher(&watch);
    run.save();
    return 0;
}
