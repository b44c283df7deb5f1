#pragma once

#include <string>

class Chat;
class Client;
class QLineEdit;

// What the friend-search strip asks of the chat list it lies under.
class FriendSearchHost {
public:
    virtual ~FriendSearchHost() = default;
    virtual Client* getClient() = 0;
    virtual QLineEdit* getSearchEdit() = 0;
    // Opens the chat of the first entry whose friend has this login hash.
    virtual void openChatOf(const std::string& loginHash) = 0;
    // A chat just made from a search result: its pane open, its entry selected at the top.
    virtual void showNewChat(Chat* chat) = 0;
};
