#include "gtk/x11_focus.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <memory>

namespace gleam::gtk::x11 {

namespace {

Display* xdisplay(GdkDisplay* display)
{
    if (!display || !GDK_IS_X11_DISPLAY(display))
        return nullptr;
    return GDK_DISPLAY_XDISPLAY(display);
}

struct XFreeDeleter {
    void operator()(void* p) const
    {
        if (p)
            XFree(p);
    }
};

// The window named by a WINDOW property of the root; nothing when it is not set.
std::optional<WindowId> root_window_property(Display* dpy, char const* name)
{
    Atom const atom = XInternAtom(dpy, name, True);
    if (atom == None)
        return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* raw = nullptr;
    if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), atom, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &raw) != Success)
        return std::nullopt;
    std::unique_ptr<unsigned char, XFreeDeleter> data(raw);
    if (type != XA_WINDOW || format != 32 || count != 1)
        return std::nullopt;
    return WindowId(*reinterpret_cast<unsigned long*>(data.get()));
}

}

std::optional<WindowId> focused_window(GdkDisplay* display)
{
    Display* dpy = xdisplay(display);
    if (!dpy)
        return std::nullopt;
    if (root_window_property(dpy, "_NET_SUPPORTING_WM_CHECK"))
        if (auto active = root_window_property(dpy, "_NET_ACTIVE_WINDOW"))
            return active;
    ::Window focus = None;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    if (focus == None || focus == PointerRoot || focus == DefaultRootWindow(dpy))
        return WindowId(0);
    return WindowId(focus);
}

bool exists(GdkDisplay* display, WindowId window)
{
    Display* dpy = xdisplay(display);
    if (!dpy || window == 0)
        return false;
    gdk_x11_display_error_trap_push(display);
    XWindowAttributes attributes {};
    Status const status = XGetWindowAttributes(dpy, window, &attributes);
    return gdk_x11_display_error_trap_pop(display) == 0 && status != 0;
}

std::pair<std::string, std::string> wm_class(GdkDisplay* display, WindowId window)
{
    Display* dpy = xdisplay(display);
    if (!dpy)
        return {};
    XClassHint hint {};
    gdk_x11_display_error_trap_push(display);
    Status const status = XGetClassHint(dpy, window, &hint);
    gdk_x11_display_error_trap_pop_ignored(display);
    std::unique_ptr<char, XFreeDeleter> instance(hint.res_name), class_name(hint.res_class);
    if (!status)
        return {};
    return { instance ? instance.get() : "", class_name ? class_name.get() : "" };
}

void activate(GdkDisplay* display, WindowId window, guint32 time)
{
    Display* dpy = xdisplay(display);
    if (!dpy)
        return;
    gdk_x11_display_error_trap_push(display);
    if (root_window_property(dpy, "_NET_SUPPORTING_WM_CHECK")) {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2; // from a pager: the user asked for it
        event.xclient.data.l[1] = long(time);
        XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    } else {
        XSetInputFocus(dpy, window, RevertToParent, CurrentTime);
    }
    XFlush(dpy);
    gdk_x11_display_error_trap_pop_ignored(display);
}

bool send_paste(GdkDisplay* display, PasteKeys keys)
{
    Display* dpy = xdisplay(display);
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!dpy || !XTestQueryExtension(dpy, &event_base, &error_base, &major, &minor))
        return false;
    char down[32] {};
    XQueryKeymap(dpy, down);
    if (XModifierKeymap* map = XGetModifierMapping(dpy)) {
        for (int i = 0; i < 8 * map->max_keypermod; ++i) {
            KeyCode const code = map->modifiermap[i];
            if (code && (down[code / 8] & (1 << (code % 8))))
                XTestFakeKeyEvent(dpy, code, False, CurrentTime);
        }
        XFreeModifiermap(map);
    }
    KeyCode const control = XKeysymToKeycode(dpy, XK_Control_L);
    KeyCode const shift = XKeysymToKeycode(dpy, XK_Shift_L);
    KeyCode const v = XKeysymToKeycode(dpy, XK_v);
    if (!control || !v || (keys.shift && !shift))
        return false;
    XTestFakeKeyEvent(dpy, control, True, CurrentTime);
    if (keys.shift)
        XTestFakeKeyEvent(dpy, shift, True, CurrentTime);
    XTestFakeKeyEvent(dpy, v, True, CurrentTime);
    XTestFakeKeyEvent(dpy, v, False, CurrentTime);
    if (keys.shift)
        XTestFakeKeyEvent(dpy, shift, False, CurrentTime);
    XTestFakeKeyEvent(dpy, control, False, CurrentTime);
    XFlush(dpy);
    return true;
}

}
