#include "model/Chat.h"

Chat::~Chat() {
    for (Message* m : messages) delete m;
    messages.clear();
    delete avatar;
    avatar = nullptr;
}

std::vector<Message*> Chat::unreadMessages() const {
    std::vector<Message*> unread;
    for (Message* m : messages) {
        if (!m->isMine && !m->isRead) unread.push_back(m);
    }
    return unread;
}

Message* Chat::firstMessageWithId(const std::string& id) const {
    for (Message* m : messages)
        if (m->id == id) return m;
    return nullptr;
}
