#pragma once

#include <QString>

#include <cstddef>
#include <string>

class BuildBudget;
class Chat;
class Client;
class Message;
class MessagingAreaComponent;
class QWidget;

// What a conversation pane needs of the chat screen that holds it. The chat
// screen implements it; tests give a recording one.
class ConversationHost {
public:
    virtual ~ConversationHost() = default;

    virtual Client* getClient() = 0;
    // The top-level window pop-ups and dialogs cover.
    virtual QWidget* getMainWindow() = 0;
    // The pane shown now, or null.
    virtual MessagingAreaComponent* getCurrentMessagingAreaComponent() = 0;
    // The signed-in user's plain login.
    virtual std::string ownLogin() = 0;
    // What a turn of the event loop may spend on building bubbles, shared by every pane of
    // the screen; null: each pane keeps its own.
    virtual BuildBudget* buildBudget() { return nullptr; }

    // The chat list: move the chat's entry to the top (only called while the
    // chat is not first), and show a preview on its entry. Both do nothing
    // for a chat without an entry.
    virtual void popUpChatEntry(Chat* chat) = 0;
    virtual void setChatEntryPreview(Chat* chat, const QString& preview) = 0;

    // A new message made by the pane; the host appends it to the chat, which owns it from then on.
    virtual void onSendMessageData(Message* message, Chat* chat) = 0;
    virtual void onFilesData(Message* message, Chat* chat, std::size_t filesCount) = 0;

    // The user confirmed deleting the chat. The host deletes the pane (which
    // closes its pop-ups) before it deletes the Chat.
    virtual void onChatDelete(const QString& friendLogin) = 0;
};
