#pragma once
// Which X window has the keyboard focus, giving it back, and typing into it with XTest: what
// pasting into the window the user came from needs.
#include "gtk/paste_keys.hpp"

#include <gdk/gdk.h>
#include <optional>
#include <string>
#include <utility>

namespace gleam::gtk::x11 {

using WindowId = unsigned long;

// The window the window manager calls active (_NET_ACTIVE_WINDOW), or without such a window
// manager the one with the input focus; 0 for none. Nothing when the display is not X11.
std::optional<WindowId> focused_window(GdkDisplay* display);

// Whether the window still exists.
bool exists(GdkDisplay* display, WindowId window);

// The two strings of WM_CLASS: instance and class.
std::pair<std::string, std::string> wm_class(GdkDisplay* display, WindowId window);

// Asks the window manager to activate the window (as a pager would), or sets the input focus
// on it where no window manager answers for that.
void activate(GdkDisplay* display, WindowId window, guint32 time);

// Sends Ctrl+V, or Ctrl+Shift+V, to whatever has the focus, after letting go of modifiers
// still held (the Shift of a Shift+Enter) so that they do not change the combination.
// False when the X server has no XTest.
bool send_paste(GdkDisplay* display, PasteKeys keys);

}
