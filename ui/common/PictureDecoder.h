#pragma once

#include <QByteArray>
#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QString>

#include <functional>

class QObject;

// Pictures from outside (received files, avatars, photos the user picks) are
// decoded at the size they are shown at, never above a pixel count, and, from
// the GUI, off its thread.
namespace pictures {

// 50 megapixels: an ordinary phone photo (48 MP) still shows; a larger header
// is not decoded at all.
constexpr qint64 kMaxPixels = 50'000'000;

// The largest side an avatar is shown at, in logical pixels (the profile page's 95).
constexpr int kAvatarSide = 100;

// Decodes running at once: each may hold a full-size picture while it is scaled.
constexpr int kMaxRunning = 2;

// The size the header gives, turned as it is shown; invalid (and logged) when
// the header cannot be read or the picture has more than kMaxPixels.
QSize headerSize(const QString& path);

// Decoded to fit box, keeping the aspect ratio; null (and logged) when it cannot
// be read, is too large, or is cut short. Safe on any thread.
QImage decodeFile(const QString& path, QSize box);
QImage decodeBytes(const QByteArray& bytes, QSize box);

// Avatars the client makes are at most 500 px a side; a header above this is
// never decoded, so even a decode on the GUI thread stays short.
constexpr qint64 kMaxAvatarPixels = 4096LL * 4096;

// The avatar box in device pixels (GUI thread).
QSize avatarBox();

// An avatar's bytes decoded at once to avatarBox(); null (logged) on failure (GUI thread).
QPixmap avatarPixmap(const QByteArray& bytes);

// The same on the pool: done runs on the GUI thread with the avatar (null on
// failure, which the caller logs), only while context still exists.
void decodeAvatarLater(QObject* context, const QByteArray& bytes, std::function<void(QPixmap)> done);

// Decodes on the shared worker pool; done then runs on the GUI thread with the
// result (null on failure), but only while context still exists.
void decodeFileLater(QObject* context, const QString& path, QSize box, std::function<void(QImage)> done);
void decodeBytesLater(QObject* context, const QByteArray& bytes, QSize box, std::function<void(QImage)> done);

// source scaled smoothly into a square of side points for a screen of ratio
// device pixels a point, and marked with that ratio, so it is not stretched.
QPixmap fitted(const QPixmap& source, int side, qreal ratio);

// Decodes queued or running (for tests and benchmarks that wait for them).
int pending();

}  // namespace pictures
