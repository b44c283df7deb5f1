#include "ui/common/PlainText.h"

#include "model/Utils.h"

#include <QLabel>
#include <QTextDocument>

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
