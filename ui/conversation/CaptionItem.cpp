/*
 * Builds and paints the caption under a message's files: a wrapping, selectable text label over a
 * row holding the time and, for outgoing messages, a read tick. The constructor makes the widgets,
 * lays them out once and applies the theme. After that, the setters and setTheme change only text,
 * icons and colours. paintEvent fills the bubble as a path with square top corners and rounded
 * bottom corners.
 */
#include "ui/conversation/CaptionItem.h"

#include "ui/common/PlainText.h"
#include "ui/conversation/WrapLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace {
// setIsRead swaps between these two icons for the tick.
const char* kCheck = ":/resources/ChatsWidget/check.png";
const char* kNotCheck = ":/resources/ChatsWidget/notCheck.png";
}  // namespace

CaptionItem::CaptionItem(QWidget* parent, bool isOutgoing, Theme theme)
    : QWidget(parent), isOutgoing(isOutgoing), theme(theme) {
    // Wraps inside a word too long for the bubble (a link), so nothing is cut off at any width.
    textLabel = new WrapLabel(QString(), this);
    textLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Height-for-width lets the layout give the wrapped text as many lines as its current width
    // needs.
    policy.setHeightForWidth(true);
    textLabel->setSizePolicy(policy);
    textLabel->makeSelectable();

    // The time is shown literally, never as markup.
    timeLabel = plaintext::label(QString(), this);
    timeLabel->setContentsMargins(0, 0, 0, 0);
    timeLabel->setAlignment(Qt::AlignRight | Qt::AlignBottom);
    timeLabel->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);

    tickButton = new QPushButton(this);
    tickButton->setStyleSheet("background: transparent; border: none;");
    tickButton->setIcon(QIcon(kNotCheck));
    tickButton->setIconSize(QSize(16, 16));
    tickButton->setAccessibleName(tr("Not read yet"));
    tickButton->setFocusPolicy(Qt::NoFocus);
    // Incoming captions keep the button, hidden; buildLayout adds it to the row only for outgoing
    // ones.
    if (!isOutgoing) tickButton->hide();

    buildLayout();
    applyTheme();
}

// Built once: the rows only hold fixed widgets, so a resize needs no new layout.
void CaptionItem::buildLayout() {
    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->addWidget(timeLabel);
    if (isOutgoing) {
        // The negative spacings tighten the row, pulling the tick toward the time and toward the
        // right edge.
        bottom->addSpacing(-20);
        bottom->addWidget(tickButton);
        bottom->addSpacing(-5);
    }
    bottom->setAlignment(Qt::AlignRight);

    auto* column = new QVBoxLayout;
    column->setContentsMargins(6, 0, 6, 0);
    column->addWidget(textLabel);
    // The negative spacing pulls the time row up into the bottom of the text label, so the time
    // sits beside the last line.
    column->addSpacing(-15);
    column->addLayout(bottom);

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addLayout(column, 1);
}

// Plain text is wrapped as ShownText and goes through the same path as shaped text.
void CaptionItem::setText(const QString& text) { setText(ShownText(text)); }

void CaptionItem::setText(ShownText text) {
    textLabel->setMessageText(std::move(text));
    textLabel->makeSelectable();
}
QLabel* CaptionItem::getTextLabel() const { return textLabel; }
void CaptionItem::setWholeText(std::function<QString()> source) { textLabel->setWholeText(std::move(source)); }
// clipped puts the time on one line and cuts it to kShownFieldLength (64) characters, followed by
// an ellipsis.
void CaptionItem::setTime(const QString& time) { timeLabel->setText(plaintext::clipped(time)); }

void CaptionItem::setIsRead(bool read) {
    isRead = read;
    tickButton->setIcon(QIcon(read ? kCheck : kNotCheck));
    tickButton->setIconSize(QSize(16, 16));
    // The accessible name follows the state, so assistive tools read the read status and not only
    // the icon.
    tickButton->setAccessibleName(read ? tr("Read") : tr("Not read yet"));
}

void CaptionItem::setTheme(Theme t) {
    // An unchanged theme returns early, so no style sheets are rebuilt.
    if (t == theme) return;
    theme = t;
    applyTheme();
}

void CaptionItem::applyTheme() {
    const bool dark = !isLightTheme(theme);
    timeLabel->setStyleSheet(QString("QLabel { font-family: 'Segoe UI'; font-size: 11px; background: transparent; "
                                     "color: %1; }")
                                 .arg(dark ? "#AAAAAA" : "#666666"));
    textLabel->setStyleSheet(QString("QLabel { font-family: 'Segoe UI'; font-size: 14px; background: transparent; "
                                     "color: %1; }")
                                 .arg(dark ? "#FFFFFF" : "#000000"));
    if (isOutgoing) {
        // fillColor is what paintEvent fills and getFillColor reports. The outgoing sheet also
        // sets its own background colour; the incoming sheet sets none.
        fillColor = dark ? QColor(132, 132, 130) : QColor(240, 248, 255);
        setStyleSheet(QString("QWidget { border-radius: 8px; padding: 10px; background-color: %1; }")
                          .arg(dark ? "#2D5278" : "#D4E6FF"));
    } else {
        fillColor = dark ? QColor(85, 85, 85) : QColor(245, 245, 245);
        setStyleSheet("QWidget { border-radius: 8px; padding: 10px; }");
    }
    update();
}

void CaptionItem::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // For example, a 200x60 caption gives a path along the top from (0,0) to (200,0), down to
    // (200,52), curving through the corner (200,60) to (192,60). It mirrors this on the left, so
    // only the bottom corners are rounded, by 8px.
    const QRectF r = rect();
    QPainterPath path;
    path.moveTo(r.topLeft());
    path.lineTo(r.topRight());
    path.lineTo(r.right(), r.bottom() - 8);
    path.quadTo(r.bottomRight(), QPointF(r.right() - 8, r.bottom()));
    path.lineTo(r.left() + 8, r.bottom());
    path.quadTo(r.bottomLeft(), QPointF(r.left(), r.bottom() - 8));
    path.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.fillPath(path, fillColor);
    // The painter is ended before the base class paints, so two painters are never open on the
    // widget at once.
    painter.end();
    QWidget::paintEvent(event);
}
