/* The yardstick for the webview benchmark: a plain GTK window of the program's size holding a
 * WebKitWebView that shows one static page, with nothing else running.
 * bare_webview PAGE.html [ACCELERATOR]: with an accelerator, that key shows the window with the
 * focus and hides it again, the least a global shortcut can do. */
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <keybinder.h>
#include <webkit2/webkit2.h>

static guint32 activate_on_map;

static void toggle(char const* keystring, void* data)
{
    (void)keystring;
    GtkWindow* window = data;
    if (gtk_widget_get_visible(GTK_WIDGET(window))) {
        gtk_widget_hide(GTK_WIDGET(window));
        return;
    }
    activate_on_map = keybinder_get_current_event_time();
    gtk_window_present_with_time(window, activate_on_map);
}

/* A window manager takes an activation request only for a window it already manages. */
static gboolean on_map(GtkWidget* widget, GdkEvent* event, gpointer data)
{
    (void)event;
    (void)data;
    if (activate_on_map)
        gdk_window_focus(gtk_widget_get_window(widget), activate_on_map);
    activate_on_map = 0;
    return FALSE;
}

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    if (argc < 2) {
        g_printerr("usage: bare_webview PAGE.html\n");
        return 2;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Bare WebKit");
    gtk_window_set_default_size(GTK_WINDOW(window), 600, 800);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    gchar* uri = g_filename_to_uri(argv[1], NULL, NULL);
    if (!uri) {
        g_printerr("bare_webview: %s is not an absolute path\n", argv[1]);
        return 2;
    }
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    g_free(uri);
    if (argc > 2) {
        keybinder_init();
        if (!keybinder_bind(argv[2], toggle, window)) {
            g_printerr("bare_webview: cannot bind %s\n", argv[2]);
            return 1;
        }
        g_signal_connect(window, "map-event", G_CALLBACK(on_map), NULL);
    }
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
