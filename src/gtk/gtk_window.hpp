#pragma once
// One platform window: a GtkWindow holding a WebKitWebView on the private origin. The window
// side is in gtk_window.cpp, the view side in gtk_web_view.cpp.
#include "config/config.hpp"
#include "gtk/gobject_ptr.hpp"
#include "gtk/x11_focus.hpp"
#include "gtk/x11_window_ext.hpp"
#include "ports/platform.hpp"

#include <functional>
#include <gtk/gtk.h>
#include <memory>
#include <optional>
#include <string>
#include <webkit2/webkit2.h>

namespace gleam::gtk {

class TitleBar;

class WebViewWindow final : public ports::PlatformWindow {
public:
    WebViewWindow(config::WindowConfig const& config, WebKitWebContext* context, ports::WindowPage const& page, Callbacks callbacks);
    ~WebViewWindow() override;
    WebViewWindow(WebViewWindow const&) = delete;
    WebViewWindow& operator=(WebViewWindow const&) = delete;

    void show() override;
    void hide() override;
    void present() override;
    ports::WindowState state() const override;
    void deliver(std::string message) override;
    void load_start_page() override;
    Result<void> begin_drag() override;
    ports::WindowGeometry geometry() const override;
    std::optional<ports::Rect> work_area(ports::WorkAreaOf of) const override;
    ports::Rect frame() const override;
    void resize(int width, int height) override;
    void move(int x, int y) override;
    std::optional<ports::Monitor> primary_monitor() const override;
    std::optional<ports::Monitor> current_monitor() const override;
    std::vector<ports::Monitor> available_monitors() const override;
    config::Theme theme() const override;
    ports::WindowExt& ext() override { return *m_ext; }
    void paste_into_previous(std::function<void()> done) override;

    // Whether the window stays out of task bars and pagers while it is shown; a minimised window
    // is always listed there, so that it can be found and brought back.
    void set_kept_out_of_taskbar(bool kept_out);

    std::string const& label() const { return m_label; }
    GtkWindow* gtk_window() const { return m_window.get(); }
    WebKitWebView* web_view() const { return m_view; }
    // The address of the page shown now; empty before the first load.
    std::string page_address() const;

    // Called when the object goes, for whoever keeps a pointer to it.
    std::function<void()> on_gone;

    // What a paste asks of the clipboard: whether it still holds the entry as written (left out:
    // not known), and to put the entry on PRIMARY too, for terminals.
    struct PasteSupport {
        std::function<bool()> clipboard_ours;
        std::function<bool()> share_with_primary;
    } paste_support;

private:
    // The view and its content manager, with the page script and the message handler.
    void create_view(config::WindowConfig const& config, WebKitWebContext* context, ports::WindowPage const& page);
    // Connects the view's signals; files dropped on it are reported only if `file_drop_enabled`.
    void watch_view(bool file_drop_enabled);
    // The window that has the focus now, unless it is this one: where a paste goes later.
    void remember_previous();
    void apply_taskbar_hints();

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_button_press(GtkWidget*, GdkEventButton*, gpointer self);
    static gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer self);
    static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer self);
    static gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer self);
    static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
    // The view's signals, in gtk_web_view.cpp.
    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
    static void on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*, guint, guint, gpointer self);

    std::string m_label;
    std::string m_start_url;
    config::WindowConfig m_config;
    Callbacks m_callbacks;
    struct DestroyWindow {
        void operator()(GtkWindow* window) const
        {
            gtk_widget_destroy(GTK_WIDGET(window));
            g_object_unref(window);
        }
    };
    std::unique_ptr<GtkWindow, DestroyWindow> m_window;
    WebKitWebView* m_view = nullptr;
    GdkEventPtr m_last_press;
    GdkWindowState m_state = GdkWindowState(0);
    std::unique_ptr<TitleBar> m_title_bar;
    std::unique_ptr<X11WindowExt> m_ext;
    // The X server's time when the window last got the focus, and the button whose release goes
    // with a swallowed press.
    guint32 m_focus_time = 0;
    guint m_swallowed_button = 0;
    bool m_kept_out_of_taskbar = false;
    std::unique_ptr<x11::PreviousWindow> m_previous; // the X window to paste into
    std::optional<guint32> m_activate_on_map; // the time of an activation asked before mapping
};

}
