#include "ui/common/MetaTypes.h"

void registerMetaTypes() {
    qRegisterMetaType<Chat*>("Chat*");
    // "ChatComponent*" joins here together with the chat list entry.
    qRegisterMetaType<Message*>("Message*");
    qRegisterMetaType<Avatar*>("Avatar*");
    qRegisterMetaType<Theme>("Theme");
    qRegisterMetaType<net::File>("net::File");
    qRegisterMetaType<fileWrapper>("fileWrapper");
    qRegisterMetaType<std::string>("std::string");
    qRegisterMetaType<std::vector<FriendInfo*>>("std::vector<FriendInfo*>");
}
