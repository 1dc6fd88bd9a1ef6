#pragma once
// Keeping a window within a monitor's work area (the screen less panels and docks).
#include "ports/types.hpp"

namespace gleam::app {

// `window` shrunk to what `area` can hold, then moved the least so that it lies inside it.
ports::Rect fit_into(ports::Rect window, ports::Rect area);

}
