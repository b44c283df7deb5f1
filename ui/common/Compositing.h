#pragma once

#include <optional>

class OverlayWidget;
class QWidget;

// Whether the desktop blends see-through windows. Without a compositing
// manager an X11 server shows a translucent top-level's clear pixels as black,
// so overlays and frameless dialogs paint an opaque backdrop there instead.
namespace compositing {

// X11: a compositing manager owns the _NET_WM_CM_S<screen> selection.
// Wayland always composites; other platforms (offscreen) count as compositing.
bool desktopComposites();

// Replaces the answer of desktopComposites (tests); nullopt asks the desktop again.
void setOverride(std::optional<bool> composites);

class ScopedOverride {
public:
    explicit ScopedOverride(bool composites);
    ~ScopedOverride();
    ScopedOverride(const ScopedOverride&) = delete;
    ScopedOverride& operator=(const ScopedOverride&) = delete;

private:
    std::optional<bool> saved_;
};

// For a frameless top-level whose corners or margins are meant to let the
// window below show through: translucent where the desktop composites; opaque
// otherwise, with the overlay's backdrop under it (or the dimmed colour of its
// own window when there is no overlay) painted where it paints nothing.
void makeSeeThrough(QWidget* topLevel, OverlayWidget* behind = nullptr);

}  // namespace compositing
