#pragma once

#include <QString>

class QLabel;
class QWidget;

// Text from outside the program (a friend, the server, the profile, a file
// name) is shown as it is: never read as markup, which would let it load
// pictures, read local files or spoof the layout, and never laid out whole
// when it is huge.
namespace plaintext {

// A new label showing text literally.
QLabel* label(const QString& text, QWidget* parent);

// text as markup that reads as text, for places that guess the format and
// have no switch for it (tool tips, labels mixing it with markup of their own).
QString escaped(const QString& text);

// A file name as shown: without the invisible characters that could make it
// read as another name (the same ones received names lose on disk).
QString fileName(const QString& name);

// Up to this many characters of a message are shown in its bubble; the
// message itself is kept whole.
inline constexpr qsizetype kShownMessageLength = 10000;
// The marker after a shortened text.
inline constexpr const char* kShortenedMarker = "\u2026\n(message shortened)";

// text, or its first limit characters followed by kShortenedMarker.
QString shortened(const QString& text, qsizetype limit = kShownMessageLength);

// Up to this many characters of a short field (a time) are shown.
inline constexpr qsizetype kShownFieldLength = 64;

// text, or its first limit characters followed by an ellipsis.
QString clipped(const QString& text, qsizetype limit = kShownFieldLength);

}  // namespace plaintext
