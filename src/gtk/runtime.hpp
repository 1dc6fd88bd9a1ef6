#pragma once
#include "shell/runtime.hpp"

#include <functional>
#include <memory>
#include <optional>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkWindow GtkWindow;

namespace gleam::gtk {

// The GTK 3 + WebKit2GTK shell. Initialises GTK; with no display it reports the failure and
// ends the process with status 1.
std::unique_ptr<shell::Runtime> make_runtime();

// For the test build only: called once the application is built, before it runs.
void after_build(std::function<void(shell::RunningApp&)> hook);

// Where the tray icon sits on screen (for tests); nothing until the tray has embedded and sized it.
struct TrayGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};
std::optional<TrayGeometry> tray_geometry(shell::RunningApp& app);

// The GTK objects behind a window of this shell.
WebKitWebView* web_view_of(shell::Window& window);
GtkWindow* gtk_window_of(shell::Window& window);

}
