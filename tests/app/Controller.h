#pragma once

// The control channel of the program build that tests drive: one command a
// line on one file descriptor, one answer a line ("ok ..." or "err ...") on
// another. Every command acts on the real widgets, on the GUI thread, the way
// a user would (typing into edits, clicking buttons); "wait" commands poll a
// condition on the GUI thread until it holds or their time is up (the time
// given, scaled by VESPERIN_TEST_TIMEOUT_SCALE as the tests' own waits are).

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class Client;
class MainWindow;
class QSocketNotifier;
class QTimer;

class Controller : public QObject {
public:
    Controller(MainWindow* window, Client* client, int inFd, int outFd);

private:
    void onReadable();
    void handle(const QString& line);
    void reply(const QString& text);
    QString run(const QStringList& words);  // empty: the answer comes later
    void startWait(int timeoutMs, std::function<bool()> condition, const QString& what);

    QPointer<MainWindow> window;
    Client* client;
    int inFd;
    int outFd;
    QSocketNotifier* notifier;
    QByteArray pending;
    QTimer* waitTimer = nullptr;
};
