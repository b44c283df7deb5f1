#pragma once

#include "ui/conversation/ClientLock.h"
#include "ui/conversation/ConversationTimeline.h"

#include "model/Message.h"

#include <vector>

// Messages are shared with the client's threads: the list reads their flags only
// through these copies, taken under the client's lock.
namespace snapshot {

// The caller holds the lock.
inline MessageFacts factsOfLocked(Message* m) {
    return MessageFacts{m, m->isMine, m->isRead, m->needsRetry, !m->files.empty()};
}

inline MessageFacts factsOf(Client* client, Message* m) {
    auto lock = lockOf(client);
    return factsOfLocked(m);
}

// One lock for all of them.
inline std::vector<MessageFacts> factsOf(Client* client, const std::vector<Message*>& messages) {
    std::vector<MessageFacts> facts;
    facts.reserve(messages.size());
    auto lock = lockOf(client);
    for (Message* m : messages) facts.push_back(factsOfLocked(m));
    return facts;
}

}  // namespace snapshot
