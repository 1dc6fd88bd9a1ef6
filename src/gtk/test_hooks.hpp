#pragma once
// What the test channel reaches into; the shipped program does not use these.
#include "gtk/status_icon.hpp"
#include "shell/runtime.hpp"

#include <functional>
#include <optional>
#include <string>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkWindow GtkWindow;

namespace gleam::gtk {

// For the test build only: called once the application is built, before it runs.
void after_build(std::function<void(shell::RunningApp&)> hook);

// Where the tray icon sits on screen; nothing until the tray has embedded and sized it.
std::optional<StatusIcon::Geometry> tray_geometry(shell::RunningApp& app);

// Which kind of tray icon is up: the StatusNotifierItem once a watcher took it, the XEmbed icon
// otherwise.
struct TrayState {
    bool settled = false;
    bool hosted = false;
    std::string bus_name;
    bool xembed = false;
    bool xembed_embedded = false;
};
std::optional<TrayState> tray_state(shell::RunningApp& app);

// The GTK objects behind a window of this shell.
WebKitWebView* web_view_of(shell::Window& window);
GtkWindow* gtk_window_of(shell::Window& window);

}
