// The tray icon's menu as com.canonical.dbusmenu: its layout and item properties as hosts ask
// for them, and the clicks they send back.
#include "gtk/sni_tray.hpp"
#include "gtk/tray_guard.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gleam::gtk {

namespace {

// GetLayout reports this same number each time, and the AboutToShow replies say that nothing needs
// updating. A menu that changed while running would need a rising revision and a LayoutUpdated
// signal, or hosts could keep showing the old layout.
constexpr guint32 menu_revision = 1;

// GDBus checks the argument types of incoming calls against this description before on_menu_call
// sees them. The format strings there depend on it, so a signature must be changed in both places.
constexpr char const* introspection = R"XML(<node>
  <interface name="com.canonical.dbusmenu">
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/><arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/><arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/><arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/><arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/><arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/><arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/><arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated"><arg type="a(ia{sv})"/><arg type="a(ias)"/></signal>
    <signal name="LayoutUpdated"><arg type="u"/><arg type="i"/></signal>
    <signal name="ItemActivationRequested"><arg type="i"/><arg type="u"/></signal>
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
  </interface>
</node>)XML";

// A null or empty list of names asks for every property. The iterator lives on the stack and "&s"
// borrows each string from the variant, so the early return leaves nothing to free.
bool wanted(GVariant* names, char const* name)
{
    if (!names || g_variant_n_children(names) == 0)
        return true;
    GVariantIter iter;
    g_variant_iter_init(&iter, names);
    char const* each = nullptr;
    while (g_variant_iter_next(&iter, "&s", &each))
        if (std::string_view(each) == name)
            return true;
    return false;
}

}

// Parsed once for the life of the process.
GDBusInterfaceInfo* SniTray::menu_interface()
{
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspection, nullptr);
    // The result belongs to the node info and carries no reference of its own, which is why `info`
    // is not released.
    return g_dbus_node_info_lookup_interface(info, "com.canonical.dbusmenu");
}

// Menu item ids on the bus: 0 is the root, entry i is i + 1.
GVariant* SniTray::menu_properties(int id, GVariant* names) const
{
    // The returned dictionary is floating: a container built around it takes it over, and a caller
    // that keeps it on its own must sink it.
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    if (id == 0) {
        if (wanted(names, "children-display"))
            g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    } else {
        // Id 3 reads menu[2]. at() throws for an id outside the menu, so callers check the range
        // first.
        auto const& entry = m_description.menu.at(std::size_t(id - 1));
        if (wanted(names, "type"))
            g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("standard"));
        if (wanted(names, "label"))
            g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(sni::menu_label(entry.title).c_str()));
        if (wanted(names, "enabled"))
            g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(entry.enabled));
        if (wanted(names, "visible"))
            g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
    }
    return g_variant_builder_end(&props);
}

// The menu is flat, so the root alone can have children. A negative depth means no limit and is
// passed on unchanged; depth 0 leaves the children out; depth 1 lists the entries, which are then
// built with depth 0. The "av" in the final format consumes the children builder, so it needs no
// separate end or clear.
GVariant* SniTray::menu_node(int id, int depth, GVariant* names) const
{
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (id == 0 && depth != 0) {
        for (std::size_t i = 0; i < m_description.menu.size(); ++i)
            g_variant_builder_add(&children, "v", menu_node(int(i + 1), depth < 0 ? depth : depth - 1, names));
    }
    return g_variant_new("(i@a{sv}av)", id, menu_properties(id, names), &children);
}

// Acts on "clicked" alone and ignores other events, the root and ids past the end. A disabled
// entry is checked here as well, since a host may send a click for it regardless. What goes on to
// the callback is the entry's own string id, not its number on the bus.
void SniTray::menu_event(int id, char const* event)
{
    if (id < 1 || std::size_t(id) > m_description.menu.size() || std::string_view(event) != "clicked")
        return;
    auto const& entry = m_description.menu[std::size_t(id - 1)];
    if (entry.enabled && m_callbacks.on_menu_item)
        m_callbacks.on_menu_item(entry.id);
}

// Each path answers the invocation exactly once. The reply functions take ownership of it, so
// neither it nor strings borrowed from its parameters may be used afterwards.
void SniTray::on_menu_call(GDBusConnection* connection, char const*, char const*, char const*, char const* method,
    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
{
    auto* self = static_cast<SniTray*>(data);
    std::string_view const name(method);
    // The root takes id 0, so the last valid id equals the number of entries: three entries give
    // ids 0 to 3.
    int const last = int(self->m_description.menu.size());
    auto known = [&](gint32 id) { return id >= 0 && id <= last; };
    auto invalid = [&](gint32 id) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
            ("no menu item " + std::to_string(id)).c_str());
    };

    if (name == "GetLayout") {
        gint32 parent = 0;
        gint32 depth = 0;
        GVariant* raw_names = nullptr;
        g_variant_get(parameters, "(ii@as)", &parent, &depth, &raw_names);
        // "@as" hands out a new reference, which this pointer releases on every path.
        GVariantPtr const names(raw_names);
        if (known(parent))
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", menu_revision, self->menu_node(parent, depth, names.get())));
        else
            invalid(parent);
    } else if (name == "GetGroupProperties") {
        GVariant* raw_ids = nullptr;
        GVariant* raw_names = nullptr;
        g_variant_get(parameters, "(@ai@as)", &raw_ids, &raw_names);
        GVariantPtr const ids(raw_ids);
        GVariantPtr const names(raw_names);
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("a(ia{sv})"));
        std::size_t const count = g_variant_n_children(ids.get());
        // No ids: every item.
        for (gint32 id = 0; count == 0 && id <= last; ++id)
            g_variant_builder_add(&list, "(i@a{sv})", id, self->menu_properties(id, names.get()));
        // Unknown ids are skipped without an error, so the reply can be shorter than the request;
        // an id asked for twice is answered twice.
        for (std::size_t i = 0; i < count; ++i) {
            gint32 id = 0;
            g_variant_get_child(ids.get(), i, "i", &id);
            if (known(id))
                g_variant_builder_add(&list, "(i@a{sv})", id, self->menu_properties(id, names.get()));
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&list)));
    } else if (name == "GetProperty") {
        // Builds all of the item's properties and looks the requested one up. An unknown id leaves
        // the set null and ends in the same error as an unknown property.
        gint32 id = 0;
        char const* property = nullptr;
        g_variant_get(parameters, "(i&s)", &id, &property);
        // The properties are built afloat: sunk here, as nothing else takes them.
        GVariantPtr const props = known(id) ? sunk_variant(self->menu_properties(id, nullptr)) : nullptr;
        GVariantPtr const value(props ? g_variant_lookup_value(props.get(), property, nullptr) : nullptr);
        if (value)
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value.get()));
        else
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs", "no such property");
    } else if (name == "Event") {
        gint32 id = 0;
        char const* event = nullptr;
        g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
        // "&s" borrows from the parameters, which the reply below may free along with the
        // invocation, so the name is copied first.
        std::string const event_id(event ? event : "");
        if (!known(id)) {
            invalid(id);
            return;
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // The reply should leave before a picked item ends the process.
        g_dbus_connection_flush_sync(connection, nullptr, nullptr);
        guarded("menu item", [&] { self->menu_event(id, event_id.c_str()); });
    } else if (name == "EventGroup") {
        GVariantPtr const events(g_variant_get_child_value(parameters, 0));
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        // Valid events are collected with copied names and handled after the reply, in the order
        // sent. With three entries, ids 2 and 9 give one picked event and an error list holding 9;
        // the bad id does not hold back the good one.
        std::vector<std::pair<gint32, std::string>> picked;
        std::size_t const count = g_variant_n_children(events.get());
        for (std::size_t i = 0; i < count; ++i) {
            gint32 id = 0;
            char const* event = nullptr;
            g_variant_get_child(events.get(), i, "(i&svu)", &id, &event, nullptr, nullptr);
            if (known(id))
                picked.emplace_back(id, event ? event : "");
            else
                g_variant_builder_add(&errors, "i", id);
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
        g_dbus_connection_flush_sync(connection, nullptr, nullptr);
        guarded("menu item", [&] {
            for (auto const& [id, event] : picked)
                self->menu_event(id, event.c_str());
        });
    } else if (name == "AboutToShow") {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (name == "AboutToShowGroup") {
        // Both lists are empty: no updates and no id errors. The element type must be given, as an
        // empty array has no element to take it from.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
            g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }
}

// GDBus takes over the returned value. For an unknown name it expects null together with a set
// error, so both are needed.
GVariant* SniTray::on_menu_property(GDBusConnection*, char const*, char const*, char const*, char const* property, GError** error,
    gpointer)
{
    std::string_view const name(property);
    if (name == "Version")
        return g_variant_new_uint32(3);
    if (name == "TextDirection")
        return g_variant_new_string("ltr");
    if (name == "Status")
        return g_variant_new_string("normal");
    // With length 0 the null pointer is not read, and the result is an empty string array.
    if (name == "IconThemePath")
        return g_variant_new_strv(nullptr, 0);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
}

}
