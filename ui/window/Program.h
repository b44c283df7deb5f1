#pragma once

#include <functional>

class Client;
class MainWindow;
class QApplication;

// The messenger's start-up, event loop and end, for an application made by
// the caller. started, when given, runs once the window and the client exist,
// before the event loop (a test build attaches its own controls there).
int runProgram(QApplication& app, const std::function<void(MainWindow*, Client*)>& started = {});
