/*
 * Builds the style sheets that the crop editors hand to Qt, each as a fixed template whose
 * %-placeholders are filled with QString::arg. The caller chooses only the colours, the radius and
 * any extra rules, so both editors share one look.
 */
#include "ui/welcome/CropStyles.h"

namespace cropstyles {

// The groove colour fills the groove and the add-page, the part after the handle. The sub-page
// before the handle is always the accent. The 16 px handle sits on an 8 px groove, and its -4 px
// margin lets it stand (16 - 8) / 2 = 4 px past each side. Rules for both orientations are
// included, so the same sheet serves the x and the y slider.
QString slider(const QString& groove) {
    return QStringLiteral(
               "QSlider::groove:horizontal { background: %1; height: 8px; border-radius: 4px; }"
               "QSlider::add-page:horizontal { background: %1; border-radius: 4px; }"
               "QSlider::sub-page:horizontal { background: rgb(21, 119, 232); border-radius: 4px; }"
               "QSlider::handle:horizontal { background: white; width: 16px; height: 16px; margin: -4px 0;"
               " border-radius: 8px; }"
               "QSlider::groove:vertical { background: %1; width: 8px; border-radius: 4px; }"
               "QSlider::add-page:vertical { background: %1; border-radius: 4px; }"
               "QSlider::sub-page:vertical { background: rgb(21, 119, 232); border-radius: 4px; }"
               "QSlider::handle:vertical { background: white; width: 16px; height: 16px; margin: 0 -4px;"
               " border-radius: 8px; }")
        .arg(groove);
}

// Only the text colour follows the theme: dark grey on light, near white on dark. Font, padding
// and margin are fixed, and fitHint relies on them to size the label.
QString hint(bool light) {
    return QStringLiteral(
               "QLabel { background: transparent; color: %1; font-family: 'Segoe UI'; font-size: 14px;"
               " font-weight: 650; border-radius: 8px; padding: 12px; margin: 5px; }")
        .arg(light ? QStringLiteral("rgb(60, 60, 60)") : QStringLiteral("rgb(240, 240, 240)"));
}

// The two blues swap between themes: the resting colour of one theme is the hover and pressed
// colour of the other. The multi-argument arg fills %1 to %4 in one pass, and an empty extra
// simply leaves nothing after the radius.
QString accentButton(bool light, const QString& radius, const QString& extra) {
    const QString base = light ? QStringLiteral("rgb(26, 133, 255)") : QStringLiteral("rgb(21, 119, 232)");
    const QString active = light ? QStringLiteral("rgb(21, 119, 232)") : QStringLiteral("rgb(26, 133, 255)");
    return QStringLiteral(
               "QPushButton { background-color: %1; color: white; border: none; padding: 5px 10px;"
               " border-radius: %3; %4 }"
               "QPushButton:hover { background-color: %2; }"
               "QPushButton:pressed { background-color: %2; }"
               "QPushButton:disabled { color: rgba(255, 255, 255, 160); }")
        .arg(base, active, radius, extra);
}

}  // namespace cropstyles
