/*
 * Registers each type the queued calls carry under the name spelt in their signatures, which Qt
 * needs to copy such arguments for queued delivery.
 */
#include "ui/common/MetaTypes.h"

#include "ui/chats/ChatComponent.h"

void registerMetaTypes() {
    qRegisterMetaType<Chat*>("Chat*");
    qRegisterMetaType<ChatComponent*>("ChatComponent*");
    qRegisterMetaType<Message*>("Message*");
    qRegisterMetaType<Avatar*>("Avatar*");
    qRegisterMetaType<Theme>("Theme");
    qRegisterMetaType<net::File>("net::File");
    qRegisterMetaType<fileWrapper>("fileWrapper");
    qRegisterMetaType<std::string>("std::string");
    qRegisterMetaType<std::vector<FriendInfo*>>("std::vector<FriendInfo*>");
}
