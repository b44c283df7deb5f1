/*
 * Builds the themed message dialog. openOverlayDialog supplies a dimming overlay with a dialog in
 * it. The dialog's layout holds one rounded panel named mainWidget, which stacks an icon, a
 * wrapping plain-text label and a button. modalDialogStyleSheet styles the panel by its object
 * name and the labels and buttons by type, taking its colours from the theme. The caller gets the
 * parts, wires them up and runs the dialog.
 */
#include "ui/common/ModalDialog.h"

#include "ui/common/OverlayDialog.h"
#include "ui/common/PlainText.h"

#include <QDialog>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QtDebug>

QString modalDialogStyleSheet(Theme theme, const QString& border) {
    const bool light = isLightTheme(theme);
    const QString panel = light ? "rgb(229, 228, 226)" : "rgb(21, 21, 21)";
    const QString text = light ? "black" : "white";
    const QString button = light ? "rgb(220, 220, 220)" : "rgb(45, 45, 45)";
    const QString hover = light ? "rgb(200, 200, 200)" : "rgb(55, 55, 55)";
    // %3 colours both the labels and the button text; an empty border becomes none, so the rule
    // stays valid.
    return QString("QWidget#mainWidget { background-color: %1; border-radius: 12px; border: %2; }"
                   "QLabel { color: %3; font-size: 14px; font-family: 'Segoe UI'; background: transparent; border: none; }"
                   "QPushButton { background-color: %4; color: %3; border: none; border-radius: 6px; padding: 8px;"
                   " font-size: 14px; font-family: 'Segoe UI'; }"
                   "QPushButton:hover { background-color: %5; }")
        .arg(panel, border.isEmpty() ? QStringLiteral("none") : border, text, button, hover);
}

ModalDialogParts buildModalDialog(QWidget* window, Theme theme, const ModalDialogLook& look) {
    ModalDialogParts parts;
    const OverlayDialog shown = openOverlayDialog(window, {.fixedSize = look.fixedSize});
    parts.overlay = shown.overlay;
    QDialog* dialog = parts.dialog = shown.dialog;
    dialog->setWindowTitle(look.title);
    dialog->setModal(true);
    // Zero keeps Qt's own minimum; likewise negative margins and zero button heights leave the
    // defaults.
    if (look.minimumWidth > 0) dialog->setMinimumWidth(look.minimumWidth);

    auto* outer = new QVBoxLayout(dialog);
    if (look.margins >= 0) outer->setContentsMargins(look.margins, look.margins, look.margins, look.margins);

    auto* panel = new QWidget(dialog);
    panel->setObjectName("mainWidget");
    // A plain QWidget paints its style-sheet background and radius only with this attribute.
    panel->setAttribute(Qt::WA_StyledBackground);
    auto* shadow = new QGraphicsDropShadowEffect(panel);
    // A zero offset spreads the shadow evenly on all sides.
    shadow->setOffset(0, 0);
    shadow->setBlurRadius(look.shadowBlur);
    shadow->setColor(QColor(0, 0, 0, look.shadowAlpha));
    panel->setGraphicsEffect(shadow);
    panel->setStyleSheet(modalDialogStyleSheet(theme, isLightTheme(theme) ? look.borderLight : look.borderDark));
    outer->addWidget(panel);

    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(20);
    if (look.centreLayout) layout->setAlignment(Qt::AlignCenter);

    parts.icon = new QLabel(panel);
    parts.icon->setAlignment(Qt::AlignCenter);
    QPixmap picture(look.iconPath);
    // The fallback is tried only when a path is given; if both fail, the label stays empty but
    // still takes its place in the layout.
    if (picture.isNull() && !look.fallbackIconPath.isEmpty()) {
        qWarning().noquote() << look.fallbackWarning;
        picture = QPixmap(look.fallbackIconPath);
    }
    if (!picture.isNull()) {
        // E.g. a 128 x 64 picture at iconSize 64 becomes 64 x 32 with scaleIcon, and 64 x 64
        // stretched without it.
        picture = look.scaleIcon
                      ? picture.scaled(look.iconSize, look.iconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                      : picture.scaled(look.iconSize, look.iconSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        parts.icon->setPixmap(picture);
    }
    layout->addWidget(parts.icon, 0, Qt::AlignCenter);

    parts.text = plaintext::label(look.text, panel);
    parts.text->setAlignment(Qt::AlignCenter);
    parts.text->setWordWrap(true);
    layout->addWidget(parts.text);

    parts.button = new QPushButton(look.buttonText, panel);
    parts.button->setCursor(Qt::PointingHandCursor);
    if (look.buttonFixedHeight > 0) parts.button->setFixedHeight(look.buttonFixedHeight);
    if (look.buttonMinimumHeight > 0) parts.button->setMinimumHeight(look.buttonMinimumHeight);
    layout->addWidget(parts.button);

    if (look.centreOnScreen) {
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            // Sized first so the frame geometry is the real one before it is centred.
            dialog->adjustSize();
            QRect frame = dialog->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            dialog->move(frame.topLeft());
        }
    }

    return parts;
}
