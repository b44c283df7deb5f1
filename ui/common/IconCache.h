#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

// The program's own pictures, decoded once per process: every widget that
// shows one of them shares the same decoded copy (QIcon and QPixmap share
// their data when copied). GUI thread only.
namespace icons {

// The icon of a resource path; decoded on first use.
QIcon icon(const QString& path);
// The picture of a resource path; a null pixmap when it does not load.
QPixmap pixmap(const QString& path);

// How many icons and pictures have been decoded so far (for tests).
int decodedCount();

}  // namespace icons
