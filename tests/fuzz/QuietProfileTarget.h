#pragma once

// The set-up of the targets that read or write profiles and sealed secrets:
// nothing printed, Qt's messages dropped, the sealing key in a file of the
// work folder rather than the system's secret store.

#include "FuzzSupport.h"

#include <QtGlobal>

#include <cstdlib>

namespace fuzz {

inline void dropQtMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

inline void setUpQuietProfileTarget() {
    WorkDir::instance();
    quietStreams();
    qInstallMessageHandler(dropQtMessages);
    setenv("VESPERIN_SECRET_BACKEND", "file", 1);
}

}  // namespace fuzz
