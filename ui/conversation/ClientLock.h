#pragma once

#include "client/Client.h"

// The client's state lock; none when the screen has no client (built alone in tests).
inline Client::StateLock lockOf(Client* client) { return client ? client->lockState() : Client::StateLock(); }
