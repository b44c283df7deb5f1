#pragma once

#include <QString>

// Style sheets shared by the two crop editors.
namespace cropstyles {

// Sliders: white round handle, 8 px grooves, the part before the handle in the accent.
QString slider(const QString& groove);

// "Use mouse\nwheel" hint.
QString hint(bool light);

// Filled accent buttons; radius as text ("28px", "5px").
QString accentButton(bool light, const QString& radius, const QString& extra = QString());

}  // namespace cropstyles
