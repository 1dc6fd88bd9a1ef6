/*
 * Publishes a tray icon on the session bus and keeps its owner told whether a watcher has taken
 * it. The constructor only starts an asynchronous bus lookup; on_bus then exports the item and
 * menu objects, asks for a bus name and watches for the watcher. The name and the watcher can turn
 * up in either order, so each callback records its part and calls try_register, which sends the
 * registration once both are there. The reply, a missing bus and a vanished watcher all end in
 * set_hosted. The callbacks hold a bare pointer to the tray, so the destructor has to detach them.
 */
#include "gtk/sni_tray.hpp"
#include "gtk/tray_guard.hpp"

#include <cstdio>
#include <exception>
#include <string_view>
#include <unistd.h>

namespace gleam::gtk {

namespace {

// Serves as the bus name to watch and call, and also as the interface name of the registration
// call.
constexpr char const* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr char const* watcher_path = "/StatusNotifierWatcher";
// Registration passes only a bus name, so hosts look for the item at this conventional path.
constexpr char const* item_path = "/StatusNotifierItem";
// on_bus exports the menu here and the Menu property announces the same path, so the two must stay
// together.
constexpr char const* menu_path = "/MenuBar";

// GDBus checks incoming calls against this description before the handlers run. A name added here
// also needs a branch in on_item_call or on_item_property, and the variant returned for a property
// must have the type declared here.
constexpr char const* introspection = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
  </interface>
</node>)XML";

// Parsed once for the life of the process.
GDBusInterfaceInfo* item_interface()
{
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspection, nullptr);
    // The result belongs to the node info, which is why that is kept and not released.
    return g_dbus_node_info_lookup_interface(info, "org.kde.StatusNotifierItem");
}

GVariant* pixmaps(std::vector<sni::Pixmap> const& icons)
{
    GVariantBuilder list;
    // With the type given up front, a list without icons still ends as a valid empty array.
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    for (auto const& icon : icons) {
        // The pixel bytes are copied into the variant, so it does not depend on the icon
        // afterwards. The "@ay" below takes this finished value as it is, and the builder takes
        // over its floating reference.
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icon.argb.data(), icon.argb.size(), 1);
        g_variant_builder_add(&list, "(ii@ay)", icon.width, icon.height, bytes);
    }
    return g_variant_builder_end(&list);
}

bool is_cancelled(GError* error) { return error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

}

SniTray::SniTray(Description description, Callbacks callbacks)
    : m_description(std::move(description))
    , m_callbacks(std::move(callbacks))
    , m_cancellable(g_cancellable_new())
{
    // The lookup gets this without any reference count; m_cancellable is what stops a late answer
    // from using a destroyed tray.
    g_bus_get(G_BUS_TYPE_SESSION, m_cancellable.get(), on_bus, this);
}

SniTray::~SniTray()
{
    // A bus lookup or registration still under way now finishes with a cancelled error, on which
    // its callback returns without touching the tray.
    g_cancellable_cancel(m_cancellable.get());
    if (m_watch)
        g_bus_unwatch_name(m_watch);
    if (m_name_owner)
        g_bus_unown_name(m_name_owner);
    // Ids of 0 mean that nothing was registered. Members are destroyed after this body, so the
    // connection is still held while the objects are taken off it.
    if (m_connection) {
        if (m_item_object)
            g_dbus_connection_unregister_object(m_connection.get(), m_item_object);
        if (m_menu_object)
            g_dbus_connection_unregister_object(m_connection.get(), m_menu_object);
    }
}

void SniTray::on_bus(GObject*, GAsyncResult* result, gpointer data)
{
    GError* raw = nullptr;
    GDBusConnection* connection = g_bus_get_finish(result, &raw);
    GErrorPtr error(raw);
    // This has to come before data is used, since after a cancel the tray it points to may be
    // gone.
    if (is_cancelled(error.get()))
        return;
    auto* self = static_cast<SniTray*>(data);
    guarded("bus", [&] {
        if (!connection) {
            // No session bus: no watcher either.
            self->set_hosted(false);
            return;
        }
        self->m_connection.reset(connection);
        // A session bus that goes away takes the watcher with it, not the program.
        g_dbus_connection_set_exit_on_close(connection, FALSE);
        // There is no set handler because the item's properties are all declared read-only.
        static GDBusInterfaceVTable const item_vtable { on_item_call, on_item_property, nullptr, {} };
        static GDBusInterfaceVTable const menu_vtable { on_menu_call, on_menu_property, nullptr, {} };
        // Both objects are exported before the name is requested and the watcher is called, so a
        // host that reads the item right after registration finds it in place.
        self->m_item_object
            = g_dbus_connection_register_object(connection, item_path, item_interface(), &item_vtable, self, nullptr, nullptr);
        self->m_menu_object
            = g_dbus_connection_register_object(connection, menu_path, menu_interface(), &menu_vtable, self, nullptr, nullptr);
        // Process 4242 asks for org.kde.StatusNotifierItem-4242-1. DO_NOT_QUEUE makes a name that
        // is already taken fail at once through on_name_lost instead of waiting for its owner to
        // leave.
        std::string const name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
        self->m_name_owner = g_bus_own_name_on_connection(connection, name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
            on_name_acquired, on_name_lost, self, nullptr);
        // GDBus reports the present state first, as appeared or vanished, so a watcher that is
        // absent at the start also leads to set_hosted(false).
        self->m_watch = g_bus_watch_name_on_connection(connection, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
            on_watcher_appeared, on_watcher_vanished, self, nullptr);
    });
}

void SniTray::on_name_acquired(GDBusConnection*, char const* name, gpointer data)
{
    auto* self = static_cast<SniTray*>(data);
    guarded("bus name", [&] {
        self->m_bus_name = name;
        self->m_name_acquired = true;
        self->try_register();
    });
}

void SniTray::on_name_lost(GDBusConnection* connection, char const*, gpointer data)
{
    auto* self = static_cast<SniTray*>(data);
    guarded("bus name", [&] {
        // A null connection leaves no unique name to fall back on. A name recorded earlier is
        // kept.
        if (self->m_name_acquired || !connection)
            return;
        // Someone else holds the conventional name: the connection's own name serves as well.
        self->m_bus_name = g_dbus_connection_get_unique_name(connection);
        self->m_name_acquired = true;
        self->try_register();
    });
}

// Runs again when a watcher comes back after a restart, which registers the item with the new one.
void SniTray::on_watcher_appeared(GDBusConnection*, char const*, char const*, gpointer data)
{
    auto* self = static_cast<SniTray*>(data);
    guarded("watcher", [&] {
        self->m_watcher_present = true;
        self->try_register();
    });
}

void SniTray::on_watcher_vanished(GDBusConnection*, char const*, gpointer data)
{
    auto* self = static_cast<SniTray*>(data);
    guarded("watcher", [&] {
        // Cleared before reporting, because on_registered reads the flag to tell whether a late
        // reply still counts.
        self->m_watcher_present = false;
        self->set_hosted(false);
    });
}

void SniTray::try_register()
{
    // Called from the name side and from the watcher side; whichever comes last finds all the
    // conditions met and sends the call.
    if (!m_connection || !m_name_acquired || !m_watcher_present)
        return;
    g_dbus_connection_call(m_connection.get(), watcher_name, watcher_path, watcher_name, "RegisterStatusNotifierItem",
        g_variant_new("(s)", m_bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, m_cancellable.get(), on_registered, this);
}

void SniTray::on_registered(GObject* source, GAsyncResult* result, gpointer data)
{
    GError* raw = nullptr;
    // The finish call gives either a reply or an error. A null reply is a refusal or a failed call
    // and is reported as not hosted.
    GVariantPtr const reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
    GErrorPtr error(raw);
    if (is_cancelled(error.get()))
        return;
    auto* self = static_cast<SniTray*>(data);
    guarded("registration", [&] {
        if (!reply)
            std::fprintf(stderr, "tray: the status notifier watcher refused the item: %s\n", error ? error->message : "");
        // A watcher that went away meanwhile has already been reported.
        self->set_hosted(reply && self->m_watcher_present);
    });
}

void SniTray::set_hosted(bool hosted)
{
    // m_hosted starts as false, so m_settled is needed to let a first false through. The sequence
    // false, false, true calls the owner twice, with false and then true. Both fields are set
    // before the callback, so hosted() and settled() already agree with it.
    bool const changed = hosted != m_hosted || !m_settled;
    m_hosted = hosted;
    m_settled = true;
    if (changed && m_callbacks.on_hosted)
        m_callbacks.on_hosted(hosted);
}

void SniTray::on_item_call(GDBusConnection*, char const*, char const*, char const*, char const* method, GVariant* parameters,
    GDBusMethodInvocation* invocation, gpointer data)
{
    auto* self = static_cast<SniTray*>(data);
    std::string_view const name(method);
    gint32 x = 0;
    gint32 y = 0;
    // Scroll carries an integer and a string, which would not fit the "(ii)" format, so only the
    // methods with two coordinates are unpacked.
    if (name == "Activate" || name == "ContextMenu" || name == "SecondaryActivate")
        g_variant_get(parameters, "(ii)", &x, &y);
    // Answer first: what a click does may end the process.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    guarded("click", [&] {
        if (name == "Activate" && self->m_callbacks.on_activate)
            self->m_callbacks.on_activate(x, y);
        // The menu is published through the Menu property. ContextMenu, from hosts that ignore
        // it, SecondaryActivate (a middle click) and Scroll do nothing here.
    });
}

// Answers property reads from the description given at construction. Each return is either a new
// variant of the declared type or null with the error set, as GDBus requires.
GVariant* SniTray::on_item_property(GDBusConnection*, char const*, char const*, char const*, char const* property, GError** error,
    gpointer data)
{
    auto const& d = static_cast<SniTray*>(data)->m_description;
    std::string_view const name(property);
    if (name == "Category")
        return g_variant_new_string(d.category.c_str());
    if (name == "Id")
        return g_variant_new_string(d.id.c_str());
    if (name == "Title")
        return g_variant_new_string(d.title.c_str());
    if (name == "Status")
        return g_variant_new_string("Active");
    if (name == "WindowId")
        return g_variant_new_int32(0);
    if (name == "IconPixmap")
        return pixmaps(d.icons);
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap")
        return pixmaps({});
    if (name == "IconThemePath" || name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName"
        || name == "AttentionMovieName")
        return g_variant_new_string("");
    // The description's tooltip goes into the third field, the title. The "@" takes the ready-made
    // pixmap array as it is.
    if (name == "ToolTip")
        return g_variant_new("(s@a(iiay)ss)", "", pixmaps({}), d.tooltip.c_str(), "");
    if (name == "ItemIsMenu")
        return g_variant_new_boolean(d.item_is_menu);
    if (name == "Menu")
        return g_variant_new_object_path(menu_path);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
}

}
