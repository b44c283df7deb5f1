/*
 * Builds a file row as a button whose own layout holds an icon, a name and a size label. The name
 * label elides its full name to whatever width the layout gives it and asks for none itself, so
 * the row's hints, taken from its layout, do not depend on the name's length.
 */
#include "ui/conversation/SelectedFileRow.h"

#include "ui/common/PlainText.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent), full(plaintext::fileName(text)) {
    setTextFormat(Qt::PlainText);
    // Its width comes from the row, never from its text.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setToolTip(plaintext::toolTip(full));
    setAccessibleName(full);
    setText(full);
}

// Zero width with the usual height lets the layout squeeze the name away entirely.
QSize ElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

void ElidedLabel::elide() {
    // A collapsed contents rectangle can report a negative width, which is clamped to 0.
    const QString shown = fontMetrics().elidedText(full, Qt::ElideMiddle, std::max(0, contentsRect().width()));
    if (shown != text()) setText(shown);
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) elide();
}

SelectedFileRow::SelectedFileRow(const QIcon& picture, const QString& fileName, const QString& sizeText,
                                 QWidget* parent)
    : QPushButton(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The row's parts are laid out here rather than by the style, which centres a button's contents.
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 8, 16, 8);
    layout->setSpacing(12);

    icon = new QLabel(this);
    // Without a QGuiApplication the ratio falls back to 1.
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    icon->setPixmap(picture.pixmap(QSize(kIconSize, kIconSize), ratio));
    icon->setFixedSize(kIconSize, kIconSize);
    name = new ElidedLabel(fileName, this);
    size = new QLabel(QString("(%1)").arg(sizeText), this);
    size->setTextFormat(Qt::PlainText);
    for (QLabel* label : {icon, static_cast<QLabel*>(name), size}) {
        // Clicks pass through the labels, so anywhere on the row reaches the button.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }
    layout->addWidget(icon);
    layout->addWidget(name, 1);
    layout->addWidget(size);
    // Built from the unelided name, so it stays the same at any width.
    setAccessibleName(fullText());
}

QString SelectedFileRow::fullText() const { return QString("%1 %2").arg(name->fullText(), size->text()); }

QSize SelectedFileRow::sizeHint() const { return layout()->sizeHint(); }

QSize SelectedFileRow::minimumSizeHint() const { return layout()->minimumSize(); }
