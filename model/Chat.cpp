#include "model/Chat.h"

#include <algorithm>
#include <atomic>

Chat::~Chat() {
    for (Message* m : messages) delete m;
    messages.clear();
    delete avatar;
    avatar = nullptr;
}

std::uint64_t Chat::nextSerial() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;  // from 1: 0 stands for no chat
}

std::vector<Message*> Chat::unreadMessages() const {
    std::vector<Message*> unread;
    for (Message* m : messages) {
        if (!m->isMine && !m->isRead) unread.push_back(m);
    }
    return unread;
}

bool Chat::hasUnread() const {
    return std::any_of(messages.rbegin(), messages.rend(), [](const Message* m) { return !m->isMine && !m->isRead; });
}

namespace {

bool holdsAt(const MessageHistory& messages, std::size_t at, const Message* message, const std::string& id) {
    return messages[at] == message && message->id == id;
}

}  // namespace

// Messages only appended since the last lookup leave the indexed ones as they
// were: only the new ones are added. The ids are compared too, since a message
// deleted and another made may share an address.
void Chat::updateIdIndex() const {
    IdIndex& index = ids_;
    const std::size_t count = messages.size();
    const bool appendedOnly = index.count != 0 && index.reshapes == messages.reshapes() &&
                              count >= index.count && holdsAt(messages, 0, index.front, index.frontId) &&
                              holdsAt(messages, index.count - 1, index.back, index.backId);
    if (!appendedOnly) {
        index.firstAt = {};  // releases what a longer history used
        index.count = 0;
        index.reshapes = messages.reshapes();
        if (count == 0) return;
        index.firstAt.reserve(count);
        index.front = messages.front();
        index.frontId = index.front->id;
    }
    if (index.count == count) return;
    for (std::size_t i = index.count; i < count; ++i) index.firstAt.try_emplace(messages[i]->id, i);
    index.count = count;
    index.back = messages.back();
    index.backId = index.back->id;
}

Message* Chat::firstMessageWithId(const std::string& id) const {
    updateIdIndex();
    const auto it = ids_.firstAt.find(id);
    if (it == ids_.firstAt.end()) return nullptr;
    Message* found = messages[it->second];
    if (found->id == id) return found;
    // An id changed in place: answered by a scan, the index rebuilt at the next lookup.
    ids_.count = 0;
    for (Message* m : messages)
        if (m->id == id) return m;
    return nullptr;
}
