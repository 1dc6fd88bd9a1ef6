/*
 * Implements the platform port with GTK 3, WebKit2GTK and GLib: windows, tray, clipboard, timers,
 * URI schemes and the main loop. make_platform() must come first, since it picks the X11 backend
 * and initialises GTK before the platform object creates its web context and pasteboard. Windows
 * and trays belong to whoever asked for them; the platform keeps bare pointers, which their
 * on_gone hooks take back, so it has to outlive both. C callbacks receive the object as a plain
 * pointer and catch standard exceptions before these could unwind into the C libraries.
 */
#include "gtk/platform_inspection.hpp"

#include "gtk/global_shortcut.hpp"
#include "gtk/gobject_ptr.hpp"
#include "gtk/wayland_pasteboard.hpp"
#include "gtk/x11_pasteboard.hpp"
#include "gtk/sni_tray.hpp"
#include "gtk/xembed_icon.hpp"
#include "gtk/gtk_window.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

namespace gleam::gtk {

namespace {

// The status item: a StatusNotifierItem while a watcher hosts it, the XEmbed icon otherwise.
class Tray final : public ports::StatusIcon {
public:
    // The look is copied because the XEmbed icon may be built from it much later, when a watcher
    // goes away. Both it and on_event are in place before m_sni is constructed, as the callbacks
    // read them through this.
    Tray(ports::StatusIconLook const& look, std::function<void(ports::TrayEvent)> on_event)
        : m_look(look)
        , m_on_event(std::move(on_event))
        , m_sni(sni_description(look), callbacks())
    {
    }

    ~Tray() override
    {
        // Runs while all members still exist, so the platform drops its pointer before the tray is
        // taken apart.
        if (on_gone)
            on_gone();
    }
    // The callbacks handed to m_sni capture this, so a copy would leave them pointing at the other
    // object.
    Tray(Tray const&) = delete;
    Tray& operator=(Tray const&) = delete;

    // A watcher's desktop draws the StatusNotifierItem's menu itself.
    void open_menu() override
    {
        if (m_xembed)
            m_xembed->open_menu();
    }

    SniTray const& sni() const { return m_sni; }
    gtk::XEmbedIcon const* xembed() const { return m_xembed.get(); }

private:
    // Static because it runs in the initialiser list, before m_sni exists; it depends on nothing
    // but the look.
    static SniTray::Description sni_description(ports::StatusIconLook const& look)
    {
        SniTray::Description d;
        d.id = look.id;
        d.title = look.name;
        d.tooltip = look.tooltip.value_or(look.name);
        d.category = "ApplicationStatus";
        auto const& image = look.image;
        // An image that yields no pixel data adds no icon at all, rather than an empty entry.
        if (auto icon = sni::icon_pixmap(image.width, image.height, image.rgba, look.image_is_template); !icon.argb.empty())
            d.icons.push_back(std::move(icon));
        for (auto const& item : look.menu)
            d.menu.push_back({ item.id, item.title, item.enabled });
        d.item_is_menu = look.menu_on_left_click;
        return d;
    }

    SniTray::Callbacks callbacks()
    {
        SniTray::Callbacks callbacks;
        callbacks.on_activate = [this](int x, int y) {
            ports::TrayEvent event;
            event.kind = ports::TrayEvent::Kind::LeftClick;
            event.tray_id = m_look.tray_id;
            event.position = { x, y };
            m_on_event(std::move(event));
        };
        callbacks.on_menu_item = [this](std::string const& id) {
            ports::TrayEvent event;
            event.kind = ports::TrayEvent::Kind::MenuItemClick;
            event.tray_id = m_look.tray_id;
            event.item_id = id;
            m_on_event(std::move(event));
        };
        // Keeps at most one of the two icons on show. Told false twice, it builds the XEmbed icon
        // once and leaves it alone the second time; a later true drops it again.
        callbacks.on_hosted = [this](bool hosted) {
            if (hosted)
                m_xembed.reset();
            else if (!m_xembed)
                m_xembed = std::make_unique<gtk::XEmbedIcon>(m_look, m_on_event);
        };
        return callbacks;
    }

public:
    // Set by create_status_icon after construction, hence the check for an empty function in the
    // destructor.
    std::function<void()> on_gone;

private:
    ports::StatusIconLook m_look;
    std::function<void(ports::TrayEvent)> m_on_event;
    // Null while a watcher hosts the item. Being declared before m_sni it is also destroyed after
    // it, so on_hosted finds a valid pointer for the whole life of m_sni.
    std::unique_ptr<gtk::XEmbedIcon> m_xembed;
    SniTray m_sni; // last: its callbacks may run as soon as it exists
};

// A GLib timeout that fires once; dropping it first removes the source.
class GLibTimer final : public ports::Timer {
public:
    // The delay is clamped to what GLib's unsigned interval can hold: -5 ms becomes 0, which fires
    // on a coming turn of the loop, and anything above G_MAXUINT becomes G_MAXUINT instead of
    // wrapping to a short wait.
    GLibTimer(std::chrono::milliseconds delay, std::function<void()> callback)
        : m_callback(std::move(callback))
        , m_source(g_timeout_add_full(G_PRIORITY_DEFAULT, guint(std::clamp<std::chrono::milliseconds::rep>(delay.count(), 0, G_MAXUINT)), fire, this, nullptr))
    {
    }
    ~GLibTimer() override
    {
        // Zero once the timer has fired. GLib ids must not be removed twice: the source is gone by
        // then, and the id could belong to another one.
        if (m_source)
            g_source_remove(m_source);
    }
    // The GLib source holds this object's address, so the timer must stay where it was made.
    GLibTimer(GLibTimer const&) = delete;
    GLibTimer& operator=(GLibTimer const&) = delete;

private:
    static gboolean fire(gpointer self)
    {
        auto& timer = *static_cast<GLibTimer*>(self);
        // The callback may drop the timer itself: nothing of it is touched afterwards.
        timer.m_source = 0;
        // Moved to the stack, so that a callback which destroys its own timer does not destroy the
        // function it is running in.
        auto callback = std::move(timer.m_callback);
        try {
            if (callback)
                callback();
        } catch (std::exception const& e) {
            fatal("", std::string_view(e.what()));
        }
        // Makes GLib drop the source itself, which is why m_source was cleared above.
        return G_SOURCE_REMOVE;
    }

    std::function<void()> m_callback;
    guint m_source = 0;
};

std::unique_ptr<ports::Pasteboard> make_pasteboard()
{
    // A null result means there is no Wayland clipboard to use, and the X11 one takes over. One of
    // the two is returned in every case, so pasteboard() can dereference without a check.
    if (auto wayland = WaylandPasteboard::connect(clipboard::read_caps))
        return wayland;
    return std::make_unique<X11Pasteboard>();
}

class GtkPlatform final : public ports::Platform, public PlatformInspection {
public:
    GtkPlatform()
        : m_web_context(webkit_web_context_new())
    {
    }

    Result<std::unique_ptr<ports::PlatformWindow>> create_window(config::WindowConfig const& config,
        ports::WindowPage const& page, ports::PlatformWindow::Callbacks callbacks) override
    {
        auto window = std::make_unique<WebViewWindow>(config, m_web_context.get(), page, std::move(callbacks));
        auto* raw = window.get();
        // A borrowed pointer for lookups by label and for the activation policy; the caller owns
        // the window. on_gone erases exactly this entry.
        m_windows.push_back(raw);
        window->on_gone = [this, raw] { std::erase(m_windows, raw); };
        // Only the X11 pasteboard can answer this. With the Wayland one the cast gives null and
        // the answer is true, while share_with_primary below then answers false.
        window->paste_support.clipboard_ours = [this] {
            auto const* x11 = dynamic_cast<X11Pasteboard const*>(&pasteboard());
            return !x11 || x11->owns_clipboard();
        };
        window->paste_support.share_with_primary = [this] {
            auto* x11 = dynamic_cast<X11Pasteboard*>(&pasteboard());
            return x11 && x11->share_with_primary();
        };
        return window;
    }

    std::unique_ptr<ports::StatusIcon> create_status_icon(ports::StatusIconLook const& look,
        std::function<void(ports::TrayEvent)> on_event) override
    {
        auto tray = std::make_unique<Tray>(look, std::move(on_event));
        m_tray = tray.get();
        // Without this, sni() and xembed() would read through a pointer to a destroyed tray.
        tray->on_gone = [this] { m_tray = nullptr; };
        return tray;
    }

    void register_scheme(std::string const& scheme, ports::SchemeHandler handler) override
    {
        // WebKit keeps the handler's address for later requests. Each handler therefore has its
        // own heap allocation, which stays put when the vector grows; storing handlers by value
        // would move them.
        auto& slot = m_schemes.emplace_back(std::make_unique<ports::SchemeHandler>(std::move(handler)));
        webkit_web_context_register_uri_scheme(m_web_context.get(), scheme.c_str(), on_scheme_request, slot.get(), nullptr);
    }

    ports::Pasteboard& pasteboard() override { return *m_pasteboard; }

    std::unique_ptr<ports::GlobalShortcut> bind_shortcut(config::Accelerator const& accelerator, std::function<void()> on_pressed,
        std::function<void(std::string)> on_unavailable) override
    {
        return bind_global_shortcut(accelerator, std::move(on_pressed), std::move(on_unavailable));
    }

    std::unique_ptr<ports::Timer> start_timer(std::chrono::milliseconds delay, std::function<void()> callback) override
    {
        return std::make_unique<GLibTimer>(delay, std::move(callback));
    }

    void apply_activation_policy(ports::ActivationPolicy policy) override
    {
        m_policy = policy;
        // The nearest thing to "no Dock icon" on an X11 desktop: stay out of task bars and pagers.
        bool const accessory = policy != ports::ActivationPolicy::Regular;
        // Any policy but Regular keeps windows out, and going back to Regular lets the same
        // windows in again.
        for (auto* window : m_windows)
            window->set_kept_out_of_taskbar(accessory);
    }

    Result<void> open_url(std::string const& address) override
    {
        GError* raw = nullptr;
        if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &raw)) {
            GErrorPtr error(raw);
            // Both branches become a std::string, so the message is copied before GErrorPtr frees
            // the error.
            return fail(error ? error->message : "could not open " + address);
        }
        return {};
    }

    std::string version() const override
    {
        // These calls report the libraries loaded at run time, which may be newer than the headers
        // compiled against.
        return "gtk " + std::to_string(gtk_get_major_version()) + "." + std::to_string(gtk_get_minor_version()) + "."
            + std::to_string(gtk_get_micro_version()) + ", webkitgtk " + std::to_string(webkit_get_major_version()) + "."
            + std::to_string(webkit_get_minor_version()) + "." + std::to_string(webkit_get_micro_version());
    }

    // Blocks until quit() ends the loop. The callback is kept in a member, since the idle source
    // carries just the platform's address.
    void run(std::function<void()> on_launched) override
    {
        m_on_launched = std::move(on_launched);
        // Launching has finished once the loop turns for the first time.
        g_idle_add_full(G_PRIORITY_HIGH_IDLE, launched, this, nullptr);
        gtk_main();
    }

    void quit() override { gtk_main_quit(); }

    WebViewWindow* window(std::string_view label) const override
    {
        for (auto* window : m_windows)
            if (window->label() == label)
                return window;
        return nullptr;
    }
    SniTray const* sni() const override { return m_tray ? &m_tray->sni() : nullptr; }
    XEmbedIcon const* xembed() const override { return m_tray ? m_tray->xembed() : nullptr; }
    ports::ActivationPolicy activation_policy() const override { return m_policy; }

private:
    static gboolean launched(gpointer self)
    {
        auto& platform = *static_cast<GtkPlatform*>(self);
        try {
            if (platform.m_on_launched)
                platform.m_on_launched();
        } catch (std::exception const& e) {
            fatal("", std::string_view(e.what()));
        }
        return G_SOURCE_REMOVE;
    }

    // Finishes the request once on either path: with a response, or with an error carrying the
    // exception's text.
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data)
    {
        auto const& handler = *static_cast<ports::SchemeHandler const*>(data);
        try {
            char const* uri = webkit_uri_scheme_request_get_uri(request);
            auto answer = handler(uri ? uri : "");

            GBytesPtr bytes;
            if (answer.shared_body) {
                // A long text the core holds as well: the stream reads that very buffer.
                auto const piece = answer.shared_bytes;
                // The piece may be part of a longer string. This heap-held share keeps the whole
                // string alive until GLib releases the bytes, which can be after this function has
                // returned; the free function then deletes the share.
                auto* owned = new std::shared_ptr<std::string const>(std::move(answer.shared_body));
                bytes.reset(g_bytes_new_with_free_func(piece.data(), piece.size(),
                    [](gpointer p) { delete static_cast<std::shared_ptr<std::string const>*>(p); }, owned));
            } else {
                // Moving the vector hands over its buffer without copying the body; the bytes
                // point into it, so it is deleted only when they are released.
                auto* owned = new std::vector<std::uint8_t>(std::move(answer.body));
                bytes.reset(g_bytes_new_with_free_func(owned->data(), owned->size(),
                    [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned));
            }
            // The stream takes its own reference to the bytes, and the response one to the stream,
            // so the local handles may let go at the end of the scope.
            GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
            gsize length = g_bytes_get_size(bytes.get());

            GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), gint64(length)));
            webkit_uri_scheme_response_set_status(response.get(), guint(answer.status), answer.reason.c_str());
            webkit_uri_scheme_response_set_content_type(response.get(), answer.media_type.c_str());
            SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
            // Appending keeps repeated names as separate headers, where replacing would leave just
            // the last value.
            for (auto const& [name, value] : answer.headers)
                soup_message_headers_append(headers, name.c_str(), value.c_str());
            // The response takes ownership of the headers, so they are not released here.
            webkit_uri_scheme_response_set_http_headers(response.get(), headers);
            webkit_uri_scheme_request_finish_with_response(request, response.get());
        } catch (std::exception const& e) {
            GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, e.what()));
            webkit_uri_scheme_request_finish_error(request, error.get());
        }
    }

    // Shared by every window this platform creates, so a scheme registered once is served in all
    // of them.
    GObjectPtr<WebKitWebContext> m_web_context;
    // Decided once: the compositor's clipboard where it lets us watch it, X's otherwise.
    std::unique_ptr<ports::Pasteboard> m_pasteboard = make_pasteboard();
    std::vector<std::unique_ptr<ports::SchemeHandler>> m_schemes;
    std::vector<WebViewWindow*> m_windows;
    Tray const* m_tray = nullptr;
    ports::ActivationPolicy m_policy = ports::ActivationPolicy::Regular;
    std::function<void()> m_on_launched;
};

// A lost display ends the program, as nothing can be shown without one; it says why first.
int on_display_lost(Display* display)
{
    char const* name = display ? DisplayString(display) : nullptr;
    std::fprintf(stderr, "gleamboard: lost the connection to the X server %s (it ended or closed the connection); ending\n",
        name ? name : "");
    std::fflush(stderr);
    // Not exit(): exit handlers and static destructors could still try to use the dead connection.
    // _exit() does not flush stdio either, hence the flush before it.
    _exit(1);
}

}

}

// The GTK 3 + WebKit2GTK platform on X11.
std::unique_ptr<gleam::ports::Platform> gleam::ports::make_platform()
{
    // The clipboard watching and the tray speak X11, so in a Wayland session the program runs
    // through XWayland, whatever the environment asks GTK for: GDK_BACKEND would override the
    // allowed list.
    g_unsetenv("GDK_BACKEND");
    // Has effect only before the display is opened, so it must stay ahead of gtk_init_check.
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) {
        char const* display = gdk_get_display_arg_name();
        std::fprintf(stderr, "gleamboard: cannot open display: %s\n", display ? display : "");
        std::exit(1);
    }
    // The handler is Xlib's, so it is installed only once the default display is known to be an
    // X11 one.
    if (GDK_IS_X11_DISPLAY(gdk_display_get_default()))
        XSetIOErrorHandler(gtk::on_display_lost);
    return std::make_unique<gtk::GtkPlatform>();
}
