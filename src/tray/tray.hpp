#pragma once
// The status item: its one-item menu and what its clicks do.
#include "api/interfaces.hpp"

namespace gleam::tray {

inline constexpr char const* quit_item_id = "quite";

// The status item with the quit item; image and click flags come from the configuration.
api::TrayIcon menu();

// Menu item "quite" ends the process with status 0; a left click hides the main window when it
// is visible and brings it to the front otherwise; right and double clicks do nothing here.
void handle(api::App& app, ports::TrayEvent event);

}
