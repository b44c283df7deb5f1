#pragma once

#include <QFont>
#include <QLabel>
#include <QString>

#include <string>

class QFontMetrics;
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

// A name, status, login or file name from outside shows at most this many
// characters. A label holds fewer of ordinary letters even on a wide screen
// (a maximised header, some 150), so only hostile text loses anything, and
// measuring, eliding and a tool tip of this many cost a small part of a frame;
// a megabyte name costs seconds and hundreds of megabytes on every resize.
// The model and the disk keep the whole value; this is for display only.
inline constexpr qsizetype kShownNameLength = 256;

// text, or as much of its start as makes limit characters with the "…" that
// follows it. It is cut between user-perceived characters, or between code
// points when one of them is longer than limit, never inside a surrogate pair.
QString shownName(const QString& text, qsizetype limit = kShownNameLength);
// The same from the model's UTF-8, reading only the start of a long text.
QString shownName(const std::string& text, qsizetype limit = kShownNameLength);

// The start of text, converted from UTF-8 without reading the rest: at least
// its first limit UTF-16 code units (all of them when it has fewer), read from
// at most a few bytes more than they take, cut at a code-point boundary.
QString head(const std::string& text, qsizetype limit);
// The bytes of text that head(text, limit) reads; anything that shows text
// through head, shownName, clipped or lastSeen shows the same of them.
std::string headBytes(const std::string& text, qsizetype limit);

// text on one line: every line and paragraph separator (line feed, vertical
// tab, form feed, carriage return, U+0085, U+2028, U+2029) becomes a space,
// one for one. A text layout breaks the line at each of them, so every label
// that shows outside text on one line shows it through this (ElidedLabel,
// elided, wrapped, clipped).
QString oneLine(QString text);
bool isLineBreak(QChar c);

// A tool tip for text from outside: clipped as shownName and escaped.
QString toolTip(const QString& text);

// A file name as shown: without the invisible characters that could make it
// read as another name (the same ones received names lose on disk), and at
// most kShownNameLength characters with its extension kept ("aaaa…aaa.pdf").
QString fileName(const QString& name);
QString fileName(const std::string& name);

// Up to this many characters of a message are shown in its bubble; the
// message itself is kept whole.
inline constexpr qsizetype kShownMessageLength = 10000;
// The marker after a shortened text.
inline constexpr const char* kShortenedMarker = "\u2026\n(message shortened)";

// text, or its first limit characters followed by kShortenedMarker.
QString shortened(const QString& text, qsizetype limit = kShownMessageLength);

// Up to this many characters of a short field (a time) are shown.
inline constexpr qsizetype kShownFieldLength = 64;

// text on one line (oneLine), or its first limit characters followed by an ellipsis.
QString clipped(const QString& text, qsizetype limit = kShownFieldLength);
// The same from the model's UTF-8, reading only the start of a long text.
QString clipped(const std::string& text, qsizetype limit = kShownFieldLength);

// A friend's status as a header shows it (formatLastSeen), read from the start
// of the status only: a status too long to show whole is formatted clipped.
QString lastSeen(const std::string& status);

}  // namespace plaintext

namespace plaintext {

// A one-line label for text that may be longer than its box (a name, a
// status): it shows as much as fits followed by "…", keeps the whole text in
// its accessible name and, while cut, in its tool tip, and fits it again on
// every resize. Set the text with setFullText; it is shown literally, on one
// line (oneLine), and clipped first to kShownNameLength characters
// (shownName), so nothing it does measures more than that however long the text.
class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(const QString& text = QString(), QWidget* parent = nullptr,
                         Qt::TextElideMode mode = Qt::ElideRight);

    void setFullText(const QString& text);
    // The text as given, clipped by shownName: what shows when there is room.
    const QString& fullText() const { return full_; }
    bool isElided() const { return cut_; }

    // As wide as the whole text; it may be given as little as "…".
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void refit();
    int frameWidth() const;
    // The width of the text on one line in the label's font; layouts ask for it often.
    int wholeAdvance() const;

    QString full_;
    QString line_;  // full_ on one line: what shows when there is room
    mutable int advance_ = -1;
    mutable QFont advanceFont_;
    Qt::TextElideMode mode_;
    bool cut_ = false;
};

// text broken into at most maxLines lines of at most width pixels in font
// (between words where it can, anywhere in a word too long for a line), the
// last line ending in "…" when the text needs more lines.
QString wrapped(const QString& text, const QFont& font, int width, int maxLines);

// text cut to fit width pixels in metrics, with "…" where it was cut.
QString elided(const QString& text, const QFontMetrics& metrics, int width, Qt::TextElideMode mode = Qt::ElideRight);

}  // namespace plaintext
