/*
 * Builds the setting that widget-level conversation tests share. ConversationTest puts one chat
 * with alice into a recording client and makes the pane on demand. TestHost stands for the chat
 * screen: it appends each send to the chat and logs it, with no network. DesktopRecorder swaps
 * file pickers, message boxes and URL opening for scripted answers. The pane is destroyed before
 * the chat and the chat map it uses.
 */
#pragma once

// A chat screen stand-in for conversation widgets: a window, a recording
// client, one chat, and a host that records what the pane asks of it.

#include "RecordingClient.h"
#include "TempDir.h"
#include "UiTestUtil.h"
#include "model/Chat.h"
#include "model/Message.h"
#include "security/AesCrypto.h"
#include "ui/common/MetaTypes.h"
#include "ui/common/OverlayWidget.h"
#include "ui/common/UiHooks.h"
#include "ui/conversation/ConversationHost.h"
#include "ui/conversation/MessagingAreaComponent.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace convtest {

// OverlayWidget has no meta-object of its own, so findChildren cannot tell it apart.
inline int overlaysOver(QWidget& window) {
    // findChildren searches all descendants, nested ones too, and dynamic_cast picks out the
    // overlays among them.
    int n = 0;
    for (QWidget* w : window.findChildren<QWidget*>())
        if (dynamic_cast<OverlayWidget*>(w)) ++n;
    return n;
}

class TestHost : public ConversationHost {
public:
    explicit TestHost(Client* client) : client(client) {}

    Client* getClient() override { return client; }
    QWidget* getMainWindow() override { return &window; }
    MessagingAreaComponent* getCurrentMessagingAreaComponent() override { return current; }
    std::string ownLogin() override { return "me"; }
    void popUpChatEntry(Chat* chat) override { poppedUp.push_back(chat); }
    void setChatEntryPreview(Chat*, const QString& preview) override { previews.push_back(preview); }
    // Like the real screen, the message joins the chat's list. It is also kept in sent for checks.
    void onSendMessageData(Message* message, Chat* chat) override {
        chat->messages.push_back(message);
        sent.push_back(message);
    }
    void onFilesData(Message* message, Chat* chat, std::size_t filesCount) override {
        chat->messages.push_back(message);
        sentFiles.push_back(message);
        fileCounts.push_back(filesCount);
    }
    // The delete is recorded first, then onDelete runs if a test set it.
    void onChatDelete(const QString& friendLogin) override {
        deleted.push_back(friendLogin);
        if (onDelete) onDelete();
    }

    Client* client;
    QWidget window;
    MessagingAreaComponent* current = nullptr;
    std::vector<Chat*> poppedUp;
    std::vector<QString> previews;
    // Text sends and file sends are logged apart. fileCounts runs in step with sentFiles.
    std::vector<Message*> sent, sentFiles;
    std::vector<std::size_t> fileCounts;
    std::vector<QString> deleted;
    std::function<void()> onDelete;
};

// What the desktop hooks were asked.
struct DesktopRecorder {
    struct Box {
        QMessageBox::Icon icon;
        QString title, text;
    };
    std::vector<QStringList> pickerAnswers;  // one per getOpenFileNames call, in order
    std::vector<QString> pickerCaptions;
    std::vector<Box> boxes;
    QMessageBox::StandardButton boxAnswer = QMessageBox::Ok;
    std::vector<QUrl> opened;

    // The lambdas capture this, so the recorder must outlive any installation of these hooks.
    uihooks::Hooks hooks() {
        uihooks::Hooks h;
        h.getOpenFileNames = [this](QWidget*, const QString& caption, const QString&, const QString&) {
            pickerCaptions.push_back(caption);
            // Once the scripted answers run out, the picker returns an empty list.
            if (pickerAnswers.empty()) return QStringList();
            QStringList answer = pickerAnswers.front();
            pickerAnswers.erase(pickerAnswers.begin());
            return answer;
        };
        // The single-file picker always answers with an empty string.
        h.getOpenFileName = [](QWidget*, const QString&, const QString&, const QString&) { return QString(); };
        h.messageBox = [this](QWidget*, QMessageBox::Icon icon, const QString& title, const QString& text,
                              QMessageBox::StandardButtons) {
            boxes.push_back({icon, title, text});
            // Every box gets the same answer, boxAnswer, whatever buttons it offers.
            return boxAnswer;
        };
        h.openUrl = [this](const QUrl& url) {
            opened.push_back(url);
            // URLs are only recorded, and success is reported back.
            return true;
        };
        return h;
    }
};

class ConversationTest : public testutil::TempDirTest {
protected:
    ConversationTest() {
        registerMetaTypes();
        chat = new Chat;
        chat->friendLogin = "alice";
        chat->friendName = "Alice";
        chat->friendLastSeen = "online";
        chat->layoutIndex = 0;
        // The chat is filed under sha256Hex of the friend's login, as the client keys its chats.
        client.chats()[sha256Hex("alice")] = chat;
        host.window.resize(900, 700);
    }
    // The pane goes first because it holds the chat. The map is cleared before the delete, so it
    // never holds the freed pointer.
    ~ConversationTest() override {
        pane.reset();
        client.chats().clear();
        delete chat;
    }

    // A second call replaces the earlier pane. The window is resized to size, and the pane fills
    // it from the top-left corner.
    MessagingAreaComponent& makePane(Theme theme = Theme::DARK, QSize size = QSize(600, 700)) {
        pane.reset(new MessagingAreaComponent(&host.window, "Alice", theme, chat, &host));
        pane->setTheme(theme);
        host.window.resize(size);
        pane->setGeometry(QRect(QPoint(0, 0), size));
        pane->show();
        host.window.show();
        return *pane;
    }

    // The caller owns the returned message. The time is always "12:34".
    static Message* newMessage(const std::string& text, bool mine, const std::string& id) {
        auto* m = new Message;
        m->text = text;
        m->time = "12:34";
        m->id = id;
        m->isMine = mine;
        return m;
    }

    // A file of the given content in the test's folder.
    std::string file(const std::string& name, const std::string& content) {
        const auto p = tmp() / "src" / name;
        std::filesystem::create_directories(p.parent_path());
        testutil::writeFile(p, content);
        return p.string();
    }

    // A solid-colour w×h image in the src folder. QImage chooses the format from the file's
    // extension.
    std::string picture(const std::string& name, int w, int h, QColor color = QColor(30, 140, 200)) {
        const auto p = tmp() / "src" / name;
        std::filesystem::create_directories(p.parent_path());
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(color);
        image.save(QString::fromStdString(p.string()));
        return p.string();
    }

    testutil::RecordingClient client;
    TestHost host{&client};
    Chat* chat;
    std::unique_ptr<MessagingAreaComponent> pane;
};

}  // namespace convtest
