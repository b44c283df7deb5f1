#pragma once

// The control channel of the random run's program build: one command a line
// on one descriptor, one answer a line on another ("ok ..." or "err ...").
// Commands act on the real widgets on the GUI thread as a user would; the
// agent also journals what the open pane has in view (sampled often and just
// before anything that moves the view), so that the checker can tell a read
// receipt for a row the user saw from one for a row never in view.

#include "Journal.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <set>
#include <string>

class ChatsWidget;
class Client;
class MainWindow;
class MessagingAreaComponent;
class QSocketNotifier;

namespace randomrun {

class Agent : public QObject {
public:
    Agent(MainWindow* window, Client* client, const Journal& journal, int inFd, int outFd);

private:
    void onReadable();
    void reply(const QString& text);
    QString run(const QStringList& words);  // a null string: the answer comes later
    void noteView();
    void dump(const QString& path);
    MessagingAreaComponent* paneOf(const QString& login);
    // As a click on the chat's entry; false when there is none.
    bool openChat(ChatsWidget* chats, const QString& login);
    // Runs act in a later turn with the friend's pane in front: opened first when it is not,
    // then after its first paint. False when there is no entry to open.
    bool inFront(ChatsWidget* chats, MessagingAreaComponent* pane, const QString& login, std::function<void()> act);
    void whenDialog(int timeoutMs, const QString& title, std::function<QString()> then);

    QPointer<MainWindow> window;
    Client* client;
    const Journal& journal;
    int inFd;
    int outFd;
    QSocketNotifier* notifier;
    QByteArray pending;
    std::set<std::string> viewed;    // message ids already journalled as in view
    std::set<std::string> nearView;  // and as just below it
    std::set<std::string> shown;   // chats opened in this run
    std::set<const MessagingAreaComponent*> hooked;  // panes whose view moves are sampled too
};

}  // namespace randomrun
