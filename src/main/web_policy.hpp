#pragma once
// What the webview of a window may do: which pages it may show, which items its context menu
// keeps and which messages are answered. The backend asks; these answer.
#include "ports/platform.hpp"

#include <string_view>
#include <vector>

namespace gleam::app {

// The window shows only the program's own page: any address off the private origin, and any
// request for another window, is refused.
bool allow_navigation(ports::NavigationRequest const& request);

// The window is an application, not a browser: no navigation, reload or inspector. Only a text
// field keeps Copy and Select All, so its text can still be taken.
std::vector<bool> kept_menu_items(ports::ContextMenuRequest const& request);

// A message is answered only when the page that posted it is on the private origin.
bool trusted_message(std::string_view page_address);

}
