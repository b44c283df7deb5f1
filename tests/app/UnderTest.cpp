// The messenger with a control channel on file descriptors 3 (commands) and
// 4 (answers), for the program tests. Otherwise the same program.

#include "Controller.h"
#include "ui/window/Program.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    return runProgram(app, [](MainWindow* window, Client* client) {
        if (client) new Controller(window, client, 3, 4);
    });
}
