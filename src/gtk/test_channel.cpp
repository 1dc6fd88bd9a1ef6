/*
 * Lets an outside process drive and inspect the running program with JSON lines: requests on
 * standard input, replies on standard output. start_test_channel sets up a watch on descriptor 0,
 * on_stdin reads one line per call, and handle finds the window and acts on the op. A started eval
 * is answered later by on_eval_done, while other replies are written before handle returns.
 * Replies can therefore come out of order, and the echoed id pairs them with their requests.
 */
#include "gtk/test_channel.hpp"

#include "gtk/gobject_ptr.hpp"
#include "gtk/test_hooks.hpp"

#include <cstdio>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

namespace gleam::gtk {

namespace {

// Neither pointer is owned, so both objects must outlive the stdin watch.
api::App* g_app = nullptr;
ports::Platform* g_platform = nullptr;

void answer(nlohmann::json const& reply)
{
    // dump without an indent escapes line breaks inside strings, so a reply stays on one line. The
    // flush matters because stdout to a pipe is block-buffered and the reader would otherwise keep
    // waiting.
    std::string line = reply.dump() + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

// Carries the request id across the asynchronous script call.
struct Pending {
    nlohmann::json id;
};

void on_eval_done(GObject* source, GAsyncResult* result, gpointer data)
{
    // Takes over the object that handle allocated, so it is freed on both the error and the
    // success path.
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    GError* raw = nullptr;
    GObjectPtr<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw));
    GErrorPtr error(raw);
    if (!value) {
        answer({ { "id", pending->id }, { "ok", false }, { "error", error ? error->message : "failed" } });
        return;
    }
    // Stays null when the script returns undefined or a value with no JSON form; a script that
    // returns 42 is answered with 42.
    nlohmann::json parsed = nullptr;
    if (!jsc_value_is_undefined(value.get())) {
        GCharPtr text(jsc_value_to_json(value.get(), 0));
        if (text)
            parsed = nlohmann::json::parse(text.get(), nullptr, false);
    }
    answer({ { "id", pending->id }, { "ok", true }, { "value", parsed } });
}

void handle(std::string const& line)
{
    // With exceptions off, bad syntax gives a discarded value, which is no object, so one test
    // covers broken JSON as well as input such as [1].
    auto request = nlohmann::json::parse(line, nullptr, false);
    if (!request.is_object())
        return answer({ { "ok", false }, { "error", "not a JSON object" } });
    // A missing key takes the default, but a present key of the wrong type throws, as with "op":
    // 5. on_stdin catches that and its error reply has no id.
    auto id = request.value("id", nlohmann::json(nullptr));
    auto op = request.value("op", std::string());
    auto const window_label = request.value("label", std::string("main"));
    api::Window* window = g_app->get_window(window_label);
    WebKitWebView* view = web_view_of(*g_platform, window_label);
    GtkWindow* gtk_window = gtk_window_of(*g_platform, window_label);
    // This comes before the ops, so even tray and trayState need a label that resolves to a
    // window.
    if (!window || !view || !gtk_window)
        return answer({ { "id", id }, { "ok", false }, { "error", "no such window" } });
    if (op == "eval") {
        auto js = request.value("js", std::string());
        // The text runs as the body of an async function: it needs a return statement to give a
        // value, and it may use await.
        webkit_web_view_call_async_javascript_function(view, js.c_str(), gssize(js.size()), nullptr, nullptr,
            nullptr, nullptr, on_eval_done, new Pending { id });
        return;
    }
    if (op == "window") {
        GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(gtk_window));
        auto visible = window->is_visible();
        int width = 0, height = 0;
        gtk_window_get_size(gtk_window, &width, &height);
        nlohmann::json value {
            { "visible", visible ? *visible : false },
            { "title", gtk_window_get_title(gtk_window) },
            { "xid", gdk_window ? nlohmann::json(GDK_WINDOW_XID(gdk_window)) : nlohmann::json(nullptr) },
            { "width", width },
            { "height", height },
            { "resizable", bool(gtk_window_get_resizable(gtk_window)) },
            { "acceleration", [&] {
                 switch (webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(view))) {
                 case WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER: return "never";
                 case WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS: return "always";
                 default: return "on-demand";
                 }
             }() },
            { "activationPolicy", static_cast<long>(activation_policy(*g_platform)) },
        };
        return answer({ { "id", id }, { "ok", true }, { "value", value } });
    }
    if (op == "tray") {
        auto g = tray_geometry(*g_platform);
        return answer({ { "id", id }, { "ok", true },
            { "value", g ? nlohmann::json { { "x", g->x }, { "y", g->y }, { "width", g->width }, { "height", g->height } } : nlohmann::json(nullptr) } });
    }
    if (op == "reload") {
        // The reply tells only that the reload was requested; loading goes on after it.
        webkit_web_view_reload(view);
        return answer({ { "id", id }, { "ok", true }, { "value", nullptr } });
    }
    if (op == "menus") {
        // The pop-up menus on screen now, each as the labels of its items.
        auto menus = nlohmann::json::array();
        GListPtr toplevels(gtk_window_list_toplevels());
        for (GList* t = toplevels.get(); t; t = t->next) {
            // GTK puts each pop-up menu in a toplevel of its own with the menu as its child, so an
            // open submenu gives a separate list.
            GtkWidget* child = gtk_bin_get_child(GTK_BIN(t->data));
            if (!GTK_IS_MENU(child) || !gtk_widget_get_mapped(GTK_WIDGET(t->data)))
                continue;
            auto labels = nlohmann::json::array();
            GListPtr items(gtk_container_get_children(GTK_CONTAINER(child)));
            for (GList* i = items.get(); i; i = i->next) {
                if (GTK_IS_SEPARATOR_MENU_ITEM(i->data) || !gtk_widget_get_visible(GTK_WIDGET(i->data)))
                    continue;
                char const* label = GTK_IS_MENU_ITEM(i->data) ? gtk_menu_item_get_label(GTK_MENU_ITEM(i->data)) : nullptr;
                labels.push_back(label ? label : "");
            }
            menus.push_back(labels);
        }
        return answer({ { "id", id }, { "ok", true }, { "value", menus } });
    }
    if (op == "trayState") {
        auto t = tray_state(*g_platform);
        return answer({ { "id", id }, { "ok", true },
            { "value", t ? nlohmann::json { { "settled", t->settled }, { "hosted", t->hosted }, { "busName", t->bus_name },
                                 { "xembed", t->xembed }, { "xembedEmbedded", t->xembed_embedded } }
                         : nlohmann::json(nullptr) } });
    }
    if (op == "focus") {
        auto result = window->set_focus();
        return answer({ { "id", id }, { "ok", bool(result) }, { "error", result ? "" : result.error().message } });
    }
    answer({ { "id", id }, { "ok", false }, { "error", "unknown op" } });
}

gboolean on_stdin(GIOChannel* channel, GIOCondition condition, gpointer)
{
    if (condition & (G_IO_HUP | G_IO_ERR)) {
        return G_SOURCE_REMOVE;
    }
    gchar* raw = nullptr;
    gsize length = 0;
    // Lines left in the channel's buffer make the watch fire again, so several requests written at
    // once are handled one by one.
    GIOStatus status = g_io_channel_read_line(channel, &raw, &length, nullptr, nullptr);
    GCharPtr line(raw);
    if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR)
        return G_SOURCE_REMOVE;
    // No line and no error means that no full line has arrived yet; the watch stays for the rest.
    if (line) {
        // An exception must not pass through GLib's C main loop, so it becomes an error reply and
        // the channel goes on.
        try {
            handle(std::string(line.get(), length));
        } catch (std::exception const& e) {
            answer({ { "ok", false }, { "error", e.what() } });
        }
    }
    return G_SOURCE_CONTINUE;
}

}

void start_test_channel(api::App& app, ports::Platform& platform)
{
    g_app = &app;
    g_platform = &platform;
    GIOChannelPtr channel(g_io_channel_unix_new(0));
    // The watch holds its own reference to the channel, which therefore outlives the local
    // pointer.
    g_io_add_watch(channel.get(), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, nullptr);
}

}
