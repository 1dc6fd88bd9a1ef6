/*
 * Runs the shell on GTK: make_runtime initialises the toolkit, GtkRuntime builds an Application,
 * and run turns the main loop until an exit request goes through without a veto.
 * Application::build wires clipboard, router, tray, web context and windows together. Page
 * messages then travel from a window to the router, page resources are answered through the app's
 * URI scheme, and tray and window events go to the registered handlers. These callbacks hold a
 * plain pointer to the Application, so it must keep its address and outlive whatever can call
 * them. The free functions at the end downcast to the concrete types to expose tray and window
 * state.
 */
#include "gtk/runtime.hpp"
#include "gtk/test_hooks.hpp"

#include "bridge/router.hpp"
#include "gtk/gobject_ptr.hpp"
#include "gtk/pasteboard.hpp"
#include "gtk/sni_tray.hpp"
#include "gtk/status_icon.hpp"
#include "gtk/window.hpp"
#include "shell/context.hpp"

#include <cstdio>
#include <cstdlib>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <map>
#include <unistd.h>
#include <webkit2/webkit2.h>

namespace gleam::gtk {

namespace {

class Application final : public shell::RunningApp {
public:
    // Only stores its arguments. The working parts are made in build(), which can report a failure
    // and hands out `this`.
    Application(shell::Registrations registrations, app::AppContext context)
        : m_registrations(std::move(registrations))
        , m_context(std::move(context))
    {
    }

    ~Application() override
    {
        // The windows' views use the web context: they go first.
        m_windows.clear();
    }

    // The order of steps matters: facilities are made from the pasteboard, the router takes over
    // the facilities, windows need the web context, and the setup hook can look up windows that
    // already exist. An error from setup is returned at once, before a window is shown.
    Result<void> build()
    {
        m_pasteboard = std::make_unique<Pasteboard>();

        std::map<std::string, std::unique_ptr<shell::Facility>, std::less<>> facilities;
        for (auto& [name, factory] : m_registrations.facilities)
            facilities.emplace(name, factory(*m_pasteboard));
        m_router = std::make_unique<bridge::Router>(*this, std::move(facilities), m_registrations.on_command);
        // Every page hears of a new clipboard owner, so that it can keep its last clipboard
        // answers until then.
        m_pasteboard->on_owner_changed([this](std::uint64_t generation) {
            auto script = bridge::Router::owner_changed_script(generation);
            for (auto& window : m_windows)
                window->evaluate_script(script);
        });

        // Without a registered tray m_sni stays null, and so does m_tray, since the StatusIcon is
        // made only in this object's on_hosted callback.
        if (m_registrations.tray)
            m_sni = std::make_unique<SniTray>(sni_description(), sni_callbacks());

        // The scheme is registered before the first window is made, so that a page's first request
        // already finds its handler.
        m_web_context.reset(webkit_web_context_new());
        webkit_web_context_register_uri_scheme(m_web_context.get(), std::string(app::app_scheme).c_str(), on_scheme_request, this, nullptr);

        // The callbacks reach the router and the registrations through `this` when they fire, not
        // through copies. A window event without a registered handler is dropped, which leaves its
        // veto untouched.
        for (auto const& config : m_context.config->windows) {
            Window::Callbacks callbacks;
            callbacks.on_event = [this](Window& window, shell::WindowEvent const& event, shell::Veto& veto) {
                if (m_registrations.on_window_event)
                    m_registrations.on_window_event(window, event, veto);
            };
            callbacks.on_message = [this](Window& window, std::string const& text, bool trusted) {
                m_router->on_message(window, text, trusted);
            };
            callbacks.on_load_started = [this](Window& window) { m_router->page_load_started(window.label()); };
            auto window = std::make_unique<Window>(config, m_web_context.get(), m_context.page_script, std::move(callbacks));
            g_signal_connect(window->gtk_window(), "destroy", G_CALLBACK(on_window_destroyed), this);
            m_windows.push_back(std::move(window));
        }

        if (m_registrations.setup) {
            if (auto result = m_registrations.setup(*this); !result)
                return result;
        }
        // Shown only now, so the window manager first sees the window as the setup hook left it
        // (with or without its frame).
        for (auto& window : m_windows)
            window->show_at_creation();
        return {};
    }

    // The pointer is borrowed from m_windows. An unknown label gives null; if two windows share a
    // label, the one configured first is found.
    shell::Window* get_window(std::string_view label) override
    {
        for (auto& w : m_windows)
            if (w->label() == label)
                return w.get();
        return nullptr;
    }

    // _exit skips destructors, atexit handlers and stdio's own flushing, so buffered output is
    // flushed by hand first or it would be lost. Neither the Exit event nor this object's teardown
    // happens on this path.
    [[noreturn]] void exit(int status) override
    {
        std::fflush(nullptr);
        ::_exit(status);
    }

    Result<void> open_url(std::string const& address) override
    {
        // GLib allocates the error only on failure, and GErrorPtr then frees it. The fallback text
        // covers a failure that came without one.
        GError* raw = nullptr;
        if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &raw)) {
            GErrorPtr error(raw);
            return fail(error ? error->message : "could not open " + address);
        }
        return {};
    }

    // These functions report the libraries loaded at run time, where the version macros would give
    // the headers compiled against.
    std::string shell_version() const override
    {
        return "gtk " + std::to_string(gtk_get_major_version()) + "." + std::to_string(gtk_get_minor_version()) + "."
            + std::to_string(gtk_get_micro_version()) + ", webkitgtk " + std::to_string(webkit_get_major_version()) + "."
            + std::to_string(webkit_get_minor_version()) + "." + std::to_string(webkit_get_micro_version());
    }

    app::AppContext const& context() const override { return m_context; }

    // Only records the policy; on_launched applies the latest value once the main loop runs.
    void set_activation_policy(shell::ActivationPolicy policy) override { m_policy = policy; }

    // The handler is stored before the idle callback is queued, so Ready can reach it. gtk_main
    // blocks until run_event calls gtk_main_quit, and Exit is sent after the loop has ended. A
    // status other than 0 has to go through exit().
    int run(shell::RunEventHandler on_run_event) override
    {
        m_on_run_event = std::move(on_run_event);
        // Launching has finished once the loop turns for the first time.
        g_idle_add_full(G_PRIORITY_HIGH_IDLE, on_launched, this, nullptr);
        gtk_main();
        run_event(shell::RunEvent::Exit);
        return 0;
    }

    // Null while a StatusNotifierItem host shows the tray, and when there is no tray.
    StatusIcon const* status_icon() const { return m_tray.get(); }
    SniTray const* sni_tray() const { return m_sni.get(); }

private:
    void tray_event(shell::TrayEvent event)
    {
        if (m_registrations.on_tray_event)
            m_registrations.on_tray_event(*this, std::move(event));
    }

    // Needs a registered tray, which it dereferences unchecked. The title is the first window's,
    // or the product name when no window is configured; a tray without a tooltip shows that title.
    SniTray::Description sni_description() const
    {
        auto const& tray = *m_registrations.tray;
        auto const& config = *m_context.config;
        SniTray::Description d;
        d.id = config.identity.product_name;
        d.title = config.windows.empty() ? config.identity.product_name : config.windows.front().title;
        d.tooltip = tray.tooltip.value_or(d.title);
        d.category = "ApplicationStatus";
        auto const& bitmap = m_context.tray_icon;
        // A bitmap that converts to no pixels is left out, so the list stays empty instead of
        // holding a blank icon.
        if (auto icon = sni::icon_pixmap(bitmap.width, bitmap.height, bitmap.rgba, config.tray.icon_as_template); !icon.argb.empty())
            d.icons.push_back(std::move(icon));
        // Order is kept because the bus menu numbers entries by position: the first one here
        // becomes id 1.
        for (auto const& item : tray.menu)
            d.menu.push_back({ item.id, item.title, item.enabled });
        return d;
    }

    // The StatusNotifierItem serves while a watcher hosts it; the XEmbed icon stands in otherwise.
    SniTray::Callbacks sni_callbacks()
    {
        SniTray::Callbacks callbacks;
        callbacks.on_activate = [this](int x, int y) {
            shell::TrayEvent event;
            event.kind = shell::TrayEvent::Kind::LeftClick;
            event.tray_id = "main";
            event.position = { x, y };
            tray_event(std::move(event));
        };
        callbacks.on_menu_item = [this](std::string const& id) {
            shell::TrayEvent event;
            event.kind = shell::TrayEvent::Kind::MenuItemClick;
            event.tray_id = "main";
            event.item_id = id;
            tray_event(std::move(event));
        };
        // Swaps the two tray faces so that they don't show together. The check for an existing
        // m_tray keeps a repeated "not hosted" from rebuilding the icon.
        callbacks.on_hosted = [this](bool hosted) {
            if (hosted) {
                m_tray.reset();
            } else if (!m_tray) {
                m_tray = std::make_unique<StatusIcon>(*m_registrations.tray, m_context.tray_icon, m_context.config->tray,
                    [this](shell::TrayEvent event) { tray_event(std::move(event)); });
            }
        };
        return callbacks;
    }

    // The handler gets a fresh veto for each event, but it counts for ExitRequested alone; Ready
    // and Exit cannot be stopped. With no handler set, an exit request ends the loop.
    void run_event(shell::RunEvent event)
    {
        shell::Veto veto;
        if (m_on_run_event)
            m_on_run_event(*this, event, veto);
        if (event == shell::RunEvent::ExitRequested && !veto.prevented())
            gtk_main_quit();
    }

    void apply_activation_policy()
    {
        auto value = static_cast<appkit::NSApplicationActivationPolicy>(static_cast<long>(m_policy));
        appkit::setActivationPolicy(appkit::sharedApplication(), value);
        // The nearest thing to "no Dock icon" on an X11 desktop: stay out of task bars and pagers.
        bool accessory = m_policy != shell::ActivationPolicy::Regular;
        for (auto& w : m_windows) {
            gtk_window_set_skip_taskbar_hint(w->gtk_window(), accessory);
            gtk_window_set_skip_pager_hint(w->gtk_window(), accessory);
        }
    }

    // The policy is applied before Ready, so the handler finds the windows with their hints
    // already set. Returning G_SOURCE_REMOVE makes this run once.
    static gboolean on_launched(gpointer self)
    {
        auto& app = *static_cast<Application*>(self);
        app.apply_activation_policy();
        app.run_event(shell::RunEvent::Ready);
        return G_SOURCE_REMOVE;
    }

    static void on_window_destroyed(GtkWidget*, gpointer self)
    {
        auto& app = *static_cast<Application*>(self);
        // Windows are never destroyed while the program runs (closing hides them); if the last
        // one goes anyway, the shell asks to exit and the run callback decides.
        if (++app.m_destroyed == app.m_windows.size())
            app.run_event(shell::RunEvent::ExitRequested);
    }

    // Answers a page's request from the router if it holds a body for that URI, and otherwise from
    // the assets. Exceptions are turned into a failed request here because they must not unwind
    // through WebKit's C frames.
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self)
    {
        auto& app = *static_cast<Application*>(self);
        try {
            char const* uri = webkit_uri_scheme_request_get_uri(request);
            auto body = app.m_router->take_body(uri ? uri : "");
            auto answer = body ? std::move(*body) : assets::answer_request(*app.m_context.assets, uri ? uri : "", app::app_origin, stderr);

            // The body moves to the heap and GBytes adopts it without copying. WebKit may still
            // read the stream after this function returns, so the vector is deleted by the last
            // reference to the bytes.
            auto* owned = new std::vector<std::uint8_t>(std::move(answer.body));
            GBytesPtr bytes(g_bytes_new_with_free_func(owned->data(), owned->size(),
                [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned));
            GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
            gsize length = g_bytes_get_size(bytes.get());

            GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), gint64(length)));
            webkit_uri_scheme_response_set_status(response.get(), guint(answer.status), answer.reason.c_str());
            webkit_uri_scheme_response_set_content_type(response.get(), answer.media_type.c_str());
            // The response takes ownership of these headers, so they are not freed here.
            // Appending, unlike replacing, keeps several headers of the same name.
            SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
            for (auto const& [name, value] : answer.headers)
                soup_message_headers_append(headers, name.c_str(), value.c_str());
            webkit_uri_scheme_response_set_http_headers(response.get(), headers);
            webkit_uri_scheme_request_finish_with_response(request, response.get());
        } catch (std::exception const& e) {
            GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, e.what()));
            webkit_uri_scheme_request_finish_error(request, error.get());
        }
    }

    shell::Registrations m_registrations;
    app::AppContext m_context;
    // Members are destroyed in reverse order, which the callbacks rely on: m_sni goes before the
    // m_tray it may reset, and the router outlives the windows that send it messages.
    std::unique_ptr<Pasteboard> m_pasteboard;
    std::unique_ptr<bridge::Router> m_router;
    std::unique_ptr<StatusIcon> m_tray;
    std::unique_ptr<SniTray> m_sni;
    GObjectPtr<WebKitWebContext> m_web_context;
    std::vector<std::unique_ptr<Window>> m_windows;
    std::size_t m_destroyed = 0;
    shell::ActivationPolicy m_policy = shell::ActivationPolicy::Regular;
    shell::RunEventHandler m_on_run_event;
};

// Relies on make_runtime having initialised GTK before an instance exists.
class GtkRuntime final : public shell::Runtime {
public:
    Result<std::unique_ptr<shell::RunningApp>> build(shell::Registrations registrations, app::AppContext context) override
    {
        // The object is on the heap before build() runs because the callbacks made there keep its
        // address. If build() fails, the partly built object is destroyed on return.
        auto app = std::make_unique<Application>(std::move(registrations), std::move(context));
        if (auto built = app->build(); !built)
            return tl::unexpected(built.error());
        // Runs after a successful build only, before the caller receives the app and so before its
        // main loop.
        if (g_after_build)
            g_after_build(*app);
        return app;
    }

    // Static, so one hook serves every runtime in the process; it has to be set before build() to
    // be called.
    static inline std::function<void(shell::RunningApp&)> g_after_build;
};

}

std::unique_ptr<shell::Runtime> make_runtime()
{
    // The clipboard watching and the tray speak X11, so in a Wayland session the program runs
    // through XWayland, whatever the environment asks GTK for: GDK_BACKEND would override the
    // allowed list.
    g_unsetenv("GDK_BACKEND");
    // Has to come before GTK is initialised, since that is when the display is opened.
    gdk_set_allowed_backends("x11");
    // The checking variant returns false where gtk_init would end the process itself, which leaves
    // room for our own message and status.
    if (!gtk_init_check(nullptr, nullptr)) {
        char const* display = gdk_get_display_arg_name();
        std::fprintf(stderr, "gleamboard: cannot open display: %s\n", display ? display : "");
        std::exit(1);
    }
    return std::make_unique<GtkRuntime>();
}

// Replaces an earlier hook; an empty function removes it.
void after_build(std::function<void(shell::RunningApp&)> hook) { GtkRuntime::g_after_build = std::move(hook); }

// The cast is unchecked: `app` must come from this runtime. Nothing is returned while the XEmbed
// icon is absent or its geometry is not yet valid.
std::optional<StatusIcon::Geometry> tray_geometry(shell::RunningApp& app)
{
    auto const* icon = static_cast<Application&>(app).status_icon();
    if (!icon || !icon->geometry().valid)
        return std::nullopt;
    return icon->geometry();
}

std::optional<TrayState> tray_state(shell::RunningApp& app)
{
    auto& application = static_cast<Application&>(app);
    auto const* sni = application.sni_tray();
    if (!sni)
        return std::nullopt;
    auto const* icon = application.status_icon();
    // The last two fields concern the XEmbed icon: whether it exists, and whether it is embedded,
    // which is false without an icon.
    return TrayState { sni->settled(), sni->hosted(), sni->bus_name(), icon != nullptr, icon && icon->embedded() };
}

WebKitWebView* web_view_of(shell::Window& window) { return static_cast<Window&>(window).web_view(); }
GtkWindow* gtk_window_of(shell::Window& window) { return static_cast<Window&>(window).gtk_window(); }

}
