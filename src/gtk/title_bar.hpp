#pragma once
// The window's own title bar for a window without the window manager's: minimise and close
// buttons drawn over the top of the page, on the side the desktop's button layout names, and no
// title text. Plain widgets over the web view, so it needs no compositor.
#include "gtk/title_button_layout.hpp"

#include <gtk/gtk.h>

namespace gleam::gtk {

class TitleBar {
public:
    // `window` is the toplevel the buttons act on; `overlay` holds the web view.
    TitleBar(GtkWindow* window, GtkOverlay* overlay);
    ~TitleBar();
    TitleBar(TitleBar const&) = delete;
    TitleBar& operator=(TitleBar const&) = delete;

    // Which buttons the window has; nothing shows while `shown` is false.
    void set(bool shown, bool minimize, bool close);

private:
    void rebuild();
    GtkWidget* make_button(TitleButton kind);
    static void on_layout_changed(GObject*, GParamSpec*, gpointer self);
    static void on_clicked(GtkButton*, gpointer self);
    static gboolean on_draw_glyph(GtkWidget*, cairo_t*, gpointer kind);

    GtkWindow* m_window;
    GtkWidget* m_start;
    GtkWidget* m_end;
    bool m_shown = false;
    bool m_minimize = false;
    bool m_close = false;
    gulong m_layout_handler = 0;
};

}
