// The messenger with the random run's control channel on descriptors 3
// (commands) and 4 (answers), and its journal at VESPERIN_RANDOM_JOURNAL.
// Otherwise the same program.

#include "Agent.h"
#include "JournalingWorker.h"

#include "client/Client.h"
#include "ui/window/Program.h"

#include <QApplication>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const char* path = std::getenv("VESPERIN_RANDOM_JOURNAL");
    static randomrun::Journal journal(path ? path : "journal.log");
    return runProgram(app, [](MainWindow* window, Client* client) {
        if (!client) return;
        // Kept past runProgram's end: the client's threads may report until they stop.
        auto* worker = new randomrun::JournalingWorker(client->workerUI(), client, journal);
        client->setWorkerUI(worker);
        new randomrun::Agent(window, client, journal, 3, 4);
    });
}
