#pragma once

class Client;
class MainWindow;

namespace startup {

// How often the window looks for a connection that came up after the
// start-up wait.
constexpr int kLateConnectionPollMs = 100;
constexpr int kStartupWaitMs = 1500;

// Connected: a stored sign-in is sent (the reply picks the screen), else the
// sign-in screen is shown. Not connected: nothing is shown yet; once the
// connection comes up the same step runs, unless a dialog or screen came first.
void beginSession(MainWindow& window, Client& client, bool connected);

}  // namespace startup
