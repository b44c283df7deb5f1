#pragma once

// The desktop's light or dark preference.

#include <optional>
#include <string>

namespace platform {

// VESPERIN_THEME=dark|light (case-insensitive); nothing for any other value.
std::optional<bool> themeOverride();

// GTK_THEME ending in ":dark" means dark; nothing when unset or otherwise.
std::optional<bool> gtkThemeVariant();

// The output of "gsettings get org.gnome.desktop.interface color-scheme":
// 'prefer-dark' is dark, 'prefer-light' light, anything else says nothing.
std::optional<bool> parseColorScheme(const std::string& text);

// Runs gsettings (found through PATH, at most about half a second) and parses it.
std::optional<bool> gnomeColorScheme();

// The application palette's window colour when a QGuiApplication exists.
std::optional<bool> paletteIsDark();

// The first answer of the sources above, in that order; light when none answers.
bool systemPrefersDark();

}  // namespace platform
