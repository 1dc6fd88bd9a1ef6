#pragma once
// Keeping a window within a monitor's work area (the screen less panels and docks).
// Display-free, so it is tested with the core.

namespace gleam::gtk {

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(Rect const&) const = default;
};

// `window` shrunk to what `area` can hold, then moved the least so that it lies inside it.
Rect fit_into(Rect window, Rect area);

}
