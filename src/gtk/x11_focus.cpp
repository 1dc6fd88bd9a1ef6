#include "gtk/x11_focus.hpp"

#include "gtk/x11_handles.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <memory>
#include <utility>

namespace gleam::gtk::x11 {

namespace {

Display* xdisplay(GdkDisplay* display)
{
    if (!display || !GDK_IS_X11_DISPLAY(display))
        return nullptr;
    return GDK_DISPLAY_XDISPLAY(display);
}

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
    XDataPtr data(raw);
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
    XErrorTrap trap(display);
    XWindowAttributes attributes {};
    Status const status = XGetWindowAttributes(dpy, window, &attributes);
    return trap.passed() && status != 0;
}

std::pair<std::string, std::string> wm_class(GdkDisplay* display, WindowId window)
{
    Display* dpy = xdisplay(display);
    if (!dpy)
        return {};
    XClassHint hint {};
    Status const status = [&] {
        XErrorTrap trap(display);
        return XGetClassHint(dpy, window, &hint);
    }();
    XNamePtr instance(hint.res_name), class_name(hint.res_class);
    if (!status)
        return {};
    return { instance ? instance.get() : "", class_name ? class_name.get() : "" };
}

void activate(GdkDisplay* display, WindowId window, guint32 time)
{
    Display* dpy = xdisplay(display);
    if (!dpy)
        return;
    XErrorTrap trap(display);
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
}

bool keyboard_grabbed(GdkDisplay* display)
{
    Display* dpy = xdisplay(display);
    if (!dpy)
        return false;
    // The server says whether another client has the keyboard only by refusing a grab of ours.
    XErrorTrap trap(display);
    int const status = XGrabKeyboard(dpy, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (status == GrabSuccess)
        XUngrabKeyboard(dpy, CurrentTime);
    XFlush(dpy);
    return status == AlreadyGrabbed || status == GrabFrozen;
}

namespace {

using XkbMapPtr = std::unique_ptr<XkbDescRec, decltype([](XkbDescPtr map) { XkbFreeKeyboard(map, 0, True); })>;

// A key that gives `symbol` without Shift in the keyboard group in use; 0 for none.
KeyCode key_in_group(XkbDescPtr map, KeySym symbol, int group)
{
    for (int code = map->min_key_code; code <= map->max_key_code; ++code) {
        int const groups = XkbKeyNumGroups(map, code);
        if (groups == 0)
            continue;
        // A key with fewer groups wraps the one in use into its own, as the server does.
        int const own = group < groups ? group : group % groups;
        if (XkbKeyGroupWidth(map, code, own) > 0 && XkbKeySymEntry(map, code, 0, own) == symbol)
            return KeyCode(code);
    }
    return 0;
}

// A key with nothing on it, to be lent out; 0 for none.
KeyCode spare_key(XkbDescPtr map)
{
    for (int code = map->max_key_code; code >= map->min_key_code; --code)
        if (XkbKeyNumGroups(map, code) == 0)
            return KeyCode(code);
    return 0;
}

struct LentKey {
    Display* display;
    KeyCode code;
};

// Given back once the window that was typed into has had time to read the key through the mapping
// it was sent with: some toolkits read a changed mapping only when they next need it.
gboolean give_back(gpointer data)
{
    auto const* lent = static_cast<LentKey const*>(data);
    if (GdkDisplay* display = gdk_x11_lookup_xdisplay(lent->display)) {
        XErrorTrap trap(display);
        KeySym none = NoSymbol;
        XChangeKeyboardMapping(lent->display, lent->code, 1, &none, 1);
        XFlush(lent->display);
    }
    delete lent;
    return G_SOURCE_REMOVE;
}

}

bool send_paste(GdkDisplay* display, PasteKeys keys)
{
    Display* dpy = xdisplay(display);
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!dpy || !XTestQueryExtension(dpy, &event_base, &error_base, &major, &minor))
        return false;
    KeySym const symbol = keys == PasteKeys::ShiftInsert ? XK_Insert : XK_v;
    KeyCode const control = XKeysymToKeycode(dpy, XK_Control_L);
    KeyCode const shift = XKeysymToKeycode(dpy, XK_Shift_L);
    bool const with_control = keys != PasteKeys::ShiftInsert;
    bool const with_shift = keys != PasteKeys::ControlV;
    if ((with_control && !control) || (with_shift && !shift))
        return false;

    // The key must give its symbol in the group in use: a layout without Latin letters has no v
    // there, and then a key with nothing on it is lent the symbol for the paste.
    XkbStateRec state {};
    XkbMapPtr map(XkbGetMap(dpy, XkbKeySymsMask | XkbKeyTypesMask, XkbUseCoreKbd));
    if (!map || XkbGetState(dpy, XkbUseCoreKbd, &state) != Success)
        return false;
    KeyCode key = key_in_group(map.get(), symbol, state.group);
    bool lent = false;
    if (!key) {
        key = spare_key(map.get());
        if (!key)
            return false;
        KeySym lent_symbol = symbol;
        XErrorTrap trap(display);
        XChangeKeyboardMapping(dpy, key, 1, &lent_symbol, 1);
        XSync(dpy, False);
        lent = trap.passed();
        if (!lent)
            return false;
    }

    char down[32] {};
    XQueryKeymap(dpy, down);
    if (XModifierKeymap* modifiers = XGetModifierMapping(dpy)) {
        for (int i = 0; i < 8 * modifiers->max_keypermod; ++i) {
            KeyCode const code = modifiers->modifiermap[i];
            if (code && (down[code / 8] & (1 << (code % 8))))
                XTestFakeKeyEvent(dpy, code, False, CurrentTime);
        }
        XFreeModifiermap(modifiers);
    }
    if (with_control)
        XTestFakeKeyEvent(dpy, control, True, CurrentTime);
    if (with_shift)
        XTestFakeKeyEvent(dpy, shift, True, CurrentTime);
    XTestFakeKeyEvent(dpy, key, True, CurrentTime);
    XTestFakeKeyEvent(dpy, key, False, CurrentTime);
    if (with_shift)
        XTestFakeKeyEvent(dpy, shift, False, CurrentTime);
    if (with_control)
        XTestFakeKeyEvent(dpy, control, False, CurrentTime);
    XFlush(dpy);
    if (lent)
        g_timeout_add(2000, give_back, new LentKey { dpy, key });
    return true;
}

PreviousWindow::PreviousWindow(GdkDisplay* display)
    : m_display(display)
{
    Display* dpy = xdisplay(display);
    if (!dpy)
        return;
    m_active_atom = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    GdkWindow* root = gdk_get_default_root_window();
    gdk_window_set_events(root, GdkEventMask(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
    gdk_window_add_filter(nullptr, filter, this);
}

PreviousWindow::~PreviousWindow()
{
    if (xdisplay(m_display))
        gdk_window_remove_filter(nullptr, filter, this);
}

void PreviousWindow::remember()
{
    auto const focused = focused_window(m_display);
    // None is passed through on the way from one window to the next. Our own windows are never
    // pasted into, and their event masks are GDK's; GDK also wraps windows of other programs
    // (requestors of our clipboard), which are not ours.
    if (!focused || *focused == 0 || *focused == m_window)
        return;
    if (GdkWindow* known = gdk_x11_window_lookup_for_display(m_display, *focused); known && gdk_window_get_window_type(known) != GDK_WINDOW_FOREIGN)
        return;
    Display* dpy = xdisplay(m_display);
    XErrorTrap trap(m_display);
    if (m_window)
        XSelectInput(dpy, m_window, NoEventMask);
    // Its end is seen: whatever gets its id afterwards is another window.
    XSelectInput(dpy, *focused, StructureNotifyMask);
    XSync(dpy, False);
    bool const there = trap.passed();
    m_window = there ? *focused : 0;
}

WindowId PreviousWindow::take()
{
    Display* dpy = xdisplay(m_display);
    WindowId const window = std::exchange(m_window, 0);
    if (!dpy || window == 0)
        return 0;
    // A notice of its end may still wait in the queue.
    XSync(dpy, False);
    XEvent event;
    if (XCheckTypedWindowEvent(dpy, window, DestroyNotify, &event))
        return 0;
    {
        XErrorTrap trap(m_display);
        XSelectInput(dpy, window, NoEventMask);
    }
    return exists(m_display, window) ? window : 0;
}

GdkFilterReturn PreviousWindow::filter(GdkXEvent* native, GdkEvent*, gpointer data)
{
    auto* self = static_cast<PreviousWindow*>(data);
    auto const* event = static_cast<XEvent const*>(native);
    try {
        if (event->type == DestroyNotify && self->m_window && event->xdestroywindow.window == self->m_window)
            self->m_window = 0;
        else if (event->type == PropertyNotify && event->xproperty.atom == self->m_active_atom
            && event->xproperty.window == DefaultRootWindow(event->xproperty.display))
            self->remember();
    } catch (...) {
    }
    return GDK_FILTER_CONTINUE;
}

}
