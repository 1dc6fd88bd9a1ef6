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

// Whether another client holds the keyboard (a password prompt, a menu): keys sent now would
// go to it.
bool keyboard_grabbed(GdkDisplay* display);

// Sends the keys to whatever has the focus, after letting go of modifiers still held (the Shift
// of a Shift+Enter) so that they do not change the combination. A symbol that no key gives in
// the keyboard group in use (v in a Cyrillic layout) is lent for a moment to a key with nothing
// on it. False when the X server has no XTest or no key can be had.
bool send_paste(GdkDisplay* display, PasteKeys keys);

// The window the user was in last before ours: followed as the window manager names the active
// window (and when asked), and forgotten when it is destroyed, so that a new window that gets
// its X id is never taken for it.
class PreviousWindow {
public:
    explicit PreviousWindow(GdkDisplay* display);
    ~PreviousWindow();
    PreviousWindow(PreviousWindow const&) = delete;
    PreviousWindow& operator=(PreviousWindow const&) = delete;

    // The window with the focus now, unless it is one of ours or none.
    void remember();
    // The window to paste into, forgotten here; 0 when there is none or it is gone.
    WindowId take();

private:
    static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer self);

    GdkDisplay* m_display;
    unsigned long m_active_atom = 0;
    WindowId m_window = 0;
};

}
