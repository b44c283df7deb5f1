#include "ui/common/PlainText.h"

#include "model/Utils.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QResizeEvent>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>

namespace plaintext {

QLabel* label(const QString& text, QWidget* parent) {
    auto* made = new QLabel(parent);
    made->setTextFormat(Qt::PlainText);
    made->setText(text);
    return made;
}

QString escaped(const QString& text) { return Qt::convertFromPlainText(text, Qt::WhiteSpacePre); }

namespace {

constexpr QChar kShownEllipsis(u'\u2026');
// An extension is at most this long with its dot; a longer "extension" is part of the name.
constexpr qsizetype kShownExtensionLength = 17;
// This many characters before the extension show too: "aaaa…aaa.pdf".
constexpr qsizetype kShownStemTail = 6;
// A file name is shortened to its first and last bytes before its hidden characters go,
// so that pass reads little; the last ones hold more than the tail that shows.
constexpr std::size_t kFileNameTailBytes = 128;

// Each UTF-16 code unit takes at most three bytes of UTF-8 (an invalid byte becomes
// one unit), so this many bytes hold more than limit units.
std::size_t plainTextHeadBytes(qsizetype limit) { return static_cast<std::size_t>(limit + 2) * 3; }

// Moves a byte offset of UTF-8 back to the start of the sequence it falls inside. Only
// the nearest byte that is no continuation byte, at most three back, can start that
// sequence, and only when the length its lead announces reaches past the offset: else
// the offset falls between stray continuation bytes, which read one by one.
std::size_t plainTextUtf8Start(const std::string& text, std::size_t at) {
    if (at == 0 || at >= text.size()) return at;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    std::size_t lead = at;
    while (lead > 0 && at - lead < 3 && (byte(lead) & 0xC0) == 0x80) --lead;
    const unsigned char b = byte(lead);
    if ((b & 0xC0) == 0x80) return at;
    const std::size_t length = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
    return lead + length > at ? lead : at;
}

// Where a cut at or before limit leaves whole characters of text (text is longer than limit).
qsizetype plainTextClipEnd(QStringView text, qsizetype limit) {
    if (limit <= 0) return 0;
    // A boundary depends on what comes before it and on the character after it,
    // which may be a pair: the rest of the text need not be read.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.left(limit + 2));
    finder.setPosition(limit);
    qsizetype end = finder.isAtBoundary() ? limit : finder.toPreviousBoundary();
    if (end < limit / 2) {
        // A character of hundreds of code points (a base under its marks) would take all
        // that shows with it: it is cut between code points instead.
        end = limit;
        if (text.at(end - 1).isHighSurrogate()) --end;
    }
    return end;
}

// Where the last length or so characters of text start, at a character boundary.
qsizetype plainTextTailStart(QStringView text, qsizetype length) {
    const qsizetype start = text.size() - length;
    if (start <= 0) return 0;
    const qsizetype context = std::min<qsizetype>(start, 32);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.mid(start - context));
    finder.setPosition(context);
    const qsizetype at = finder.isAtBoundary() ? context : finder.toNextBoundary();
    if (at > context && at < finder.string().size()) return start - context + at;
    if (at == context) return start;
    return text.at(start).isLowSurrogate() ? start + 1 : start;
}

// A visible file name cut to limit characters with its extension kept.
QString plainTextClipFileName(const QString& name, qsizetype limit) {
    if (name.size() <= limit) return name;
    const qsizetype dot = name.lastIndexOf(u'.');
    const qsizetype extension = dot > 0 && name.size() - dot <= kShownExtensionLength ? name.size() - dot : 0;
    qsizetype tailStart = extension > 0 ? plainTextTailStart(name, extension + kShownStemTail) : name.size();
    // A name already shortened around its middle shows one "…": the tail starts after it.
    const qsizetype mark = name.lastIndexOf(kShownEllipsis);
    if (mark >= tailStart) tailStart = mark + 1;
    const qsizetype room = std::max<qsizetype>(0, limit - 1 - (name.size() - tailStart));
    return name.left(plainTextClipEnd(name, room)) + kShownEllipsis + name.mid(tailStart);
}

}  // namespace

QString shownName(const QString& text, qsizetype limit) {
    if (text.size() <= limit) return text;
    return text.left(plainTextClipEnd(text, limit - 1)) + kShownEllipsis;
}

namespace {

std::size_t headEnd(const std::string& text, qsizetype limit) {
    const std::size_t bytes = plainTextHeadBytes(std::max<qsizetype>(limit, 0));
    return text.size() <= bytes ? text.size() : plainTextUtf8Start(text, bytes);
}

}  // namespace

QString head(const std::string& text, qsizetype limit) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(headEnd(text, limit)));
}

std::string headBytes(const std::string& text, qsizetype limit) { return text.substr(0, headEnd(text, limit)); }

bool isLineBreak(QChar c) {
    switch (c.unicode()) {
    case u'\n':
    case u'\v':
    case u'\f':
    case u'\r':
    case u'\u0085':
    case u'\u2028':
    case u'\u2029':
        return true;
    default:
        return false;
    }
}

QString oneLine(QString text) {
    // Most text has none: it is then returned without a copy.
    const auto first = std::find_if(text.cbegin(), text.cend(), isLineBreak);
    if (first == text.cend()) return text;
    const qsizetype from = first - text.cbegin();
    QChar* data = text.data();
    for (qsizetype i = from; i < text.size(); ++i)
        if (isLineBreak(data[i])) data[i] = u' ';
    return text;
}

QString shownName(const std::string& text, qsizetype limit) { return shownName(head(text, limit), limit); }

QString toolTip(const QString& text) { return escaped(shownName(text)); }

QString fileName(const std::string& name) {
    const std::size_t head = plainTextHeadBytes(kShownNameLength);
    if (name.size() <= head + kFileNameTailBytes)
        return plainTextClipFileName(QString::fromStdString(withoutHiddenCharacters(name)), kShownNameLength);
    // The middle never shows: it is left out before anything reads it.
    std::string ends = name.substr(0, plainTextUtf8Start(name, head));
    ends += "\u2026";
    ends += name.substr(plainTextUtf8Start(name, name.size() - kFileNameTailBytes));
    return plainTextClipFileName(QString::fromStdString(withoutHiddenCharacters(ends)), kShownNameLength);
}

QString fileName(const QString& name) {
    const qsizetype head = kShownNameLength + 1;
    const qsizetype tail = static_cast<qsizetype>(kFileNameTailBytes) / 3;
    if (name.size() <= head + tail) return fileName(name.toStdString());
    qsizetype end = head;
    if (name.at(end - 1).isHighSurrogate()) --end;
    qsizetype start = name.size() - tail;
    if (name.at(start).isLowSurrogate()) ++start;
    return fileName(QString(name.left(end) + kShownEllipsis + name.mid(start)).toStdString());
}

namespace {

QString cut(const QString& text, qsizetype limit, const QString& marker) {
    if (text.size() <= limit) return text;
    qsizetype end = limit;
    // A pair split at the cut would show as a broken character.
    if (end > 0 && text.at(end - 1).isHighSurrogate()) --end;
    return text.left(end) + marker;
}

}  // namespace

QString shortened(const QString& text, qsizetype limit) {
    return cut(text, limit, QString::fromUtf8(kShortenedMarker));
}

QString clipped(const QString& text, qsizetype limit) { return oneLine(cut(text, limit, QStringLiteral("\u2026"))); }

QString clipped(const std::string& text, qsizetype limit) { return clipped(head(text, limit), limit); }

QString lastSeen(const std::string& status) {
    // Every status formatLastSeen knows is far shorter than what shows of one.
    return QString::fromStdString(formatLastSeen(shownName(status).toStdString()));
}

}  // namespace plaintext

namespace plaintext {

QString elided(const QString& text, const QFontMetrics& metrics, int width, Qt::TextElideMode mode) {
    // Line breaks would make a second line in a one-line box.
    return metrics.elidedText(oneLine(text), mode, std::max(0, width));
}

QString wrapped(const QString& text, const QFont& font, int width, int maxLines) {
    const QString flat = oneLine(text);
    if (maxLines < 1 || flat.isEmpty()) return flat;
    QTextLayout layout(flat, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    bool more = false;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(std::max(1, width));
        if (lines.size() == maxLines - 1) {
            // The last line allowed takes the rest, cut to fit.
            const QString rest = flat.mid(line.textStart());
            more = QFontMetrics(font).horizontalAdvance(rest.trimmed()) > width;
            lines << (more ? elided(rest.trimmed(), QFontMetrics(font), width) : rest.trimmed());
            break;
        }
        lines << flat.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines.join(u'\n');
}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent, Qt::TextElideMode mode)
    : QLabel(parent), mode_(mode) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setFullText(text);
}

void ElidedLabel::setFullText(const QString& text) {
    full_ = shownName(text);
    line_ = oneLine(full_);
    advance_ = -1;
    setAccessibleName(full_);
    refit();
    updateGeometry();
}

int ElidedLabel::frameWidth() const {
    const QMargins m = contentsMargins();
    return m.left() + m.right() + 2 * margin() + std::max(0, indent());
}

int ElidedLabel::wholeAdvance() const {
    if (advance_ < 0 || advanceFont_ != font()) {
        advance_ = fontMetrics().horizontalAdvance(line_);
        advanceFont_ = font();
    }
    return advance_;
}

QSize ElidedLabel::sizeHint() const {
    const int height = QLabel::sizeHint().height();
    // One pixel more than the advance: some fonts draw a little past it.
    return QSize(wholeAdvance() + 1 + frameWidth(), height);
}

QSize ElidedLabel::minimumSizeHint() const {
    const int height = QLabel::minimumSizeHint().height();
    return QSize(fontMetrics().horizontalAdvance(QStringLiteral("\u2026")) + 1 + frameWidth(), height);
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    refit();
}

void ElidedLabel::showEvent(QShowEvent* event) {
    QLabel::showEvent(event);
    refit();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // A style sheet brings its font with a StyleChange or FontChange.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        refit();
        updateGeometry();
    }
}

void ElidedLabel::refit() {
    QString shown = line_;
    // Until it is shown the label has no size of its own to fit.
    if (isVisible()) {
        const int room = contentsRect().width() - 2 * margin() - std::max(0, indent());
        if (wholeAdvance() > room) shown = elided(line_, fontMetrics(), room, mode_);
    }
    if (shown != text()) QLabel::setText(shown);
    cut_ = shown != line_;
    const QString tip = cut_ ? plaintext::toolTip(full_) : QString();
    if (toolTip() != tip) setToolTip(tip);
}

}  // namespace plaintext
