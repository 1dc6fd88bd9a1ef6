#pragma once
// The title-bar treatment on X11, where no window manager offers a transparent title bar: a
// transparent bar is drawn by the window itself. The window manager's frame goes, and the
// window's own minimise and close buttons (TitleBar) sit over the top of the page, with no title
// text; the title stays set for task switchers. The opaque bar is the window manager's, with
// the title, above the page.
#include "ports/window_ext.hpp"

#include <gtk/gtk.h>

namespace gleam::gtk {

class TitleBar;

class X11WindowExt final : public ports::WindowExt {
public:
    // `decorations` is the window's configured frame: without one there is no bar of either kind.
    X11WindowExt(GtkWindow* window, TitleBar& bar, bool decorations)
        : m_window(window)
        , m_bar(bar)
        , m_decorations(decorations)
    {
    }

    // Until the first call the window keeps its frame as configured.
    void set_transparent_titlebar(bool transparent) override;

private:
    GtkWindow* m_window;
    TitleBar& m_bar;
    bool m_decorations;
};

}
