#pragma once

// A chat screen over a recording client, in a temporary working directory:
// the window is made as main() makes it, with chats already in the client.

#include "RecordingClient.h"
#include "TempDir.h"
#include "Timeouts.h"
#include "client/WorkerUI.h"
#include "model/Chat.h"
#include "model/Message.h"
#include "security/AesCrypto.h"
#include "storage/ConfigManager.h"
#include "ui/chats/ChatComponent.h"
#include "ui/chats/ChatsListComponent.h"
#include "ui/chats/ChatsWidget.h"
#include "ui/common/MetaTypes.h"
#include "ui/window/AppHooks.h"
#include "ui/window/MainWindow.h"
#include "ui/window/WorkerQt.h"

#include <QApplication>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace windowtest {

// The recording client, whose connection flag a test can raise.
class WindowClient : public testutil::RecordingClient {
public:
    explicit WindowClient(bool forward) : RecordingClient(forward) {}
    ~WindowClient() override { stopThreads(); }
    void connectedForTest(bool up) { connected = up; }

    // True: the message and file senders throw, as with a friend key that does not work;
    // the file senders, as the real ones, lock the profile button first.
    bool sendersThrow = false;
    void sendChatMessage(const CryptoPP::RSAFunction& key, const std::string& login, Message* message) override {
        RecordingClient::sendChatMessage(key, login, message);
        if (sendersThrow) throw std::runtime_error("no usable key");
    }
    void sendFiles(Message* message) override {
        RecordingClient::sendFiles(message);
        throwAfterTheLock();
    }
    void resendFiles(Message* message) override {
        RecordingClient::resendFiles(message);
        throwAfterTheLock();
    }

private:
    void throwAfterTheLock() {
        if (!sendersThrow) return;
        if (WorkerUI* worker = workerUI()) worker->disableProfileButton();
        throw std::runtime_error("no usable key");
    }
};

// Counts the profile saves instead of writing one; can be told to fail.
class CountingWindow : public MainWindow {
public:
    int saves = 0;
    bool saveThrows = false;

protected:
    void writeProfile() override {
        ++saves;
        if (saveThrows) throw std::runtime_error("disk full");
    }
};

class WindowTest : public testutil::TempDirTest {
protected:
    void SetUp() override {
        registerMetaTypes();
        quits = 0;
        launches.clear();
        hooks = std::make_unique<apphooks::ScopedHooks>(apphooks::Hooks{
            [this] { ++quits; },
            [this](const QString& program, const QStringList& args) {
                launches.push_back(program + " " + args.join(' '));
                return launchSucceeds;
            },
            [] { return qint64(4242); }});
        client = std::make_unique<WindowClient>(forwardSenders());
        window = new CountingWindow();
        // Not the desktop's preference: every test starts dark.
        window->setCurrentTheme(Theme::DARK);
        window->setConfigManager(client->getConfigManager());
        window->setClient(client.get());
        worker = window->createWorker();
        client->getConfigManager()->login = "me_user";
        client->getConfigManager()->name = "Me";
        client->isNewUser = false;
    }

    // True: the real senders run too (their requests are captured), so removeChat really frees the chat.
    virtual bool forwardSenders() const { return false; }

    void TearDown() override {
        worker->detach();
        delete window.data();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        client->setWorkerUI(nullptr);
        client.reset();
        hooks.reset();
    }

    // A chat with the friend login, at the given place in the list.
    Chat* addChat(const std::string& login, int layoutIndex, int messages = 0, bool read = true) {
        auto* chat = new Chat;
        chat->friendLogin = login;
        chat->friendName = "Name of " + login;
        chat->friendLastSeen = "last seen: 01.01 10:00";
        chat->layoutIndex = layoutIndex;
        for (int i = 0; i < messages; ++i) {
            auto* m = new Message;
            m->text = "message " + std::to_string(i) + " from " + login;
            m->time = "10:0" + std::to_string(i % 10);
            m->id = "{00000000-0000-0000-0000-" + std::to_string(100000000000 + i) + "}";
            m->isRead = read;
            m->isMine = false;
            chat->messages.push_back(m);
        }
        auto lock = client->lockState();
        client->chats()[sha256Hex(login)] = chat;
        return chat;
    }

    ChatsWidget* openChatScreen(QSize size = QSize(1200, 700)) {
        window->setupChatsWidget();
        window->resize(size);
        window->show();
        QCoreApplication::processEvents();
        return window->getChatsWidget();
    }

    ChatsListComponent* list() { return window->getChatsWidget()->getChatsListComponent(); }

    ChatComponent* entryOf(const std::string& login) {
        for (ChatComponent* e : list()->getChatComponents())
            if (e->getChat()->friendLogin == login) return e;
        return nullptr;
    }

    std::vector<std::string> namesInListOrder() {
        std::vector<std::string> names;
        for (ChatComponent* e : list()->entriesInListOrder()) names.push_back(e->getChat()->friendLogin);
        return names;
    }

    std::vector<std::string> statuses() {
        std::vector<std::string> out;
        for (const auto& c : client->calls())
            if (c.name == "broadcastStatus") out.push_back(c.args.at(0));
        return out;
    }

    // `count` messages from the chat's friend ("<text> <i>", ids from the eight hex digits of
    // idPrefix), each stored in the chat and handed to the window from another thread, as the
    // delivery thread does.
    std::vector<Message*> receive(Chat* chat, int count, const std::string& idPrefix,
                                  const std::string& text = "news", const std::string& time = "11:00") {
        std::vector<Message*> arrived;
        std::thread([&] {
            for (int i = 0; i < count; ++i) {
                auto* m = new Message;
                m->text = text + " " + std::to_string(i);
                m->time = time;
                m->id = "{" + idPrefix + "-0000-0000-0000-" + std::to_string(100000000000 + i) + "}";
                {
                    auto lock = client->lockState();
                    chat->messages.push_back(m);
                }
                arrived.push_back(m);
                worker->onMessageReceived(sha256Hex(chat->friendLogin), m);
            }
        }).join();
        return arrived;
    }

    // Runs the queued work of the GUI thread.
    void drain() {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
        // Arrivals within a frame of the last ones shown wait for the next frame.
        if (worker && worker->holdsArrivals()) {
            testutil::waitUntil(
                [this] {
                    QCoreApplication::processEvents();
                    return !worker->holdsArrivals();
                },
                std::chrono::seconds(5), std::chrono::milliseconds(1));
            for (int i = 0; i < 5; ++i) {
                QCoreApplication::sendPostedEvents();
                QCoreApplication::processEvents();
            }
        }
    }

    std::unique_ptr<apphooks::ScopedHooks> hooks;
    int quits = 0;
    bool launchSucceeds = true;
    std::vector<QString> launches;
    std::unique_ptr<WindowClient> client;
    QPointer<CountingWindow> window;
    std::shared_ptr<WorkerQt> worker;
};

}  // namespace windowtest
