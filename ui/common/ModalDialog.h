#pragma once

#include "ui/common/Theme.h"

#include <QSize>
#include <QString>

class OverlayWidget;
class QDialog;
class QLabel;
class QPushButton;
class QWidget;

// The look of one message dialog: a frameless translucent dialog over a
// dimming overlay, with a rounded panel "mainWidget" holding an icon, a text
// and one button.
struct ModalDialogLook {
    QString title;
    QSize fixedSize;             // invalid: not fixed
    int minimumWidth = 0;
    int margins = -1;            // the dialog's own layout margins; -1: Qt's default
    int shadowBlur = 20;
    int shadowAlpha = 120;
    QString borderLight;         // CSS border of the panel, "none" or e.g. "1px solid rgb(200, 200, 200)"
    QString borderDark;
    QString iconPath;
    QString fallbackIconPath;    // used when iconPath does not load, with fallbackWarning logged
    QString fallbackWarning;
    int iconSize = 64;
    bool scaleIcon = false;      // scaled smoothly into iconSize, keeping the aspect ratio
    QString text;
    QString buttonText;
    int buttonFixedHeight = 0;   // 0: not fixed
    int buttonMinimumHeight = 0;
    bool centreOnScreen = false; // on the primary screen's available area
    bool centreLayout = false;   // the panel's layout centred as a whole
};

struct ModalDialogParts {
    OverlayWidget* overlay = nullptr;
    QDialog* dialog = nullptr;   // child of the overlay: both go when the dialog finishes
    QLabel* icon = nullptr;
    QLabel* text = nullptr;
    QPushButton* button = nullptr;
};

// Builds, but does not run, a dialog over window. When the dialog finishes the
// overlay is deleted later, and the dialog with it.
ModalDialogParts buildModalDialog(QWidget* window, Theme theme, const ModalDialogLook& look);

// The style sheet of the panel, its text and its button for theme.
QString modalDialogStyleSheet(Theme theme, const QString& border);
