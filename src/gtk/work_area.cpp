/*
 * Shrinks first, then shifts, since the position bounds depend on the final size: 500 wide at x
 * 1800 in an area 0 to 1920 lands at x 1420.
 */
#include "gtk/work_area.hpp"

#include <algorithm>

namespace gleam::gtk {

Rect fit_into(Rect window, Rect area)
{
    Rect out = window;
    out.width = std::max(1, std::min(window.width, area.width));
    out.height = std::max(1, std::min(window.height, area.height));
    // `std::clamp` needs low <= high; the inner `max` keeps that true when the area is narrower
    // than the minimum width of 1.
    out.x = std::clamp(window.x, area.x, std::max(area.x, area.x + area.width - out.width));
    out.y = std::clamp(window.y, area.y, std::max(area.y, area.y + area.height - out.height));
    return out;
}

}
