#pragma once

#include "model/PictureWalk.h"

#include <QByteArray>
#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QString>

#include <functional>
#include <string>

class QObject;

// Pictures from outside (received files, avatars, photos the user picks) are
// decoded at the size they are shown at, never above a pixel count, and, from
// the GUI, off its thread.
//
// Invariants: every picture is walked (model/PictureWalk) before Qt reads it,
// so what a decode allocates is bounded by the pixel count it checks first (a
// GIF's logical screen counts, not only its first frame; an icon's embedded
// picture, not its directory): at most kDecodeBytesPerPixel bytes a pixel of
// that size plus kDecodeOverhead (a 32-bit picture, a progressive JPEG's
// coefficients, the metadata the walk lets through). A JPEG with more scans
// than kMaxJpegScans is never decoded; a PNG whose compressed chunks would
// inflate past picturewalk::kMaxInflated is never read. A header read takes at
// most kHeaderBudget bytes and inflates at most kMaxInflated of them twice. Decodes handed to later run on the decoder's own
// kMaxRunning threads, never on a thread that waits for other work (the
// shared WorkPool's await), and never more than kMaxQueuedBytes of pictures
// wait for them. At exit queued decodes are dropped and running ones cut
// short at their next read.
namespace pictures {

// 50 megapixels: an ordinary phone photo (48 MP) still shows; a larger header
// is not decoded at all.
constexpr qint64 kMaxPixels = 50'000'000;

// The largest side an avatar is shown at, in logical pixels (the profile page's 95).
constexpr int kAvatarSide = 100;

// Decodes running at once: each may hold a full-size picture while it is scaled.
constexpr int kMaxRunning = 2;

// Each scan costs a pass over every coefficient, so a file that repeats scans
// costs time without limit; libjpeg-turbo's tools take a scan limit
// (-maxscans) for this reason.
constexpr int kMaxJpegScans = picturewalk::kMaxJpegScans;

// A decode's peak memory: a 32-bit picture (4 bytes a pixel), a progressive
// JPEG's coefficients (2 bytes a pixel for each of up to 3 components) and the
// scaled result, over the pixels its header claims; and the chunks and
// inflated metadata the walk allows, with the decoders' own buffers.
constexpr qint64 kDecodeBytesPerPixel = 12;
constexpr qint64 kDecodeOverhead = 8LL << 20;

// The bytes a header read may take, so the GUI thread can read it: a GIF's
// size otherwise needs a scan of every frame. Real headers (EXIF with its
// thumbnail, an ICC profile) stay well under it.
constexpr qint64 kHeaderBudget = 1 << 20;

// Bytes of pictures waiting for a place; beyond it a decode is refused.
constexpr qint64 kMaxQueuedBytes = 64LL << 20;

// The size the header gives, turned as it is shown (a GIF's logical screen);
// invalid (and logged) when the header cannot be read within kHeaderBudget
// bytes or the picture has more than kMaxPixels.
QSize headerSize(const QString& path);

// Decoded to fit box, keeping the aspect ratio; null (and logged) when it cannot
// be read, is too large, has too many scans, or is cut short. Safe on any thread.
QImage decodeFile(const QString& path, QSize box);
QImage decodeBytes(const QByteArray& bytes, QSize box);

// Avatars the client makes are at most 500 px a side; a header above this is
// never decoded, so even a decode on the GUI thread stays short.
constexpr qint64 kMaxAvatarPixels = 4096LL * 4096;

// The avatar box in device pixels (GUI thread).
QSize avatarBox();

// An avatar's bytes decoded at once to avatarBox(); null (logged) on failure (GUI thread).
QPixmap avatarPixmap(const QByteArray& bytes);

// The same on the decoder's threads: done runs on the GUI thread with the
// avatar (null on failure, which the caller logs), only while context still
// exists. With a key (one per friend), a decode of that key still queued is
// replaced by this one (its done never runs), and a result older than one
// already delivered for the key is dropped.
void decodeAvatarLater(QObject* context, const QByteArray& bytes, std::function<void(QPixmap)> done,
                       const std::string& key = {});

// Decodes on the decoder's threads; done then runs on the GUI thread with the
// result (null on failure), but only while context still exists.
void decodeFileLater(QObject* context, const QString& path, QSize box, std::function<void(QImage)> done);
void decodeBytesLater(QObject* context, const QByteArray& bytes, QSize box, std::function<void(QImage)> done);

// source scaled smoothly into a square of side points for a screen of ratio
// device pixels a point, and marked with that ratio, so it is not stretched.
QPixmap fitted(const QPixmap& source, int side, qreal ratio);

// Decodes queued or running (for tests and benchmarks that wait for them).
int pending();

// What the application's end does: nothing more is delivered, queued decodes
// are dropped, and running ones end at their next read (a decode reads as it
// goes, but libjpeg reads a progressive file's scans long before it is done
// with them). Decodes asked for later start afresh.
void abandonAll();

// For tests: decodes begun so far, and the bytes queued decodes hold now.
quint64 begun();
qint64 queuedBytes();

}  // namespace pictures
