#include "ui/common/PlainText.h"

#include "model/Utils.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QResizeEvent>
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

QString fileName(const QString& name) {
    return QString::fromStdString(withoutHiddenCharacters(name.toStdString()));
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

QString clipped(const QString& text, qsizetype limit) { return cut(text, limit, QStringLiteral("\u2026")); }

}  // namespace plaintext

namespace plaintext {

QString elided(const QString& text, const QFontMetrics& metrics, int width, Qt::TextElideMode mode) {
    // Line breaks would make a second line in a one-line box.
    QString line = text;
    line.replace(u'\n', u' ');
    return metrics.elidedText(line, mode, std::max(0, width));
}

QString wrapped(const QString& text, const QFont& font, int width, int maxLines) {
    QString flat = text;
    flat.replace(u'\n', u' ');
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
    full_ = text;
    setAccessibleName(text);
    refit();
    updateGeometry();
}

int ElidedLabel::frameWidth() const {
    const QMargins m = contentsMargins();
    return m.left() + m.right() + 2 * margin() + std::max(0, indent());
}

QSize ElidedLabel::sizeHint() const {
    QString line = full_;
    line.replace(u'\n', u' ');
    const int height = QLabel::sizeHint().height();
    // One pixel more than the advance: some fonts draw a little past it.
    return QSize(fontMetrics().horizontalAdvance(line) + 1 + frameWidth(), height);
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
    QString whole = full_;
    whole.replace(u'\n', u' ');
    QString shown = whole;
    // Until it is shown the label has no size of its own to fit.
    if (isVisible()) {
        const int room = contentsRect().width() - 2 * margin() - std::max(0, indent());
        if (fontMetrics().horizontalAdvance(whole) > room) shown = elided(full_, fontMetrics(), room, mode_);
    }
    if (shown != text()) QLabel::setText(shown);
    cut_ = shown != whole;
    const QString tip = cut_ ? escaped(full_) : QString();
    if (toolTip() != tip) setToolTip(tip);
}

}  // namespace plaintext
