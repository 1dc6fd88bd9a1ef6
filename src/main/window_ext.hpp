#pragma once
// Extensions of the shell's window that each platform implements in its own way: on macOS the
// AppKit window's title bar (shell/appkit_window_ext.hpp), on X11 the GTK backend's own.
#include "shell/shell.hpp"
#include "shell/window_ext.hpp"

namespace gleam::app {

using WindowExt = shell::WindowExt;

inline WindowExt& ext(shell::Window& window) { return window.ext(); }

}
