#pragma once

#include <QMetaType>

// The colour scheme every widget is built with. Stored as an int; any value
// other than DARK counts as light.
enum class Theme : int {
    DARK = 0,
    LIGHT = 1,
};

inline bool isLightTheme(Theme theme) { return theme != Theme::DARK; }

// The profile keeps the flag "theme" with true meaning dark.
inline Theme themeFromDarkFlag(bool isDark) { return isDark ? Theme::DARK : Theme::LIGHT; }
inline bool darkFlagFromTheme(Theme theme) { return !isLightTheme(theme); }

Q_DECLARE_METATYPE(Theme)
