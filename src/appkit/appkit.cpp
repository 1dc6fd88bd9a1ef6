/*
 * Each setter stores its value in the window first and then runs `on_change`, even if nothing
 * changed, so the callback reads the new state.
 */
#include "appkit/appkit.hpp"

namespace gleam::appkit {

namespace {
template <class T>
void changed(T const& object)
{
    // Calling an empty `std::function` throws, so a window without an observer is skipped.
    if (object.on_change)
        object.on_change(object);
}
}

NSWindowStyleMask styleMask(NSWindow const& window) { return window.style_mask; }

void setStyleMask(NSWindow& window, NSWindowStyleMask mask)
{
    window.style_mask = mask;
    changed(window);
}

void setTitleVisibility(NSWindow& window, NSWindowTitleVisibility visibility)
{
    window.title_visibility = visibility;
    changed(window);
}

void setTitlebarAppearsTransparent(NSWindow& window, bool transparent)
{
    window.titlebar_appears_transparent = transparent;
    changed(window);
}

}
