/*
 * Swaps the window manager's frame for the window's own bar, so the two never show together.
 */
#include "gtk/x11_window_ext.hpp"

#include "gtk/title_bar.hpp"

namespace gleam::gtk {

void X11WindowExt::set_transparent_titlebar(bool transparent)
{
    bool const own_bar = m_decorations && transparent;
    gtk_window_set_decorated(m_window, m_decorations && !own_bar);
    m_bar.set(own_bar, m_decorations, m_decorations);
}

}
