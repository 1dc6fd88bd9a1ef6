#pragma once
// What the test channel reaches into; only the test build of the program links these.
#include "gtk/xembed_icon.hpp"
#include "ports/platform.hpp"

#include <optional>
#include <string>
#include <string_view>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkWindow GtkWindow;

namespace gleam::gtk {

// Where the tray icon sits on screen; nothing until the tray has embedded and sized it.
std::optional<XEmbedIcon::Geometry> tray_geometry(ports::Platform& platform);

// Which kind of tray icon is up: the StatusNotifierItem once a watcher took it, the XEmbed icon
// otherwise.
struct TrayState {
    bool settled = false;
    bool hosted = false;
    std::string bus_name;
    bool xembed = false;
    bool xembed_embedded = false;
};
std::optional<TrayState> tray_state(ports::Platform& platform);

// The GTK objects behind the window labelled `label`; null when there is none.
WebKitWebView* web_view_of(ports::Platform& platform, std::string_view label);
GtkWindow* gtk_window_of(ports::Platform& platform, std::string_view label);

// The activation policy the platform last applied.
ports::ActivationPolicy activation_policy(ports::Platform& platform);

}
