#pragma once
// X handles and the X error trap, declared once for every X file of the backend.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <memory>
#include <utility>

namespace gleam::gtk {

// What Xlib hands over to be freed with XFree (property data, atom and class names).
struct XFreeDeleter {
    void operator()(void* data) const
    {
        if (data)
            XFree(data);
    }
};
template <class T>
using XPtr = std::unique_ptr<T, XFreeDeleter>;
using XDataPtr = XPtr<unsigned char>;
using XNamePtr = XPtr<char>;

// Errors of the X calls made while it stands are caught: another client's garbage (an atom that
// names nothing, a window that went away) must neither end the program nor reach standard error.
// `passed` ends it early and says whether any call failed; otherwise the errors are dropped.
class XErrorTrap {
public:
    explicit XErrorTrap(GdkDisplay* display)
        : m_display(display)
    {
        gdk_x11_display_error_trap_push(m_display);
    }
    ~XErrorTrap()
    {
        if (m_display)
            gdk_x11_display_error_trap_pop_ignored(m_display);
    }
    XErrorTrap(XErrorTrap const&) = delete;
    XErrorTrap& operator=(XErrorTrap const&) = delete;

    // Waits for the server's answer to the calls made so far.
    bool passed() { return gdk_x11_display_error_trap_pop(std::exchange(m_display, nullptr)) == 0; }

private:
    GdkDisplay* m_display;
};

}
