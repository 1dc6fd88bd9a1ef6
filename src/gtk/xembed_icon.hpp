#pragma once
// The tray icon as an XEmbed status icon (GtkStatusIcon) with its menu.
#include "gtk/gobject_ptr.hpp"
#include "ports/platform.hpp"

#include <functional>
#include <gtk/gtk.h>
#include <memory>
#include <string>
#include <vector>

namespace gleam::gtk {

class XEmbedIcon {
public:
    using EventHandler = std::function<void(ports::TrayEvent)>;

    struct Geometry {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        bool valid = false; // false until the tray has embedded and sized the icon
    };

    // Events arrive on the main thread. An image whose pixels do not match its size shows nothing.
    XEmbedIcon(ports::StatusIconLook const& look, EventHandler on_event);
    ~XEmbedIcon();
    XEmbedIcon(XEmbedIcon const&) = delete;
    XEmbedIcon& operator=(XEmbedIcon const&) = delete;

    // Where the icon sits on the screen; only real once the tray has sized it.
    Geometry geometry() const;
    bool embedded() const;
    // At the pointer; with no trigger, for the event being handled.
    void open_menu(GdkEvent const* trigger = nullptr);

private:
    struct MenuSlot {
        XEmbedIcon* owner;
        std::string id;
    };

    void build_menu(std::vector<ports::MenuItem> const& items);
    void update_image();
    void emit(ports::TrayEvent::Kind kind, double pointer_x, double pointer_y, std::string item_id = {});

    static gboolean on_button_press(GtkStatusIcon*, GdkEventButton* event, gpointer self);
    static void on_activate(GtkStatusIcon*, gpointer self);
    static void on_popup_menu(GtkStatusIcon*, guint button, guint time, gpointer self);
    static void on_embedded_changed(GObject*, GParamSpec*, gpointer self);
    static void on_item_activate(GtkMenuItem*, gpointer slot);

    std::vector<std::uint8_t> m_rgba;
    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
    // Only the image's shape counts: it is drawn in the tray's foreground colour.
    bool m_template = false;
    EventHandler m_on_event;
    std::string m_tray_id;
    GObjectPtr<GtkStatusIcon> m_icon;
    GObjectPtr<GtkWidget> m_menu;
    std::vector<std::unique_ptr<MenuSlot>> m_slots;
};

}
