// Takes the single-instance guard for the key given as the only argument,
// reports the result on stdout ("held" or "running") and waits to be killed.
#include "platform/SingleInstance.h"

#include <QString>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    platform::SingleInstanceGuard guard(QString::fromLocal8Bit(argv[1]));
    bool running = guard.anotherInstanceRunning();
    std::printf("%s\n", running ? "running" : "held");
    std::fflush(stdout);
    for (;;) pause();
}
