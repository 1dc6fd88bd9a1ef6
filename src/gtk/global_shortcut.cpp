/*
 * Binds one key combination for the whole desktop and calls back when it is pressed. On X the key
 * is grabbed through Keybinder; under Wayland the desktop portal is asked over D-Bus, in a chain
 * of asynchronous steps: get the bus, probe the interface, open a session, bind. If the bus or the
 * probe fails, the portal object creates an X grab and owns it. Callbacks receive a raw pointer to
 * their object, so each destructor has to detach what it registered before the object goes.
 */
#include "gtk/global_shortcut.hpp"

#include "gtk/gobject_ptr.hpp"
#include "gtk/shortcut_text.hpp"

#include <cstdlib>
#include <gdk/gdk.h>
#include <memory>
#include <gio/gio.h>
#include <keybinder.h>

namespace gleam::gtk {

namespace {

// Set only while `on_key` runs its callback and 0 otherwise, so presses that come through the
// portal leave it at 0.
guint32 g_event_time = 0;

constexpr char const* portal_name = "org.freedesktop.portal.Desktop";
constexpr char const* portal_path = "/org/freedesktop/portal/desktop";
constexpr char const* shortcuts_interface = "org.freedesktop.portal.GlobalShortcuts";
// Sent when binding, then looked for in the portal's answer and in each activation; all three must
// use the same text.
constexpr char const* shortcut_id = "toggle_window";

// Keybinder warns on its own when a grab fails; the host says it once, in its own words.
class QuietWarnings {
public:
    // GLib returns the handler being replaced, which the destructor puts back. Until then messages
    // that reach the default handler are dropped for the whole process, so instances should be
    // short-lived.
    QuietWarnings()
        : m_previous(g_log_set_default_handler([](gchar const*, GLogLevelFlags, gchar const*, gpointer) { }, nullptr))
    {
    }
    ~QuietWarnings() { g_log_set_default_handler(m_previous, nullptr); }
    QuietWarnings(QuietWarnings const&) = delete;
    QuietWarnings& operator=(QuietWarnings const&) = delete;

private:
    GLogFunc m_previous;
};

// Keybinder grabs the key again on every change of the keymap, and warns each time that fails
// (a layout without the key): its handler runs between these two, which keep it quiet.
void quiet_keymap_changes()
{
    // Static because both handlers must be captureless to convert to C function pointers, yet
    // share this object.
    static std::unique_ptr<QuietWarnings> quiet;
    GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
    g_signal_connect(keymap, "keys-changed", G_CALLBACK(+[](GdkKeymap*, gpointer) { quiet = std::make_unique<QuietWarnings>(); }), nullptr);
    // The order of these three steps matters: GLib runs ordinary handlers in the order they were
    // connected, so the silencing one must be in place before Keybinder adds its own. The last is
    // connected with `after`, which runs once the ordinary ones are done.
    keybinder_init();
    g_signal_connect_after(keymap, "keys-changed", G_CALLBACK(+[](GdkKeymap*, gpointer) { quiet.reset(); }), nullptr);
}

// A grab that is either held or being retried. `m_retry` is nonzero only while the timer runs, and
// the timer ends as soon as a bind succeeds.
class X11Shortcut final : public ports::GlobalShortcut {
public:
    // `on_unavailable` is called during construction or not at all, so it is taken by reference
    // and not kept; failed retries stay silent.
    X11Shortcut(std::string accelerator, std::function<void()> on_pressed, std::function<void(std::string)> const& on_unavailable)
        : m_accelerator(std::move(accelerator))
        , m_on_pressed(std::move(on_pressed))
    {
        // The static's initialiser runs once per process, with the first instance. Running it
        // again would connect the keymap handlers twice.
        static bool const initialised = (quiet_keymap_changes(), true);
        (void)initialised;
        if (bind())
            return;
        on_unavailable("another program holds it, or the X server refused the key grab");
        // The server says nothing when the holder lets go: asked again now and then, it is taken
        // up once free.
        m_retry = g_timeout_add_seconds(retry_seconds, retry, this);
    }
    // The timer and Keybinder both hold `this`, so whichever is active has to be removed here.
    ~X11Shortcut() override
    {
        if (m_retry)
            g_source_remove(m_retry);
        if (m_bound)
            keybinder_unbind(m_accelerator.c_str(), on_key);
    }
    X11Shortcut(X11Shortcut const&) = delete;
    X11Shortcut& operator=(X11Shortcut const&) = delete;

private:
    static constexpr guint retry_seconds = 2;

    bool bind()
    {
        QuietWarnings quiet;
        m_bound = keybinder_bind(m_accelerator.c_str(), on_key, this);
        return m_bound;
    }

    static gboolean retry(gpointer self)
    {
        auto& shortcut = *static_cast<X11Shortcut*>(self);
        if (!shortcut.bind())
            return G_SOURCE_CONTINUE;
        // Returning G_SOURCE_REMOVE destroys the source, so its id is forgotten first; the
        // destructor would otherwise try to remove a source that no longer exists.
        shortcut.m_retry = 0;
        return G_SOURCE_REMOVE;
    }

    static void on_key(char const*, void* self)
    {
        // Called from C code, which an exception must not pass through.
        try {
            g_event_time = keybinder_get_current_event_time();
            static_cast<X11Shortcut*>(self)->m_on_pressed();
        } catch (...) {
            // A press that could not be acted on is lost; the next one tries again.
        }
        // Reached after an exception too, so no later reader sees the time of an old press.
        g_event_time = 0;
    }

    std::string m_accelerator;
    std::function<void()> m_on_pressed;
    bool m_bound = false;
    guint m_retry = 0;
};

// The portal's conversation is asynchronous: a session, then the binding, each answered by a
// Response signal on a request object whose path the caller can compute beforehand.
class PortalShortcut final : public ports::GlobalShortcut {
public:
    using Fallback = std::function<std::unique_ptr<ports::GlobalShortcut>()>;

    PortalShortcut(config::Accelerator const& accelerator, std::function<void()> on_pressed, std::function<void(std::string)> on_unavailable,
        Fallback fallback)
        : m_trigger(portal_trigger(accelerator))
        , m_on_pressed(std::move(on_pressed))
        , m_on_unavailable(std::move(on_unavailable))
        , m_fallback(std::move(fallback))
        , m_cancel(g_cancellable_new())
    {
        // Only starts the conversation: the constructor returns before anything is bound, and the
        // outcome arrives later through the main loop.
        g_bus_get(G_BUS_TYPE_SESSION, m_cancel.get(), on_bus, this);
    }

    ~PortalShortcut() override
    {
        // Pending calls still complete after this, but with a cancelled error, and their callbacks
        // return on it before they use the pointer to this object.
        g_cancellable_cancel(m_cancel.get());
        // Subscriptions and the session are made only once there is a bus, so nothing else is left
        // to undo.
        if (!m_bus)
            return;
        for (auto id : { m_response_subscription, m_activated_subscription })
            if (id)
                g_dbus_connection_signal_unsubscribe(m_bus.get(), id);
        // Sent without a callback or cancellable, because nothing of this object may be needed
        // when the answer comes.
        if (!m_session.empty())
            g_dbus_connection_call(m_bus.get(), portal_name, m_session.c_str(), "org.freedesktop.portal.Session", "Close",
                nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    }
    PortalShortcut(PortalShortcut const&) = delete;
    PortalShortcut& operator=(PortalShortcut const&) = delete;

private:
    // Tells `on_response` which request an answer belongs to, as both requests share that handler.
    // In `Done` an answer is ignored.
    enum class Step { Session, Bind, Done };

    // A finished call whose object may be gone: nothing of it is touched once cancelled.
    static GVariantPtr finish(GObject* source, GAsyncResult* result, GErrorPtr& error)
    {
        GError* raw = nullptr;
        GVariantPtr value(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
        error.reset(raw);
        return value;
    }
    static bool cancelled(GErrorPtr const& error) { return error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED); }

    static void on_bus(GObject*, GAsyncResult* result, gpointer data)
    {
        GError* raw = nullptr;
        GDBusConnection* bus = g_bus_get_finish(result, &raw);
        GErrorPtr error(raw);
        if (cancelled(error)) {
            if (bus)
                g_object_unref(bus);
            return;
        }
        auto& self = *static_cast<PortalShortcut*>(data);
        try {
            if (!bus)
                return self.fall_back();
            self.m_bus.reset(bus);
            // A probe: any answer shows that the interface exists, and the version itself is not
            // read. The limit of 5000 milliseconds keeps a portal that does not answer from
            // holding up the fallback for longer.
            g_dbus_connection_call(bus, portal_name, portal_path, "org.freedesktop.DBus.Properties", "Get",
                g_variant_new("(ss)", shortcuts_interface, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000,
                self.m_cancel.get(), on_version, data);
        } catch (...) {
        }
    }

    // Without the service the X grab is the best there is.
    static void on_version(GObject* source, GAsyncResult* result, gpointer data)
    {
        GErrorPtr error;
        auto value = finish(source, result, error);
        if (cancelled(error))
            return;
        auto& self = *static_cast<PortalShortcut*>(data);
        try {
            if (!value)
                return self.fall_back();
            self.create_session();
        } catch (...) {
        }
    }

    // Used only before a session has been requested. The new shortcut belongs to this object, so
    // its grab ends with it.
    void fall_back()
    {
        m_step = Step::Done;
        if (m_fallback)
            m_fallback_shortcut = m_fallback();
    }

    // The path the portal gives the request made with `token`.
    std::string request_path(std::string const& token) const
    {
        // A unique name such as ":1.42" loses its colon and has its dots replaced, as an object
        // path allows neither. With the token "gleamboard_bind" the path ends in
        // "/request/1_42/gleamboard_bind".
        std::string sender = g_dbus_connection_get_unique_name(m_bus.get()) + 1;
        for (auto& c : sender)
            if (c == '.')
                c = '_';
        return std::string(portal_path) + "/request/" + sender + "/" + token;
    }

    // Must run before the call that carries the same token, or a quick answer could be sent before
    // anyone listens. The previous request's subscription is dropped, so one is active at a time.
    void expect_response(std::string const& token)
    {
        if (m_response_subscription)
            g_dbus_connection_signal_unsubscribe(m_bus.get(), m_response_subscription);
        m_response_subscription = g_dbus_connection_signal_subscribe(m_bus.get(), nullptr, "org.freedesktop.portal.Request",
            "Response", request_path(token).c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response, this, nullptr);
    }

    // Only failures are read from the call's own answer; what it asked for comes with Response.
    static void on_called(GObject* source, GAsyncResult* result, gpointer data)
    {
        GErrorPtr error;
        auto value = finish(source, result, error);
        // A value means only that the request was accepted; its result is left to `on_response`.
        if (cancelled(error) || value)
            return;
        auto& self = *static_cast<PortalShortcut*>(data);
        try {
            self.unavailable(std::string("the desktop portal refused it: ") + (error ? error->message : "no answer"));
        } catch (...) {
        }
    }

    void create_session()
    {
        m_step = Step::Session;
        std::string const token = "gleamboard_session";
        expect_response(token);
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        // Names the request object, and must be the token given to `expect_response`. The
        // session's own path is not computed but read from the answer.
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string("gleamboard"));
        // `g_variant_new` consumes the builder's contents and the call takes the floating variant,
        // so neither is released here.
        g_dbus_connection_call(m_bus.get(), portal_name, portal_path, shortcuts_interface, "CreateSession",
            g_variant_new("(a{sv})", &options), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, m_cancel.get(), on_called, this);
    }

    void bind()
    {
        m_step = Step::Bind;
        // Subscribed before the binding is requested, so that a press right after it takes effect
        // is not missed.
        m_activated_subscription = g_dbus_connection_signal_subscribe(m_bus.get(), portal_name, shortcuts_interface,
            "Activated", portal_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_activated, this, nullptr);
        std::string const token = "gleamboard_bind";
        expect_response(token);
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&properties, "{sv}", "description", g_variant_new_string("Show or hide Gleamboard"));
        // Only a preference: the desktop may assign other keys. Without a trigger the shortcut is
        // requested with its description alone.
        if (m_trigger)
            g_variant_builder_add(&properties, "{sv}", "preferred_trigger", g_variant_new_string(m_trigger->c_str()));
        GVariantBuilder shortcuts;
        g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
        g_variant_builder_add(&shortcuts, "(sa{sv})", shortcut_id, &properties);
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        g_dbus_connection_call(m_bus.get(), portal_name, portal_path, shortcuts_interface, "BindShortcuts",
            g_variant_new("(oa(sa{sv})sa{sv})", m_session.c_str(), &shortcuts, "", &options), nullptr, G_DBUS_CALL_FLAGS_NONE,
            -1, m_cancel.get(), on_called, this);
    }

    // Unlike `fall_back`, this does not try the X grab: the portal exists but gave no binding. The
    // step becomes `Done` first, so a late answer changes nothing.
    void unavailable(std::string reason)
    {
        m_step = Step::Done;
        if (m_on_unavailable)
            m_on_unavailable(std::move(reason));
    }

    static void on_response(GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const*, GVariant* parameters, gpointer data)
    {
        auto& self = *static_cast<PortalShortcut*>(data);
        try {
            // The type is checked first because `g_variant_get` requires a value that matches its
            // format string.
            if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})")))
                return;
            guint32 code = 0;
            GVariant* raw_results = nullptr;
            g_variant_get(parameters, "(u@a{sv})", &code, &raw_results);
            GVariantPtr results(raw_results);
            if (self.m_step == Step::Session) {
                // Looked up without a type, since the handle is accepted as a string or as an
                // object path. It must also be a valid path, because `bind` and the destructor use
                // it as one.
                GVariantPtr handle(g_variant_lookup_value(results.get(), "session_handle", nullptr));
                if (code != 0 || !handle
                    || !(g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_STRING) || g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_OBJECT_PATH))
                    || !g_variant_is_object_path(g_variant_get_string(handle.get(), nullptr)))
                    return self.unavailable("the desktop portal would not open a shortcut session");
                self.m_session = g_variant_get_string(handle.get(), nullptr);
                // `bind` has already moved the step on; returning keeps this same answer from
                // being read as the one to the binding.
                return self.bind();
            }
            if (self.m_step == Step::Bind) {
                if (code != 0)
                    return self.unavailable("the desktop portal refused it");
                // The lookup gives null when the entry is absent or has another type; the loop
                // then runs zero times and the shortcut counts as not bound.
                GVariantPtr bound(g_variant_lookup_value(results.get(), "shortcuts", G_VARIANT_TYPE("a(sa{sv})")));
                bool ours = false;
                for (gsize i = 0, n = bound ? g_variant_n_children(bound.get()) : 0; i < n; ++i) {
                    gchar const* id = nullptr;
                    g_variant_get_child(bound.get(), i, "(&s@a{sv})", &id, nullptr);
                    ours = ours || (id && std::string_view(id) == shortcut_id);
                }
                self.m_step = Step::Done;
                // A code of 0 is not enough: an answer that succeeds with an empty list still
                // means that no key will arrive.
                if (!ours)
                    self.unavailable("the desktop portal did not bind it");
            }
        } catch (...) {
        }
    }

    static void on_activated(GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const*, GVariant* parameters, gpointer data)
    {
        auto& self = *static_cast<PortalShortcut*>(data);
        try {
            if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})")))
                return;
            gchar const* session = nullptr;
            gchar const* id = nullptr;
            // The '&' formats borrow their strings from `parameters`, so they are valid only
            // during this call. The timestamp and options are skipped.
            g_variant_get(parameters, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
            // The subscription covers the portal's whole interface, so both the session and the id
            // have to match.
            if (self.m_session == session && std::string_view(id) == shortcut_id)
                self.m_on_pressed();
        } catch (...) {
        }
    }

    std::optional<std::string> m_trigger;
    std::function<void()> m_on_pressed;
    std::function<void(std::string)> m_on_unavailable;
    Fallback m_fallback;
    GObjectPtr<GCancellable> m_cancel;
    GObjectPtr<GDBusConnection> m_bus;
    guint m_response_subscription = 0;
    guint m_activated_subscription = 0;
    // Empty until the portal has opened a session; the destructor closes one only when this is
    // set.
    std::string m_session;
    Step m_step = Step::Session;
    std::unique_ptr<ports::GlobalShortcut> m_fallback_shortcut;
};

}

// The returned object owns the binding, and destroying it lets the key go. On X `on_unavailable`
// can run before this function returns; through the portal it comes later, from the main loop.
std::unique_ptr<ports::GlobalShortcut> bind_global_shortcut(config::Accelerator const& accelerator, std::function<void()> on_pressed,
    std::function<void(std::string reason)> on_unavailable)
{
    char const* wayland = std::getenv("WAYLAND_DISPLAY");
    // An empty variable counts as unset.
    if (!wayland || !*wayland)
        return std::make_unique<X11Shortcut>(gtk_accelerator(accelerator), std::move(on_pressed), on_unavailable);
    // Holds its own copies, because it runs long after this function has returned and the
    // originals are moved into the portal object below.
    auto fallback = [keys = gtk_accelerator(accelerator), on_pressed, on_unavailable]() -> std::unique_ptr<ports::GlobalShortcut> {
        return std::make_unique<X11Shortcut>(keys, on_pressed, on_unavailable);
    };
    return std::make_unique<PortalShortcut>(accelerator, std::move(on_pressed), std::move(on_unavailable), std::move(fallback));
}

guint32 shortcut_event_time() { return g_event_time; }

}
