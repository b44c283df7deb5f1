#pragma once

#include "model/Avatar.h"
#include "model/Chat.h"
#include "model/FriendInfo.h"
#include "model/Message.h"
#include "net/File.h"
#include "ui/common/Theme.h"

#include <QMetaType>

#include <string>
#include <vector>

Q_DECLARE_METATYPE(Chat*)
Q_DECLARE_METATYPE(Message*)
Q_DECLARE_METATYPE(Avatar*)
Q_DECLARE_METATYPE(net::File)
Q_DECLARE_METATYPE(fileWrapper)
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(std::vector<FriendInfo*>)

// Registers, under the names the queued calls of the client bridge use, every
// type those calls carry. Safe to call more than once.
void registerMetaTypes();
