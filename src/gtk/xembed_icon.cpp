/*
 * Shows a tray icon through GtkStatusIcon and turns its GTK signals into TrayEvent values for one
 * handler. The constructor copies the pixels, draws them, builds the menu and then connects the
 * signals. The static callbacks get their object back from the data pointer and do their work
 * inside guarded; clicks and menu choices end in emit, while a change of embedding may redraw the
 * image. A template image is tinted with the tray's colour, else the theme's, else a fixed grey.
 * GTK has deprecated GtkStatusIcon, hence the macro pairs around its calls.
 */
#include "gtk/xembed_icon.hpp"
#include "gtk/tray_guard.hpp"
#include "gtk/x11_handles.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <gdk/gdkx.h>
#include <optional>

namespace gleam::gtk {

namespace {

// Symbolic icons' own grey, for a theme that names no text colour.
constexpr std::uint32_t fallback_tint = 0xBEBEBE;

// The tray announces the foreground colour of its icons on its manager window
// (_NET_SYSTEM_TRAY_COLORS: twelve 16-bit channels, the first three the foreground).
std::optional<std::uint32_t> tray_foreground()
{
    GdkDisplay* display = gdk_display_get_default();
    // The Xlib calls below need an X11 display; under Wayland, for one, there is none to ask.
    if (!display || !GDK_IS_X11_DISPLAY(display))
        return std::nullopt;
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    int const screen = gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(display));
    // A tray manager owns one selection per screen: on screen 0 the name is _NET_SYSTEM_TRAY_S0.
    std::string const selection_name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
    Window const manager
        = XGetSelectionOwner(xdisplay, gdk_x11_get_xatom_by_name_for_display(display, selection_name.c_str()));
    if (manager == None)
        return std::nullopt;

    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The manager window belongs to the tray and can vanish between the lookup and the read. GDK
    // ends the program on an X error that nothing traps.
    XErrorTrap trap(display);
    int const status = XGetWindowProperty(xdisplay, manager,
        gdk_x11_get_xatom_by_name_for_display(display, "_NET_SYSTEM_TRAY_COLORS"), 0, 12, False, XA_CARDINAL, &type,
        &format, &count, &after, &data);
    bool const failed = !trap.passed() || status != Success;
    // Takes the buffer before the checks, so that an answer they turn down is released too.
    XDataPtr owned(data);
    if (failed || !data || type != XA_CARDINAL || format != 32 || count < 3)
        return std::nullopt;
    auto const* channels = reinterpret_cast<long const*>(data); // format 32 comes as longs
    // Keeps the high byte of a 16-bit channel: 0xBE12 becomes 0xBE. The three bytes are then
    // packed as 0xRRGGBB.
    auto const eight_bits = [](long channel) { return static_cast<std::uint32_t>((channel & 0xFFFF) >> 8); };
    return eight_bits(channels[0]) << 16 | eight_bits(channels[1]) << 8 | eight_bits(channels[2]);
}

// Without colours from the tray, the icon sits on the theme's window background (the tray
// icon is a window of ours), so the theme's window text colour is the one that reads well.
std::optional<std::uint32_t> theme_foreground()
{
    GdkScreen* screen = gdk_screen_get_default();
    if (!screen)
        return std::nullopt;
    // There is no widget at hand to ask for its style, so this path describes a window with the
    // background class for the theme's rules to match.
    GtkWidgetPathPtr path(gtk_widget_path_new());
    gtk_widget_path_append_type(path.get(), GTK_TYPE_WINDOW);
    gtk_widget_path_iter_set_object_name(path.get(), -1, "window");
    gtk_widget_path_iter_add_class(path.get(), -1, GTK_STYLE_CLASS_BACKGROUND);
    GObjectPtr<GtkStyleContext> context(gtk_style_context_new());
    gtk_style_context_set_screen(context.get(), screen);
    gtk_style_context_set_path(context.get(), path.get());
    GdkRGBA colour {};
    gtk_style_context_get_color(context.get(), GTK_STATE_FLAG_NORMAL, &colour);
    // A fully transparent text colour counts as no colour, which leaves the choice to the
    // fallback.
    if (colour.alpha <= 0.0)
        return std::nullopt;
    // Adding 0.5 before the cast rounds to the nearest value: 0.5 gives 127.5, then 128. The clamp
    // keeps the result within one byte.
    auto const eight_bits = [](double channel) { return static_cast<std::uint32_t>(std::clamp(channel, 0.0, 1.0) * 255.0 + 0.5); };
    return eight_bits(colour.red) << 16 | eight_bits(colour.green) << 8 | eight_bits(colour.blue);
}

}

XEmbedIcon::XEmbedIcon(ports::StatusIconLook const& look, EventHandler on_event)
    : m_template(look.image_is_template)
    , m_on_event(std::move(on_event))
    , m_tray_id(look.tray_id)
{
    auto const& bitmap = look.image;
    // Widening to size_t before multiplying keeps the product from overflowing in 32 bits; a 22x22
    // image needs 1936 bytes. An image that fails here leaves m_rgba empty, which update_image
    // takes as nothing to draw. The 4096 limit also keeps the row length within an int.
    if (bitmap.width > 0 && bitmap.height > 0 && bitmap.width <= 4096 && bitmap.height <= 4096
        && bitmap.rgba.size() == std::size_t(bitmap.width) * bitmap.height * 4) {
        m_rgba.assign(bitmap.rgba.begin(), bitmap.rgba.end());
        m_width = bitmap.width;
        m_height = bitmap.height;
    }
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    m_icon.reset(gtk_status_icon_new());
    GtkStatusIcon* icon = m_icon.get();
    if (look.title)
        gtk_status_icon_set_title(icon, look.title->c_str());
    if (look.tooltip)
        gtk_status_icon_set_tooltip_text(icon, look.tooltip->c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
    update_image();
    build_menu(look.menu);
    // The handlers hold a bare pointer to this object, so it must not move while they are
    // connected; the destructor disconnects them.
    g_signal_connect(icon, "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(icon, "activate", G_CALLBACK(on_activate), this);
    g_signal_connect(icon, "popup-menu", G_CALLBACK(on_popup_menu), this);
    // A tray that starts after us may announce other colours.
    g_signal_connect(icon, "notify::embedded", G_CALLBACK(on_embedded_changed), this);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_visible(icon, TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

// The order matters. Handlers go first, so that hiding the icon cannot call back into an object
// being torn down. The menu is destroyed here, while the slots its items point to still exist: as
// members, the slots would go before the menu.
XEmbedIcon::~XEmbedIcon()
{
    g_signal_handlers_disconnect_by_data(m_icon.get(), this);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_visible(m_icon.get(), FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (m_menu)
        gtk_widget_destroy(m_menu.get());
}

void XEmbedIcon::build_menu(std::vector<ports::MenuItem> const& items)
{
    // A new menu carries a floating reference; sinking it gives m_menu a reference of its own to
    // release.
    m_menu.reset(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
    for (auto const& item : items) {
        // Plain label: an underscore in a title is shown, not taken as a mnemonic.
        GtkWidget* widget = gtk_menu_item_new_with_label(item.title.c_str());
        gtk_widget_set_sensitive(widget, item.enabled);
        // Each slot has its own allocation because the signal keeps its address: growing the
        // vector moves the pointers but not the slots.
        auto& slot = m_slots.emplace_back(std::make_unique<MenuSlot>(MenuSlot { this, item.id }));
        g_signal_connect(widget, "activate", G_CALLBACK(on_item_activate), slot.get());
        gtk_menu_shell_append(GTK_MENU_SHELL(m_menu.get()), widget);
        // New widgets start hidden, and popping up the menu does not show its items.
        gtk_widget_show(widget);
    }
}

void XEmbedIcon::update_image()
{
    if (m_rgba.empty())
        return;
    std::vector<std::uint8_t> pixels = m_rgba;
    if (m_template) {
        // Only the shape counts: every pixel takes the tray's foreground and keeps its alpha.
        auto tint = tray_foreground();
        if (!tint)
            tint = theme_foreground();
        std::uint32_t const colour = tint.value_or(fallback_tint);
        // The casts keep the low byte of each shift: 0x336699 is written as 0x33, 0x66, 0x99. The
        // fourth byte, alpha, is skipped.
        for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
            pixels[i] = static_cast<std::uint8_t>(colour >> 16);
            pixels[i + 1] = static_cast<std::uint8_t>(colour >> 8);
            pixels[i + 2] = static_cast<std::uint8_t>(colour);
        }
    }
    // g_bytes_new copies the pixels and the pixbuf holds its own reference to that copy, so the
    // local vector may go. Rows are packed without padding, hence a row length of four bytes a
    // pixel.
    GBytesPtr bytes(g_bytes_new(pixels.data(), pixels.size()));
    GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
        static_cast<int>(m_width), static_cast<int>(m_height), static_cast<int>(m_width * 4)));
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_from_pixbuf(m_icon.get(), pixbuf.get());
    G_GNUC_END_IGNORE_DEPRECATIONS
}

XEmbedIcon::Geometry XEmbedIcon::geometry() const
{
    // Starts at zero, so an icon whose place GTK does not know reads as an empty area marked not
    // valid.
    GdkRectangle area {};
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gboolean const known = gtk_status_icon_get_geometry(m_icon.get(), nullptr, &area, nullptr);
    G_GNUC_END_IGNORE_DEPRECATIONS
    // Right after embedding the icon reads 1x1 until the tray has sized it.
    return { area.x, area.y, area.width, area.height, known && area.width > 1 && area.height > 1 };
}

bool XEmbedIcon::embedded() const
{
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    return gtk_status_icon_is_embedded(m_icon.get());
    G_GNUC_END_IGNORE_DEPRECATIONS
}

void XEmbedIcon::open_menu(GdkEvent const* trigger)
{
    if (!m_menu || m_slots.empty())
        return;
    // With no trigger GTK takes the current event.
    gtk_menu_popup_at_pointer(GTK_MENU(m_menu.get()), trigger);
}

void XEmbedIcon::emit(ports::TrayEvent::Kind kind, double pointer_x, double pointer_y, std::string item_id)
{
    if (!m_on_event)
        return;
    auto const area = geometry();
    ports::TrayEvent event;
    event.kind = kind;
    event.tray_id = m_tray_id;
    event.item_id = std::move(item_id);
    // The casts cut the fraction off: a pointer at 812.7 is reported as 812.
    event.position = { static_cast<std::int32_t>(pointer_x), static_cast<std::int32_t>(pointer_y) };
    // A negative size would wrap to a huge unsigned one, so it becomes 0. The valid flag is not
    // consulted: an event before the tray has sized the icon may carry a size of 1x1.
    event.size = { static_cast<std::uint32_t>(std::max(area.width, 0)), static_cast<std::uint32_t>(std::max(area.height, 0)) };
    m_on_event(std::move(event));
}

gboolean XEmbedIcon::on_button_press(GtkStatusIcon*, GdkEventButton* event, gpointer data)
{
    auto* self = static_cast<XEmbedIcon*>(data);
    // TRUE stops GTK's own handling. Without it a press would go on to raise activate or
    // popup-menu, and one click would be reported twice. Other buttons leave it FALSE.
    gboolean handled = FALSE;
    guarded("click", [&] {
        using Kind = ports::TrayEvent::Kind;
        bool const control = (event->state & GDK_CONTROL_MASK) != 0;
        // GDK sends the plain presses of a double click as well, so the handler gets two LeftClick
        // events before this DoubleClick.
        if (event->type == GDK_2BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY && !control) {
            handled = TRUE;
            self->emit(Kind::DoubleClick, event->x_root, event->y_root);
            return;
        }
        // Drops the extra events GDK adds for multiple clicks, whose presses have already been
        // reported one by one.
        if (event->type != GDK_BUTTON_PRESS)
            return;
        // A primary press with Control counts as a secondary one.
        bool const secondary = event->button == GDK_BUTTON_SECONDARY || (event->button == GDK_BUTTON_PRIMARY && control);
        if (secondary) {
            handled = TRUE;
            // The popup call returns without waiting for a choice, so RightClick is emitted while
            // the menu may still be open.
            self->open_menu(reinterpret_cast<GdkEvent const*>(event));
            self->emit(Kind::RightClick, event->x_root, event->y_root);
        } else if (event->button == GDK_BUTTON_PRIMARY) {
            handled = TRUE;
            self->emit(Kind::LeftClick, event->x_root, event->y_root);
        }
    });
    return handled;
}

// Reached from the keyboard only: presses are handled above.
void XEmbedIcon::on_activate(GtkStatusIcon*, gpointer data)
{
    auto* self = static_cast<XEmbedIcon*>(data);
    guarded("activation", [&] {
        // There is no pointer position to report here, so the icon's top left corner is used.
        auto const area = self->geometry();
        self->emit(ports::TrayEvent::Kind::LeftClick, area.x, area.y);
    });
}

void XEmbedIcon::on_popup_menu(GtkStatusIcon*, guint, guint, gpointer data)
{
    auto* self = static_cast<XEmbedIcon*>(data);
    guarded("menu", [&] {
        auto const area = self->geometry();
        self->open_menu(nullptr);
        self->emit(ports::TrayEvent::Kind::RightClick, area.x, area.y);
    });
}


void XEmbedIcon::on_embedded_changed(GObject*, GParamSpec*, gpointer data)
{
    auto* self = static_cast<XEmbedIcon*>(data);
    guarded("embedding", [&] {
        // The signal also fires when the icon leaves a tray, where there is no new colour to pick
        // up. An image that is not a template keeps its own colours and needs no redraw.
        if (self->m_template && self->embedded())
            self->update_image();
    });
}

void XEmbedIcon::on_item_activate(GtkMenuItem*, gpointer data)
{
    auto* slot = static_cast<MenuSlot*>(data);
    // A menu choice has no position of its own, so it reports 0, 0; the id tells the handler which
    // item it was. The id is copied, as the slot serves later activations too.
    guarded("menu item", [&] { slot->owner->emit(ports::TrayEvent::Kind::MenuItemClick, 0, 0, slot->id); });
}

}
