#pragma once
// The desktop-wide shortcut: a key grab on the X root window (libkeybinder), or, in a Wayland
// session where X grabs only see keys while an X window has the focus, the desktop portal's
// GlobalShortcuts service when the session bus offers it.
#include "ports/platform.hpp"

#include <functional>
#include <glib.h>
#include <memory>
#include <string>

namespace gleam::gtk {

std::unique_ptr<ports::GlobalShortcut> bind_global_shortcut(config::Accelerator const& accelerator, std::function<void()> on_pressed,
    std::function<void(std::string reason)> on_unavailable);

// The X server time of the key press being handled now, 0 outside one: a window shown for it
// presents itself with that time, so that a focus-stealing window manager lets it have the focus.
guint32 shortcut_event_time();

}
