#include "gtk/title_bar.hpp"

#include "gtk/gobject_ptr.hpp"

#include <cmath>
#include <string>

namespace gleam::gtk {

namespace {

// Light glyphs on a faint disc: the page's top is a saturated gradient under white text.
constexpr char const* style = R"CSS(
button.gleam-window-button {
  min-width: 20px; min-height: 20px; padding: 0; margin: 0;
  border: none; border-radius: 10px; box-shadow: none; outline: none;
  background-image: none; background-color: rgba(255, 255, 255, 0.18);
  color: #ffffff; -gtk-icon-shadow: none;
}
button.gleam-window-button:hover { background-color: rgba(255, 255, 255, 0.34); }
button.gleam-window-button:active { background-color: rgba(255, 255, 255, 0.5); }
)CSS";

constexpr int strip_height = 30; // the page's drag strip
constexpr int glyph_size = 10;

GtkCssProvider* style_provider()
{
    static GtkCssProvider* provider = [] {
        GtkCssProvider* p = gtk_css_provider_new();
        gtk_css_provider_load_from_data(p, style, -1, nullptr);
        return p;
    }();
    return provider;
}

GtkWidget* make_side(GtkAlign align)
{
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_widget_set_halign(box, align);
    gtk_widget_set_valign(box, GTK_ALIGN_START);
    // Centred in the strip, as far in from the edge as from the top.
    gtk_widget_set_margin_top(box, (strip_height - 20) / 2);
    gtk_widget_set_margin_start(box, (strip_height - 20) / 2);
    gtk_widget_set_margin_end(box, (strip_height - 20) / 2);
    gtk_widget_set_no_show_all(box, TRUE);
    return box;
}

}

TitleBar::TitleBar(GtkWindow* window, GtkOverlay* overlay)
    : m_window(window)
    , m_start(make_side(GTK_ALIGN_START))
    , m_end(make_side(GTK_ALIGN_END))
{
    gtk_overlay_add_overlay(overlay, m_start);
    gtk_overlay_add_overlay(overlay, m_end);
    m_layout_handler = g_signal_connect(gtk_settings_get_default(), "notify::gtk-decoration-layout", G_CALLBACK(on_layout_changed), this);
}

TitleBar::~TitleBar()
{
    if (m_layout_handler)
        g_signal_handler_disconnect(gtk_settings_get_default(), m_layout_handler);
}

void TitleBar::set(bool shown, bool minimize, bool close)
{
    m_shown = shown;
    m_minimize = minimize;
    m_close = close;
    rebuild();
}

void TitleBar::rebuild()
{
    for (GtkWidget* side : { m_start, m_end }) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(side));
        for (GList* child = children; child; child = child->next)
            gtk_widget_destroy(GTK_WIDGET(child->data));
        g_list_free(children);
        gtk_widget_hide(side);
    }
    if (!m_shown)
        return;
    GCharPtr layout;
    {
        gchar* raw = nullptr;
        g_object_get(gtk_settings_get_default(), "gtk-decoration-layout", &raw, nullptr);
        layout.reset(raw);
    }
    auto const sides = parse_title_button_layout(layout ? layout.get() : "");
    auto fill = [&](GtkWidget* side, std::vector<TitleButton> const& buttons) {
        bool any = false;
        for (auto button : buttons) {
            if ((button == TitleButton::Minimize && !m_minimize) || (button == TitleButton::Close && !m_close))
                continue;
            GtkWidget* widget = make_button(button);
            gtk_box_pack_start(GTK_BOX(side), widget, FALSE, FALSE, 0);
            gtk_widget_show_all(widget);
            any = true;
        }
        if (any)
            gtk_widget_show(side);
    };
    fill(m_start, sides.start);
    fill(m_end, sides.end);
}

GtkWidget* TitleBar::make_button(TitleButton kind)
{
    GtkWidget* button = gtk_button_new();
    gtk_widget_set_name(button, kind == TitleButton::Close ? "close" : "minimize");
    gtk_widget_set_can_focus(button, FALSE);
    gtk_widget_set_focus_on_click(button, FALSE);
    gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
    GtkStyleContext* context = gtk_widget_get_style_context(button);
    gtk_style_context_add_class(context, "gleam-window-button");
    gtk_style_context_add_provider(context, GTK_STYLE_PROVIDER(style_provider()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

    GtkWidget* glyph = gtk_drawing_area_new();
    gtk_widget_set_size_request(glyph, glyph_size, glyph_size);
    gtk_widget_set_halign(glyph, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(glyph, GTK_ALIGN_CENTER);
    g_signal_connect(glyph, "draw", G_CALLBACK(on_draw_glyph), GINT_TO_POINTER(static_cast<int>(kind)));
    gtk_container_add(GTK_CONTAINER(button), glyph);
    g_object_set_data(G_OBJECT(button), "gleam-button", GINT_TO_POINTER(static_cast<int>(kind)));
    g_signal_connect(button, "clicked", G_CALLBACK(on_clicked), this);
    // The glyph is drawn, so a screen reader has no label to read: name the button as the
    // desktop's own title bars do.
    atk_object_set_name(gtk_widget_get_accessible(button), kind == TitleButton::Close ? "Close" : "Minimise");
    return button;
}

void TitleBar::on_layout_changed(GObject*, GParamSpec*, gpointer self) { static_cast<TitleBar*>(self)->rebuild(); }

void TitleBar::on_clicked(GtkButton* button, gpointer data)
{
    auto* self = static_cast<TitleBar*>(data);
    auto const kind = static_cast<TitleButton>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "gleam-button")));
    if (kind == TitleButton::Close)
        gtk_window_close(self->m_window); // the same close request as the window manager's button
    else
        gtk_window_iconify(self->m_window);
}

gboolean TitleBar::on_draw_glyph(GtkWidget* widget, cairo_t* cr, gpointer data)
{
    auto const kind = static_cast<TitleButton>(GPOINTER_TO_INT(data));
    GdkRGBA colour {};
    gtk_style_context_get_color(gtk_widget_get_style_context(widget), gtk_widget_get_state_flags(widget), &colour);
    gdk_cairo_set_source_rgba(cr, &colour);
    double const size = glyph_size;
    cairo_set_line_width(cr, 1.5);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    if (kind == TitleButton::Close) {
        cairo_move_to(cr, 1.5, 1.5);
        cairo_line_to(cr, size - 1.5, size - 1.5);
        cairo_move_to(cr, size - 1.5, 1.5);
        cairo_line_to(cr, 1.5, size - 1.5);
    } else {
        cairo_move_to(cr, 1.5, size / 2 + 0.75);
        cairo_line_to(cr, size - 1.5, size / 2 + 0.75);
    }
    cairo_stroke(cr);
    return TRUE;
}

}
