#pragma once
// The tray icon as a StatusNotifierItem (org.kde.StatusNotifierItem) with its menu over
// com.canonical.dbusmenu, through GDBus. Panels of today host these instead of, or besides,
// XEmbed icons. The item registers itself whenever a StatusNotifierWatcher is on the session bus
// and says so through `on_hosted`, so its owner can show the XEmbed icon the rest of the time.
#include "gtk/gobject_ptr.hpp"
#include "gtk/sni_pixmap.hpp"

#include <functional>
#include <gio/gio.h>
#include <string>
#include <vector>

namespace gleam::gtk {

class SniTray {
public:
    struct MenuEntry {
        std::string id;
        std::string title;
        bool enabled = true;
    };

    struct Description {
        std::string id;
        std::string title;
        std::string tooltip;
        std::string category;
        std::vector<sni::Pixmap> icons;
        std::vector<MenuEntry> menu;
        // The host's choice: the panel opens the menu on a left click instead of activating.
        bool item_is_menu = false;
    };

    // All arrive on the main thread. `on_hosted` reports true once a watcher has taken the item,
    // false whenever there is no watcher (also at start when there is none, or no session bus).
    struct Callbacks {
        std::function<void(int x, int y)> on_activate;
        std::function<void(std::string const& item_id)> on_menu_item;
        std::function<void(bool hosted)> on_hosted;
    };

    SniTray(Description description, Callbacks callbacks);
    ~SniTray();
    SniTray(SniTray const&) = delete;
    SniTray& operator=(SniTray const&) = delete;

    bool hosted() const { return m_hosted; }
    // Whether the item has decided between hosted and not yet.
    bool settled() const { return m_settled; }
    std::string const& bus_name() const { return m_bus_name; }

private:
    static void on_bus(GObject*, GAsyncResult*, gpointer self);
    static void on_name_acquired(GDBusConnection*, char const*, gpointer self);
    static void on_name_lost(GDBusConnection*, char const*, gpointer self);
    static void on_watcher_appeared(GDBusConnection*, char const*, char const*, gpointer self);
    static void on_watcher_vanished(GDBusConnection*, char const*, gpointer self);
    static void on_registered(GObject*, GAsyncResult*, gpointer self);
    static void on_item_call(GDBusConnection*, char const*, char const*, char const*, char const*, GVariant*,
        GDBusMethodInvocation*, gpointer self);
    static GVariant* on_item_property(GDBusConnection*, char const*, char const*, char const*, char const*, GError**, gpointer self);
    static void on_menu_call(GDBusConnection*, char const*, char const*, char const*, char const*, GVariant*,
        GDBusMethodInvocation*, gpointer self);
    static GVariant* on_menu_property(GDBusConnection*, char const*, char const*, char const*, char const*, GError**, gpointer self);

    // The com.canonical.dbusmenu half, in sni_menu.cpp.
    static GDBusInterfaceInfo* menu_interface();

    void try_register();
    void set_hosted(bool hosted);
    GVariant* menu_node(int id, int depth, GVariant* names) const;
    GVariant* menu_properties(int id, GVariant* names) const;
    void menu_event(int id, char const* event);

    Description m_description;
    Callbacks m_callbacks;
    GObjectPtr<GCancellable> m_cancellable;
    GObjectPtr<GDBusConnection> m_connection;
    std::string m_bus_name;
    unsigned m_item_object = 0;
    unsigned m_menu_object = 0;
    unsigned m_name_owner = 0;
    unsigned m_watch = 0;
    bool m_name_acquired = false;
    bool m_watcher_present = false;
    bool m_hosted = false;
    bool m_settled = false;
};

}
