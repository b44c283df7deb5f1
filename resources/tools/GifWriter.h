#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRgb>

// Maps each frame onto the palette (entry 0 is the transparent colour; a pixel
// that is less than half opaque becomes transparent, any other takes the nearest
// entry) and encodes the frames as an endlessly looping GIF89a.
// All frames have the size of the first; the palette holds 2 to 256 entries.
QByteArray encodeGif(const QList<QImage>& frames, const QList<QRgb>& palette, int delayCentiseconds);

// The palette indices the encoder writes for one frame, row by row.
QByteArray paletteIndices(const QImage& frame, const QList<QRgb>& palette);
