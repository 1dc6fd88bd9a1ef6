/*
 * Sizes the window first, since the position limits depend on the shrunk size.
 */
#include "main/window_placement.hpp"

#include <algorithm>

namespace gleam::app {

ports::Rect fit_into(ports::Rect window, ports::Rect area)
{
    ports::Rect out = window;
    out.width = std::max(1, std::min(window.width, area.width));
    out.height = std::max(1, std::min(window.height, area.height));
    // In an area from 0 to 1000, a window 300 wide at 900 moves to 700. The inner `max` keeps the
    // clamp's bounds ordered when the area is empty.
    out.x = std::clamp(window.x, area.x, std::max(area.x, area.x + area.width - out.width));
    out.y = std::clamp(window.y, area.y, std::max(area.y, area.y + area.height - out.height));
    return out;
}

}
